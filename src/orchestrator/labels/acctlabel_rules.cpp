// The tests the account label pass applies to one caption, one candidate or one token: caption
// admission, value tokens and their shape, the token's box, and the row and column rules by
// which a caption governs a token. All of it reads borrowed spans and texts; only the patterns
// can fail, and their failure is passed up, never taken for "no match".
#include "orchestrator/labels/acctlabel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "core/patterns/digits.h"
#include "core/patterns/micr_account.h"
#include "orchestrator/labels/acctlabel_patterns.h"
#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/passes/detmap.h"
#include "types/utf8.h"

namespace velmora::engine::acctlabel {
namespace {

constexpr std::string_view kAcctBankAccount = "BANK_ACCOUNT";
constexpr std::string_view kAcctLabeledId = "LABELED_ID";
constexpr std::string_view kAcctRoutingNumber = "ROUTING_NUMBER";

// A value holds 6 to 19 digits (short reference numbers below, card-length and longer numbers
// above), with at least 3 different ones: fills such as 000000 or 121212 are no account.
constexpr size_t kAcctValueMinDigits = 6;
constexpr size_t kAcctValueMaxDigits = 19;
constexpr size_t kAcctValueMinDistinctDigits = 3;
// A routing (ABA) number has exactly nine digits.
constexpr size_t kAcctRoutingDigits = 9;

// Row: centres within this share of the larger height; the token may start this far left of the
// label's end (glyph boxes overlap a little) and at most this far right of it.
constexpr float kAcctRowCentreShare = 0.7F;
constexpr float kAcctRowStartSlack = 2.0F;
constexpr float kAcctRowReach = 250.0F;
// Column: the token's top may lie this far above the label's bottom, must overlap it by more than
// this, and lie at most this many heights below it.
constexpr float kAcctColumnTopSlack = 2.0F;
constexpr float kAcctColumnMinOverlap = 2.0F;
constexpr float kAcctColumnReachHeights = 1.8F;
// The row gap is searched from 1 pt after the label to 1 pt before the token; a span in it must
// overlap it by more than 2 pt and be centred within 0.7 token heights of the token.
constexpr float kAcctGapInset = 1.0F;
constexpr float kAcctGapMinOverlap = 2.0F;
constexpr float kAcctGapCentreShare = 0.7F;

// Each pattern is compiled once, on its first use, and shared read-only.
template <const types::PatternSpec& Spec>
const types::Pattern& acct_re() {
  static const types::Pattern compiled(Spec);
  return compiled;
}

// The caption patterns in the order they are tried, each with the entity type it gives.
struct AcctCaption {
  const types::Pattern& (*pattern)();
  std::string_view entity;
};
constexpr std::array<AcctCaption, 4> kAcctCaptions{{
    {&acct_re<kAccountLabelSpec>, kAcctBankAccount},
    {&acct_re<kPolicyLabelSpec>, kAcctLabeledId},
    {&acct_re<kLoanLabelSpec>, kAcctLabeledId},
    {&acct_re<kRoutingCaptionSpec>, kAcctRoutingNumber},
}};

size_t acct_ascii_digits(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), core::text_scan::is_ascii_digit));
}

// min and max that hand a NaN operand on, so a character with a NaN edge makes the extent
// unusable instead of being dropped or kept depending on its place in the list.
float acct_min(float a, float b) {
  return std::isnan(a) || std::isnan(b) ? std::numeric_limits<float>::quiet_NaN() : std::min(a, b);
}
float acct_max(float a, float b) {
  return std::isnan(a) || std::isnan(b) ? std::numeric_limits<float>::quiet_NaN() : std::max(a, b);
}

}  // namespace

