// The page is emptied first (fresh empty content, empty resources) and the picture is then laid
// over the whole frame with the region patch, which fences the (now empty) old content and draws
// the image on top; a failed patch puts the page dictionary back as it was.
#include "orchestrator/imagetier/flatten_page.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/imagetier/flatten_rgb.h"
#include "orchestrator/imagetier/png_decode.h"
#include "pdf/text/pagectm.h"
#include "pdf/text/patch.h"

namespace velmora::engine::flatten {

namespace {

// A pixel index from a coordinate already multiplied by the scale, held to [0, limit].
uint32_t fp_clamp_px(double v, uint32_t limit) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(limit)) return limit;
  return static_cast<uint32_t>(v);
}

// A bar's edge may fall between pixels; half a point more keeps anti-aliased rims of the bar's
// text out of the picture.
constexpr double kBurnMargin = 0.5;

void fp_burn(imagetier::RgbImage& img, const std::array<float, 4>& r, double sx, double sy) {
  const uint32_t c0 = fp_clamp_px(std::floor((r[0] - kBurnMargin) * sx), img.width);
  const uint32_t c1 = fp_clamp_px(std::ceil((r[2] + kBurnMargin) * sx), img.width);
  const uint32_t r0 = fp_clamp_px(std::floor((r[1] - kBurnMargin) * sy), img.height);
  const uint32_t r1 = fp_clamp_px(std::ceil((r[3] + kBurnMargin) * sy), img.height);
  if (c1 <= c0) return;
  for (uint32_t y = r0; y < r1; ++y) {
    const size_t row = size_t{y} * img.width * 3;
    std::fill(img.pixels.begin() + static_cast<std::ptrdiff_t>(row + size_t{c0} * 3),
              img.pixels.begin() + static_cast<std::ptrdiff_t>(row + size_t{c1} * 3), '\0');
  }
}

}  // namespace

std::expected<void, EngineError> flatten_page(pdf::Document& doc, uint32_t page,
                                              std::string_view png,
                                              std::span<const std::array<float, 4>> rects) {
  auto frame = pdf::pagectm::page_frame(doc, page);
  if (!frame)
    return std::unexpected(EngineError(std::move(frame).error()).context("flatten: page frame"));
  auto page_id = pdf::pagectm::page_id(doc, page);
  if (!page_id)
    return std::unexpected(EngineError(std::move(page_id).error()).context("flatten: page frame"));
  pdf::Object* page_obj = doc.find(*page_id);
  pdf::Dictionary* page_dict = page_obj == nullptr ? nullptr : page_obj->as_dict();
  const double width = frame->x1 - frame->x0;
  const double height = frame->y1 - frame->y0;
  if (page_dict == nullptr || !(width > 0) || !(height > 0) || !std::isfinite(width * height)) {
    return std::unexpected(
        EngineError::plain(fmt::format("flatten: page {} has no size", uint64_t{page} + 1)));
  }
  auto decoded = imagetier::decode_png(png);
  if (!decoded) {
    return std::unexpected(EngineError::plain(decoded.error()).context("flatten: decode raster"));
  }
  imagetier::RgbImage img = imagetier::flatten_to_rgb_over_white(*decoded);
  const double sx = img.width / width;
  const double sy = img.height / height;
  for (const std::array<float, 4>& r : rects) fp_burn(img, r, sx, sy);

  auto empty_id = doc.next_object_id();
  if (!empty_id)
    return std::unexpected(EngineError(std::move(empty_id).error()).context("flatten: compress"));
  pdf::Dictionary empty_dict;
  empty_dict.set("Length", pdf::Object(int64_t{0}));
  doc.objects.emplace(*empty_id, pdf::Object(pdf::Stream{std::move(empty_dict), std::string()}));
  const pdf::Dictionary before = *page_dict;
  page_dict->set("Contents", pdf::Object(*empty_id));
  page_dict->set("Resources", pdf::Object(pdf::Dictionary()));
  for (std::string_view key : kDroppedPageKeys) page_dict->remove(key);
  const pdf::textvis::Rect whole{0, 0, width, height};
  auto patched = pdf::textvis::add_region_patch(doc, page, whole, std::move(img.pixels), img.width,
                                                img.height);
  if (!patched) {
    if (pdf::Object* again = doc.find(*page_id); again != nullptr && again->as_dict() != nullptr)
      *again->as_dict() = before;
    return std::unexpected(EngineError(std::move(patched).error()).context("flatten: compress"));
  }
  return {};
}

}  // namespace velmora::engine::flatten
