// The CCITT step: the decode parameters at the codec's position become the fax decoder's, its
// bitmap is copied row by row into one 1-bit raster of the image's height. An ordinary image
// leaves as DeviceGray with BlackIs1 and /Decode already applied (0 shows black). A stencil mask
// keeps its dictionary and its samples as the filter delivers them, and its scrubbed pixels take
// the value that leaves them unpainted: written back as an opaque grey image, the stencil's
// unpainted pixels would show white over whatever the page draws beneath it.
#include "pdf/images/codec_steps.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "pdf/images/ccitt.h"
#include "pdf/images/codec.h"
#include "pdf/images/colorspace.h"

namespace velmora::pdf::images::codec {
namespace {

static_assert(kMaxCcittSide == ccitt::kMaxFaxColumns && kMaxCcittSide == ccitt::kMaxFaxRows);

// The fax decoder's default width, used when the image has no parameter dictionary or no
// /Columns.
constexpr int64_t kFaxDefaultColumns = 1728;

bool ccitt_flag(const Document& doc, const Dictionary* parms, std::string_view key, bool dflt) {
  const Object* o = parms ? dict_entry(doc, *parms, key, {}) : nullptr;
  if (o == nullptr || !o->is_bool()) return dflt;
  return *o->as_bool();
}

uint32_t ccitt_count(const Document& doc, const Dictionary* parms, std::string_view key) {
  const std::optional<int64_t> v = parms ? dict_number(doc, *parms, key, {}) : std::nullopt;
  if (!v || *v <= 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(*v, std::numeric_limits<uint32_t>::max()));
}

// /Decode [1 0] (or any pair whose first value passes its second) inverts the samples.
bool ccitt_decode_inverts(const Document& doc, const Dictionary& dict) {
  const Object* d = dict_entry(doc, dict, "Decode", "D");
  const Array* a = d ? d->as_array() : nullptr;
  if (a == nullptr || a->size() < 2) return false;
  double d0 = 0;
  double d1 = 0;
  if (!deref(doc, (*a)[0]).number(d0) || !deref(doc, (*a)[1]).number(d1)) return false;
  return d0 > d1;
}

}  // namespace

std::expected<RasterImage, ImageError> decode_ccitt(const Document& doc, const Stream& image,
                                                    uint64_t width, uint64_t height,
                                                    std::span<const std::string> transport,
                                                    size_t codec_position, bool white_fill) {
  const Dictionary& dict = image.dict;
  const Dictionary* parms = parms_for(doc, dict, codec_position);
  const int64_t columns =
      (parms ? dict_number(doc, *parms, "Columns", {}) : std::nullopt).value_or(kFaxDefaultColumns);
  if (columns < 0 || static_cast<uint64_t>(columns) != width) {
    return std::unexpected(ImageError("CCITT Columns disagree with dict width"));
  }
  if (width > kMaxCcittSide || height > kMaxCcittSide) {
    return std::unexpected(ImageError("CCITT dims exceed MAX_CCITT_DIM"));
  }
  ccitt::FaxParams p;
  p.k = (parms ? dict_number(doc, *parms, "K", {}) : std::nullopt).value_or(0);
  p.columns = static_cast<uint32_t>(width);
  p.rows = ccitt_count(doc, parms, "Rows");
  p.black_is_1 = ccitt_flag(doc, parms, "BlackIs1", false);
  p.encoded_byte_align = ccitt_flag(doc, parms, "EncodedByteAlign", false);
  p.end_of_block = ccitt_flag(doc, parms, "EndOfBlock", true);
  p.end_of_line = ccitt_flag(doc, parms, "EndOfLine", false);
  p.damaged_rows_before_error = ccitt_count(doc, parms, "DamagedRowsBeforeError");

  auto data = transport_decode(doc, dict, image.data, transport, kCodecTransportBound);
  if (!data) return std::unexpected(data.error());

  const bool stencil = is_image_mask(doc, dict);
  RasterImage out;
  out.width = width;
  out.height = height;
  out.components = 1;
  out.bits_per_component = 1;
  // A stencil's samples stay those the filter delivers, read through its own /Decode.
  const uint8_t invert = !stencil && ccitt_decode_inverts(doc, dict) ? 0xFF : 0x00;
  uint8_t untouched = 0xFF;
  if (stencil) {
    const double unpainted[] = {1.0};
    auto fill = fill_samples(doc, dict, 1, 1, unpainted);
    if (!fill) return std::unexpected(fill.error());
    out.kind = RasterKind::kKeep;
    out.fill = *fill;
    untouched = out.fill.at(0) != 0 ? 0xFF : 0x00;
  } else {
    out.kind = RasterKind::kGray;
    out.fill = {static_cast<uint16_t>(white_fill ? 1 : 0)};
  }

  auto fax = ccitt::decode_fax(*data, p, static_cast<uint32_t>(height));
  if (!fax) return std::unexpected(ImageError("CCITT decode failed"));

  const size_t stride = fax->stride();
  out.samples.assign(stride * height, static_cast<char>(untouched));
  for (size_t i = 0; i < fax->bits.size(); ++i) {
    out.samples[i] = static_cast<char>(static_cast<uint8_t>(fax->bits[i]) ^ invert);
  }
  // Rows after the end-of-block mark are white; rows lost to broken data stay untouched.
  if (fax->end == ccitt::FaxEnd::kEndOfBlock) {
    const uint8_t white = static_cast<uint8_t>((p.black_is_1 ? 0x00 : 0xFF) ^ invert);
    std::fill(out.samples.begin() + static_cast<std::ptrdiff_t>(fax->bits.size()),
              out.samples.end(), static_cast<char>(white));
  }
  return out;
}

}  // namespace velmora::pdf::images::codec
