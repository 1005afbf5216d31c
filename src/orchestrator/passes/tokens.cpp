// A token names a value without showing it: the registry keys each value by its prefix and a
// normal form (digits only for number kinds, upper-cased words otherwise) and numbers distinct
// keys per prefix in the order first seen. The overlay planning works on one page's bars: widen a
// bar to the right until its label fits, then keep one label per place, per line piece and per
// address block.
#include "orchestrator/passes/tokens.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine {
namespace {

// Gives sensitive values their replacement tokens and plans where token labels go on one page.
// token_for finds the prefix, checks VINs, builds a key, and then either returns the token stored
// for that key or takes the next number for the prefix. For drawing, pinfo splits a label back
// into prefix and number, and three passes use that split in a fixed order: covered boxes go
// first, then pieces of one line are joined, then lines of one address. Widening and font sizing
// share one starting size and one width estimate, so the two agree on whether a label fits.
struct TokenPrefixRow {
  std::string_view type;
  std::string_view prefix;
};

// Types that share a prefix also share its keys and its counter, so an account number found once
// as BANK_ACCOUNT and once as US_BANK_NUMBER gets the same ACCT token.
constexpr std::array<TokenPrefixRow, 22> kTokenPrefixTable{{
    {"PERSON", "NAME"},
    {"US_SSN", "SSN"},
    {"US_ITIN", "TAXID"},
    {"EIN", "EIN"},
    {"LABELED_ID", "ID"},
    {"MEDICAL_ID", "MED"},
    {"NATIONAL_ID", "GOVID"},
    {"CREDIT_CARD", "CARD"},
    {"BANK_ACCOUNT", "ACCT"},
    {"US_BANK_NUMBER", "ACCT"},
    {"ROUTING_NUMBER", "ROUTING"},
    {"PHONE_NUMBER", "PHONE"},
    {"EMAIL_ADDRESS", "EMAIL"},
    {"DATE_OF_BIRTH", "DOB"},
    {"US_DRIVER_LICENSE", "LICENSE"},
    {"US_ADDRESS", "ADDR"},
    {"LOCATION", "ADDR"},
    {"US_VEHICLE_VIN", "VIN"},
    {"VIN", "VIN"},
    {"URL", "URL"},
    {"IPV4", "IP"},
    {"IPV6", "IP"},
}};

// Prefixes whose values are told apart by their digits alone.
constexpr std::array<std::string_view, 7> kTokenDigitPrefixes{"SSN",   "EIN",   "ACCT",   "CARD",
                                                              "TAXID", "PHONE", "ROUTING"};

// The weight at index 8 is zero, so the check character does not count towards the sum it is
// compared with.
constexpr std::array<int, 17> kVinWeights{8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2};
constexpr size_t kVinLength = 17;
constexpr size_t kVinCheckPosition = 8;

// Token size rule: the largest and smallest sizes and the shrinking step, in points.
constexpr float kTokenMaxSize = 6.5f;
constexpr float kTokenMinSize = 4.0f;
constexpr float kTokenSizeStep = 0.5f;
// Widening: the width estimate's safety factor, the margin, and the cap on growth.
constexpr float kTokenWidthSafety = 1.18f;
// token_font_size takes 4 pt off the bar before testing the text, so a smaller margin here could
// produce widened bars that fail that test.
constexpr float kTokenWidthMargin = 4.0f;
constexpr float kTokenMaxGrowth = 4.0f;
constexpr float kTokenObstacleClearance = 2.0f;
constexpr float kTokenMinGrowth = 0.01f;
// Reduction: how close the pieces of one line and the lines of one address must stand.
constexpr float kTokenLineJoinGap = 4.0f;
constexpr float kTokenAddrMinOverlap = 0.3f;

// Expects upper-case input, since a lower-case letter gives -1 like any other unknown character.
// The letter runs restart at different values: A to H give 1 to 8, J to N give 1 to 5, S to Z give
// 2 to 9.
int token_vin_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'H') return c - 'A' + 1;
  if (c >= 'J' && c <= 'N') return c - 'J' + 1;
  if (c == 'P') return 7;
  if (c == 'R') return 9;
  if (c >= 'S' && c <= 'Z') return c - 'S' + 2;
  return -1;  // I, O, Q
}

