// The person-name steps of the veto chain: places and headings taken for names, fiduciary words,
// the chain of name tests with its rebuilding of names, the trimming of titles and credentials,
// and the names inside practices named after people.
#include "core/patterns/detect_pii_vetoes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/patterns/detail/detect_pii_veto_filter.h"
#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/address_words.h"
#include "core/patterns/detect_pii_veto_patterns.h"
#include "core/filters/dictionary_words.h"
#include "core/patterns/foreign_function_words.h"
#include "core/labeled/form_label.h"
#include "core/filters/institution_contact.h"
#include "core/patterns/intl_address_words.h"
#include "core/filters/language_reference.h"
#include "core/filters/name_context.h"
#include "core/filters/org_continuation.h"
#include "core/filters/person_city_state.h"
#include "core/filters/person_honorific_extensions.h"
#include "core/filters/person_initial_completion.h"
#include "core/patterns/person_place_words.h"
#include "core/filters/plausible_name.h"
#include "core/filters/prose_words.h"
#include "core/filters/relationship_words.h"
#include "core/filters/struct_institutional_header.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::detect_pii {
namespace {

using detail::drop_detections_where;
using detail::is_entity;
using PersonVetoVerdict = std::expected<bool, types::PatternError>;

// An account type named after a person and the words that make the name the account's.
struct PersonVetoAccountWord {
  std::string_view word;
  std::array<std::string_view, 3> following;  // "" pads a shorter list
};
constexpr std::array<PersonVetoAccountWord, 4> kPersonVetoAccountWords = {{
    {"trump", {"account", "accounts", ""}},
    {"coverdell", {"esa", "esas", "education"}},
    {"archer", {"msa", "msas", ""}},
    {"keogh", {"plan", "plans", ""}},
}};

constexpr std::array<std::string_view, 12> kPersonVetoPetWords = {
    "pet",   "cat",    "dog",    "pets",   "bird",   "puppy",
    "horse", "kitten", "parrot", "rabbit", "ferret", "hamster"};
constexpr std::array<std::string_view, 10> kPersonVetoPetDeterminers = {
    "a", "an", "my", "one", "our", "the", "his", "her", "their", "tenant's"};

constexpr std::array<std::string_view, 9> kPersonVetoTitles = {"mr",  "dr",  "ms",   "mx",  "mrs",
                                                               "rev", "hon", "miss", "prof"};
constexpr std::array<std::string_view, 22> kPersonVetoCredentials = {
    "md",  "rn",  "np",  "jd",   "m.d",  "phd",  "dds",  "dmd",  "cpa",  "esq",  "mba",
    "j.d", "llm", "dpm", "ph.d", "pa-c", "lcsw", "lmft", "psyd", "facp", "facs", "esquire"};

// The shortest head of a name that a dash cut keeps ("Al - HR" stays whole).
constexpr size_t kPersonVetoMinDashHeadBytes = 4;
// The most text after a name that can still be the rest of an organisation's name on its clause.
// Organisation names on letterheads and remit-to lines run to a few dozen bytes, and the suffix
// after a comma ends the clause; 160 leaves room for the longest with their department words.
constexpr size_t kPersonVetoMaxOrgClauseTailBytes = 160;
// A house number before a street name taken for a person.
constexpr size_t kPersonVetoMaxHouseDigits = 6;

const types::Pattern& person_veto_fiduciary_re() {
  static const types::Pattern pattern(kFiduciaryWordSpec);
  return pattern;
}
const types::Pattern& person_veto_fiduciary_present_re() {
  static const types::Pattern pattern(kFiduciaryWordPresentSpec);
  return pattern;
}
const types::Pattern& person_veto_street_suffix_re() {
  static const types::Pattern pattern(kStreetSuffixAfterSpec);
  return pattern;
}
const types::Pattern& person_veto_state_zip_re() {
  static const types::Pattern pattern(kStateZipAfterSpec);
  return pattern;
}
const types::Pattern& person_veto_dash_re() {
  static const types::Pattern pattern(kNameDashSpec);
  return pattern;
}

// A word compared with the title and credential tables: "." and "," off both ends, ASCII lower
// case.
[[nodiscard]] std::string person_veto_honorific_form(std::string_view word) {
  size_t b = 0;
  size_t e = word.size();
  while (b < e && (word[b] == '.' || word[b] == ',')) ++b;
  while (e > b && (word[e - 1] == '.' || word[e - 1] == ',')) --e;
  return text_scan::ascii_lower(word.substr(b, e - b));
}

[[nodiscard]] bool person_veto_is_alphabetic_word(std::string_view word) {
  if (word.empty()) return false;
  for (size_t i = 0; i < word.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(word, i);
    if (!types::is_alphabetic(sc.c)) return false;
    i += sc.size;
  }
  return true;
}

// Words of two or more characters, all alphabetic.
[[nodiscard]] size_t person_veto_count_name_words(std::string_view text) {
  size_t count = 0;
  for (const std::string_view word : word_walk::split_at_space(text)) {
    if (types::utf8_scalars(word).size() >= 2 && person_veto_is_alphabetic_word(word)) ++count;
  }
  return count;
}

// `d` rebuilt as a PERSON over [start, end) of `page_text`, or nothing for a range that is not a
// slice of the text.
[[nodiscard]] std::optional<labeled::Detection> person_veto_rebuilt(std::string_view page_text,
                                                                    const labeled::Detection& d,
                                                                    size_t start, size_t end) {
  if (!text_scan::is_valid_span(page_text, start, end)) return std::nullopt;
  return labeled::Detection::make("PERSON", page_text.substr(start, end - start), start, end,
                                  d.score);
}

// Where byte `text_end` of a detection's text lies in the page text. A text that is its span's
// slice maps byte for byte. A text shorter than its span lost a fiduciary word from its middle
// (strip_fiduciary_words keeps the old span then), so its tail still ends the span: the offset is
// taken from the span's end, and a piece cut from the text keeps covering every byte of its
// words in the page (the start side stays the span's start plus the offset, which is never past
// the words either, as the text is the span's bytes with some left out).
[[nodiscard]] size_t person_veto_page_end(const labeled::Detection& d, size_t text_end) {
  const size_t span = d.end >= d.start ? d.end - d.start : 0;
  if (d.text.size() >= span || text_end > d.text.size()) return d.start + text_end;
  return d.end - (d.text.size() - text_end);
}

// A name's text with every fiduciary-word match taken out, trimmed, in two readings. A match takes
// the white space on both sides of its word, so the pieces left on either side of it meet: `spaced`
// joins them with one space ("JOHN TTEE SMITH" is "JOHN SMITH", not "JOHNSMITH", which reads as no
// name), and `joined` keeps them glued, as the pieces stand.
struct PersonVetoFiduciaryRest {
  std::string spaced;
  std::string joined;
};
[[nodiscard]] std::expected<PersonVetoFiduciaryRest, types::PatternError>
person_veto_without_fiduciary(std::string_view text) {
  const auto matches = person_veto_fiduciary_re().find_all(text);
  if (!matches) return std::unexpected(matches.error());
  PersonVetoFiduciaryRest rest;
  size_t at = 0;
  const auto add_piece = [&](std::string_view piece) {
    if (piece.empty()) return;
    if (!rest.spaced.empty()) rest.spaced.push_back(' ');
    rest.spaced.append(piece);
    rest.joined.append(piece);
  };
  for (const types::PatternMatch& m : *matches) {
    add_piece(text.substr(at, m.begin - at));
    at = m.end;
  }
  add_piece(text.substr(at));
  rest.spaced = std::string(text_scan::trim_space(rest.spaced));
  rest.joined = std::string(text_scan::trim_space(rest.joined));
  return rest;
}

// Where the clause that holds a name ending at `e` ends: the first line feed, tab or two spaces (a
// table's next cell), parenthesis, comma, colon, semicolon or period before a space from `e`, else the end of the text; nothing when it
// runs on for more than kPersonVetoMaxOrgClauseTailBytes.
[[nodiscard]] std::optional<size_t> person_veto_clause_end(std::string_view text, size_t e) {
  const size_t stop = text.size() - e > kPersonVetoMaxOrgClauseTailBytes
                          ? e + kPersonVetoMaxOrgClauseTailBytes + 1
                          : text.size();
  for (size_t i = e; i < stop; ++i) {
    // Two spaces part a layout's columns as a tab does.
    if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') return i;
    switch (text[i]) {
      case '\n':
      case '\t':
      case '(':
      case ')':
      case ',':
      case ':':
      case ';':
        return i;
      case '.':
        if (i + 1 < text.size() && text[i + 1] == ' ') return i;
        break;
      default:
        break;
    }
  }
  if (stop < text.size()) return std::nullopt;
  return text.size();
}

// Test 3: the name is the head of an organisation's name on its clause ("Smith Holdings, LLC").
[[nodiscard]] PersonVetoVerdict person_veto_heads_org_clause(std::string_view page_text,
                                                             const labeled::Detection& d) {
  if (!text_scan::is_valid_span(page_text, d.start, d.end)) return false;
  // A clause that runs on past the bound is prose or a layout without breaks, no organisation's
  // name; reading it whole per name would cost the length of the line for every name on it.
  const std::optional<size_t> clause_end = person_veto_clause_end(page_text, d.end);
  if (!clause_end) return false;
  const size_t c = *clause_end;
  const std::string_view clause = page_text.substr(d.start, c - d.start);
  if (text_scan::trim_space(clause).size() <= text_scan::trim_space(d.text).size()) return false;
  // A trustee's clause ("JOHN SMITH TTEE FAMILY TRUST") names the person, not an organisation.
  const PersonVetoVerdict fiduciary =
      person_veto_fiduciary_present_re().matches(page_text.substr(d.end, c - d.end));
  if (!fiduciary) return fiduciary;
  if (*fiduciary) return false;
  // A clause in running prose ("Jane Doe met with First National Bank officers") is a sentence
  // that mentions an organisation, not the organisation's name: the name in it stays.
  return institution_contact::is_org_name_line(clause) &&
         institution_contact::people_named_practice_names(clause).empty() &&
         !prose_words::value_has_prose_words(clause);
}

// Test 4: "Keogh Plan", "Archer MSA": the name is an account type's.
[[nodiscard]] bool person_veto_is_account_type(std::string_view page_text,
                                               const labeled::Detection& d) {
  const std::string lowered = text_scan::ascii_lower(text_scan::trim_space(d.text));
  for (const PersonVetoAccountWord& account : kPersonVetoAccountWords) {
    if (lowered != account.word) continue;
    if (d.end >= page_text.size() || (page_text[d.end] != ' ' && page_text[d.end] != '\n'))
      return false;
    size_t i = d.end + 1;
    while (i < page_text.size()) {
      const text_scan::Scalar sc = text_scan::decode_scalar(page_text, i);
      if (!types::is_alphabetic(sc.c)) break;
      i += sc.size;
    }
    const std::string next = text_scan::ascii_lower(page_text.substr(d.end + 1, i - d.end - 1));
    for (const std::string_view word : account.following) {
      if (!word.empty() && next == word) return true;
    }
    return false;
  }
  return false;
}

[[nodiscard]] bool person_veto_is_pet_quote(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'\u2018' || c == U'\u201C';
}

// Test 5: a single word after a pet's caption ("Dog: Rex", "my cat named Luna").
[[nodiscard]] bool person_veto_is_pet_name(std::string_view page_text,
                                           const labeled::Detection& d) {
  if (text_scan::has_unicode_space(text_scan::trim_space(d.text))) return false;
  if (d.start > page_text.size() || !types::is_char_boundary(page_text, d.start)) return false;
  const text_scan::LineBounds line = text_scan::line_around(page_text, d.start);
  std::string_view head = page_text.substr(line.begin, d.start - line.begin);
  while (!head.empty()) {
    const text_scan::Scalar last =
        text_scan::decode_scalar(head, text_scan::scalar_start_before(head, head.size()));
    if (!types::is_unicode_space(last.c) && !person_veto_is_pet_quote(last.c)) break;
    head.remove_suffix(last.size);
  }
  std::string label = types::to_lower_full(head);
  constexpr std::string_view kColon = ":";
  constexpr std::string_view kNamed = " named";
  if (label.ends_with(kColon)) {
    label.resize(label.size() - kColon.size());
  } else if (label.ends_with(kNamed)) {
    label.resize(label.size() - kNamed.size());
  } else {
    return false;
  }
  std::vector<std::string_view> words;
  const std::string_view rest = label;
  size_t i = 0;
  while (i < rest.size()) {
    const text_scan::Scalar sc = text_scan::decode_scalar(rest, i);
    if (types::is_unicode_space(sc.c) || sc.c == U'(' || sc.c == U',' || sc.c == U';') {
      i += sc.size;
      continue;
    }
    const size_t word_start = i;
    while (i < rest.size()) {
      const text_scan::Scalar in = text_scan::decode_scalar(rest, i);
      if (types::is_unicode_space(in.c) || in.c == U'(' || in.c == U',' || in.c == U';') break;
      i += in.size;
    }
    words.push_back(rest.substr(word_start, i - word_start));
  }
  if (words.empty() || !text_scan::in_word_table(kPersonVetoPetWords, words.back())) return false;
  if (words.size() == 1) return true;
  if (text_scan::in_word_table(kPersonVetoPetDeterminers, words[words.size() - 2])) return true;
  const std::string_view trimmed_rest = text_scan::trim_end_space(rest);
  if (!trimmed_rest.ends_with(words.back())) return false;
  return text_scan::trim_end_space(
             trimmed_rest.substr(0, trimmed_rest.size() - words.back().size()))
      .ends_with("(");
}

// Test 8: a street name after a house number ("123 Oak Street", "123 Elm Ct").
[[nodiscard]] PersonVetoVerdict person_veto_is_street_name(std::string_view page_text,
                                                           const labeled::Detection& d) {
  if (!text_scan::is_valid_span(page_text, d.start, d.end)) return false;
  const text_scan::LineBounds line = text_scan::line_around(page_text, d.start);
  std::string_view head = page_text.substr(line.begin, d.start - line.begin);
  if (head.empty() || (head.back() != ' ' && head.back() != '\t')) return false;
  while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.remove_suffix(1);
  const std::vector<std::string_view> head_words = word_walk::split_at_space(head);
  if (head_words.empty()) return false;
  const std::string_view number = head_words.back();
  if (number.size() > kPersonVetoMaxHouseDigits) return false;
  for (const char c : number) {
    if (!text_scan::is_ascii_digit(c)) return false;
  }
  const PersonVetoVerdict suffix_after =
      person_veto_street_suffix_re().matches(page_text.substr(d.end));
  if (!suffix_after || *suffix_after) return suffix_after;
  const std::vector<std::string_view> words = word_walk::split_at_space(d.text);
  if (words.size() < 2) return false;
  return person_veto_street_suffix_re().matches(" " + std::string(words.back()));
}

// Words of the names of the US states, the District of Columbia and the territories, upper case:
// the pieces of a list of places ("Alabama, Alaska, Arizona,", "Samoa, Puerto Rico, Guam").
[[nodiscard]] const NameSet& person_veto_place_words() {
  static const NameSet words = [] {
    NameSet out;
    const auto add_words = [&out](std::string_view name) {
      for (const std::string_view w : word_walk::split_at_space(name)) {
        out.insert(text_scan::ascii_upper(w));
      }
    };
    for (const std::string_view name : us_state_names::kUsStateNames) add_words(name);
    for (const std::string_view name : {"Guam", "American Samoa", "Northern Mariana Islands",
                                        "Virgin Islands", "Island", "Territories"}) {
      add_words(name);
    }
    return out;
  }();
  return words;
}

[[nodiscard]] bool person_veto_is_place_word(std::string_view word) {
  while (!word.empty() && (word.back() == ',' || word.back() == ';' || word.back() == '.'))
    word.remove_suffix(1);
  return !word.empty() && person_veto_place_words().contains(text_scan::ascii_upper(word));
}

// The word after the comma that follows byte `at` (white space and line breaks skipped), or "".
[[nodiscard]] std::string_view person_veto_word_after_comma(std::string_view text, size_t at) {
  const auto skip_space = [&](size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r'))
      ++i;
    return i;
  };
  size_t i = skip_space(at);
  if (i >= text.size() || text[i] != ',') return {};
  i = skip_space(i + 1);
  size_t end = i;
  while (end < text.size() && text_scan::is_ascii_letter(text[end])) ++end;
  return text.substr(i, end - i);
}

// The word before the comma that precedes byte `at`, or "".
[[nodiscard]] std::string_view person_veto_word_before_comma(std::string_view text, size_t at) {
  const auto back_space = [&](size_t i) {
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '\n' ||
                     text[i - 1] == '\r'))
      --i;
    return i;
  };
  size_t i = back_space(at);
  if (i == 0 || text[i - 1] != ',') return {};
  i = back_space(i - 1);
  size_t begin = i;
  while (begin > 0 && text_scan::is_ascii_letter(text[begin - 1])) --begin;
  return text.substr(begin, i - begin);
}

