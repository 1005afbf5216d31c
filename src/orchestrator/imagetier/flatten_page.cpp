// The page keeps its geometry and loses everything else. Its boxes, /Rotate and /UserUnit are
// read the way the page frame reads them and written back on the page itself, so the frame and
// the box coordinates the editor packet already holds for the page are unchanged; the picture
// then goes over the frame through the inverse of the frame matrix, upright whatever the page's
// crop, turn or unit. Everything that can fail is checked before the document is touched.
#include "orchestrator/imagetier/flatten_page.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orchestrator/imagetier/flatten_rgb.h"
#include "orchestrator/imagetier/png_decode.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/limits.h"
#include "pdf/text/pagectm.h"
#include "pdf/text/patch.h"

namespace velmora::engine::flatten {

namespace {

// The pixel span [start, end) a bar's edges (already times the scale) burn along one axis of
// `limit` pixels, margin included; nothing when it lies wholly before the raster, is empty or
// is not a number.
std::optional<std::pair<uint32_t, uint32_t>> fp_span(double lo, double hi, uint32_t limit) {
  const double start = std::floor(lo) - static_cast<double>(kBurnMarginPx);
  const double end = std::ceil(hi) + static_cast<double>(kBurnMarginPx);
  if (std::isnan(start) || std::isnan(end) || end < 0) return std::nullopt;
  const double top = static_cast<double>(limit);
  const auto first = static_cast<uint32_t>(std::clamp(start, 0.0, top));
  const auto past = static_cast<uint32_t>(std::min(end, top));
  if (past <= first) return std::nullopt;
  return std::pair{first, past};
}

void fp_burn(imagetier::RgbImage& img, const std::array<float, 4>& r, double sx, double sy) {
  const auto cols = fp_span(sx * r[0], sx * r[2], img.width);
  const auto rows = fp_span(sy * r[1], sy * r[3], img.height);
  if (!cols || !rows) return;
  for (uint32_t y = rows->first; y < rows->second; ++y) {
    const size_t row = size_t{y} * img.width * 3;
    std::fill(img.pixels.begin() + static_cast<std::ptrdiff_t>(row + size_t{cols->first} * 3),
              img.pixels.begin() + static_cast<std::ptrdiff_t>(row + size_t{cols->second} * 3),
              '\0');
  }
}

// A number as the page frame read it: an integer when it is whole, else a real (the frame's
// numbers come from integers and 32-bit reals, so either way it reads back the same).
pdf::Object fp_number(double v) {
  constexpr double kWholeLimit = 9007199254740992.0;  // 2^53: every whole double below is exact
  if (v == std::trunc(v) && std::abs(v) < kWholeLimit) return pdf::Object(static_cast<int64_t>(v));
  return pdf::Object(static_cast<float>(v));
}

pdf::Object fp_rect(const pdf::pagectm::Rect4& r) {
  return pdf::Object(
      pdf::Array{fp_number(r.x0), fp_number(r.y0), fp_number(r.x1), fp_number(r.y1)});
}

// /MediaBox, /CropBox, /Rotate and /UserUnit as they decide the page's frame today, each written
// out so that nothing is left to inheritance or to the frame's defaults. A page without a readable
// media box is shown as Letter whatever its crop box says, and gets exactly that.
std::vector<pdf::Dictionary::Entry> fp_geometry(const pdf::Document& doc, pdf::ObjectId page) {
  using pdf::pagectm::inheritable;
  using pdf::pagectm::rect_of;
  std::vector<pdf::Dictionary::Entry> out;
  const pdf::Object* media_value = inheritable(doc, page, "MediaBox");
  const auto media = media_value == nullptr ? std::nullopt : rect_of(doc, *media_value);
  const pdf::pagectm::Rect4 letter{0, 0, pdf::pagectm::kLetterWidth, pdf::pagectm::kLetterHeight};
  const pdf::pagectm::Rect4 shown_media = media.value_or(letter);
  std::optional<pdf::pagectm::Rect4> crop;
  if (media) {
    if (const pdf::Object* crop_value = inheritable(doc, page, "CropBox"))
      crop = rect_of(doc, *crop_value);
  }
  out.emplace_back("MediaBox", fp_rect(shown_media));
  out.emplace_back("CropBox", fp_rect(crop.value_or(shown_media)));
  const uint32_t rotation = pdf::pagectm::normalized_rotation(inheritable(doc, page, "Rotate"));
  out.emplace_back("Rotate", pdf::Object(static_cast<int64_t>(rotation)));
  double unit = 1;
  if (const pdf::Object* u = inheritable(doc, page, "UserUnit")) {
    double v = 0;
    if (u->number(v)) unit = v;
  }
  out.emplace_back("UserUnit", fp_number(unit));
  return out;
}

// A matrix entry with four decimals, or "0" for one that rounds to zero (a plain page's matrix
// reads "W 0 0 H 0 0").
std::string fp_fixed(double v) {
  if (std::abs(v) < 0.00005) return "0";
  return fmt::format("{:.4f}", v);
}

std::string fp_content(const pdf::Mat3& m) {
  return fmt::format("q {} {} {} {} {} {} cm /{} Do Q", fp_fixed(m.a), fp_fixed(m.b), fp_fixed(m.c),
                     fp_fixed(m.d), fp_fixed(m.e), fp_fixed(m.f), kFlatImageName);
}

pdf::Object fp_image(std::string compressed, uint32_t width, uint32_t height) {
  pdf::Dictionary dict;
  dict.set("Type", pdf::Object(pdf::Name{"XObject"}));
  dict.set("Subtype", pdf::Object(pdf::Name{"Image"}));
  dict.set("Width", pdf::Object(static_cast<int64_t>(width)));
  dict.set("Height", pdf::Object(static_cast<int64_t>(height)));
  dict.set("ColorSpace", pdf::Object(pdf::Name{"DeviceRGB"}));
  dict.set("BitsPerComponent", pdf::Object(8));
  dict.set("Filter", pdf::Object(pdf::Name{"FlateDecode"}));
  dict.set("Length", pdf::Object(static_cast<int64_t>(compressed.size())));
  return pdf::Object(pdf::Stream{std::move(dict), std::move(compressed)});
}

pdf::Object fp_plain_stream(std::string data) {
  pdf::Dictionary dict;
  dict.set("Length", pdf::Object(static_cast<int64_t>(data.size())));
  return pdf::Object(pdf::Stream{std::move(dict), std::move(data)});
}

// The new page dictionary: the kept geometry, the picture as its only resource and content, and
// the page's place in the page tree and in the structure tree.
pdf::Dictionary fp_page_dict(const pdf::Document& doc, pdf::ObjectId page,
                             const pdf::Dictionary& former, pdf::ObjectId image,
                             pdf::ObjectId content) {
  pdf::Dictionary dict;
  dict.set("Type", pdf::Object(pdf::Name{"Page"}));
  for (auto& [key, value] : fp_geometry(doc, page)) dict.set(std::move(key), std::move(value));
  pdf::Dictionary xobjects;
  xobjects.set(std::string(kFlatImageName), pdf::Object(image));
  pdf::Dictionary resources;
  resources.set("XObject", pdf::Object(std::move(xobjects)));
  dict.set("Resources", pdf::Object(std::move(resources)));
  dict.set("Contents", pdf::Object(content));
  if (const pdf::Object* parent = former.get("Parent")) dict.set("Parent", *parent);
  // Only a number: anything else under this key is not a structure link but data.
  if (const pdf::Object* sp = former.get("StructParents")) {
    if (const int64_t* n = doc.resolve(*sp).as_int()) dict.set("StructParents", pdf::Object(*n));
  }
  return dict;
}

}  // namespace

std::expected<void, EngineError> flatten_page(pdf::Document& doc, uint32_t page,
                                              std::string_view raster,
                                              std::span<const std::array<float, 4>> rects) {
  auto frame = pdf::pagectm::page_frame(doc, page);
  if (!frame)
    return std::unexpected(EngineError(std::move(frame).error()).context("flatten: page frame"));
  const double width = frame->x1 - frame->x0;
  const double height = frame->y1 - frame->y0;
  const auto placement =
      pdf::textvis::patch_placement(frame->ctm, pdf::textvis::Rect{0, 0, width, height});
  if (!(width > 0) || !(height > 0) || !std::isfinite(width * height) || !placement) {
    return std::unexpected(
        EngineError::plain(fmt::format("flatten: page {} has no size", uint64_t{page} + 1)));
  }
  auto decoded = imagetier::decode_png(raster);
  if (!decoded)
    return std::unexpected(EngineError::plain(decoded.error()).context("flatten: decode raster"));
  imagetier::RgbImage img = imagetier::flatten_to_rgb_over_white(*decoded);
  std::string().swap(decoded->samples);
  if (img.width == 0 || img.height == 0)
    return std::unexpected(EngineError::plain("flatten: empty raster"));
  const double sx = img.width / width;
  const double sy = img.height / height;
  for (const std::array<float, 4>& r : rects) fp_burn(img, r, sx, sy);
  std::string compressed = pdf::flate_encode(img.pixels, kFlatDeflateLevel);
  std::string().swap(img.pixels);

  auto page_id = pdf::pagectm::page_id(doc, page);
  if (!page_id)
    return std::unexpected(EngineError(std::move(page_id).error()).context("flatten: page"));
  auto found = doc.get(*page_id);
  if (!found)
    return std::unexpected(EngineError(std::move(found).error()).context("flatten: page dict"));
  const pdf::Dictionary* former = (*found)->as_dict();
  if (former == nullptr) {
    return std::unexpected(
        EngineError(pdf::type_mismatch_error("Dictionary", **found)).context("flatten: page dict"));
  }
  // Two new objects; a number past the object model's bound would make the saved file
  // unreadable to our own loader.
  const uint32_t top = doc.max_object_number();
  if (top > pdf::limits::kMaxObjectNumber - 2)
    return std::unexpected(EngineError::plain("flatten: no object number is left for the picture"));
  const pdf::ObjectId image_id{top + 1, 0};
  const pdf::ObjectId content_id{top + 2, 0};
  pdf::Dictionary rebuilt = fp_page_dict(doc, *page_id, *former, image_id, content_id);
  doc.objects[image_id] = fp_image(std::move(compressed), img.width, img.height);
  doc.objects[content_id] = fp_plain_stream(fp_content(*placement));
  *doc.find(*page_id)->as_dict() = std::move(rebuilt);
  return {};
}

}  // namespace velmora::engine::flatten
