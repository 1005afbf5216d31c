#include "orchestrator/passes/tokens.h"

namespace velmora::engine {
namespace tokens {
std::optional<std::string_view> token_prefix(std::string_view) { return std::nullopt; }
bool vin_check_digit_valid(std::string_view) { return false; }
std::pair<std::string, uint64_t> pinfo(std::string_view t) {
  return {std::string(t), kNotATokenNumber};
}
std::vector<std::pair<PaintRect, PaintRect>> grow_token_boxes(std::vector<TokenPainter>&,
                                                              std::span<const pdf::stext::SpanBox>,
                                                              float) {
  return {};
}
std::vector<std::pair<PaintRect, PaintRect>> grow_token_covers(
    float w, std::vector<TokenPainter>& p, std::span<const pdf::stext::SpanBox> b) {
  return grow_token_boxes(p, b, w);
}
std::vector<TokenPainter> dedup_token_overlays(uint64_t, std::vector<TokenPainter> p) { return p; }
float token_font_size(float, size_t, float, bool* fits) {
  if (fits != nullptr) *fits = false;
  return 4;
}
}  // namespace tokens
std::optional<std::string> TokenRegistry::token_for(std::string_view, std::string_view) {
  return std::nullopt;
}
}  // namespace velmora::engine
