#include "core/patterns/intl_address.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/us_state_names.h"
#include "core/patterns/intl_address_patterns.h"
#include "core/patterns/intl_address_words.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::intl_address {
namespace {

// A block reads at most this many lines from its first one.
constexpr size_t kIntlMaxBlockLines = 6;
// A longer part is running text, not an address part.
constexpr size_t kIntlMaxPartChars = 70;
// The longest caption before a name that still lets the address start on the next line ("Name:").
constexpr size_t kIntlMaxNameCaptionBytes = 30;
// A street part has fewer words than this.
constexpr size_t kIntlMaxStreetWords = 10;
// A numbered street ("12 Kings Parade") has at most this many words.
constexpr size_t kIntlMaxNumberedStreetWords = 6;
// A period after a longer last word ends a sentence; after a shorter one it is an abbreviation.
constexpr size_t kIntlAbbreviationChars = 5;
// A place name has at most this many words and characters.
constexpr size_t kIntlMaxPlaceWords = 4;
constexpr size_t kIntlMaxPlaceChars = 40;
// A word this long, letters and digits apart, is a house or postal number ("12", "12b").
constexpr size_t kIntlMaxNumberWordDigits = 5;

// The "1 or 2 character" dotted street abbreviations ("ul.", "av.", "c.").
constexpr std::string_view kIntlDottedStreetAbbreviations[] = {"ul", "al", "os", "pl", "ch",
                                                               "av", "bd", "pr", "c",  "r"};

struct IntlPatterns {
  types::Pattern label{kLabelSpec};
  types::Pattern residence{kResidencePhraseSpec};
  types::Pattern org_context{kOrgContextSpec};
  types::Pattern strong_org{kStrongOrgSpec};
  types::Pattern weak_org{kWeakOrgSpec};
  types::Pattern caption{kCaptionSpec};
  types::Pattern stop{kStopSpec};
  types::Pattern stop_at_start{kStopAtStartSpec};
  types::Pattern us_locality{kUsLocalitySpec};
  types::Pattern zip_tail{kZipTailSpec};
  types::Pattern code_city{kCodeCitySpec};
  types::Pattern city_code{kCityCodeSpec};
  types::Pattern four_digit{kFourDigitSpec};
  types::Pattern postal_code_only{kPostalCodeOnlySpec};
  types::Pattern unit{kUnitSpec};
  types::Pattern house_number{kHouseNumberSpec};
  types::Pattern chome{kChomeSpec};
  types::Pattern sub_locality{kSubLocalitySpec};
  size_t label_group = label.group_index("lab").value();
  size_t qualifier_group = label.group_index("q").value();
};

[[nodiscard]] const IntlPatterns& intl_patterns() {
  static const IntlPatterns patterns;
  return patterns;
}

using IntlBool = std::expected<bool, types::PatternError>;

// Line starts: 0 and one past every line feed. The line feed belongs to no line.
struct IntlLines {
  std::vector<size_t> starts;
  size_t text_size = 0;

  [[nodiscard]] size_t count() const { return starts.size(); }
  [[nodiscard]] size_t end(size_t k) const {
    return k + 1 < starts.size() ? starts[k + 1] - 1 : text_size;
  }
  [[nodiscard]] bool is_last(size_t k) const { return k + 1 >= starts.size(); }
  // The last line whose start is at most `at`.
  [[nodiscard]] size_t line_of(size_t at) const {
    const auto it = std::upper_bound(starts.begin(), starts.end(), at);
    return static_cast<size_t>(it - starts.begin()) - 1;
  }
};

[[nodiscard]] IntlLines intl_lines_of(std::string_view text) {
  IntlLines lines;
  lines.text_size = text.size();
  lines.starts.push_back(0);
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    lines.starts.push_back(i + 1);
  }
  return lines;
}

struct IntlAnchor {
  size_t start = 0;
  size_t end = 0;
  bool bare = false;
};

struct IntlCandidate {
  size_t line = 0;
  size_t position = 0;
  bool anchored = false;
};

struct IntlPart {
  size_t start = 0;
  size_t end = 0;
  size_t line = 0;
  PartKind kind = PartKind::kEndOfBlock;
};

[[nodiscard]] size_t intl_offset_in(std::string_view outer, std::string_view inner) {
  return static_cast<size_t>(inner.data() - outer.data());
}

