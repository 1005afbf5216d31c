/*
 * Blanks the samples of a drawn image that lie under given rectangles and hands back replacement
 * streams, leaving the document itself untouched. The rectangles are first tested against the
 * drawn box, then carried by the inverse of the image matrix into blocks of columns and rows.
 * Those blocks are filled in the decoded raster, which is re-encoded. Soft and stencil masks go
 * through the same inverse at their own resolution, so image and masks are cleared over the same
 * place.
 */
#include "pdf/images/scrub.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "pdf/images/codec.h"
#include "pdf/images/raster.h"
#include "pdf/images/reencode.h"

namespace velmora::pdf::images {

namespace {

constexpr std::string_view kNotStreamReason = "image object is not a stream";
constexpr std::string_view kDegenerateReason = "degenerate image CTM";
constexpr std::string_view kOneByOneNote = "1x1-with-mask: scrubbed mask only";
constexpr std::string_view kOneByOneReason = "1x1-with-mask but mask not scrubbable";
constexpr std::string_view kSmaskOpaqueNote = "smask undecodable: replaced with fully-opaque";
constexpr std::string_view kSmaskUndimensionedReason = "smask undecodable and undimensioned";
constexpr std::string_view kStencilReason = "stencil /Mask undecodable — neutralize the draw";

// An integer entry given directly or through one reference; nothing for any other value.
std::optional<int64_t> scrub_int_entry(const Document& doc, const Dictionary& dict,
                                       std::string_view full, std::string_view abbrev) {
  // The full key wins even when its value is no integer; the abbreviation is tried only when the
  // full key is absent.
  const Object* o = dict.get(full);
  if (o == nullptr) o = dict.get(abbrev);
  if (o == nullptr) return std::nullopt;
  const int64_t* v = doc.resolve(*o).as_int();
  if (v == nullptr) return std::nullopt;
  return *v;
}

bool scrub_meets(const paint::Rect& r, const paint::Rect& box) {
  // Strict comparison: rectangles that merely share an edge do not meet, and one without width or
  // height meets nothing.
  return std::max(r.x0, box.x0) < std::min(r.x1, box.x1) &&
         std::max(r.y0, box.y0) < std::min(r.y1, box.y1);
}

bool scrub_holds(const paint::Rect& r, double x, double y) {
  // Edges count as inside, so a rectangle exactly as large as the image holds all its corners.
  return r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1;
}

// The opaque black DeviceGray stand-in of a W x H image; none when the encoder fails.
std::optional<Stream> scrub_black_image(int64_t width, int64_t height) {
  Stream s;
  // The product is not checked here; the caller has already bounded both sides and the area.
  s.data =
      codec::flate_compress_fill(0, static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
  if (s.data.empty()) return std::nullopt;
  s.dict.set("Type", Object(Name{"XObject"}));
  s.dict.set("Subtype", Object(Name{"Image"}));
  s.dict.set("Width", Object(width));
  s.dict.set("Height", Object(height));
  s.dict.set("ColorSpace", Object(Name{"DeviceGray"}));
  s.dict.set("BitsPerComponent", Object(int64_t{8}));
  s.dict.set("Filter", Object(Name{"FlateDecode"}));
  s.dict.set("Length", Object(static_cast<int64_t>(s.data.size())));
  return s;
}

// The stream's own space rectangle that block `b` of a W x H image covers under `m`, widened by
// one pixel on each side.
paint::Rect scrub_block_area(const PixelBlock& b, const Mat3& m, uint64_t width, uint64_t height) {
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  // Rows count down from the top while the unit square's y runs up, hence the swap: rows 10 to 30
  // of 100 cover y 0.70 to 0.90.
  const paint::Rect unit{static_cast<double>(b.c0) / w, static_cast<double>(height - b.r1) / h,
                         static_cast<double>(b.c1) / w, static_cast<double>(height - b.r0) / h};
  paint::Rect area = paint::geom::transform_rect(unit, m);
  // Length of one pixel step along a row: a = 200, b = 0 and 100 columns give 2 units.
  const double px = std::sqrt(m.a * m.a + m.b * m.b) / w;
  const double py = std::sqrt(m.c * m.c + m.d * m.d) / h;
  area.x0 -= px;
  area.x1 += px;
  area.y0 -= py;
  area.y1 += py;
  return area;
}

// Fills every block the kept rectangles give in `raster`; returns the blocks.
std::vector<PixelBlock> scrub_fill_blocks(RasterImage& raster, const Mat3& inverse,
                                          std::span<const paint::Rect> kept) {
  std::vector<PixelBlock> blocks;
  for (const paint::Rect& r : kept) {
    // A rectangle that covers no sample adds no block, so the result can be shorter than `kept` or
    // empty.
    if (auto b = rect_to_rows(r, inverse, raster.width, raster.height)) {
      raster.fill_region(b->c0, b->r0, b->c1, b->r1);
      blocks.push_back(*b);
    }
  }
  return blocks;
}

const Stream* scrub_stream_at(const Document& doc, ObjectId id) {
  const Object* o = doc.find(id);
  if (o == nullptr) return nullptr;
  return codec::deref(doc, *o).as_stream();
}

}  // namespace

// Maps all four corners, because a rotated or skewed matrix can put the extremes at any of them,
// and takes their bounding block, which may cover more than the rectangle itself. With a 100 x 100
// image drawn at 100 x 100 units from the origin, x 10.2 to 30.5 and y 20 to 40 give columns 10 to
// 31 and rows 60 to 80.
std::optional<PixelBlock> rect_to_rows(const paint::Rect& rect, const Mat3& inverse, uint64_t width,
                                       uint64_t height) {
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  const std::pair<double, double> corners[4] = {
      {rect.x0, rect.y0}, {rect.x1, rect.y0}, {rect.x1, rect.y1}, {rect.x0, rect.y1}};
  double umin = std::numeric_limits<double>::infinity();
  double umax = -umin;
  double vmin = umin;
  double vmax = -umin;
  bool unknown = false;
  for (const auto& [x, y] : corners) {
    const double u = (inverse.a * x + inverse.c * y + inverse.e) * w;
    const double v = (inverse.b * x + inverse.d * y + inverse.f) * h;
    // Needs its own flag: fmin and fmax skip a NaN, so the extremes would silently come from the
    // remaining corners.
    if (std::isnan(u) || std::isnan(v)) unknown = true;
    umin = std::fmin(umin, u);
    umax = std::fmax(umax, u);
    vmin = std::fmin(vmin, v);
    vmax = std::fmax(vmax, v);
  }
  // A corner that maps to no number (a rectangle reaching to infinity) could lie anywhere: the
  // block is then the whole image rather than a guess that might miss samples.
  if (unknown) {
    return width > 0 && height > 0 ? std::optional<PixelBlock>(PixelBlock{0, 0, width, height})
                                   : std::nullopt;
  }
  // Clamped in floating point first, so that no value out of range is converted to an integer.
  const auto clamp_to = [](double value, double hi) { return std::clamp(value, 0.0, hi); };
  // Rounding goes outward so that partly covered pixels are included, but the slack first pulls
  // each edge inward, so an edge that arithmetic noise puts just past a pixel boundary does not
  // take in a whole extra column.
  const auto c0 = static_cast<uint64_t>(clamp_to(std::floor(umin + kPixelEdgeSlack), w));
  const auto c1 = static_cast<uint64_t>(clamp_to(std::ceil(umax - kPixelEdgeSlack), w));
  const double va = std::floor(vmin + kPixelEdgeSlack);
  const double vb = std::ceil(vmax - kPixelEdgeSlack);
  // v grows upward, so the upper edge vb gives the first row and the lower edge va the end row.
  const auto r0 = static_cast<uint64_t>(clamp_to(h - vb, h));
  const auto r1 = static_cast<uint64_t>(clamp_to(h - va, h));
  // A rectangle wholly beside the image clamps to equal bounds and ends up here as no block.
  if (r0 < r1 && c0 < c1) return PixelBlock{c0, r0, c1, r1};
  return std::nullopt;
}

// Cheap geometric answers come first, then the base image, then its masks. Any Unscrubbable return
// discards what was built so far, so the caller never receives an image whose mask failed.
PixelScrubOutcome scrub_image_pixels(const Document& doc, ObjectId image, const Mat3& m,
                                     const paint::Rect& /*box*/,
                                     std::span<const paint::Rect> rects) {
  using namespace scrub_outcome;
  const Stream* stream = scrub_stream_at(doc, image);
  if (stream == nullptr) return Unscrubbable{std::string(kNotStreamReason)};
  const Dictionary& dict = stream->dict;

  // The box from the matrix itself, so that a caller's box cannot disagree with the samples.
  const paint::Rect box = paint::geom::transform_rect(paint::Rect{0, 0, 1, 1}, m);
  std::vector<paint::Rect> kept;
  for (const paint::Rect& r : rects) {
    if (scrub_meets(r, box)) kept.push_back(r);
  }
  if (kept.empty()) return NoOverlap{};
  const std::pair<double, double> corners[4] = {m.apply(0, 0), m.apply(1, 0), m.apply(1, 1),
                                                m.apply(0, 1)};
  for (const paint::Rect& r : kept) {
    // One rectangle must hold all four corners; being convex, it then holds the whole drawn image.
    // Two rectangles that cover it only together go on to the pixel work. Standing before the
    // determinant test, this also answers for a flattened image lying inside a rectangle.
    if (std::ranges::all_of(corners,
                            [&](const auto& p) { return scrub_holds(r, p.first, p.second); })) {
      return InsideRect{};
    }
  }
  const double det = m.a * m.d - m.b * m.c;
  // A determinant that is no finite number maps the rectangles nowhere reliable.
  if (!std::isfinite(det) || std::abs(det) < kMinDrawDeterminant) {
    return Unscrubbable{std::string(kDegenerateReason)};
  }
  // Affine inverse, from drawn space back to the unit square. For a = 200, d = 100, e = 50, f = 20
  // it gives a = 0.005 and e = -0.25, so x = 50 maps to 0.
  const Mat3 inverse{m.d / det,
                     -m.b / det,
                     -m.c / det,
                     m.a / det,
                     (m.c * m.f - m.d * m.e) / det,
                     (m.b * m.e - m.a * m.f) / det};

  std::optional<ObjectId> smask_id;
  // Only a reference counts, since a mask copy is returned under the object id it replaces.
  if (const Object* o = dict.get("SMask"); o != nullptr && o->as_ref() != nullptr) {
    smask_id = *o->as_ref();
  }
  std::optional<ObjectId> stencil_id;
  if (const Object* o = dict.get("Mask"); o != nullptr && o->as_ref() != nullptr) {
    // A reference to a colour-key array is passed over here, which also guarantees that the
    // stencil lookup further down finds a stream.
    if (scrub_stream_at(doc, *o->as_ref()) != nullptr) stencil_id = *o->as_ref();
  }

  Scrubbed out;
  const auto w1 = scrub_int_entry(doc, dict, "Width", "W");
  const auto h1 = scrub_int_entry(doc, dict, "Height", "H");
  // With a single sample, the visible shape comes from the mask alone, so the base image is
  // neither decoded nor replaced.
  const bool one_by_one = w1 == 1 && h1 == 1 && (smask_id || stencil_id);
  if (one_by_one) {
    out.notes.emplace_back(kOneByOneNote);
  } else {
    auto raster = codec::decode_for_scrub(doc, *stream, false);
    if (!raster) {
      const auto w = codec::dict_number(doc, dict, "Width", "W");
      const auto h = codec::dict_number(doc, dict, "Height", "H");
      if (!w || !h) return Unscrubbable{raster.error()};
      // The sides are tested before the area, so the product is only formed from values within
      // kMaxBlackSide.
      if (*w < 1 || *w > kMaxBlackSide || *h < 1 || *h > kMaxBlackSide ||
          *w * *h > kMaxBlackSamples) {
        return Unscrubbable{raster.error()};
      }
      auto black = scrub_black_image(*w, *h);
      if (!black) return Unscrubbable{raster.error()};
      return Scrubbed{std::move(*black), {}, {raster.error()}, {}};
    }
    const std::vector<PixelBlock> blocks = scrub_fill_blocks(*raster, inverse, kept);
    // Meeting the bounding box is not enough: a rectangle in the empty corner beside a rotated
    // image reaches no sample.
    if (blocks.empty()) return NoOverlap{};
    for (const PixelBlock& b : blocks) {
      // Reported from the blocks, not the rectangles, because whole pixels were filled and may
      // reach past a rectangle's edge.
      out.areas.push_back(scrub_block_area(b, m, raster->width, raster->height));
    }
    out.image = codec::reencode_flate(doc, *raster, dict);
  }

  if (smask_id) {
    // Unlike the stencil, the soft mask's reference was not checked earlier, so it may lead to no
    // stream and is then skipped.
    if (const Stream* smask = scrub_stream_at(doc, *smask_id)) {
      auto mask = codec::decode_for_scrub(doc, *smask, true);
      if (!mask) {
        out.notes.push_back(mask.error());
        out.notes.emplace_back(kSmaskOpaqueNote);
        auto opaque = codec::opaque_smask_like(doc, smask->dict);
        // The opaque copy takes its size from the mask's own dictionary; without usable sides
        // there is nothing to build.
        if (!opaque) return Unscrubbable{std::string(kSmaskUndimensionedReason)};
        out.masks.emplace_back(*smask_id, std::move(*opaque));
      } else {
        (void)scrub_fill_blocks(*mask, inverse, kept);
        // The re-encoded image keeps its reference to the mask, so the copy is paired with the id
        // it has to replace.
        out.masks.emplace_back(*smask_id, codec::reencode_flate(doc, *mask, smask->dict));
      }
    }
  }
  if (stencil_id) {
    const Stream* stencil = scrub_stream_at(doc, *stencil_id);
    auto mask = codec::decode_for_scrub(doc, *stencil, false);
    if (!mask) return Unscrubbable{std::string(kStencilReason)};
    (void)scrub_fill_blocks(*mask, inverse, kept);
    out.masks.emplace_back(*stencil_id, codec::reencode_flate(doc, *mask, stencil->dict));
  }
  // Reached when the soft mask reference led to no stream and there is no stencil: nothing was
  // cleared, so success must not be reported.
  if (one_by_one && out.masks.empty()) return Unscrubbable{std::string(kOneByOneReason)};
  return out;
}

}  // namespace velmora::pdf::images
