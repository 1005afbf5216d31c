// The pattern set, the per-match judgement and the sweep of one text. The judgement's rules run in
// a fixed order and the first that decides wins: masked values and placeholder digits go first,
// then the rules of each kind. Context windows are bounded (160 bytes around an e-mail address, 48
// before a phone number), so a rule costs the same on any page.
#include "orchestrator/forensics/leaksweep.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/patterns/digits.h"
#include "orchestrator/detect/line_join.h"
#include "orchestrator/entry/debug_quote.h"
#include "orchestrator/forensics/detail/leak_chars.h"
#include "orchestrator/forensics/intlphone.h"
#include "orchestrator/forensics/leaksweep_email.h"
#include "orchestrator/forensics/leaksweep_patterns.h"
#include "orchestrator/forensics/phone_shape.h"
#include "types/unicode.h"

namespace velmora::engine::leaksweep {

namespace {

// Bytes read on each side of an e-mail hit by the context rules.
constexpr uint64_t kEmailContextBytes = 160;
// Bytes before a wrapped phone number in which a phone label must stand.
constexpr uint64_t kPhoneLabelWindowBytes = 48;
// The digits a decimal-tail phone needs before its first and fourth digits can be judged.
constexpr size_t kDecimalTailMinDigits = 4;

constexpr std::array<std::string_view, kLeakHitPatternCount> kHitCategories = {
    "US_SSN", "EIN", "PHONE_NUMBER", "EMAIL_ADDRESS", "US_VEHICLE_VIN"};

constexpr std::array<std::string_view, 7> kTollFreeAreaCodes = {"800", "833", "844", "855",
                                                                "866", "877", "888"};

// Whether `p` matches in `s`; `unfinished` when the search hit its limit. The callers pick the
// reading that keeps the hit, so a search that could not finish never lets a value through.
bool lk_matches(const types::Pattern& p, std::string_view s, bool unfinished) {
  auto r = p.matches(s);
  return r ? *r : unfinished;
}

// A line break as a separator of a wrapped phone number.
constexpr bool lk_is_line_break(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// A VIN has a letter and is not one character repeated.
bool lk_vin_ok(std::string_view hit) {
  const bool has_letter = std::ranges::any_of(
      hit, [](char c) { return leak_chars::is_ascii_letter(static_cast<unsigned char>(c)); });
  const bool one_char = std::ranges::all_of(hit, [&hit](char c) { return c == hit.front(); });
  return has_letter && !one_char;
}

// The e-mail rules over the hit and its context window: placeholder domains, an institution's
// contact block, a government address beside contact wording, an organisation's role mailbox
// whose domain the text also prints on its own.
bool lk_email_ok(const LeakPatterns& pats, StandaloneDomains& domains, std::string_view hit,
                 std::string_view window) {
  if (lk_matches(pats.pattern(kPlaceholderDomainPattern), hit, false)) return false;
  if (lk_matches(pats.pattern(kInstitutionalContextPattern), window, false)) return false;
  if (lk_matches(pats.pattern(kGovDomainPattern), hit, false) &&
      lk_matches(pats.pattern(kContactWordsPattern), window, false)) {
    return false;
  }
  return !(is_org_role_mailbox(hit) && domains.printed_standalone(hit));
}

// A phone shape "ddd ddd.dddd" right after "<digits>." reads as the tail of a decimal
// number, except after a lone "1." (a dialling prefix) when the number itself is plausible.
bool lk_decimal_tail_ok(std::string_view text, std::string_view hit, uint64_t start) {
  if (start < 2 || text[start - 1] != '.' ||
      !leak_chars::is_ascii_digit(static_cast<unsigned char>(text[start - 2]))) {
    return true;
  }
  uint64_t run_start = start - 2;
  while (run_start > 0) {
    const char c = text[run_start - 1];
    if (!leak_chars::is_ascii_digit(static_cast<unsigned char>(c)) && c != ',') break;
    --run_start;
  }
  if (text.substr(run_start, start - 1 - run_start) != "1") return false;
  const std::string digits = core::digits::extract_digits(hit);
  if (digits.size() < kDecimalTailMinDigits) return false;
  auto plausible = [](char d) { return d != '0' && d != '1'; };
  return plausible(digits[0]) && plausible(digits[3]);
}

// The phone rules: a number broken by a line end needs a phone label shortly before it (unless a
// hyphen or full stop separates its groups), then the decimal-tail test.
bool lk_phone_ok(std::string_view text, std::string_view hit, uint64_t start) {
  const auto seps = phone_shape::separators(hit);
  if (!seps || seps->paren) return true;
  const bool dash_or_dot =
      seps->first == U'-' || seps->first == U'.' || seps->second == U'-' || seps->second == U'.';
  if ((lk_is_line_break(seps->first) || lk_is_line_break(seps->second)) && !dash_or_dot) {
    const uint64_t w = leak_chars::floor_boundary(
        text, start > kPhoneLabelWindowBytes ? start - kPhoneLabelWindowBytes : 0);
    if (!lk_matches(phone_shape::phone_label_re(), text.substr(w, start - w), true)) return false;
  }
  if (types::is_unicode_space(seps->first) && seps->second == U'.' && start > 0) {
    return lk_decimal_tail_ok(text, hit, start);
  }
  return true;
}

std::expected<std::shared_ptr<const LeakPatterns::Set>, EngineError> lk_compile_set(
    std::span<const types::PatternSpec> specs) {
  if (specs.size() != kLeakPatternCount) {
    return std::unexpected(EngineError::plain(fmt::format(
        "leaksweep regex set: {} pattern(s) given, {} expected", specs.size(), kLeakPatternCount)));
  }
  auto set = std::make_shared<LeakPatterns::Set>();
  for (size_t i = 0; i < kLeakPatternCount; ++i) {
    try {
      (*set)[i] = std::make_unique<types::Pattern>(specs[i]);
    } catch (const std::logic_error& e) {
      return std::unexpected(to_engine_error(RegexError{e.what(), std::nullopt})
                                 .context("leaksweep regex " + debug_quote(specs[i].source)));
    }
  }
  return set;
}

std::expected<std::vector<types::PatternMatch>, EngineError> lk_find_all(const types::Pattern& p,
                                                                         std::string_view text) {
  auto found = p.find_all(text);
  if (!found) return std::unexpected(EngineError::plain(found.error().message()));
  return std::move(*found);
}

bool lk_has_star(std::string_view s) { return s.find('*') != std::string_view::npos; }

// Pattern 2's matches that a sweep passes over before judging them: inside an international span
// (sorted by start; `longest` is the longest span, so only the spans that start at most that far
// before the match are looked at), or toll-free.
bool lk_phone_skipped(std::span<const intlphone::PhoneSpan> spans, uint64_t longest,
                      std::string_view text, const types::PatternMatch& m) {
  auto it = std::ranges::upper_bound(spans, m.begin, {}, &intlphone::PhoneSpan::first);
  while (it != spans.begin()) {
    --it;
    if (it->first + longest < m.end) break;
    if (m.end <= it->second) return true;
  }
  return is_toll_free_area_code(text.substr(m.begin, m.end - m.begin));
}

// The role mailboxes among the e-mail matches get their standalone-domain answers in one go: a
// page listing many organisations' addresses would otherwise be searched once per address.
void lk_prepare_domains(std::string_view text, std::span<const types::PatternMatch> matches,
                        StandaloneDomains& domains) {
  std::vector<std::string_view> roles;
  for (const types::PatternMatch& m : matches) {
    const std::string_view hit = text.substr(m.begin, m.end - m.begin);
    if (is_org_role_mailbox(hit)) roles.push_back(hit);
  }
  domains.prepare(roles);
}

}  // namespace

std::optional<std::string_view> hit_category(size_t kind) {
  if (kind >= kHitCategories.size()) return std::nullopt;
  return kHitCategories[kind];
}

std::expected<LeakPatterns, EngineError> LeakPatterns::compile_specs(
    std::span<const types::PatternSpec> specs) {
  auto set = lk_compile_set(specs);
  if (!set) return std::unexpected(std::move(set).error());
  return LeakPatterns(std::move(*set));
}

std::expected<LeakPatterns, EngineError> LeakPatterns::compile() {
  static const auto compiled = lk_compile_set(kLeaksweepPatternSpecs);
  if (!compiled) return std::unexpected(compiled.error().clone());
  return LeakPatterns(*compiled);
}

const types::Pattern& LeakPatterns::pattern(size_t index) const { return *set_->at(index); }

std::expected<std::vector<types::PatternMatch>, EngineError> find_email_matches(
    const LeakPatterns& patterns, std::string_view text) {
  const types::Pattern& email = patterns.pattern(kEmailHitKind);
  std::vector<types::PatternMatch> out;
  // Where the next match may begin: after the previous match, and after the previous "@" (the
  // part before an "@" holds none).
  size_t from = 0;
  for (size_t at = text.find('@'); at != std::string_view::npos;) {
    const size_t next_at = text.find('@', at + 1);
    if (at < from) {
      at = next_at;
      continue;
    }
    // The part after the "@" ends before the next one, where the subject may end as well: "@" is
    // no word character, so the word boundary there reads the same.
    const size_t cap = leak_chars::ceil_boundary(
        text, at + 1 + std::min(kEmailSearchReachBytes, text.size() - at - 1));
    const size_t end = std::min(next_at == std::string_view::npos ? text.size() : next_at, cap);
    const size_t reach_start = at > kEmailSearchReachBytes ? at - kEmailSearchReachBytes : 0;
    std::expected<std::optional<types::PatternMatch>, types::PatternError> m;
    size_t base = 0;
    if (reach_start <= from) {
      // The whole stretch: the search starts at `from` and sees the text before it, as the plain
      // search would.
      m = email.find(text.substr(0, end), from);
    } else {
      // Cut to the reach: the subject begins there, so an address longer than it is found from
      // the cut on rather than missed.
      base = leak_chars::floor_boundary(text, reach_start);
      m = email.find(text.substr(base, end - base));
    }
    if (!m) return std::unexpected(EngineError::plain(m.error().message()));
    if (*m) {
      types::PatternMatch hit = std::move(**m);
      hit.begin += base;
      hit.end += base;
      for (auto& [b, e] : hit.groups) {
        if (b != std::string_view::npos) b += base;
        if (e != std::string_view::npos) e += base;
      }
      from = hit.end;
      out.push_back(std::move(hit));
    } else {
      from = std::max(from, at + 1);
    }
    at = next_at;
  }
  return out;
}

bool is_toll_free_area_code(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c < '0' || c > '9') continue;
    digits.push_back(c);
    if (digits.size() == 3) break;
  }
  if (digits.size() < 3) return false;
  return std::ranges::find(kTollFreeAreaCodes, digits) != kTollFreeAreaCodes.end();
}

