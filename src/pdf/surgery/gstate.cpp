#include "pdf/surgery/gstate.h"

#include <cmath>

namespace velmora::pdf::paint::gstate {

namespace {

ContentOp gstate_bare_op(std::string op) { return ContentOp{std::move(op), {}}; }

Object gstate_real(double v) { return Object(static_cast<float>(v)); }

}  // namespace

std::expected<std::string, PdfRsError> ensure_page_opaque_gs(Document&, ObjectId) {
  return std::unexpected(
      PdfRsError::surgery("NOT_BUILT: gstate::ensure_page_opaque_gs is not built yet"));
}

void append_bar_ops(std::vector<ContentOp>& ops, std::span<const Rect> bars,
                    std::optional<std::string_view> gs_name) {
  for (const Rect& bar : bars) {
    const double x = std::fmin(bar.x0, bar.x1);
    const double y = std::fmin(bar.y0, bar.y1);
    const double w = std::fmax(bar.x0, bar.x1) - x;
    const double h = std::fmax(bar.y0, bar.y1) - y;
    ops.push_back(gstate_bare_op("q"));
    if (gs_name) ops.push_back(ContentOp{"gs", {Object(Name{std::string(*gs_name)})}});
    ops.push_back(ContentOp{"rg", {gstate_real(0), gstate_real(0), gstate_real(0)}});
    ops.push_back(
        ContentOp{"re", {gstate_real(x), gstate_real(y), gstate_real(w), gstate_real(h)}});
    ops.push_back(gstate_bare_op("f"));
    ops.push_back(gstate_bare_op("Q"));
  }
}

std::expected<void, PdfRsError> rebalance_then_append_bars(std::vector<ContentOp>&,
                                                           std::span<const Rect>,
                                                           std::optional<std::string_view>) {
  return std::unexpected(
      PdfRsError::surgery("NOT_BUILT: gstate::rebalance_then_append_bars is not built yet"));
}

}  // namespace velmora::pdf::paint::gstate