// Test of a list of places: every word of the candidate is a word of a state or territory name,
// and the candidate is a list itself or one item of a comma-separated list of them ("Dakota,
// Texas, Utah"; "Georgia," followed by "Louisiana," on the next line). "Dear Georgia," is not.
[[nodiscard]] bool person_veto_is_place_list(std::string_view page_text,
                                             const labeled::Detection& d) {
  if (!text_scan::is_valid_span(page_text, d.start, d.end)) return false;
  const std::vector<std::string_view> words = word_walk::split_at_space(d.text);
  if (words.empty() || !std::ranges::all_of(words, person_veto_is_place_word)) return false;
  const std::string_view trimmed = text_scan::trim_end_space(d.text);
  const size_t comma = trimmed.find(',');
  if (comma != std::string_view::npos && comma + 1 < trimmed.size()) return true;
  size_t after = d.end;
  if (!trimmed.empty() && trimmed.back() == ',') {
    // The comma is part of the candidate: look past it.
    after = d.start + trimmed.size() - 1;
  }
  return person_veto_is_place_word(person_veto_word_after_comma(page_text, after)) ||
         person_veto_is_place_word(person_veto_word_before_comma(page_text, d.start));
}

// Whether [start, end) of `text` lies inside a longer written state or territory name on its line
// ("Mariana" in "Northern Mariana Islands", "Virginia" in "West Virginia").
[[nodiscard]] bool person_veto_inside_place_name(std::string_view text, size_t start, size_t end) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const std::string_view n : us_state_names::kUsStateNames) out.emplace_back(n);
    for (const char* n : {"American Samoa", "Northern Mariana Islands", "Virgin Islands"})
      out.emplace_back(n);
    return out;
  }();
  const text_scan::LineBounds line = text_scan::line_around(text, start);
  const std::string_view line_text = text.substr(line.begin, line.end - line.begin);
  for (const std::string& name : names) {
    if (name.size() <= end - start) continue;
    for (size_t at = line_text.find(name); at != std::string_view::npos;
         at = line_text.find(name, at + 1)) {
      const size_t s = line.begin + at;
      if (s <= start && s + name.size() >= end) return true;
    }
  }
  return false;
}