// Half a point below the bar height, held between the two limits: a 6 pt bar gives 5.5, a 12 pt
// bar 6.5 and a 3 pt bar 4.0.
float token_start_size(float h) {
  const float s = h - 0.5f;
  return s < kTokenMaxSize ? std::max(s, kTokenMinSize) : kTokenMaxSize;
}

// An estimate without font metrics, counting each character as half the size wide: 8 characters at
// 6 pt come to 24 pt.
float token_text_width(float size, size_t chars) { return size * 0.5f * static_cast<float>(chars); }

// Each side is clamped before multiplying, otherwise a box reversed in both directions would get a
// positive area.
float token_area(const PaintRect& r) {
  return std::max(r.x1 - r.x0, 0.0f) * std::max(r.y1 - r.y0, 0.0f);
}

bool token_rect_finite(const PaintRect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

float token_intersection(const PaintRect& a, const PaintRect& b) {
  const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  return w > 0 && h > 0 ? w * h : 0.0f;
}

// The text key: words separated by runs of White_Space, joined by one space, composed and
// upper-cased (full mapping), so "José" typed decomposed and "JOSÉ" share one key.
std::string token_text_key(std::string_view trimmed) {
  std::string joined;
  bool pending_space = false;
  for (const char32_t c : types::utf8_scalars(trimmed)) {
    if (types::is_unicode_space(c)) {
      pending_space = true;
      continue;
    }
    // The space is written only once another character follows, so leading and trailing runs leave
    // nothing in the key.
    if (pending_space && !joined.empty()) joined.push_back(' ');
    pending_space = false;
    types::append_utf8(joined, c);
  }
  // The full mapping can lengthen the text: "Straße" becomes "STRASSE" and shares its key.
  return types::to_upper_full(types::to_nfkc(joined));
}

struct TokenOverlay {
  TokenPainter p;
  std::string key;  // prefix, or the whole text when it is no token
  uint64_t number = 0;
  bool is_token = false;
};

TokenOverlay token_overlay_of(TokenPainter p) {
  auto [key, number] = tokens::pinfo(p.text);
  // Both tests are needed: a real token may carry the number 2^30 itself, and then only its key,
  // the bare prefix, differs from the text.
  const bool is_token = number != tokens::kNotATokenNumber || key != p.text;
  return TokenOverlay{
      .p = std::move(p), .key = std::move(key), .number = number, .is_token = is_token};
}

// Greedy: each overlay is compared only with those already kept, so the sort decides who survives.
// Plain text goes before tokens, then larger boxes before smaller, and equal ones keep their input
// order.
std::vector<TokenOverlay> token_drop_covered(std::vector<TokenOverlay> list) {
  std::ranges::stable_sort(list, [](const TokenOverlay& a, const TokenOverlay& b) {
    if (a.is_token != b.is_token) return !a.is_token;
    return token_area(a.p.rect) > token_area(b.p.rect);
  });
  std::vector<TokenOverlay> kept;
  for (auto& o : list) {
    const bool covered = std::ranges::any_of(kept, [&](const TokenOverlay& k) {
      const float smaller = std::min(token_area(o.p.rect), token_area(k.p.rect));
      // The share is taken of the smaller box: 60 shared out of 100 gives 0.6 and drops the later
      // one. The floor of 1 avoids dividing by tiny areas, and means a box of 0.5 square points or
      // less is never counted as covered.
      return token_intersection(o.p.rect, k.p.rect) / std::max(smaller, 1.0f) > 0.5f;
    });
    if (!covered) kept.push_back(std::move(o));
  }
  return kept;
}

std::vector<TokenOverlay> token_join_line_pieces(std::vector<TokenOverlay> list, uint64_t page) {
  std::ranges::stable_sort(list, [](const TokenOverlay& a, const TokenOverlay& b) {
    // Centres are compared as rounded tenths of a point, which keeps the order consistent and lets
    // pieces with nearly equal centres sort from left to right. Comparing within a tolerance would
    // not be transitive, as a sort requires.
    const float ka = std::round(10.0f * (a.p.rect.y0 + a.p.rect.y1) / 2.0f);
    const float kb = std::round(10.0f * (b.p.rect.y0 + b.p.rect.y1) / 2.0f);
    if (ka != kb) return ka < kb;
    return a.p.rect.x0 < b.p.rect.x0;
  });
  std::vector<TokenOverlay> out;
  for (size_t i = 0; i < list.size();) {
    // A copy, because the group's box grows while the key, centre and tolerance stay those of the
    // first piece.
    TokenOverlay group = list[i];
    const PaintRect& first = list[i].p.rect;
    const float c = (first.y0 + first.y1) / 2.0f;
    // Half the first piece's height, but at least 3 pt: a 10 pt piece allows 5, a 4 pt piece 3.
    const float tol = std::max(std::max(first.y1 - first.y0, 1.0f) * 0.5f, 3.0f);
    size_t j = i + 1;
    for (; j < list.size(); ++j) {
      const TokenOverlay& q = list[j];
      // The gap runs from the group's current right edge, so overlapping pieces give a negative
      // gap and join. Only neighbours in sort order are tried, so a piece with another key in
      // between ends the group.
      const bool joins = q.key == list[i].key &&
                         std::fabs((q.p.rect.y0 + q.p.rect.y1) / 2.0f - c) <= tol &&
                         q.p.rect.x0 - group.p.rect.x1 <= kTokenLineJoinGap;
      if (!joins) break;
      group.p.rect.x0 = std::min(group.p.rect.x0, q.p.rect.x0);
      group.p.rect.y0 = std::min(group.p.rect.y0, q.p.rect.y0);
      group.p.rect.x1 = std::max(group.p.rect.x1, q.p.rect.x1);
      group.p.rect.y1 = std::max(group.p.rect.y1, q.p.rect.y1);
      // The lowest number wins and its text moves with it, so label and number stay paired.
      if (q.number < group.number) {
        group.p.text = q.p.text;
        group.number = q.number;
      }
    }
    // The shrink was copied from the first piece and does not describe the joined box; a lone
    // piece keeps its own.
    if (j > i + 1) group.p.rect.shrink = 0;
    group.p.page = page;
    out.push_back(std::move(group));
    i = j;
  }
  return out;
}

// Keeps one label per address block. The surviving overlay keeps the first line's rectangle, and
// the lines below it only contribute a lower token number and extend the area used for matching.
std::vector<TokenOverlay> token_join_address_lines(std::vector<TokenOverlay> list) {
  std::ranges::stable_sort(list, [](const TokenOverlay& a, const TokenOverlay& b) {
    // Left edges fall into 5 pt columns by rounding, so 51 and 52 share a column while 52 and 53
    // do not.
    const float ka = std::round(a.p.rect.x0 / 5.0f);
    const float kb = std::round(b.p.rect.x0 / 5.0f);
    if (ka != kb) return ka < kb;
    return a.p.rect.y0 < b.p.rect.y0;
  });
  std::vector<TokenOverlay> out;
  for (size_t i = 0; i < list.size();) {
    TokenOverlay block = list[i];
    if (block.key != "ADDR") {
      out.push_back(std::move(block));
      ++i;
      continue;
    }
    const PaintRect& e = list[i].p.rect;
    // The allowed gap follows the first line's height: 12 pt allows 9.6, and very thin lines still
    // get 2.5.
    const float gap_max = std::max(std::max(e.y1 - e.y0, 1.0f) * 0.8f, 2.5f);
    float lo = e.x0;
    float hi = e.x1;
    float bottom = e.y1;
    size_t j = i + 1;
    for (; j < list.size(); ++j) {
      const TokenOverlay& k = list[j];
      const float gap = k.p.rect.y0 - bottom;
      const float overlap = std::min(hi, k.p.rect.x1) - std::max(lo, k.p.rect.x0);
      const float narrower = std::min(hi - lo, k.p.rect.x1 - k.p.rect.x0);
      // Lines may overlap vertically by up to 1 pt. The horizontal overlap is measured against the
      // narrower of block and line, so a short last line under a long street line still joins.
      const bool joins = k.key == "ADDR" && gap >= -1.0f && gap <= gap_max && overlap > 0 &&
                         overlap / std::max(narrower, 1.0f) > kTokenAddrMinOverlap;
      if (!joins) break;
      lo = std::min(lo, k.p.rect.x0);
      hi = std::max(hi, k.p.rect.x1);
      bottom = std::max(bottom, k.p.rect.y1);
      if (k.number < block.number) {
        block.p.text = k.p.text;
        block.number = k.number;
      }
    }
    out.push_back(std::move(block));
    i = j;
  }
  return out;
}

}  // namespace