std::optional<std::string> classify_hit(const LeakPatterns& patterns, uint8_t kind,
                                        std::string_view text, uint64_t start, uint64_t end) {
  StandaloneDomains domains(text);
  return classify_hit(patterns, kind, text, start, end, domains);
}

std::optional<std::string> classify_hit(const LeakPatterns& patterns, uint8_t kind,
                                        std::string_view text, uint64_t start, uint64_t end,
                                        StandaloneDomains& domains) {
  if (domains.text().data() != text.data() || domains.text().size() != text.size()) {
    StandaloneDomains own(text);
    return classify_hit(patterns, kind, text, start, end, own);
  }
  if (kind >= kLeakHitPatternCount || start > end || end > text.size() ||
      !types::is_char_boundary(text, start) || !types::is_char_boundary(text, end)) {
    return std::nullopt;
  }
  const std::string_view hit = text.substr(start, end - start);
  if (lk_has_star(hit)) return std::nullopt;
  if (kind <= kPhoneHitKind &&
      core::digits::digits_are_placeholder(core::digits::extract_digits(hit))) {
    return std::nullopt;
  }
  bool ok = true;
  if (kind == kVinHitKind) {
    ok = lk_vin_ok(hit);
  } else if (kind == kEmailHitKind) {
    const uint64_t w0 = leak_chars::floor_boundary(
        text, start > kEmailContextBytes ? start - kEmailContextBytes : 0);
    const uint64_t w1 =
        leak_chars::ceil_boundary(text, std::min<uint64_t>(end + kEmailContextBytes, text.size()));
    ok = lk_email_ok(patterns, domains, hit, text.substr(w0, w1 - w0));
  } else if (kind == kPhoneHitKind) {
    ok = lk_phone_ok(text, hit, start);
  }
  if (!ok) return std::nullopt;
  return std::string(hit);
}