// The bytes on either side of a candidate whose language decides whether its score counts.
constexpr size_t kPersonVetoPassageBytes = 300;

// Whether a word of `text` (its runs of letters, lower-cased; the German capitals Ä, Ö and Ü
// folded too) is a German function word.
[[nodiscard]] bool person_veto_holds_german_function_word(std::string_view text) {
  static const std::set<std::string, std::less<>> words(std::begin(kGermanFunctionWords),
                                                        std::end(kGermanFunctionWords));
  std::string word;
  const auto flush = [&] {
    const bool hit = words.contains(word);
    word.clear();
    return hit;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      word += static_cast<char>(c - 'A' + 'a');
    } else if (c >= 'a' && c <= 'z') {
      word += static_cast<char>(c);
    } else if (c == 0xC3 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[++i]);
      // Ä Ö Ü (C3 84, 96, 9C) and ä ö ü ß (C3 A4, B6, BC, 9F).
      if (next == 0x84 || next == 0x96 || next == 0x9C) next = static_cast<unsigned char>(next + 0x20);
      word += static_cast<char>(c);
      word += static_cast<char>(next);
    } else if (c >= 0x80) {
      // Another letter outside ASCII: part of the word, never of a listed one.
      word += static_cast<char>(c);
    } else if (!word.empty() && flush()) {
      return true;
    }
  }
  return !word.empty() && flush();
}

