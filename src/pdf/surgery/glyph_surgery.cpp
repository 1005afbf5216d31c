#include "pdf/surgery/glyph_surgery.h"

namespace velmora::pdf::paint::glyph_surgery {

GlyphOutcome rewrite_text_op_per_glyph_ex(const ContentOp& op, const TextItem&,
                                          std::span<const Rect>, const rectindex::RectYIndex*) {
  return GlyphOutcome{{empty_carryover_then_tj(op)}, true};
}

StripOutcome rewrite_text_op_strip_where(const ContentOp& op, const TextItem&, bool, GlyphTest,
                                         std::optional<std::span<const Rect>>) {
  return StripOutcome{{empty_carryover_then_tj(op)}, 1};
}

std::optional<std::vector<Rect>> rotated_per_code_boxes(const TextItem&) { return std::nullopt; }

ContentOp empty_carryover_then_tj(const ContentOp& op) {
  ContentOp out;
  if (op.op == "TJ") {
    out.op = "TJ";
    out.operands.emplace_back(Array{});
    return out;
  }
  if (op.op == "\"") {
    out.op = "\"";
    for (size_t k = 0; k < 2; ++k) {
      out.operands.push_back(k < op.operands.size() ? op.operands[k] : Object{int64_t{0}});
    }
    out.operands.emplace_back(String{});
    return out;
  }
  out.op = op.op == "'" ? "'" : "Tj";
  out.operands.emplace_back(String{});
  return out;
}

}  // namespace velmora::pdf::paint::glyph_surgery