[[nodiscard]] std::string intl_lower(std::string_view s) { return types::to_lower_full(s); }

[[nodiscard]] bool intl_is_letter(char32_t c) { return types::is_alphabetic(c); }

[[nodiscard]] bool intl_has_letter(std::string_view s) { return text_scan::has_alphabetic(s); }

[[nodiscard]] size_t intl_letter_count(std::string_view s) {
  return text_scan::count_alphabetic(s);
}

[[nodiscard]] std::string_view intl_strip_trailing(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

[[nodiscard]] bool intl_all_ascii_digits(std::string_view s) {
  return !s.empty() && text_scan::all_ascii_digits(s);
}

// 1 to 5 ASCII digits and at most one ASCII letter after them, trailing commas aside.
[[nodiscard]] bool intl_is_number_word(std::string_view word) {
  word = intl_strip_trailing(word, ",");
  size_t digits = 0;
  while (digits < word.size() && text_scan::is_ascii_digit(word[digits])) ++digits;
  if (digits == 0 || digits > kIntlMaxNumberWordDigits) return false;
  const size_t rest = word.size() - digits;
  return rest == 0 || (rest == 1 && text_scan::is_ascii_letter(word.back()));
}

// A capital that may begin a place-name word: A-Z, or an upper-case letter from U+00C0 on.
[[nodiscard]] bool intl_is_place_capital(char32_t c) {
  if (c >= U'A' && c <= U'Z') return true;
  return c >= 0xC0 && types::is_uppercase(c) && types::is_alphabetic(c);
}

[[nodiscard]] bool intl_is_place_word_char(char32_t c) {
  return intl_is_letter(c) || c == U'\'' || c == U'(' || c == U')' || c == U'-' || c == U'.' ||
         c == U'\u2019';
}

[[nodiscard]] bool intl_starts_with_place_capital(std::string_view word) {
  return !word.empty() && intl_is_place_capital(text_scan::decode_scalar(word, 0).c);
}

// The block start after a label or phrase anchor on line `line`, if the block has one.
[[nodiscard]] std::optional<IntlCandidate> intl_candidate_after(std::string_view text,
                                                                const IntlLines& lines, size_t line,
                                                                size_t anchor_end) {
  const size_t e = lines.end(line);
  const std::string_view rest = text.substr(anchor_end, e - anchor_end);
  if (word_walk::skip_space_forward(rest, 0) < rest.size()) {
    return IntlCandidate{line, anchor_end, true};
  }
  if (lines.is_last(line)) return std::nullopt;
  return IntlCandidate{line + 1, lines.starts[line + 1], true};
}

// What the organisation test of a line's bare labels reads, worked out once per line.
struct IntlOrgContext {
  // The end of the first organisation-context match of the whole line (npos: none). The text
  // before a label is empty or ends in a character that the label pattern allows before a label
  // (a blank, "|", a digit, a bullet or a bracket, never a letter), and an organisation word ends
  // in a letter, so a match in the text before the label is a match of the line that ends before
  // the label, and the line's first match answers for every label on it.
  size_t first_match_end = std::string_view::npos;
  // The nearest line above whose trimmed text is not empty names an organisation.
  bool above = false;
};

[[nodiscard]] std::expected<IntlOrgContext, types::PatternError> intl_org_context_of(
    std::string_view text, const IntlLines& lines, size_t line) {
  const IntlPatterns& p = intl_patterns();
  const size_t s = lines.starts[line];
  IntlOrgContext out;
  auto first = p.org_context.find(text.substr(s, lines.end(line) - s));
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first) out.first_match_end = s + (*first)->end;
  std::string_view above;
  for (size_t k = line; k-- > 0;) {
    const std::string_view trimmed =
        text_scan::trim_space(text.substr(lines.starts[k], lines.end(k) - lines.starts[k]));
    if (!trimmed.empty()) {
      above = trimmed;
      break;
    }
  }
  // The line above is matched as trimmed; the patterns see no difference at its ends.
  for (const types::Pattern* pattern : {&p.org_context, &p.strong_org, &p.weak_org}) {
    auto hit = pattern->matches(above);
    if (!hit) return std::unexpected(std::move(hit.error()));
    if (*hit) {
      out.above = true;
      break;
    }
  }
  return out;
}