// Test of a web or mail address: the white-space token that holds the candidate has an "@",
// a "://" or a "www.", or ends in a dot and two to six lower-case letters after a run of letters
// ("suazocenter.org"). A name does not end so; an initial or an abbreviation ends in its dot.
[[nodiscard]] bool person_veto_in_web_address(std::string_view page_text,
                                              const labeled::Detection& d) {
  if (!text_scan::is_valid_span(page_text, d.start, d.end)) return false;
  const auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t b = d.start;
  size_t e = d.end;
  while (b > 0 && !sep(page_text[b - 1])) --b;
  while (e < page_text.size() && !sep(page_text[e])) ++e;
  std::string_view token = page_text.substr(b, e - b);
  if (token.find('@') != std::string_view::npos || token.find("://") != std::string_view::npos ||
      token.find("www.") != std::string_view::npos)
    return true;
  while (!token.empty() && (token.back() == ',' || token.back() == ';' || token.back() == ')' ||
                            token.back() == '.'))
    token.remove_suffix(1);
  const size_t dot = token.rfind('.');
  if (dot == std::string_view::npos || dot < 2) return false;
  const std::string_view tail = token.substr(dot + 1);
  if (tail.size() < 2 || tail.size() > 6 ||
      !std::ranges::all_of(tail, [](char c) { return c >= 'a' && c <= 'z'; }))
    return false;
  return text_scan::is_ascii_letter(token[dot - 1]) && text_scan::is_ascii_letter(token[dot - 2]);
}

// Test of an abbreviation: the candidate begins right after a letter and a period ("U.S. person"
// read from its "S."), inside a dotted abbreviation, not at a name's first letter.
[[nodiscard]] bool person_veto_starts_inside_abbreviation(std::string_view page_text,
                                                          const labeled::Detection& d) {
  return d.start >= 2 && d.start <= page_text.size() && page_text[d.start - 1] == '.' &&
         text_scan::is_ascii_letter(page_text[d.start - 2]);
}

// Whether byte `at` begins a sentence inside a line: the character before it (spaces and tabs
// passed over) ends a sentence or opens a question, an exclamation, a bullet or a quotation. The
// start of a line is not one: a name often stands alone there (a signature, a list, a cell), and
// a colon is not either ("Geo: Read" signs a name).
[[nodiscard]] bool person_veto_opens_sentence(std::string_view text, size_t at) {
  if (at > text.size()) return false;
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r') return false;
  const char c = text[at - 1];
  if (c == '.' || c == '!' || c == '?' || c == '"' || c == '(') return true;
  // Two-byte and three-byte marks: "¿" "¡" (C2 BF, C2 A1), "•" (E2 80 A2), "“" (E2 80 9C).
  const std::string_view before = text.substr(0, at);
  return before.ends_with("\u00BF") || before.ends_with("\u00A1") || before.ends_with("\u2022") ||
         before.ends_with("\u201C");
}

// Test of a caption word: a possessive followed by what a form asks of that party ("Designee's
// name", "Preparer’s telephone number"), or an acronym set of short capitals ("QI-EIN"). Used
// only on one word that nothing but the score makes a name.
[[nodiscard]] bool person_veto_is_caption_word(std::string_view page_text,
                                               const labeled::Detection& d) {
  if (!text_scan::is_valid_span(page_text, d.start, d.end)) return false;
  const std::string_view word = page_text.substr(d.start, d.end - d.start);
  bool acronym = !word.empty();
  size_t run = 0;
  bool hyphen = false;
  for (const char c : word) {
    if (c >= 'A' && c <= 'Z') {
      if (++run > 3) acronym = false;
    } else if (c == '-' || c == '/') {
      hyphen = true;
      run = 0;
    } else {
      acronym = false;
    }
  }
  if (acronym && hyphen) return true;
  constexpr std::string_view kCurly = "\u2019s";
  std::string_view rest = page_text.substr(d.end);
  if (!word.ends_with("'s") && !word.ends_with(kCurly)) {
    if (rest.starts_with("'s")) rest.remove_prefix(2);
    else if (rest.starts_with(kCurly)) rest.remove_prefix(kCurly.size());
    else return false;
  }
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  size_t n = 0;
  while (n < rest.size() && text_scan::is_ascii_letter(rest[n])) ++n;
  const std::string next = text_scan::ascii_lower(rest.substr(0, n));
  static constexpr std::array<std::string_view, 11> kAsked = {
      "name", "telephone", "phone", "fax", "address", "signature",
      "email", "title", "number", "date", "identification"};
  return std::find(kAsked.begin(), kAsked.end(), next) != kAsked.end();
}

// Test of a title word: the word opens the page's first line and the rest of that short line is
// ordinary lower-case words ("Velmora sample statement", "Acme annual report"), the way a
// document is titled after the company that issued it. Used only on one word that nothing but
// the score makes a name.
[[nodiscard]] bool person_veto_is_title_word(std::string_view page_text,
                                             const labeled::Detection& d) {
  constexpr size_t kMaxTitleWords = 5;
  if (!text_scan::is_valid_span(page_text, d.start, d.end)) return false;
  const text_scan::LineBounds line = text_scan::line_around(page_text, d.start);
  if (!text_scan::trim_space(page_text.substr(0, line.begin)).empty()) return false;
  if (!text_scan::trim_space(page_text.substr(line.begin, d.start - line.begin)).empty())
    return false;
  if (d.end > line.end) return false;
  const std::vector<std::string_view> rest =
      word_walk::split_at_space(page_text.substr(d.end, line.end - d.end));
  if (rest.empty() || rest.size() + 1 > kMaxTitleWords) return false;
  return std::ranges::all_of(rest, [](std::string_view w) {
    return !w.empty() && w.front() >= 'a' && w.front() <= 'z' &&
           dictionary_words::is_lowercase_dictionary_word(w);
  });
}

