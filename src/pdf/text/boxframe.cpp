// The frame's matrix maps default user space into the canonical frame; box coordinates are that
// user space moved so that the media box's lower-left corner is the origin. So the map out of box
// coordinates is the shift back to user space followed by the frame's matrix, and the way back is
// its inverse: one pair of matrices serves every rotation, crop offset and unit scale.
#include "pdf/text/boxframe.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::pdf::boxframe {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// m applied with its zero terms left out: the maps are quarter turns, so each output coordinate
// comes from one input coordinate, and a NaN (or infinite) x must not spill into y through 0 * x.
double term(double k, double v) { return k == 0 ? 0 : k * v; }
std::pair<double, double> axis_apply(const Mat3& m, double x, double y) {
  return {term(m.a, x) + term(m.c, y) + m.e, term(m.b, x) + term(m.d, y) + m.f};
}

// The box of two mapped corners; a NaN coordinate is kept rather than lost in min/max.
Rect4 ordered_image(const Mat3& m, const Rect4& r) {
  const auto [ax, ay] = axis_apply(m, r.x0, r.y0);
  const auto [bx, by] = axis_apply(m, r.x1, r.y1);
  const auto lo = [](double a, double b) {
    return std::isnan(a) || std::isnan(b) ? kNaN : std::min(a, b);
  };
  const auto hi = [](double a, double b) {
    return std::isnan(a) || std::isnan(b) ? kNaN : std::max(a, b);
  };
  return Rect4{lo(ax, bx), lo(ay, by), hi(ax, bx), hi(ay, by)};
}

}  // namespace

BoxFrame box_frame_of(const pagectm::PageFrame& frame, const std::optional<Rect4>& media) {
  BoxFrame out;
  out.rotation = frame.rotation;
  const Rect4 origin = media.value_or(Rect4{});
  out.has_media = media.has_value();
  out.width = origin.x1 - origin.x0;
  out.height = origin.y1 - origin.y0;
  out.to_frame = Mat3::mul(Mat3::translate(origin.x0, origin.y0), frame.ctm);
  out.to_box = Mat3::invert(out.to_frame).value_or(Mat3{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN});
  return out;
}

std::expected<BoxFrame, PdfRsError> page_box_frame(const Document& doc, uint32_t index) {
  auto id = pagectm::page_id(doc, index);
  if (!id) return std::unexpected(std::move(id).error());
  const pagectm::PageFrame frame = pagectm::page_frame_of(doc, *id);
  std::optional<Rect4> media;
  if (const Object* box = pagectm::inheritable(doc, *id, "MediaBox"))
    media = pagectm::rect_of(doc, *box);
  return box_frame_of(frame, media);
}

std::pair<double, double> point_to_box(const BoxFrame& f, double x, double y) {
  return axis_apply(f.to_box, x, y);
}

std::pair<double, double> point_to_frame(const BoxFrame& f, double x, double y) {
  return axis_apply(f.to_frame, x, y);
}

Rect4 rect_to_box(const BoxFrame& f, const Rect4& canonical) {
  return ordered_image(f.to_box, canonical);
}

Rect4 rect_to_frame(const BoxFrame& f, const Rect4& box) { return ordered_image(f.to_frame, box); }

}  // namespace velmora::pdf::boxframe