[[nodiscard]] std::expected<std::vector<IntlCandidate>, types::PatternError>
intl_anchored_candidates(std::string_view text, const IntlLines& lines) {
  const IntlPatterns& p = intl_patterns();
  std::vector<IntlCandidate> out;
  for (size_t line = 0; line < lines.count(); ++line) {
    const size_t s = lines.starts[line];
    const std::string_view lt = text.substr(s, lines.end(line) - s);
    std::vector<IntlAnchor> anchors;
    auto labels = p.label.find_all(lt);
    if (!labels) return std::unexpected(std::move(labels.error()));
    for (const types::PatternMatch& m : *labels) {
      const std::string_view lab = m.group(lt, p.label_group);
      const std::string_view q = m.group(lt, p.qualifier_group);
      const bool bare = text_scan::trim_space(q).empty() && lab.size() >= 4 &&
                        text_scan::ascii_iequal(lab.substr(0, 4), "addr");
      anchors.push_back({s + m.group_begin(p.label_group), s + m.end, bare});
    }
    auto phrases = p.residence.find_all(lt);
    if (!phrases) return std::unexpected(std::move(phrases.error()));
    for (const types::PatternMatch& m : *phrases)
      anchors.push_back({s + m.begin, s + m.end, false});

    std::optional<IntlOrgContext> org;
    for (const IntlAnchor& a : anchors) {
      if (a.bare) {
        if (!org) {
          auto context = intl_org_context_of(text, lines, line);
          if (!context) return std::unexpected(std::move(context.error()));
          org = *context;
        }
        if (org->above || org->first_match_end < a.start) continue;
      }
      if (auto c = intl_candidate_after(text, lines, line, a.end)) out.push_back(*c);
    }
  }
  return out;
}

[[nodiscard]] bool intl_is_name_separator_at(std::string_view s, size_t at, size_t* len) {
  const char c = s[at];
  if (c == '\t' || c == ' ' || c == ',' || c == '-' || c == ';') {
    *len = 1;
    return true;
  }
  if (s.substr(at).starts_with("\u2013")) {
    *len = 3;
    return true;
  }
  return false;
}

void intl_person_candidates(std::string_view text, const IntlLines& lines,
                            std::span<const labeled::Detection> detections,
                            std::vector<IntlCandidate>& out) {
  for (const labeled::Detection& d : detections) {
    if (d.entity_type != "PERSON" || !text_scan::is_valid_span(text, d.start, d.end)) continue;
    const size_t line = lines.line_of(d.start);
    const size_t s = lines.starts[line];
    const size_t e = lines.end(line);
    if (d.end > e) continue;

    const std::string_view after = text.substr(d.end, e - d.end);
    size_t run = 0;
    for (size_t len = 0; run < after.size() && intl_is_name_separator_at(after, run, &len);) {
      run += len;
    }
    const std::string_view seps = after.substr(0, run);
    const bool separated = seps.find_first_of(",;") != std::string_view::npos ||
                           seps.find(" - ") != std::string_view::npos ||
                           seps.find("\u2013") != std::string_view::npos;
    if (separated && d.end + run < e) out.push_back({line, d.end + run, false});

    const std::string_view before = text_scan::trim_space(text.substr(s, d.start - s));
    const bool caption_only =
        before.empty() || (before.size() <= kIntlMaxNameCaptionBytes && before.back() == ':');
    if (caption_only && text_scan::trim_space(after).empty() && !lines.is_last(line)) {
      out.push_back({line + 1, lines.starts[line + 1], false});
    }
  }
}

// The part of a piece at [begin, end) of `text`, trimmed and without a sentence-ending period, as
// offsets into `text`; nothing when it is empty.
[[nodiscard]] std::optional<std::pair<size_t, size_t>> intl_part_bounds(std::string_view text,
                                                                        size_t begin, size_t end) {
  std::string_view t = text_scan::trim_space(text.substr(begin, end - begin));
  if (!t.empty() && t.back() == '.') {
    const std::vector<std::string_view> words =
        word_walk::split_at_space(t.substr(0, t.size() - 1));
    if (!words.empty() && types::utf8_length(words.back()) > kIntlAbbreviationChars) {
      t.remove_suffix(1);
    }
  }
  if (t.empty()) return std::nullopt;
  const size_t start = intl_offset_in(text, t);
  return std::pair{start, start + t.size()};
}