// Whether a courtesy title, with or without its period, stands right before `at` ("Ms. ",
// "Dr ", "Frau "): the word after one is a surname.
[[nodiscard]] bool person_veto_courtesy_title_before(std::string_view text, size_t at) {
  static constexpr std::array<std::string_view, 22> kCourtesyTitles = {
      "mr",    "mrs",  "ms",    "miss",   "mister", "mx",     "dr",     "prof",
      "sir",   "madam", "frau", "herr",   "mme",    "mlle",   "madame", "monsieur",
      "senor", "señor", "senora", "señora", "sra",  "srta"};
  if (at > text.size()) return false;
  std::string_view before = text.substr(0, at);
  while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
  if (before.ends_with('.')) before.remove_suffix(1);
  size_t from = before.size();
  while (from > 0 && before[from - 1] != ' ' && before[from - 1] != '\t' &&
         before[from - 1] != '\n' && before[from - 1] != '(')
    --from;
  const std::string lower = text_scan::ascii_lower(before.substr(from));
  return std::ranges::find(kCourtesyTitles, std::string_view(lower)) != kCourtesyTitles.end();
}

// Whether `d` is written all in lower case and a colon follows it on its line.
[[nodiscard]] bool person_veto_lower_case_caption(std::string_view page_text,
                                                  const labeled::Detection& d) {
  if (!text_scan::is_valid_span(page_text, d.start, d.end)) return false;
  for (size_t i = 0; i < d.text.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(d.text, i);
    if (types::is_uppercase(sc.c)) return false;
    i += sc.size;
  }
  std::string_view rest = page_text.substr(d.end);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  return rest.starts_with(':');
}

// Whether `lower` (a lower-cased span) is the whole name of a country, a U.S. state, a city of
// the place table or a language.
[[nodiscard]] bool person_veto_names_place(std::string_view lower) {
  const auto in = [lower](const auto& table) {
    return std::ranges::any_of(table, [lower](std::string_view entry) {
      return text_scan::ascii_iequal(entry, lower);
    });
  };
  return in(intl_address::kCountryNames) || in(us_state_names::kUsStateNames) ||
         in(person_place_words::kCityNames) || in(person_place_words::kLanguageNames);
}

// Whether `lower` is one place or language, or a list of them parted by commas ("finnish,
// swedish").
[[nodiscard]] bool person_veto_names_places(std::string_view lower) {
  for (size_t from = 0; from <= lower.size();) {
    size_t cut = lower.find(',', from);
    if (cut == std::string_view::npos) cut = lower.size();
    if (!person_veto_names_place(text_scan::trim_space(lower.substr(from, cut - from))))
      return false;
    from = cut + 1;
  }
  return true;
}

// Test of a place: the span, the punctuation around it and a possessive set aside, is the whole
// name of a country, a U.S. state, a city of the place table or a language, or a list of them
// ("Massachusetts:", "West Virginia", "Vienna", "PENNSYLVANIA", "Finnish, Swedish"). One word that the name lists also hold ("Georgia",
// "Paris", "Jordan") is taken for the place only where it stands alone on its line, as a heading
// or a list entry does, or after "from", "in" or "of"; elsewhere in a sentence it may be the
// person.
[[nodiscard]] bool person_veto_is_place_span(std::string_view page_text,
                                             const labeled::Detection& d) {
  const std::string_view core = dictionary_words::strip_word_punct(text_scan::trim_space(d.text));
  if (core.empty() || !person_veto_names_places(text_scan::ascii_lower(core))) return false;
  // A place followed by a number on its line is a line of an address ("Lima 7", "Berlin
  // 10115"): the detection stays, for an address is as personal as a name.
  if (text_scan::is_valid_span(page_text, d.start, d.end)) {
    std::string_view rest = page_text.substr(d.end);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == ','))
      rest.remove_prefix(1);
    if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') return false;
  }
  if (word_walk::split_at_space(core).size() > 1 ||
      !plausible_name::is_plausible_name(core, 0.0).verdict)
    return true;
  if (!text_scan::is_valid_span(page_text, d.start, d.end)) return false;
  const std::string_view before = text_scan::trim_end_space(page_text.substr(0, d.start));
  for (const std::string_view preposition : {" from", " in", " of", "\nfrom", "\nin", "\nof"}) {
    if (before.ends_with(preposition) && before.size() < d.start) return true;
  }
  const text_scan::LineBounds line = text_scan::line_around(page_text, d.start);
  if (d.end > line.end) return false;
  return dictionary_words::strip_word_punct(
             text_scan::trim_space(page_text.substr(line.begin, line.end - line.begin))) == core;
}

// A name on a line of an institution's address block ("One Harbor Plaza, Baltimore, MD 21202"
// under a bank's letterhead) is part of the address, which stays visible.
[[nodiscard]] PersonVetoVerdict person_veto_in_institution_address(std::string_view page_text,
                                                                   const labeled::Detection& d) {
  if (!text_scan::is_valid_span(page_text, d.start, d.end)) return false;
  const text_scan::LineBounds line = text_scan::line_around(page_text, d.start);
  const std::string_view line_text = page_text.substr(line.begin, line.end - line.begin);
  if (d.end > line.end) return false;
  // A name caption before it on its line makes the line a form's ("Last name: Rippin ... MI: C",
  // "ACCOUNT NAME: MS MELINA LIM"), whatever state code or street word follows.
  if (text_scan::ascii_lower(page_text.substr(line.begin, d.start - line.begin)).find("name") !=
      std::string::npos)
    return false;
  // A line of prose is no line of an address ("When Hilda moved to Chicago in 1996, the").
  size_t prose = 0;
  for (const std::string_view word : word_walk::split_at_space(line_text)) {
    if (!word.empty() && word.front() >= 'a' && word.front() <= 'z' &&
        text_scan::count_alphabetic(word) >= 3 && dictionary_words::is_lowercase_dictionary_word(word))
      ++prose;
  }
  if (prose >= 2) return false;
  const PersonVetoVerdict body = institution_contact::is_address_body_line(line_text);
  if (!body || !*body) return body;
  const auto owner = institution_contact::address_owner(page_text, line.begin);
  if (!owner) return std::unexpected(owner.error());
  return owner->has_value() && **owner;
}