std::expected<std::vector<LeakHit>, EngineError> sweep_with(const LeakPatterns& patterns,
                                                            std::string_view text) {
  auto spans = intlphone::find_intl_phones(text);
  if (!spans) return std::unexpected(EngineError::plain(spans.error().message()));
  uint64_t longest = 0;
  for (const auto& [s, e] : *spans) longest = std::max(longest, e - std::min(s, e));
  StandaloneDomains domains(text);
  std::vector<LeakHit> hits;
  for (uint8_t k = 0; k < kLeakHitPatternCount; ++k) {
    auto matches = k == kEmailHitKind ? find_email_matches(patterns, text)
                                      : lk_find_all(patterns.pattern(k), text);
    if (!matches) return std::unexpected(std::move(matches).error());
    if (k == kEmailHitKind) lk_prepare_domains(text, *matches, domains);
    for (const types::PatternMatch& m : *matches) {
      if (k == kPhoneHitKind && lk_phone_skipped(*spans, longest, text, m)) continue;
      auto kept = classify_hit(patterns, k, text, m.begin, m.end, domains);
      if (kept)
        hits.push_back(LeakHit{std::move(*kept), std::string(kHitCategories[k]), m.begin, m.end});
    }
  }
  for (const auto& [s, e] : *spans) {
    if (s > e || e > text.size()) continue;
    const std::string_view phone = text.substr(s, e - s);
    if (lk_has_star(phone)) continue;
    if (core::digits::digits_are_placeholder(core::digits::extract_digits(phone))) continue;
    hits.push_back(LeakHit{std::string(phone), std::string(kHitCategories[kPhoneHitKind]), s, e});
  }
  return hits;
}

std::expected<std::vector<LeakHit>, EngineError> sweep_text(std::string_view text) {
  auto patterns = LeakPatterns::compile();
  if (!patterns) return std::unexpected(std::move(patterns).error());
  return sweep_with(*patterns, text);
}

std::expected<std::vector<LeakHit>, EngineError> sweep_line_joins(const LeakPatterns& pats,
                                                                  std::string_view text) {
  std::vector<LeakHit> out;
  for (const detect::LineJoin& join : detect::line_join_candidates(text)) {
    if (!join.glued) continue;
    auto hits = sweep_with(pats, join.window);
    if (!hits) return std::unexpected(std::move(hits).error());
    for (LeakHit& hit : *hits) {
      const auto placed = detect::line_join_tuple(
          join, detect::DetectionTuple{hit.text, hit.category, hit.start, hit.end});
      if (!placed) continue;
      out.push_back(
          LeakHit{std::move(hit.text), std::move(hit.category), placed->start, placed->end});
    }
  }
  return out;
}

}  // namespace velmora::engine::leaksweep