[[nodiscard]] IntlBool intl_zip_tail_after_state(std::string_view t) {
  auto zip = intl_patterns().zip_tail.find(t);
  if (!zip) return std::unexpected(std::move(zip.error()));
  if (!*zip) return false;
  std::string_view before = intl_strip_trailing(t.substr(0, (*zip)->begin), ", ");
  if (const size_t comma = before.rfind(','); comma != std::string_view::npos) {
    before = before.substr(comma + 1);
  }
  const std::vector<std::string_view> words = word_walk::split_at_space(before);
  for (size_t n = 1; n <= 3 && n <= words.size(); ++n) {
    std::string joined;
    for (size_t i = words.size() - n; i < words.size(); ++i) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(words[i]);
    }
    if (us_state_names::is_us_state_name(joined)) return true;
  }
  return false;
}

// Whether a piece of `c` cut at every character that is neither a letter nor numeric is one of the
// non-place words ("Invoice 12345", "Room 1204").
[[nodiscard]] bool intl_has_non_place_word(std::string_view c) {
  size_t piece_start = 0;
  for (size_t i = 0; i <= c.size();) {
    const bool at_end = i == c.size();
    const text_scan::Scalar sc = at_end ? text_scan::Scalar{} : text_scan::decode_scalar(c, i);
    if (at_end || !types::is_alphanumeric(sc.c)) {
      if (i > piece_start &&
          text_scan::in_word_table(kNonPlaceWords,
                                   intl_lower(c.substr(piece_start, i - piece_start)))) {
        return true;
      }
      if (at_end) break;
      piece_start = i + sc.size;
    }
    i += sc.size;
  }
  return false;
}

[[nodiscard]] bool intl_is_street_word(std::string_view word) {
  const bool dotted = word.ends_with('.');
  const std::string w = intl_lower(intl_strip_trailing(word, "."));
  if (w.empty()) return false;
  const bool slash = w.find('/') != std::string::npos;
  const size_t chars = types::utf8_length(w);
  if (chars >= 3 || slash) {
    return text_scan::in_word_table(kStreetTypeWords, w) || (w == "per" && dotted);
  }
  return dotted && text_scan::in_word_table(kIntlDottedStreetAbbreviations, w);
}

[[nodiscard]] bool intl_is_compound_street_word(std::string_view word) {
  const std::string w = intl_lower(intl_strip_trailing(word, ","));
  if (w.empty() || !intl_is_letter(text_scan::decode_scalar(w, 0).c)) return false;
  return std::ranges::any_of(kStreetSuffixes, [&](std::string_view suffix) {
    return w.size() >= suffix.size() + 3 && std::string_view(w).ends_with(suffix);
  });
}

}  // namespace

std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(text, i);
    const char32_t c = sc.c;
    char base = 0;
    if (c >= 0xE0 && c <= 0xE5) {
      base = 'a';
    } else if (c == 0xE7) {
      base = 'c';
    } else if (c >= 0xE8 && c <= 0xEB) {
      base = 'e';
    } else if (c >= 0xEC && c <= 0xEF) {
      base = 'i';
    } else if (c == 0xF1) {
      base = 'n';
    } else if ((c >= 0xF2 && c <= 0xF6) || c == 0xF8) {
      base = 'o';
    } else if (c >= 0xF9 && c <= 0xFC) {
      base = 'u';
    }
    if (base != 0) {
      out.push_back(base);
    } else {
      out.append(text.substr(i, sc.size));
    }
    i += sc.size;
  }
  return out;
}

bool in_list(std::span<const std::string_view> list, std::string_view text) {
  const std::string lowered =
      intl_lower(text_scan::trim_space(intl_strip_trailing(text_scan::trim_space(text), ".")));
  std::string n;
  for (const std::string_view word : word_walk::split_at_space(lowered)) {
    if (!n.empty()) n.push_back(' ');
    n.append(word);
  }
  const std::string folded = fold(n);
  // An all-ASCII entry folds to itself, so only the few accented entries are folded per call.
  return std::ranges::any_of(list, [&](std::string_view entry) {
    if (entry == n) return true;
    const bool ascii = std::ranges::all_of(entry, [](char ch) { return (ch & 0x80) == 0; });
    return ascii ? entry == folded : fold(entry) == folded;
  });
}