namespace tokens {

std::optional<std::string_view> token_prefix(std::string_view type) {
  for (const auto& row : kTokenPrefixTable) {
    if (row.type == type) return row.prefix;
  }
  return std::nullopt;
}

// Separators are dropped and letters upper-cased before the length test, but extra letters or
// digits count and make it fail. For seventeen 1s the sum is 89, the remainder modulo 11 is 1, and
// the ninth character is 1, so the text passes.
bool vin_check_digit_valid(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c >= '0' && c <= '9') kept.push_back(c);
    if (c >= 'a' && c <= 'z') kept.push_back(static_cast<char>(c - 'a' + 'A'));
    if (c >= 'A' && c <= 'Z') kept.push_back(c);
  }
  if (kept.size() != kVinLength) return false;
  int sum = 0;
  for (size_t i = 0; i < kVinLength; ++i) {
    const int v = token_vin_value(kept[i]);
    if (v < 0) return false;
    sum += v * kVinWeights[i];
  }
  const int rem = sum % 11;
  // A remainder of 10 has no single digit and is written as X.
  const char want = rem == 10 ? 'X' : static_cast<char>('0' + rem);
  return kept[kVinCheckPosition] == want;
}

// "[NAME_12]" gives ("NAME", 12). The split is at the last underscore and the prefix may hold only
// A to Z, so "[A_B_3]" comes back whole.
std::pair<std::string, uint64_t> pinfo(std::string_view text) {
  const auto whole = std::pair{std::string(text), kNotATokenNumber};
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return whole;
  const std::string_view inner = text.substr(1, text.size() - 2);
  const size_t us = inner.rfind('_');
  if (us == std::string_view::npos) return whole;
  const std::string_view prefix = inner.substr(0, us);
  const std::string_view digits = inner.substr(us + 1);
  if (prefix.empty() || digits.empty()) return whole;
  if (!std::ranges::all_of(prefix, [](char c) { return c >= 'A' && c <= 'Z'; })) return whole;
  uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return whole;
    const auto d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so a number too large for 64 bits makes the text a non-token
    // instead of wrapping round.
    if (n > (UINT64_MAX - d) / 10) return whole;
    n = n * 10 + d;
  }
  return {std::string(prefix), n};
}

