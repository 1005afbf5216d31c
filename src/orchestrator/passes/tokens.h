// Replacement tokens: the entity-type prefixes, the per-run registry that gives each distinct
// value one stable token ([NAME_1], [SSN_2], ...), the VIN check digit, and the planning of one
// page's token overlays (widening bars so the text fits, dropping redundant overlays). Painting and
// drawing are left to the callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/backend/paint_types.h"
#include "pdf/text/stext.h"

namespace velmora::engine {

// One planned token overlay: `text` goes on the bar `rect` of page `page` (equal to rect.page).
struct TokenPainter {
  std::string text;
  PaintRect rect;
  uint64_t page = 0;
};

namespace tokens {

// The number pinfo gives a text that is not a token.
inline constexpr uint64_t kNotATokenNumber = uint64_t{1} << 30;

// The token prefix of an entity type (exact, case-sensitive), or none.
[[nodiscard]] std::optional<std::string_view> token_prefix(std::string_view type);

// True when `text` passes the check digit of a 17-character vehicle identification number.
[[nodiscard]] bool vin_check_digit_valid(std::string_view text);

// (prefix, number) of a token, or (the whole text, kNotATokenNumber).
[[nodiscard]] std::pair<std::string, uint64_t> pinfo(std::string_view text);

// Widens bars to the right in place so their text fits, never past `right_limit` nor within 2 pt
// of a vertically overlapping obstacle or overlay on the right. Returns (before, after) of each
// widened bar, in overlay order.
[[nodiscard]] std::vector<std::pair<PaintRect, PaintRect>> grow_token_boxes(
    std::vector<TokenPainter>& painters, std::span<const pdf::stext::SpanBox> obstacles,
    float right_limit);

// The widening under the name the token step uses: `displayed_width` is the right limit.
[[nodiscard]] std::vector<std::pair<PaintRect, PaintRect>> grow_token_covers(
    float displayed_width, std::vector<TokenPainter>& painters,
    std::span<const pdf::stext::SpanBox> text_boxes);

// The overlays of page `page` reduced: empty bars dropped, mostly-covered ones dropped, pieces of
// one line joined, the lines of one address joined. Every result has `page` set to `page`.
[[nodiscard]] std::vector<TokenPainter> dedup_token_overlays(uint64_t page,
                                                             std::vector<TokenPainter> painters);

// The final size of a text of `chars` characters on a bar `bar_h` high and `bar_w` wide by the
// token size rule; `*fits` (when given) says whether it fits at that size.
[[nodiscard]] float token_font_size(float bar_h, size_t chars, float bar_w, bool* fits);

}  // namespace tokens

// The tokens of one run: one per distinct (prefix, normalised value), numbered per prefix from 1.
class TokenRegistry {
 public:
  // The token for `value` of entity `type`, made on first sight; none when the type has no prefix
  // or a VIN fails its check digit.
  [[nodiscard]] std::optional<std::string> token_for(std::string_view type, std::string_view value);

 private:
  std::map<std::pair<std::string, std::string>, std::string> tokens_;
  std::map<std::string, uint64_t, std::less<>> counters_;
};

}  // namespace velmora::engine