bool is_place(std::string_view text) {
  const std::vector<std::string_view> words = word_walk::split_at_space(text);
  if (words.empty() || words.size() > kIntlMaxPlaceWords ||
      types::utf8_length(text) > kIntlMaxPlaceChars) {
    return false;
  }
  for (const std::string_view word : words) {
    if (text_scan::in_word_table(kPlaceConnectors, intl_lower(word))) continue;
    if (!intl_starts_with_place_capital(word)) return false;
    for (size_t i = 0; i < word.size();) {
      const text_scan::Scalar sc = text_scan::decode_scalar(word, i);
      if (!intl_is_place_word_char(sc.c)) return false;
      i += sc.size;
    }
  }
  return intl_starts_with_place_capital(words.front());
}

std::expected<PartKind, types::PatternError> classify(std::string_view part, bool anchored,
                                                      bool first_in_block) {
  const IntlPatterns& p = intl_patterns();
  const std::string_view t = text_scan::trim_space(part);
  const std::string_view c = intl_strip_trailing(t, ".");
  const auto fail = [](types::PatternError& e) { return std::unexpected(std::move(e)); };

  if (types::utf8_length(t) > kIntlMaxPartChars) return PartKind::kEndOfBlock;
  if (t.find(':') != std::string_view::npos) return PartKind::kEndOfBlock;
  auto strong = p.strong_org.matches(t);
  if (!strong) return fail(strong.error());
  if (*strong) return PartKind::kEndOfBlock;

  auto us_locality = p.us_locality.matches(t);
  if (!us_locality) return fail(us_locality.error());
  if (*us_locality || in_list(kUsCountryNames, t)) return PartKind::kUsMarker;
  auto zip_state = intl_zip_tail_after_state(t);
  if (!zip_state) return fail(zip_state.error());
  if (*zip_state) return PartKind::kUsMarker;

  if (in_list(kCountryNames, t)) return PartKind::kCountry;

  auto code_city = p.code_city.matches(c);
  if (!code_city) return fail(code_city.error());
  bool locality_shaped = *code_city;
  if (!locality_shaped) {
    auto city_code = p.city_code.matches(c);
    if (!city_code) return fail(city_code.error());
    locality_shaped = *city_code;
  }
  if (locality_shaped && !intl_has_non_place_word(c)) {
    auto four = p.four_digit.matches(c);
    if (!four) return fail(four.error());
    const std::vector<std::string_view> c_words = word_walk::split_at_space(c);
    const bool five_digit_word = std::ranges::any_of(
        c_words, [](std::string_view w) { return w.size() == 5 && intl_all_ascii_digits(w); });
    return *four && !five_digit_word ? PartKind::kWeakLocality : PartKind::kLocality;
  }

  auto postal = p.postal_code_only.matches(c);
  if (!postal) return fail(postal.error());
  if (*postal) return intl_all_ascii_digits(c) ? PartKind::kBareNumber : PartKind::kPostalCode;

  auto unit = p.unit.matches(t);
  if (!unit) return fail(unit.error());
  if (*unit) return PartKind::kUnit;

  const std::vector<std::string_view> words = word_walk::split_at_space(t);
  bool house_number = false;
  for (const std::string_view w : words) {
    auto hit = p.house_number.matches(intl_strip_trailing(w, ".,"));
    if (!hit) return fail(hit.error());
    if (*hit) {
      house_number = true;
      break;
    }
  }
  const bool letter_word =
      std::ranges::any_of(words, [](std::string_view w) { return intl_letter_count(w) >= 2; });
  if (letter_word && words.size() < kIntlMaxStreetWords) {
    bool street = std::ranges::any_of(words, intl_is_street_word);
    if (!street) street = t.size() > 1 && t.starts_with("C/");
    const bool compound = std::ranges::any_of(words, intl_is_compound_street_word);
    if (house_number && (street || compound)) return PartKind::kStreet;
    auto chome = p.chome.matches(t);
    if (!chome) return fail(chome.error());
    if (*chome && intl_has_letter(t)) return PartKind::kStreet;
  }

  auto sub_locality = p.sub_locality.matches(t);
  if (!sub_locality) return fail(sub_locality.error());
  if (*sub_locality) return PartKind::kSubLocality;
  if (in_list(kRegionNames, t)) return PartKind::kRegion;
  auto weak = p.weak_org.matches(t);
  if (!weak) return fail(weak.error());
  if (*weak) return PartKind::kEndOfBlock;

  if (anchored && first_in_block && house_number && letter_word &&
      words.size() <= kIntlMaxNumberedStreetWords &&
      (intl_is_number_word(words.front()) || intl_is_number_word(words.back()))) {
    return PartKind::kNumberedStreet;
  }
  if (is_place(t)) return PartKind::kPlace;
  if (const size_t dash = t.rfind(" - "); dash != std::string_view::npos) {
    const std::string_view head = t.substr(0, dash);
    const std::string_view tail = t.substr(dash + 3);
    const bool code = (tail.size() == 2 || tail.size() == 3) &&
                      std::ranges::all_of(tail, [](char ch) { return ch >= 'A' && ch <= 'Z'; });
    if (is_place(head) && (in_list(kRegionNames, tail) || code)) return PartKind::kPlace;
  }
  return PartKind::kEndOfBlock;
}