float token_font_size(float bar_h, size_t chars, float bar_w, bool* fits) {
  float s = token_start_size(std::max(bar_h, 0.0f));
  // Leaves 4 pt of the bar free. With 8 characters on a bar 10 high and 26 wide, room is 22, so
  // the size steps from 6.5 through 6.0 to 5.5, where the estimate is exactly 22 and fits.
  const float room = std::max(bar_w - 4.0f, 1.0f);
  while (s > kTokenMinSize && token_text_width(s, chars) > room) s -= kTokenSizeStep;
  if (fits != nullptr) *fits = token_text_width(s, chars) <= room;
  return s;
}

std::vector<std::pair<PaintRect, PaintRect>> grow_token_boxes(
    std::vector<TokenPainter>& painters, std::span<const pdf::stext::SpanBox> obstacles,
    float right_limit) {
  // Limits are measured against the original boxes, so the result does not depend on which bar is
  // widened first.
  std::vector<PaintRect> before;
  before.reserve(painters.size());
  for (const auto& p : painters) before.push_back(p.rect);
  const auto overlaps_vertically = [](float a0, float a1, float b0, float b1) {
    return std::max(a0, b0) < std::min(a1, b1);
  };
  std::vector<std::pair<PaintRect, PaintRect>> grown;
  for (size_t i = 0; i < painters.size(); ++i) {
    const PaintRect r = before[i];
    if (painters[i].text.empty() || !token_rect_finite(r)) continue;
    float edge = right_limit;
    for (size_t j = 0; j < before.size(); ++j) {
      const PaintRect& o = before[j];
      if (j != i && o.x0 > r.x1 && overlaps_vertically(r.y0, r.y1, o.y0, o.y1)) {
        edge = std::min(edge, o.x0);
      }
    }
    for (const auto& o : obstacles) {
      if (o.x0 > r.x1 && overlaps_vertically(r.y0, r.y1, o.y0, o.y1)) edge = std::min(edge, o.x0);
    }
    const size_t n = types::utf8_length(painters[i].text);
    const float h = std::max(r.y1 - r.y0, 0.0f);
    const float w = std::max(r.x1 - r.x0, 0.0f);
    // The width wanted at the unshrunk size: 8 characters on a 10 pt bar need 26 * 1.18 + 4 =
    // 34.68.
    const float need =
        token_text_width(token_start_size(h), n) * kTokenWidthSafety + kTokenWidthMargin;
    float target = w;
    if (need > w) {
      const float room = std::max(edge - r.x1 - kTokenObstacleClearance, 0.0f);
      // With too little room the bar takes what there is, which may still do at a smaller font
      // size; the fit test below decides.
      target = room >= need - w ? need : w + room;
    }
    // Growth stops at four times the original width, and the outer max keeps a bar from ever
    // becoming narrower.
    const float width = std::max(std::min(target, kTokenMaxGrowth * w), w);
    const float new_x1 = r.x0 + width;
    // Written as a negation so that a NaN edge is skipped as well.
    if (!(new_x1 > r.x1 + kTokenMinGrowth)) continue;
    bool fits = false;
    (void)token_font_size(h, n, width, &fits);
    // A bar that would still not hold its label is left as it was and not reported.
    if (!(width * h > 0) || !fits) continue;
    painters[i].rect.x1 = new_x1;
    grown.emplace_back(r, painters[i].rect);
  }
  return grown;
}