// A run of names the model marked as one span ("Yusuf Adeyemi, Beatrix Lindqvist, Ken Tanaka"):
// the pieces between its commas, each judged as a name of its own, when every piece has two words
// at least; otherwise the span itself ("Abernathy, Leonard T." is one name).
[[nodiscard]] std::vector<labeled::Detection> person_veto_split_name_list(
    std::string_view page_text, const labeled::Detection& d) {
  std::vector<labeled::Detection> pieces;
  if (!text_scan::is_valid_span(page_text, d.start, d.end) ||
      page_text.substr(d.start, d.end - d.start) != d.text || d.text.find(", ") == std::string::npos)
    return {d};
  const std::string_view text = d.text;
  for (size_t from = 0; from <= text.size();) {
    size_t cut = text.find(", ", from);
    if (cut == std::string_view::npos) cut = text.size();
    const std::string_view piece = text_scan::trim_space(text.substr(from, cut - from));
    if (word_walk::split_at_space(piece).size() < 2) return {d};
    const size_t start = d.start + static_cast<size_t>(piece.data() - text.data());
    std::optional<labeled::Detection> rebuilt =
        person_veto_rebuilt(page_text, d, start, start + piece.size());
    if (!rebuilt) return {d};
    pieces.push_back(std::move(*rebuilt));
    from = cut + 2;
  }
  return pieces;
}

// The one capitalised word at the core of `d` when it is a word that could only be a surname or a
// given name: three letters or more, no ordinary English word, no place ("Oyelaran",
// "Pruitt-Vance"); nothing otherwise.
[[nodiscard]] std::optional<labeled::Detection> person_veto_lone_word(std::string_view page_text,
                                                                    const labeled::Detection& d) {
  if (!text_scan::is_valid_span(page_text, d.start, d.end) ||
      page_text.substr(d.start, d.end - d.start) != d.text)
    return std::nullopt;
  const auto core = plausible_name::name_core(d.text);
  if (!core) return std::nullopt;
  const std::string_view word = std::string_view(d.text).substr(core->first, core->second - core->first);
  if (word_walk::split_at_space(word).size() != 1 || types::utf8_length(word) < 3 ||
      !types::is_uppercase(text_scan::decode_scalar(word, 0).c) ||
      dictionary_words::is_lowercase_dictionary_word(word) ||
      person_veto_names_places(text_scan::ascii_lower(word)))
    return std::nullopt;
  return person_veto_rebuilt(page_text, d, d.start + core->first, d.start + core->second);
}

