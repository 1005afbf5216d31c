// Two phases over the text. Phase 1 takes each international lead, reads up to nine digit groups
// after it on its line, splits off a known country code and keeps the longest run of groups whose
// national length fits the country's bounds and that ends cleanly (not inside a word, an amount or
// a decimal). Phase 2 takes each digit (or "(") that a phone label ends right before and reads a
// national number there. Service numbers and placeholder digits are no one's phone and are left
// out. Every later candidate that starts inside an accepted span is passed over.
#include "orchestrator/forensics/intlphone.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <string>

#include "core/patterns/digits.h"
#include "orchestrator/forensics/detail/leak_chars.h"
#include "orchestrator/forensics/intlphone_patterns.h"
#include "types/unicode.h"

namespace velmora::engine::intlphone {

namespace {

// At most this many digit groups are read after a lead: the longest national numbers have seven.
constexpr size_t kMaxGroups = 9;
// Bytes before a lead searched for a currency sign or code.
constexpr size_t kCurrencyWindowBytes = 12;
// Bytes before a number searched for a phone label.
constexpr size_t kLabelWindowBytes = 40;
// The fewest digits (country code and national digits, trunk "0" included) of an international
// number.
constexpr size_t kMinTotalDigits = 8;
// The digit counts a labelled national number may have.
constexpr size_t kMinNationalDigits = 7;
constexpr size_t kMaxNationalDigits = 13;
// A group this short after a group longer than kLongGroupDigits is read as the start of the next
// thing on the line (an extension, a house number), not part of the number.
constexpr size_t kShortGroupDigits = 2;
constexpr size_t kLongGroupDigits = 3;
// The anchored group and national-number patterns are tried on at most this many bytes: their
// longest match (digits of any script are up to 4 bytes) is shorter, and neither looks past its
// match, so the cut changes no answer while keeping each try independent of the line's length.
constexpr size_t kGroupTryBytes = 64;
constexpr size_t kNationalTryBytes = 256;

const types::Pattern& ip_lead_re() {
  static const types::Pattern p(kLeadSpec);
  return p;
}
const types::Pattern& ip_group_re() {
  static const types::Pattern p(kGroupSpec);
  return p;
}
const types::Pattern& ip_national_re() {
  static const types::Pattern p(kNationalSpec);
  return p;
}
const types::Pattern& ip_currency_re() {
  static const types::Pattern p(kCurrencySpec);
  return p;
}
const types::Pattern& ip_date_re() {
  static const types::Pattern p(kDateSpec);
  return p;
}
const types::Pattern& ip_digit_re() {
  static const types::Pattern p(kDigitSpec);
  return p;
}
const types::Pattern& ip_label_re() {
  static const types::Pattern p(kLabelSpec);
  return p;
}

struct IpBounds {
  std::array<unsigned, 11> codes{};
  size_t min = 0;
  size_t max = 0;
};
constexpr std::array<IpBounds, 19> kNationalBounds = {{
    {{1, 7}, 10, 10},
    {{20}, 8, 10},
    {{27, 31, 33, 34, 40, 41, 48, 56, 61, 93, 94}, 9, 9},
    {{30, 57, 58, 90, 91, 98}, 10, 10},
    {{32, 36, 51, 66}, 8, 9},
    {{39}, 6, 11},
    {{43}, 4, 13},
    {{44, 81, 84, 92}, 9, 10},
    {{45, 47, 53, 65}, 8, 8},
    {{46, 95}, 7, 10},
    {{49}, 6, 13},
    {{52, 54, 55, 86}, 10, 11},
    {{60, 63, 64, 82}, 8, 10},
    {{62}, 8, 12},
    {{233, 254, 351}, 9, 9},
    {{886, 966, 971, 972}, 8, 9},
    {{852}, 8, 8},
    {{234}, 8, 10},
    {{353}, 7, 9},
}};
constexpr size_t kDefaultMinNational = 6;
constexpr size_t kDefaultMaxNational = 12;

struct IpPrefixes {
  std::array<unsigned, 16> codes{};
  std::array<std::string_view, 7> prefixes{};
};
constexpr std::array<IpPrefixes, 12> kServicePrefixes = {{
    {{1}, {"800", "888", "877", "866", "855", "844", "833"}},
    {{7, 27, 30, 31, 32, 41, 43, 47, 48, 49, 52, 55, 351, 358, 420, 852}, {"800"}},
    {{33}, {"800", "805"}},
    {{34}, {"800", "900"}},
    {{39}, {"800", "803"}},
    {{44}, {"800", "808"}},
    {{45}, {"80"}},
    {{61, 63, 91, 353}, {"1800"}},
    {{64}, {"800", "508"}},
    {{65}, {"800", "1800"}},
    {{81}, {"120", "800"}},
    {{86}, {"400", "800"}},
}};

constexpr std::array<std::string_view, 5> kNationalServiceStarts = {"0800", "0808", "0805", "1800",
                                                                    "0120"};
constexpr std::array<std::string_view, 7> kTollFreeCodes = {"800", "833", "844", "855",
                                                            "866", "877", "888"};

// A country code's number (1 to 3 ASCII digits); 0 for anything else, which no table lists.
unsigned ip_code_number(std::string_view cc) {
  if (cc.empty() || cc.size() > 3) return 0;
  unsigned n = 0;
  for (const char c : cc) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

bool ip_in(unsigned n, std::initializer_list<std::pair<unsigned, unsigned>> ranges) {
  return std::ranges::any_of(ranges, [n](const auto& r) { return n >= r.first && n <= r.second; });
}

size_t ip_effective_len(std::string_view national) {
  return national.size() - (!national.empty() && national.front() == '0' ? 1 : 0);
}

// The line feeds of the text, so that each candidate finds its line by bisection.
class IpLines {
 public:
  explicit IpLines(std::string_view text) : size_(text.size()) {
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
      feeds_.push_back(at);
    }
  }
  // As line_bounds.
  [[nodiscard]] std::pair<size_t, size_t> of(size_t pos) const {
    pos = std::min(pos, size_);
    const auto next = std::ranges::lower_bound(feeds_, pos);
    const size_t end = next == feeds_.end() ? size_ : *next;
    const size_t start = next == feeds_.begin() ? 0 : *std::prev(next) + 1;
    return {start, end};
  }

 private:
  std::vector<size_t> feeds_;
  size_t size_ = 0;
};

// The text from `pos` to the line end, cut to `cap` bytes at a character boundary.
std::string_view ip_try_window(std::string_view text, size_t pos, size_t line_end, size_t cap) {
  const size_t end = leak_chars::ceil_boundary(text, std::min(line_end, pos + cap));
  return text.substr(pos, std::min(end, line_end) - pos);
}

// Phase 1's digit groups after a lead: (ASCII digits, end offset in the text).
struct IpGroup {
  std::string digits;
  size_t end = 0;
};

std::expected<std::vector<IpGroup>, types::PatternError> ip_groups(std::string_view text,
                                                                   size_t from, size_t line_end) {
  std::vector<IpGroup> groups;
  size_t pos = from;
  while (pos < line_end && groups.size() < kMaxGroups) {
    const std::string_view rest = ip_try_window(text, pos, line_end, kGroupTryBytes);
    auto m = ip_group_re().find(rest);
    if (!m) return std::unexpected(std::move(m).error());
    if (!*m || (*m)->end == 0) break;
    groups.push_back(IpGroup{core::digits::extract_digits((*m)->group(rest, 1)), pos + (*m)->end});
    pos += (*m)->end;
  }
  return groups;
}

// The character before a lead may not join it to a word, a number or a path.
bool ip_lead_free_before(std::string_view text, size_t at) {
  const auto before = leak_chars::char_before(text, at);
  if (!before) return true;
  const char32_t c = before->c;
  if (types::is_alphanumeric(c) || c == U'+' || c == U'-' || c == U'/' || c == U'_') return false;
  if (c == U',' || c == U'.') {
    const auto earlier = leak_chars::char_before(text, before->start);
    if (earlier && leak_chars::is_ascii_digit(earlier->c)) return false;
  }
  return true;
}

// The national digits kept after the groups, or nothing: the longest run of groups whose length
// fits the bounds and that ends cleanly.
struct IpCandidate {
  std::string national;
  size_t end = 0;
};

std::optional<IpCandidate> ip_candidate(std::string_view text, const std::vector<IpGroup>& groups,
                                        std::string national, std::pair<size_t, size_t> bounds) {
  const auto [lo, hi] = bounds;
  if (ip_effective_len(national) > hi) return std::nullopt;
  std::optional<IpCandidate> best;
  if (ip_effective_len(national) >= lo && clean_tail(text, groups.front().end)) {
    best = IpCandidate{national, groups.front().end};
  }
  for (size_t i = 1; i < groups.size(); ++i) {
    if (groups[i].digits.size() <= kShortGroupDigits &&
        groups[i - 1].digits.size() > kLongGroupDigits) {
      break;
    }
    national += groups[i].digits;
    if (ip_effective_len(national) > hi) break;
    if (ip_effective_len(national) >= lo && clean_tail(text, groups[i].end)) {
      best = IpCandidate{national, groups[i].end};
    }
  }
  return best;
}

// Phase 1 for one lead match: the accepted span's end, or nothing.
std::expected<std::optional<size_t>, types::PatternError> ip_try_lead(
    std::string_view text, const IpLines& lines, const types::PatternMatch& lead) {
  const size_t start = lead.begin;
  const bool paren_cc = lead.took_part(1);
  const bool double_zero = text.substr(start, lead.end - start) == "00";
  const auto [line_start, line_end] = lines.of(start);
  if (!ip_lead_free_before(text, start)) return std::nullopt;
  const size_t cw = leak_chars::ceil_boundary(
      text, std::max(start > kCurrencyWindowBytes ? start - kCurrencyWindowBytes : 0, line_start));
  auto currency = ip_currency_re().matches(text.substr(cw, start - std::min(cw, start)));
  if (!currency) return std::unexpected(std::move(currency).error());
  if (*currency) return std::nullopt;
  if (!paren_cc) {
    if (lead.end >= text.size()) return std::nullopt;
    const char next = text[lead.end];
    if (!(leak_chars::is_ascii_digit(static_cast<unsigned char>(next)) ||
          (next == ' ' && !double_zero))) {
      return std::nullopt;
    }
  }
  auto groups = ip_groups(text, lead.end, line_end);
  if (!groups) return std::unexpected(std::move(groups).error());
  if (groups->empty()) return std::nullopt;
  auto label = label_before(text, line_start, start);
  if (!label) return std::unexpected(std::move(label).error());
  std::string cc;
  std::string national;
  if (paren_cc) {
    const std::string_view captured = lead.group(text, 1);
    cc = core::digits::extract_digits(captured);
    if (cc.size() != captured.size() || country_code_len(cc) != cc.size()) return std::nullopt;
    national = groups->front().digits;
  } else {
    const std::string& first = groups->front().digits;
    const auto cc_len = country_code_len(first);
    if (!cc_len || *cc_len > first.size()) return std::nullopt;
    if (double_zero && first.size() > *cc_len && !*label) return std::nullopt;
    cc = first.substr(0, *cc_len);
    national = first.substr(*cc_len);
  }
  auto cand = ip_candidate(text, *groups, std::move(national), national_bounds(cc));
  if (!cand || cand->national.size() + cc.size() < kMinTotalDigits) return std::nullopt;
  std::string_view digits = cand->national;
  if (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  if (has_service_prefix(cc, digits) || core::digits::digits_are_placeholder(digits)) {
    return std::nullopt;
  }
  return cand->end;
}

// Whether `pos` lies inside an accepted span. Candidates come left to right in each phase, so the
// spans of phase 1 are disjoint and ascending (a cursor walks them) and in phase 2 only the latest
// span can hold a later candidate: the check costs no more than a step per candidate.
class IpAccepted {
 public:
  explicit IpAccepted(const std::vector<PhoneSpan>& earlier) : earlier_(earlier) {}
  [[nodiscard]] bool inside(size_t pos) {
    while (cursor_ < earlier_.size() && earlier_[cursor_].second <= pos) ++cursor_;
    if (cursor_ < earlier_.size() && earlier_[cursor_].first <= pos) return true;
    return latest_.first <= pos && pos < latest_.second;
  }
  void accept(PhoneSpan span) { latest_ = span; }

 private:
  const std::vector<PhoneSpan>& earlier_;
  size_t cursor_ = 0;
  PhoneSpan latest_{0, 0};  // empty until phase 2 accepts a span
};

// A labelled national number that is a toll-free or service number, or placeholder digits.
bool ip_national_rejected(std::string_view digits) {
  auto toll_free = [](std::string_view three) {
    return std::ranges::find(kTollFreeCodes, three) != kTollFreeCodes.end();
  };
  if (digits.size() == 10 && toll_free(digits.substr(0, 3))) return true;
  if (digits.size() == 11 && digits.front() == '1' && toll_free(digits.substr(1, 3))) return true;
  if (std::ranges::any_of(kNationalServiceStarts,
                          [digits](std::string_view p) { return digits.starts_with(p); })) {
    return true;
  }
  return core::digits::digits_are_placeholder(digits);
}

// Phase 2 for one candidate start: the accepted span's end, or nothing.
std::expected<std::optional<size_t>, types::PatternError> ip_try_labelled(std::string_view text,
                                                                          const IpLines& lines,
                                                                          size_t pos) {
  // The character test comes before the label test (both only skip): inside a number it fails at
  // once, so the label pattern runs at the first digit of each number only.
  if (const auto before = leak_chars::char_before(text, pos)) {
    const char32_t c = before->c;
    if (types::is_alphanumeric(c) || c == U'+' || c == U',' || c == U'-' || c == U'/' ||
        c == U'_') {
      return std::nullopt;
    }
  }
  const auto [line_start, line_end] = lines.of(pos);
  auto label = label_before(text, line_start, pos);
  if (!label) return std::unexpected(std::move(label).error());
  if (!*label) return std::nullopt;
  const std::string_view rest = ip_try_window(text, pos, line_end, kNationalTryBytes);
  auto m = ip_national_re().find(rest);
  if (!m) return std::unexpected(std::move(m).error());
  if (!*m) return std::nullopt;
  size_t end = pos + (*m)->end;
  while (!clean_tail(text, end)) {
    const size_t sep = text.substr(pos, end - pos).find_last_of(" -./");
    if (sep == std::string_view::npos) return std::nullopt;
    end = pos + sep;
  }
  const std::string_view cand = text.substr(pos, end - pos);
  const std::string digits = core::digits::extract_digits(cand);
  if (digits.size() < kMinNationalDigits || digits.size() > kMaxNationalDigits) return std::nullopt;
  auto date = ip_date_re().matches(cand);
  if (!date) return std::unexpected(std::move(date).error());
  if (*date || ip_national_rejected(digits)) return std::nullopt;
  return end;
}

}  // namespace

std::pair<size_t, size_t> line_bounds(std::string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  const size_t before = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  const size_t start = before == std::string_view::npos ? 0 : before + 1;
  const size_t after = text.find('\n', pos);
  return {start, after == std::string_view::npos ? text.size() : after};
}

std::expected<bool, types::PatternError> label_before(std::string_view text, size_t line_start,
                                                      size_t pos) {
  pos = std::min(pos, text.size());
  const size_t from = std::min(
      pos, leak_chars::ceil_boundary(
               text, std::max(pos > kLabelWindowBytes ? pos - kLabelWindowBytes : 0, line_start)));
  return ip_label_re().matches(text.substr(from, pos - from));
}

bool clean_tail(std::string_view text, size_t pos) {
  const auto here = leak_chars::char_at(text, pos);
  if (!here) return true;
  const char32_t c = here->c;
  if (types::is_alphanumeric(c) || c == U'%') return false;
  if (c == U',' || c == U'.' || c == U':') {
    const size_t next = pos + here->len;
    if (next < text.size() && leak_chars::is_ascii_digit(static_cast<unsigned char>(text[next]))) {
      return false;
    }
  }
  return true;
}

std::optional<size_t> country_code_len(std::string_view digits) {
  if (digits.empty() || digits.front() == '0') return std::nullopt;
  if (digits.front() == '1' || digits.front() == '7') return 1;
  if (digits.size() < 2) return std::nullopt;
  const unsigned two = ip_code_number(digits.substr(0, 2));
  if (two == 20 || two == 27 || two == 36 || two == 81 || two == 82 || two == 84 || two == 86 ||
      two == 98 || ip_in(two, {{30, 34}, {39, 41}, {43, 49}, {51, 58}, {60, 66}, {90, 95}})) {
    return 2;
  }
  if (digits.size() < 3) return std::nullopt;
  const unsigned three = ip_code_number(digits.substr(0, 3));
  if (ip_in(three, {{211, 218},
                    {220, 258},
                    {260, 269},
                    {290, 299},
                    {350, 359},
                    {370, 389},
                    {420, 423},
                    {500, 509},
                    {590, 599},
                    {670, 692},
                    {850, 856},
                    {870, 888},
                    {960, 979},
                    {992, 998}})) {
    return 3;
  }
  return std::nullopt;
}

std::pair<size_t, size_t> national_bounds(std::string_view country_code) {
  const unsigned n = ip_code_number(country_code);
  for (const IpBounds& b : kNationalBounds) {
    if (n != 0 && std::ranges::find(b.codes, n) != b.codes.end()) return {b.min, b.max};
  }
  return {kDefaultMinNational, kDefaultMaxNational};
}

bool has_service_prefix(std::string_view country_code, std::string_view national) {
  const unsigned n = ip_code_number(country_code);
  if (n == 0) return false;
  for (const IpPrefixes& p : kServicePrefixes) {
    if (std::ranges::find(p.codes, n) == p.codes.end()) continue;
    return std::ranges::any_of(p.prefixes, [national](std::string_view pre) {
      return !pre.empty() && national.starts_with(pre);
    });
  }
  return false;
}

std::expected<std::vector<PhoneSpan>, types::PatternError> find_intl_phones(std::string_view text) {
  const IpLines lines(text);
  std::vector<PhoneSpan> leads_found;
  auto leads = ip_lead_re().find_all(text);
  if (!leads) return std::unexpected(std::move(leads).error());
  for (const types::PatternMatch& lead : *leads) {
    if (!leads_found.empty() && lead.begin < leads_found.back().second) continue;
    auto end = ip_try_lead(text, lines, lead);
    if (!end) return std::unexpected(std::move(end).error());
    if (*end) leads_found.emplace_back(lead.begin, **end);
  }
  std::vector<PhoneSpan> spans = leads_found;
  IpAccepted accepted(leads_found);
  auto starts = ip_digit_re().find_all(text);
  if (!starts) return std::unexpected(std::move(starts).error());
  for (const types::PatternMatch& at : *starts) {
    if (accepted.inside(at.begin)) continue;
    auto end = ip_try_labelled(text, lines, at.begin);
    if (!end) return std::unexpected(std::move(end).error());
    if (!*end) continue;
    spans.emplace_back(at.begin, **end);
    accepted.accept(spans.back());
  }
  std::ranges::sort(spans);
  return spans;
}

}  // namespace velmora::engine::intlphone