std::vector<std::pair<PaintRect, PaintRect>> grow_token_covers(
    float displayed_width, std::vector<TokenPainter>& painters,
    std::span<const pdf::stext::SpanBox> text_boxes) {
  // The width is compared directly with x coordinates, so it must be in the bars' units and
  // measured from x = 0.
  return grow_token_boxes(painters, text_boxes, displayed_width);
}

std::vector<TokenPainter> dedup_token_overlays(uint64_t page, std::vector<TokenPainter> painters) {
  std::vector<TokenOverlay> list;
  // An overlay without a finite box has no place to be drawn, and its line and column keys would
  // leave the sorts below without an order.
  for (auto& p : painters) {
    if (token_rect_finite(p.rect) && token_area(p.rect) > 0) {
      list.push_back(token_overlay_of(std::move(p)));
    }
  }
  // Covered boxes go first so that duplicates cannot come between pieces of a line, and lines are
  // joined before addresses so that the overlap test sees whole lines. The result comes out by
  // column and then top to bottom, not in input order.
  list =
      token_join_address_lines(token_join_line_pieces(token_drop_covered(std::move(list)), page));
  std::vector<TokenPainter> out;
  out.reserve(list.size());
  for (auto& o : list) {
    o.p.page = page;
    out.push_back(std::move(o.p));
  }
  return out;
}

}  // namespace tokens

std::optional<std::string> TokenRegistry::token_for(std::string_view type, std::string_view value) {
  const auto prefix = tokens::token_prefix(type);
  if (!prefix) return std::nullopt;
  // Checked before anything is stored, so a rejected VIN uses up no number.
  if (*prefix == "VIN" && !tokens::vin_check_digit_valid(value)) return std::nullopt;
  const std::string_view trimmed = types::trim_unicode_space(value);
  std::string key;
  if (std::ranges::find(kTokenDigitPrefixes, *prefix) != kTokenDigitPrefixes.end()) {
    for (const char c : trimmed) {
      if (c >= '0' && c <= '9') key.push_back(c);
    }
  }
  // A digit-only prefix whose value holds no ASCII digits falls back to the text key; otherwise
  // all such values would share one empty key and one token.
  if (key.empty()) key = token_text_key(trimmed);
  // The prefix is part of the key, so the same digits under SSN and ACCT get separate tokens.
  auto slot = std::pair{std::string(*prefix), std::move(key)};
  if (const auto it = tokens_.find(slot); it != tokens_.end()) return it->second;
  // Reached only for a new key. A missing counter starts at zero, so the first token of a prefix
  // is number 1.
  uint64_t& counter = counters_[std::string(*prefix)];
  ++counter;
  std::string token = "[" + std::string(*prefix) + "_" + std::to_string(counter) + "]";
  tokens_.emplace(std::move(slot), token);
  return token;
}

}  // namespace velmora::engine