std::expected<bool, types::PatternError> value_token_ok(std::string_view token) {
  const size_t digits = acct_ascii_digits(token);
  if (digits < kAcctValueMinDigits || digits > kAcctValueMaxDigits) return false;
  auto date = acct_re<kDateShapeSpec>().matches(token);
  if (!date) return std::unexpected(std::move(date).error());
  if (*date) return false;
  std::array<bool, 10> seen{};
  for (char c : token) {
    if (core::text_scan::is_ascii_digit(c)) seen.at(static_cast<size_t>(c - '0')) = true;
  }
  return static_cast<size_t>(std::count(seen.begin(), seen.end(), true)) >=
         kAcctValueMinDistinctDigits;
}

std::expected<std::optional<std::string_view>, types::PatternError> caption_entity(
    std::string_view text) {
  // The length check comes first: most spans and units of a page are dropped before any pattern.
  if (types::trim_unicode_space(text).size() > kLabelMaxBytes) return std::nullopt;
  const std::string_view tail = core::text_scan::trim_end_space(text);
  for (const AcctCaption& c : kAcctCaptions) {
    auto hit = c.pattern().matches(tail);
    if (!hit) return std::unexpected(std::move(hit).error());
    if (*hit) return c.entity;
  }
  return std::nullopt;
}

std::expected<std::vector<Label>, types::PatternError> collect_labels(
    std::span<const FlatSpan> spans, std::span<const FlatSpan> units) {
  std::vector<Label> out;
  auto admit = [&](const FlatSpan& s,
                   std::optional<size_t> own_index) -> std::expected<void, types::PatternError> {
    if (detmap::span_is_rotated(s)) return {};
    auto entity = caption_entity(s.text);
    if (!entity) return std::unexpected(std::move(entity).error());
    if (!entity->has_value()) return {};
    size_t index = 0;
    if (own_index) {
      index = *own_index;
    } else {
      const auto first = std::find_if(spans.begin(), spans.end(), [&](const FlatSpan& p) {
        return p.byte_start == s.byte_start;
      });
      if (first != spans.end()) index = static_cast<size_t>(first - spans.begin());
    }
    out.push_back(Label{&s, index, **entity});
    return {};
  };
  for (size_t i = 0; i < spans.size(); ++i) {
    if (auto done = admit(spans[i], i); !done) return std::unexpected(std::move(done).error());
  }
  for (const FlatSpan& u : units) {
    if (auto done = admit(u, std::nullopt); !done) return std::unexpected(std::move(done).error());
  }
  return out;
}

std::expected<std::vector<Token>, types::PatternError> candidate_tokens(std::string_view text,
                                                                        bool page_span) {
  const std::string_view trimmed = types::trim_unicode_space(text);
  if (page_span && trimmed.find(' ') != std::string_view::npos) {
    // "4471 0092 3365": digit groups printed with spaces are one value, unless they read as a date.
    auto groups = acct_re<kSpacedGroupsSpec>().matches(trimmed);
    if (!groups) return std::unexpected(std::move(groups).error());
    if (*groups) {
      auto date = acct_re<kSpacedDateSpec>().matches(trimmed);
      if (!date) return std::unexpected(std::move(date).error());
      if (!*date) {
        auto ok = value_token_ok(trimmed);
        if (!ok) return std::unexpected(std::move(ok).error());
        if (*ok) {
          const size_t begin = static_cast<size_t>(trimmed.data() - text.data());
          return std::vector<Token>{Token{begin, begin + trimmed.size()}};
        }
      }
    }
  }
  auto all = acct_re<kAccountValueSpec>().find_all(text);
  if (!all) return std::unexpected(std::move(all).error());
  std::vector<Token> out;
  out.reserve(all->size());
  for (const types::PatternMatch& m : *all) out.push_back(Token{m.begin, m.end});
  return out;
}