namespace {

// The end of the comma- or semicolon-separated part that starts at `begin` (at most `end`), or
// npos when the part, trimmed, is certainly longer than classify reads (its character at index
// kIntlMaxPartChars + 1 after the first non-space is not white space), so a long line is not
// scanned to its end once per candidate on it.
[[nodiscard]] size_t intl_part_end(std::string_view text, size_t begin, size_t end) {
  size_t i = begin;
  size_t chars = 0;  // characters from the first non-space on
  bool started = false;
  while (i < end && text[i] != ',' && text[i] != ';') {
    const text_scan::Scalar sc = text_scan::decode_scalar(text, i);
    const bool space = types::is_unicode_space(sc.c);
    if (!space) started = true;
    if (started) {
      ++chars;
      // One character more than the limit, since a sentence-ending period may still come off.
      if (!space && chars > kIntlMaxPartChars + 1) return std::string_view::npos;
    }
    i += sc.size;
  }
  return i;
}

// The leftmost stop match of one line searched from some offset on. Candidates are walked in
// order of position, so the offsets asked of one line only grow and each line is searched about
// once from the left instead of once per candidate on it.
struct IntlStopMemo {
  bool searched = false;
  size_t from = 0;
  size_t begin = std::string_view::npos;  // npos: no match at or after `from`
};

// Where the stop pattern's leftmost match in the piece [piece_start, line end) begins, npos when
// there is none.
[[nodiscard]] std::expected<size_t, types::PatternError> intl_first_stop(
    std::string_view text, const IntlLines& lines, size_t line, size_t piece_start,
    std::vector<IntlStopMemo>& memo) {
  const IntlPatterns& p = intl_patterns();
  const size_t s = lines.starts[line];
  const size_t e = lines.end(line);
  if (piece_start >= e) return std::string_view::npos;
  // No branch of the stop pattern reads a comma or semicolon after its first character, so a
  // match at the piece's start is decided within the piece's first part and the separator after
  // it; when that part is short the anchored search is given only that much, since it checks all
  // of its subject before it starts.
  const size_t from = piece_start + text_scan::decode_scalar(text, piece_start).size;
  const size_t separator = from < e ? intl_part_end(text, from, e) : e;
  const size_t probe_end = separator < e ? separator + 1 : e;
  auto at_start = p.stop_at_start.find(text.substr(piece_start, probe_end - piece_start));
  if (!at_start) return std::unexpected(std::move(at_start.error()));
  if (*at_start) return piece_start;
  IntlStopMemo& m = memo[line];
  if (m.searched && m.from <= from && (m.begin == std::string_view::npos || m.begin >= from)) {
    return m.begin;
  }
  auto later = p.stop.find(text.substr(s, e - s), from - s);
  if (!later) return std::unexpected(std::move(later.error()));
  m = {true, from, *later ? s + (*later)->begin : std::string_view::npos};
  return m.begin;
}

// The kinds of the parts classified so far in one call, by part span and the two flags classify
// reads: the candidates on one line walk the same parts to its end, so a line of many names
// classifies each of its parts about once, not once per name before it.
using IntlKindMemo = std::map<std::tuple<size_t, size_t, bool, bool>, PartKind>;

// The block of lines from a candidate, as part records in the order found.
[[nodiscard]] std::expected<std::vector<IntlPart>, types::PatternError> intl_walk_block(
    std::string_view text, const IntlLines& lines, const IntlCandidate& cand,
    std::vector<IntlStopMemo>& stop_memo, IntlKindMemo& kind_memo) {
  const IntlPatterns& p = intl_patterns();
  std::vector<IntlPart> block;
  size_t line = cand.line;
  size_t piece_start = cand.position;
  for (size_t line_count = 0;;) {
    size_t piece_end = lines.end(line);
    const std::string_view piece = text.substr(piece_start, piece_end - piece_start);
    if (word_walk::skip_space_forward(piece, 0) == piece.size()) break;
    if (line_count > 0) {
      auto caption = p.caption.matches(piece);
      if (!caption) return std::unexpected(std::move(caption.error()));
      if (*caption) break;
    }
    auto stop = intl_first_stop(text, lines, line, piece_start, stop_memo);
    if (!stop) return std::unexpected(std::move(stop.error()));
    const bool stopped = *stop != std::string_view::npos;
    if (stopped) {
      piece_end = *stop;
      const text_scan::Scalar sc = text_scan::decode_scalar(text, piece_end);
      if (!types::is_alphanumeric(sc.c) && sc.c != U'(' && sc.c != U'+') piece_end += sc.size;
    }

    for (size_t part_begin = piece_start; part_begin <= piece_end;) {
      const size_t part_end = intl_part_end(text, part_begin, piece_end);
      if (part_end == std::string_view::npos) return block;
      const auto bounds = intl_part_bounds(text, part_begin, part_end);
      part_begin = part_end + 1;
      if (!bounds) continue;
      const auto key = std::tuple{bounds->first, bounds->second, cand.anchored, block.empty()};
      auto known = kind_memo.find(key);
      if (known == kind_memo.end()) {
        auto kind = classify(text.substr(bounds->first, bounds->second - bounds->first),
                             cand.anchored, block.empty());
        if (!kind) return std::unexpected(std::move(kind.error()));
        known = kind_memo.emplace(key, *kind).first;
      }
      if (known->second == PartKind::kEndOfBlock) return block;
      block.push_back({bounds->first, bounds->second, line, known->second});
    }

    if (stopped || lines.is_last(line)) break;
    if (++line_count == kIntlMaxBlockLines) break;
    ++line;
    piece_start = lines.starts[line];
  }
  return block;
}

void intl_drop_trailing_places(std::vector<IntlPart>& parts) {
  while (!parts.empty() && parts.back().kind == PartKind::kPlace) parts.pop_back();
}

// The kept parts of an accepted block, nothing when the block is rejected.
[[nodiscard]] std::optional<std::vector<IntlPart>> intl_judge_block(std::vector<IntlPart> parts,
                                                                    const IntlCandidate& cand,
                                                                    const IntlLines& lines) {
  using enum PartKind;
  if (std::ranges::any_of(parts, [](const IntlPart& q) { return q.kind == kUsMarker; })) {
    return std::nullopt;
  }
  intl_drop_trailing_places(parts);
  if (parts.empty()) return std::nullopt;
  if (!cand.anchored && parts.front().kind == kPlace) return std::nullopt;

  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].kind != kBareNumber) continue;
    if (i == 0) {
      parts[i].kind = kUnit;
      continue;
    }
    const PartKind prev = parts[i - 1].kind;
    const bool after_name =
        prev == kWeakLocality || prev == kRegion || prev == kSubLocality || prev == kPlace;
    parts[i].kind = after_name ? kPostalCode : kUnit;
  }
  const bool anchors_weak = std::ranges::any_of(parts, [](const IntlPart& q) {
    return q.kind == kStreet || q.kind == kNumberedStreet || q.kind == kLocality ||
           q.kind == kPostalCode || q.kind == kCountry || q.kind == kUnit || q.kind == kSubLocality;
  });
  for (IntlPart& q : parts) {
    if (q.kind == kWeakLocality) q.kind = anchors_weak ? kLocality : kPlace;
  }
  intl_drop_trailing_places(parts);
  if (parts.empty()) return std::nullopt;

  size_t streets = 0;
  size_t localities = 0;
  size_t units = 0;
  size_t strong = 0;
  bool firm = false;  // a Street, Locality, PostalCode or Country part
  for (const IntlPart& q : parts) {
    streets += q.kind == kStreet || q.kind == kNumberedStreet;
    localities += q.kind == kLocality || q.kind == kPostalCode;
    units += q.kind == kUnit || q.kind == kSubLocality;
    strong += q.kind == kStreet || q.kind == kNumberedStreet || q.kind == kLocality ||
              q.kind == kPostalCode || q.kind == kCountry;
    firm = firm || q.kind == kStreet || q.kind == kLocality || q.kind == kPostalCode ||
           q.kind == kCountry;
  }
  bool accept = false;
  if (cand.anchored) {
    accept = streets > 0 ? cand.position > lines.starts[cand.line] || firm : localities > 0;
  } else if (streets + localities > 0) {
    accept = strong >= 2 || (streets > 0 && units > 0);
  }
  if (!accept) return std::nullopt;
  return parts;
}