// Runs tests 1 to 16 on one PERSON detection: the detection as rebuilt, or nothing when dropped.
[[nodiscard]] std::expected<std::optional<labeled::Detection>, types::PatternError>
person_veto_judge(std::string_view page_text, labeled::Detection d, bool score_counts) {
  using Judged = std::expected<std::optional<labeled::Detection>, types::PatternError>;
  const std::optional<labeled::Detection> dropped;
  // The model's score is weighed only on a page, and in a passage, in the language it was
  // measured on: a form in English may carry a paragraph in Spanish. A passage with too few
  // words to tell (formulas, a heading, a table) takes the page's language.
  bool foreign_passage = false;
  if (text_scan::is_valid_span(page_text, d.start, d.end)) {
    const size_t from = text_scan::floor_char_boundary(
        page_text, d.start > kPersonVetoPassageBytes ? d.start - kPersonVetoPassageBytes : 0);
    const size_t to = text_scan::floor_char_boundary(
        page_text, std::min(page_text.size(), d.end + kPersonVetoPassageBytes));
    const std::optional<bool> english =
        dictionary_words::judged_english(page_text.substr(from, to - from));
    foreign_passage = !english.value_or(dictionary_words::reads_as_english(page_text));
  }
  if (foreign_passage) score_counts = false;
  const double score = score_counts ? d.score : 0.0;
  // A span is cut to its name core first: the lower-case words the model ran a capitalised name
  // into ("Oyelaran told", "von Martin Thoma geschrieben") are no part of it, and with them in it
  // the name would be refused whole.
  if (text_scan::is_valid_span(page_text, d.start, d.end) &&
      page_text.substr(d.start, d.end - d.start) == d.text) {
    if (const auto core = plausible_name::name_core(d.text);
        core && (core->first > 0 || core->second < d.text.size())) {
      if (std::optional<labeled::Detection> cut =
              person_veto_rebuilt(page_text, d, d.start + core->first, d.start + core->second))
        d = std::move(*cut);
    }
  }
  // 1. A name that ends in an initial runs on over the surname after it.
  {
    const auto completed =
        person_initial_completion::complete_trailing_initial(page_text, d.start, d.end);
    if (!completed) return std::unexpected(completed.error());
    if (*completed && **completed >= d.start) {
      if (std::optional<labeled::Detection> longer =
              person_veto_rebuilt(page_text, d, d.start, **completed);
          longer && plausible_name::is_plausible_name(longer->text, score).verdict)
        d = std::move(*longer);
    }
  }
  const size_t s = d.start;
  const size_t e = d.end;
  // In German text a capitalised function word ("Dann", "Für", "WEGEN") opens a sentence or
  // belongs to a heading: a candidate that holds one ran over a sentence's start.
  if (foreign_passage && person_veto_holds_german_function_word(d.text)) return dropped;
  // 2.
  if (struct_institutional_header::is_institution_name_in_context(page_text, s, e)) return dropped;
  // 3.
  if (const PersonVetoVerdict org = person_veto_heads_org_clause(page_text, d); !org || *org)
    return org ? Judged(dropped) : std::unexpected(org.error());
  // 4. and 5.
  if (person_veto_is_account_type(page_text, d) || person_veto_is_pet_name(page_text, d))
    return dropped;
  // 6. and 7.
  if (institution_contact::is_org_name_line(d.text) &&
      institution_contact::people_named_practice_names(d.text).empty())
    return dropped;
  if (org_continuation::person_word_continues_into_org(page_text, s, e)) return dropped;
  // 8.
  if (const PersonVetoVerdict street = person_veto_is_street_name(page_text, d); !street || *street)
    return street ? Judged(dropped) : std::unexpected(street.error());
  if (person_veto_is_place_list(page_text, d) ||
      person_veto_inside_place_name(page_text, d.start, d.end) ||
      person_veto_starts_inside_abbreviation(page_text, d) ||
      person_veto_in_web_address(page_text, d))
    return dropped;
  // A place named on its own is no person, unless a title or a name label stands before it.
  if (person_veto_is_place_span(page_text, d)) {
    const auto sign = name_context::sign_before(page_text, s);
    if (!sign) return std::unexpected(sign.error());
    if (!*sign) return dropped;
  }
  if (const PersonVetoVerdict owned = person_veto_in_institution_address(page_text, d);
      !owned || *owned)
    return owned ? Judged(dropped) : std::unexpected(owned.error());
  // 9.
  if (text_scan::is_valid_span(page_text, e, e)) {
    const PersonVetoVerdict state_zip = person_veto_state_zip_re().matches(page_text.substr(e));
    if (!state_zip) return std::unexpected(state_zip.error());
    if (*state_zip) return dropped;
  }
  // 10. to 12.
  if (language_reference::is_language_reference_in_context(page_text, s, e)) return dropped;
  const PersonVetoVerdict credential =
      person_honorific_extensions::is_bare_professional_credential(d.text);
  if (!credential) return std::unexpected(credential.error());
  if (*credential) return dropped;
  if (relationship_words::is_relationship_value_in_context(page_text, s, e)) return dropped;
  // 13. to 15.
  // One word that only the score makes a name (the lists know it not).
  const NameVerdict listed = plausible_name::is_plausible_name(d.text, 0.0);
  const bool lone = word_walk::split_at_space(d.text).size() == 1;
  const bool lone_unlisted = lone && !listed.verdict;
  // Capitalised because it begins a sentence ("... nombre. Escriba", "¿Preguntas o dudas?"): its
  // capital says nothing of a name.
  // In a language whose sentences open with capitals as English ones do, but whose words the
  // lists don't know ("Dann gilt", "Daraus folgt"), a lone word opening a sentence has only its
  // capital, and that says nothing: the lists' hit may be a surname spelt like the adverb.
  if ((lone_unlisted || (lone && foreign_passage)) && person_veto_opens_sentence(page_text, s) &&
      !name_context::is_case_party(page_text, s, d.text)) {
    const auto sign = name_context::sign_before(page_text, s);
    if (!sign) return std::unexpected(sign.error());
    if (!*sign) return dropped;
  }
  if (lone_unlisted &&
      (person_veto_is_caption_word(page_text, d) || person_veto_is_title_word(page_text, d)))
    return dropped;
  if (!plausible_name::is_plausible_name(d.text, score).verdict) {
    // A capitalised span that is also an ordinary word or that no list holds ("Mr. Finch", "Dear
    // Rose:") is a name when a title or a name label stands right before it: that is a sign
    // beside the score (in any language). "Hello, here is" is no greeting of a person.
    const bool party = name_context::is_case_party(page_text, s, d.text);
    const auto sign = name_context::sign_before(page_text, s);
    if (!sign) return std::unexpected(sign.error());
    // After a courtesy title a word in capitals that no caption list holds is the surname
    // ("SEHR GEEHRTER HERR DEDIJER", "PHYSICIAN: MRS. MURAZIK"): its capitals alone made it read
    // as a caption.
    const bool courtesy = person_veto_courtesy_title_before(page_text, s);
    const bool surname_after_courtesy =
        listed.reason == "form-label-word" && courtesy &&
        !form_label::is_form_label_word_impl(d.text, /*listed_only=*/true);
    if ((!*sign && !party) ||
        (listed.reason != "no-name-signal" && !surname_after_courtesy) ||
        !types::is_uppercase(text_scan::decode_scalar(d.text, 0).c))
      return dropped;
    // After a courtesy title ("Ms. Adeyemi", "Dr. Marchetti") the word is the surname whatever
    // the model's confidence; after another title ("Rev. Proc.", "Gen.") or a label ("Name:
    // Rose") it takes a confident score.
    // After a label or a greeting an ordinary word is no name ("Hello, World!", "Dear Team").
    if (!party && !courtesy &&
        (!(d.score >= kHighConfidenceNameScore) ||
         dictionary_words::is_lowercase_dictionary_word(d.text)))
      return dropped;
  }
  // Lower-case words before a colon are a caption ("esta dirección:"); a name follows one.
  if (person_veto_lower_case_caption(page_text, d)) return dropped;
  // An abbreviated given name ("Go. Washington") is no prose word.
  {
    std::string_view words = d.text;
    if (const std::vector<std::string_view> split = word_walk::split_at_space(words);
        split.size() > 1 && plausible_name::is_abbreviated_given_name(split.front()))
      words.remove_prefix(static_cast<size_t>(split[1].data() - words.data()));
    if (prose_words::value_has_prose_words(words)) return dropped;
  }
  const std::expected<NameVerdict, types::PatternError> context =
      name_context::has_name_context(page_text, s, d.text, score);
  if (!context) return std::unexpected(context.error());
  if (!context->verdict) return dropped;
  // 16. "Jane Doe - HR" keeps the name before the dash.
  const auto dash = person_veto_dash_re().find(d.text);
  if (!dash) return std::unexpected(dash.error());
  if (*dash) {
    const std::string_view head =
        text_scan::trim_end_space(std::string_view(d.text).substr(0, (*dash)->begin));
    if (head.size() >= kPersonVetoMinDashHeadBytes &&
        plausible_name::is_plausible_name(head, score).verdict) {
      if (std::optional<labeled::Detection> cut =
              person_veto_rebuilt(page_text, d, s, person_veto_page_end(d, head.size())))
        d = std::move(*cut);
    }
  }
  return Judged(std::move(d));
}

}  // namespace

VetoResult veto_person_places_and_headings(std::vector<labeled::Detection>& detections,
                                           std::string_view page_text) {
  return drop_detections_where(
      detections, [page_text](const labeled::Detection& d) -> PersonVetoVerdict {
        if (!is_entity(d, "PERSON")) return false;
        const PersonVetoVerdict city =
            person_city_state::is_city_before_state(page_text, d.start, d.end);
        if (!city || *city) return city;
        const PersonVetoVerdict heading = person_city_state::org_head_follows(page_text, d.end);
        if (!heading || *heading) return heading;
        return person_city_state::is_numbered_wing(page_text, d.start, d.end);
      });
}