SpanBox token_box(const FlatSpan& candidate, bool digit_run, uint64_t s, uint64_t e) {
  const SpanBox& b = candidate.bbox;
  if (digit_run) return b;
  float left = std::numeric_limits<float>::infinity();
  float right = -std::numeric_limits<float>::infinity();
  const std::vector<CharBox>& chars = candidate.chars;
  for (size_t i = 0; i < chars.size(); ++i) {
    const CharBox& c = chars[i];
    if (c.byte_offset < s || c.byte_offset >= e) continue;
    // A glyph without width (a space drawn as a point) reaches to where the next one starts.
    const float edge = c.x1 > c.x0 ? c.x1 : (i + 1 < chars.size() ? chars[i + 1].x0 : b.x1);
    left = acct_min(left, c.x0);
    right = acct_max(right, edge);
  }
  if (!std::isfinite(left) || !std::isfinite(right) || !(left < right)) {
    // No usable character boxes (an OCR word, or degenerate glyphs): share the span's width out
    // by bytes.
    const uint64_t b0 = candidate.byte_start;
    const uint64_t n = candidate.byte_end > b0 ? candidate.byte_end - b0 : 1;
    const float w = b.x1 - b.x0;
    const auto at = [&](uint64_t off) {
      return b.x0 + w * static_cast<float>(off > b0 ? off - b0 : 0) / static_cast<float>(n);
    };
    left = at(s);
    right = at(e);
  }
  return SpanBox{left, b.y0, right, b.y1};
}

Relation relation_of(const SpanBox& label, const SpanBox& token) {
  const float h = std::max(labelgeom::eff_height(token), labelgeom::eff_height(label));
  Relation r;
  r.row = std::fabs(labelgeom::center_y(label) - labelgeom::center_y(token)) <=
              kAcctRowCentreShare * h &&
          token.x0 >= label.x1 - kAcctRowStartSlack && token.x0 - label.x1 <= kAcctRowReach;
  if (r.row) return r;
  const float overlap = std::min(token.x1, label.x1) - std::max(token.x0, label.x0);
  r.column = label.y1 <= token.y0 + kAcctColumnTopSlack && overlap > kAcctColumnMinOverlap &&
             token.y0 - label.y1 <= kAcctColumnReachHeights * h;
  return r;
}

bool has_row_gap(const SpanBox& label, const SpanBox& token) {
  return token.x0 - kAcctGapInset > label.x1 + kAcctGapInset;
}

bool intervenes(const FlatSpan& span, const SpanBox& label, const SpanBox& token) {
  // A column of stacked characters (a rotated margin note) crosses rows without sitting in one.
  if (detmap::span_is_rotated(span)) return false;
  if (types::trim_unicode_space(span.text).empty()) return false;
  const float th = labelgeom::eff_height(token);
  if (!(std::fabs(labelgeom::center_y(span.bbox) - labelgeom::center_y(token)) <=
        kAcctGapCentreShare * th)) {
    return false;
  }
  const float overlap = std::min(span.bbox.x1, token.x0 - kAcctGapInset) -
                        std::max(span.bbox.x0, label.x1 + kAcctGapInset);
  return overlap > kAcctGapMinOverlap;
}

bool has_intervening(std::span<const FlatSpan> spans, size_t label_index, size_t candidate_index,
                     const SpanBox& label, const SpanBox& token) {
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i == label_index || i == candidate_index) continue;
    if (intervenes(spans[i], label, token)) return true;
  }
  return false;
}

bool label_governs(const Label& label, std::span<const FlatSpan> spans, size_t candidate_index,
                   std::string_view token_text, const SpanBox& token) {
  // A routing number is nine digits with a valid ABA check digit.
  if (label.entity == kAcctRoutingNumber &&
      (acct_ascii_digits(token_text) != kAcctRoutingDigits ||
       !core::micr_account::aba_routing_valid(core::digits::extract_digits(token_text)))) {
    return false;
  }
  const SpanBox& lb = label.text->bbox;
  const Relation rel = relation_of(lb, token);
  if (!rel.row) return rel.column;
  if (candidate_index >= spans.size()) {
    // A digit run joins cells of a whole row, so its own box says little; its centre must lie
    // within the caption's height.
    const float cy = labelgeom::center_y(token);
    return cy >= lb.y0 && cy <= lb.y1;
  }
  if (!has_row_gap(lb, token)) return true;
  return !has_intervening(spans, label.span_index, candidate_index, lb, token);
}

}  // namespace velmora::engine::acctlabel