// The output spans of an accepted block: its line spans grouped so that each begins at a line
// with a digit (or at the digit-less lines just before the first one).
[[nodiscard]] std::vector<std::pair<size_t, size_t>> intl_block_spans(
    std::string_view text, const std::vector<IntlPart>& parts) {
  std::vector<std::pair<size_t, size_t>> line_spans;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && parts[i].line == parts[i - 1].line) {
      line_spans.back().second = parts[i].end;
    } else {
      line_spans.emplace_back(parts[i].start, parts[i].end);
    }
  }
  std::vector<std::pair<size_t, size_t>> out;
  constexpr size_t kIntlNoPending = std::string_view::npos;
  size_t pending = kIntlNoPending;
  for (const auto& [start, end] : line_spans) {
    if (text_scan::has_ascii_digit(text.substr(start, end - start))) {
      out.emplace_back(pending == kIntlNoPending ? start : pending, end);
      pending = kIntlNoPending;
    } else if (!out.empty()) {
      out.back().second = end;
    } else if (pending == kIntlNoPending) {
      pending = start;
    }
  }
  return out;
}

}  // namespace

std::expected<std::vector<labeled::Detection>, types::PatternError> person_foreign_addresses(
    std::string_view text, std::span<const labeled::Detection> detections) {
  const IntlLines lines = intl_lines_of(text);
  auto anchored = intl_anchored_candidates(text, lines);
  if (!anchored) return std::unexpected(std::move(anchored.error()));
  std::vector<IntlCandidate> candidates = std::move(*anchored);
  intl_person_candidates(text, lines, detections, candidates);
  std::ranges::stable_sort(candidates, [](const IntlCandidate& a, const IntlCandidate& b) {
    if (a.position != b.position) return a.position < b.position;
    return a.anchored && !b.anchored;
  });

  std::vector<labeled::Detection> out;
  std::vector<std::pair<size_t, size_t>> emitted;
  std::set<std::pair<size_t, size_t>> emitted_set;
  std::vector<IntlStopMemo> stop_memo(lines.count());
  IntlKindMemo kind_memo;
  for (const IntlCandidate& cand : candidates) {
    // Positions only grow, so a span that ends at or before this one can hold no later position;
    // the pairs already reported stay in emitted_set.
    std::erase_if(emitted, [&](const auto& span) { return span.second <= cand.position; });
    const bool inside = std::ranges::any_of(emitted, [&](const auto& span) {
      return span.first <= cand.position && cand.position < span.second;
    });
    if (inside) continue;
    auto block = intl_walk_block(text, lines, cand, stop_memo, kind_memo);
    if (!block) return std::unexpected(std::move(block.error()));
    const std::optional<std::vector<IntlPart>> kept =
        intl_judge_block(std::move(*block), cand, lines);
    if (!kept) continue;
    for (const auto& span : intl_block_spans(text, *kept)) {
      if (!emitted_set.insert(span).second) continue;
      emitted.push_back(span);
      out.push_back(labeled::Detection::make("US_ADDRESS",
                                             text.substr(span.first, span.second - span.first),
                                             span.first, span.second, kForeignAddressScore));
    }
  }
  return out;
}

}  // namespace velmora::core::intl_address