VetoResult strip_fiduciary_words(std::vector<labeled::Detection>& detections,
                                 std::string_view page_text) {
  std::vector<labeled::Detection> kept;
  kept.reserve(detections.size());
  // On an error the list is what was kept so far and every detection not yet judged.
  const auto fail = [&](size_t from, const types::PatternError& error) -> VetoResult {
    for (size_t j = from; j < detections.size(); ++j) kept.push_back(std::move(detections[j]));
    detections = std::move(kept);
    return std::unexpected(error);
  };
  for (size_t i = 0; i < detections.size(); ++i) {
    labeled::Detection& d = detections[i];
    if (!is_entity(d, "PERSON")) {
      kept.push_back(std::move(d));
      continue;
    }
    const PersonVetoVerdict has_word = person_veto_fiduciary_present_re().matches(d.text);
    if (!has_word) return fail(i, has_word.error());
    if (!*has_word) {
      kept.push_back(std::move(d));
      continue;
    }
    const std::expected<PersonVetoFiduciaryRest, types::PatternError> pieces =
        person_veto_without_fiduciary(d.text);
    if (!pieces) return fail(i, pieces.error());
    // Dropped only when neither reading leaves a name word ("REVOCABLE LIVING").
    if (person_veto_count_name_words(pieces->spaced) == 0 &&
        person_veto_count_name_words(pieces->joined) == 0)
      continue;
    const std::string* const rest = &pieces->spaced;
    size_t start = d.start;
    size_t end = d.end;
    if (const size_t at = d.text.find(*rest); at != std::string::npos) {
      start = d.start + at;
      end = start + rest->size();
      // A range that is no slice of the page text is not built.
      if (!text_scan::is_valid_span(page_text, start, end)) {
        kept.push_back(std::move(d));
        continue;
      }
    }
    kept.push_back(labeled::Detection{"PERSON", *rest, start, end, d.score});
  }
  detections = std::move(kept);
  return {};
}

VetoResult run_person_name_chain(std::vector<labeled::Detection>& detections,
                                 std::string_view page_text) {
  std::vector<labeled::Detection> kept;
  kept.reserve(detections.size());
  std::vector<labeled::Detection> lone_words;
  std::optional<bool> english;
  for (size_t i = 0; i < detections.size(); ++i) {
    if (!is_entity(detections[i], "PERSON")) {
      kept.push_back(std::move(detections[i]));
      continue;
    }
    if (!english) english = dictionary_words::reads_as_english(page_text);
    for (labeled::Detection& piece : person_veto_split_name_list(page_text, detections[i])) {
      std::optional<labeled::Detection> word = person_veto_lone_word(page_text, piece);
      auto judged = person_veto_judge(page_text, std::move(piece), *english);
      if (!judged) {
        // The list is what was kept so far and every detection not yet judged.
        for (size_t j = i; j < detections.size(); ++j) kept.push_back(std::move(detections[j]));
        detections = std::move(kept);
        return std::unexpected(judged.error());
      }
      if (*judged) {
        kept.push_back(strip_titles_and_credentials(std::move(**judged)));
      } else if (word) {
        lone_words.push_back(std::move(*word));
      }
    }
  }
  // A lone word dropped for want of a sign is a name where the page names that person in full
  // ("The claim against Oyelaran" beside "Desmond R. Oyelaran").
  std::vector<std::string> name_words;
  for (const labeled::Detection& d : kept) {
    if (!is_entity(d, "PERSON")) continue;
    const std::vector<std::string_view> words = word_walk::split_at_space(d.text);
    // A name written in full: two words or more, each capitalised.
    if (words.size() < 2 || !std::ranges::all_of(words, [](std::string_view w) {
          const std::string_view core = dictionary_words::strip_word_punct(w);
          return !core.empty() && types::is_uppercase(text_scan::decode_scalar(core, 0).c);
        }))
      continue;
    for (const std::string_view w : words) name_words.emplace_back(dictionary_words::strip_word_punct(w));
  }
  for (labeled::Detection& word : lone_words) {
    const bool named = std::ranges::find(name_words, word.text) != name_words.end();
    const bool again = std::ranges::any_of(kept, [&word](const labeled::Detection& d) {
      return is_entity(d, "PERSON") && d.start < word.end && word.start < d.end;
    });
    if (named && !again) kept.push_back(std::move(word));
  }
  detections = std::move(kept);
  return {};
}

labeled::Detection strip_titles_and_credentials(labeled::Detection detection) {
  struct Word {
    size_t begin;
    size_t end;
  };
  const std::string_view text = detection.text;
  std::vector<Word> words;
  for (size_t at = word_walk::skip_space_forward(text, 0); at < text.size();
       at = word_walk::skip_space_forward(text, at)) {
    const size_t end = word_walk::skip_word_forward(text, at);
    words.push_back({at, end});
    at = end;
  }
  if (words.empty()) return detection;
  const auto honorific = [&](const Word& w) {
    return person_veto_honorific_form(text.substr(w.begin, w.end - w.begin));
  };
  size_t first = 0;
  while (first < words.size()) {
    const std::string form = honorific(words[first]);
    if (form.empty() || !text_scan::in_word_table(kPersonVetoTitles, form)) break;
    ++first;
  }
  if (first == words.size()) return detection;
  size_t last = words.size();  // one past the last kept word
  bool all_credentials = true;
  for (size_t i = first; i < words.size(); ++i) {
    const std::string form = honorific(words[i]);
    if (form.empty() || !text_scan::in_word_table(kPersonVetoCredentials, form)) {
      all_credentials = false;
      break;
    }
  }
  if (all_credentials) return detection;
  while (last > first + 1) {
    const std::string form = honorific(words[last - 1]);
    if (form.empty() || !text_scan::in_word_table(kPersonVetoCredentials, form)) break;
    --last;
  }
  if (first == 0 && last == words.size()) return detection;
  const size_t kept_begin = words[first].begin;
  size_t kept_end = words[last - 1].end;
  while (kept_end > kept_begin && text[kept_end - 1] == ',') --kept_end;
  const std::string_view kept = text.substr(kept_begin, kept_end - kept_begin);
  if (text_scan::count_alphabetic(kept) < 2) return detection;
  const size_t end = person_veto_page_end(detection, kept_end);
  return labeled::Detection{detection.entity_type, std::string(kept), detection.start + kept_begin,
                            end, detection.score};
}

VetoResult append_practice_person_names(std::vector<labeled::Detection>& detections,
                                        std::string_view page_text) {
  for (const institution_contact::TextLine& line :
       institution_contact::lines_with_offsets(page_text)) {
    for (const institution_contact::NameSpan& name :
         institution_contact::people_named_practice_names(line.text)) {
      if (!text_scan::is_valid_span(line.text, name.start, name.end)) continue;
      detections.push_back(labeled::Detection::make(
          "PERSON", line.text.substr(name.start, name.end - name.start), line.start + name.start,
          line.start + name.end, kPracticeNameScore));
    }
  }
  return {};
}

}  // namespace velmora::core::detect_pii
