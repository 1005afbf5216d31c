// A name becomes literals word by word: each word must stand alone as a name (not an institution,
// a credential, a caption word, or too short to search for safely). Short words are kept only as
// part of the whole name, so "Jo Anne Smith" is searched as Anne, Smith and the full name, never
// as "Jo", and "Ann Lee" only as "Ann Lee". A form value propagates when every word of it is such
// a literal, so that the pass will find each word wherever it is printed. Numbers, addresses, ZIPs
// and birth dates are kept by their shape alone; form numbers and tax years never.
#include "orchestrator/passes/crossref_literals.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "core/filters/names.h"
#include "core/filters/person_honorific_extensions.h"
#include "core/filters/plausible_address.h"
#include "core/filters/plausible_name.h"
#include "core/filters/struct_institutional_header.h"
#include "core/filters/structural_name.h"
#include "core/labeled/form_label.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::crossref {

namespace {

// The model score the gathering lends a word it asks the plausibility test about: below the
// high-confidence bar, so only the name lists and the name shape decide.
constexpr double kCrossrefWordScore = 0.85;
// A word needs this many characters to be a word at all; one-letter pieces (initials without a
// period) are ignored.
constexpr size_t kCrossrefMinWordChars = 2;
// A word folding to fewer letters than this matches inside too many other words to be searched on
// its own.
constexpr size_t kCrossrefMinLiteralLetters = 4;
// A value needs more than this many digits before the pass searches it as a number.
constexpr size_t kCrossrefMinNumberDigits = 4;

// A DD-DDDD to DD-DDDDDD text (a form or tax-year code) is no number literal unless it is a
// labelled id.
constexpr size_t kCrossrefShortCodeMinBytes = 7;
constexpr size_t kCrossrefShortCodeMaxBytes = 9;
// A grouped id or account number also gives its leading groups as a literal when it has at least
// this many groups and the leading part keeps this many digits.
constexpr size_t kCrossrefPrefixMinGroups = 3;
constexpr size_t kCrossrefPrefixMinDigits = 8;
// An address value needs this many characters that are not white space to be searched as is.
constexpr size_t kCrossrefMinAddressChars = 10;
// A birth date needs this many digits to be searched (3/4/85 matches too much).
constexpr size_t kCrossrefMinDobDigits = 6;

constexpr std::array<std::string_view, 12> kCrossrefNumberTypes = {
    "EIN",          "US_SSN",         "US_ITIN",        "LABELED_ID",
    "MEDICAL_ID",   "CREDIT_CARD",    "NATIONAL_ID",    "BANK_ACCOUNT",
    "PHONE_NUMBER", "US_BANK_NUMBER", "ROUTING_NUMBER", "US_DRIVER_LICENSE"};

// Form numbers and tax years: printed on every page of a return, never personal.
constexpr std::array<std::string_view, 44> kCrossrefNumberExclusions = {
    "1040", "1041", "1042", "1065", "1094", "1095", "1098", "1099", "1120", "2439",  "2553",
    "2848", "3520", "3921", "4506", "4868", "5471", "5472", "5498", "6251", "8283",  "8606",
    "8812", "8829", "8938", "8949", "8960", "8962", "8995", "9465", "1545", "14584", "2025",
    "2024", "2023", "2022", "2021", "2020", "2026", "2019", "2018", "2017", "2016",  "2015"};

// Kinds of the form-field classifier, as the propagation answer groups them.
constexpr uint8_t kCrossrefLastNameKind = 7;
constexpr uint8_t kCrossrefFirstNumberKind = 16;
constexpr uint8_t kCrossrefLastNumberKind = 24;
constexpr uint8_t kCrossrefLabeledIdKind = 26;

// The length of the well-formed UTF-8 character that starts with `lead`.
size_t crossref_scalar_size(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

struct CrossrefPiece {
  std::string_view text;
  size_t chars = 0;
};

// The pieces of valid UTF-8 `text` between runs of White_Space, with their length in characters.
std::vector<CrossrefPiece> crossref_pieces(std::string_view text) {
  std::vector<CrossrefPiece> pieces;
  size_t start = 0;
  size_t chars = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t size =
        std::min(crossref_scalar_size(static_cast<unsigned char>(text[at])), text.size() - at);
    const std::vector<char32_t> scalar = types::utf8_scalars(text.substr(at, size));
    const bool space = !scalar.empty() && types::is_unicode_space(scalar.front());
    if (space) {
      if (chars > 0) pieces.push_back({text.substr(start, at - start), chars});
      chars = 0;
      start = at + size;
    } else {
      ++chars;
    }
    at += size;
  }
  if (chars > 0) pieces.push_back({text.substr(start), chars});
  return pieces;
}

// The pieces of at least two characters.
std::vector<std::string_view> crossref_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (const CrossrefPiece& piece : crossref_pieces(text)) {
    if (piece.chars >= kCrossrefMinWordChars) words.push_back(piece.text);
  }
  return words;
}

bool crossref_is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether some whole-word occurrence of `word` in `source` (no ASCII letter on either side) reads
// as part of an institution's name together with the words around it.
bool crossref_word_in_institution(std::string_view source, std::string_view word) {
  size_t from = 0;
  while (from <= source.size()) {
    const size_t at = source.find(word, from);
    if (at == std::string_view::npos) return false;
    const size_t end = at + word.size();
    const bool open = at == 0 || !crossref_is_ascii_letter(source[at - 1]);
    const bool close = end == source.size() || !crossref_is_ascii_letter(source[end]);
    if (open && close &&
        core::struct_institutional_header::is_institution_name_in_context(source, at, end)) {
      return true;
    }
    from = end;
  }
  return false;
}

std::string_view crossref_strip_name_punct(std::string_view word) {
  while (!word.empty() && std::string_view(",.:;").find(word.back()) != std::string_view::npos) {
    word.remove_suffix(1);
  }
  return word;
}

enum class CrossrefWordVerdict : uint8_t { kAccepted, kRefused, kShort };

// Whether `word` begins with a capital letter (Unicode Uppercase).
bool crossref_capitalised(std::string_view word) {
  const std::vector<char32_t> scalars = types::utf8_scalars(word.substr(0, 4));
  return !scalars.empty() && types::is_uppercase(scalars.front());
}

std::expected<CrossrefWordVerdict, types::PatternError> crossref_judge_word(std::string_view source,
                                                                            std::string_view word,
                                                                            bool structural,
                                                                            bool allow_compound,
                                                                            bool score_only) {
  using enum CrossrefWordVerdict;
  if (core::struct_institutional_header::is_institution_name(word)) return kRefused;
  if (crossref_word_in_institution(source, word)) return kRefused;
  const auto credential = core::person_honorific_extensions::is_bare_professional_credential(word);
  if (!credential) return std::unexpected(credential.error());
  if (*credential) return kRefused;
  if (core::names::ascii_fold_token(word).size() < kCrossrefMinLiteralLetters) return kShort;
  const std::string_view letters = crossref_strip_name_punct(word);
  if (score_only) {
    // A listed given name or surname, written as a name; nothing else of a name the lists and
    // the shape did not vouch for.
    return crossref_capitalised(word) &&
                   core::plausible_name::is_plausible_name(word, kCrossrefWordScore).verdict
               ? kAccepted
               : kRefused;
  }
  if (structural) {
    // A name-shaped value keeps capital-letter surnames the lists lack; only listed captions and
    // the month and season words refuse a word here.
    if (core::form_label::is_form_label_word_impl(word, true)) return kRefused;
    return core::names::is_compound_alpha(letters) ? kAccepted : kRefused;
  }
  if (crossref_capitalised(word) &&
      core::plausible_name::is_plausible_name(word, kCrossrefWordScore).verdict) {
    return kAccepted;
  }
  if (!allow_compound) return kRefused;
  if (core::form_label::is_form_label_word_impl(word, false)) return kRefused;
  return core::names::is_compound_alpha(letters) ? kAccepted : kRefused;
}

void crossref_push_literal(std::string literal, LiteralSet& seen, std::vector<std::string>& out) {
  if (seen.insert(literal).second) out.push_back(std::move(literal));
}

std::string crossref_joined_pieces(std::string_view text) {
  std::string joined;
  for (const CrossrefPiece& piece : crossref_pieces(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece.text;
  }
  return joined;
}

size_t crossref_ascii_digits(std::string_view text) {
  return static_cast<size_t>(
      std::ranges::count_if(text, [](char c) { return c >= '0' && c <= '9'; }));
}

bool crossref_is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool crossref_is_short_code(std::string_view t) {
  if (t.size() < kCrossrefShortCodeMinBytes || t.size() > kCrossrefShortCodeMaxBytes) return false;
  if (!crossref_is_ascii_digit(t[0]) || !crossref_is_ascii_digit(t[1]) || t[2] != '-') return false;
  return std::ranges::all_of(t.substr(3), crossref_is_ascii_digit);
}

bool crossref_gives_prefix(std::string_view type) {
  return type == "LABELED_ID" || type == "MEDICAL_ID" || type == "NATIONAL_ID" ||
         type == "BANK_ACCOUNT" || type == "US_BANK_NUMBER";
}

// The leading groups of a number written as three or more digit groups split by "-" or " ", when
// they keep enough digits to be searched alone ("4000 1234 5678 9010" -> "4000 1234 5678").
std::optional<std::string_view> crossref_number_prefix(std::string_view t) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '-' || t[i] == ' ') {
      if (i > start) pieces.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.size() < kCrossrefPrefixMinGroups) return std::nullopt;
  if (!std::ranges::all_of(pieces, [](std::string_view p) {
        return std::ranges::all_of(p, crossref_is_ascii_digit);
      })) {
    return std::nullopt;
  }
  std::string_view head = t.substr(0, t.rfind(pieces.back()));
  while (!head.empty() && (head.back() == '-' || head.back() == ' ')) head.remove_suffix(1);
  if (crossref_ascii_digits(head) < kCrossrefPrefixMinDigits) return std::nullopt;
  return head;
}

size_t crossref_non_space_chars(std::string_view t) {
  size_t n = 0;
  for (const char32_t c : types::utf8_scalars(t)) {
    if (!types::is_unicode_space(c)) ++n;
  }
  return n;
}

bool crossref_is_zip_literal(std::string_view t) {
  if (t.size() == 5) return std::ranges::all_of(t, crossref_is_ascii_digit);
  return t.size() == 10 && t[5] == '-' &&
         std::ranges::all_of(t.substr(0, 5), crossref_is_ascii_digit) &&
         std::ranges::all_of(t.substr(6), crossref_is_ascii_digit);
}

bool crossref_is_dob_literal(std::string_view t) {
  const size_t digits = crossref_ascii_digits(t);
  return digits < t.size() && digits >= kCrossrefMinDobDigits &&
         t.find('*') == std::string_view::npos;
}

void crossref_push_text(std::string_view text, LiteralSet& seen, std::vector<std::string>& out) {
  crossref_push_literal(std::string(text), seen, out);
}

}  // namespace

bool is_sensitive_number_cat(std::string_view entity_type) {
  return std::ranges::find(kCrossrefNumberTypes, entity_type) != kCrossrefNumberTypes.end();
}

std::optional<std::string_view> field_kind_category(uint8_t code) {
  static constexpr std::array<std::string_view, 12> kFromSsn = {
      "US_SSN",       "US_SSN",         "US_ITIN",     "EIN",          "US_DRIVER_LICENSE",
      "BANK_ACCOUNT", "ROUTING_NUMBER", "CREDIT_CARD", "PHONE_NUMBER", "EMAIL_ADDRESS",
      "LABELED_ID",   "DATE_OF_BIRTH"};
  if (code <= kCrossrefLastNameKind) return "PERSON";
  if (code < kCrossrefFirstNumberKind) return "US_ADDRESS";
  const size_t at = static_cast<size_t>(code - kCrossrefFirstNumberKind);
  if (at < kFromSsn.size()) return kFromSsn[at];
  return std::nullopt;
}

void push_number(std::string_view text, std::string_view entity_type,
                 const std::unordered_set<std::string_view>& exclusions, LiteralSet& seen,
                 std::vector<NumberLiteral>& out) {
  const std::string_view t = types::trim_unicode_space(text);
  if (t.empty() || crossref_ascii_digits(t) <= kCrossrefMinNumberDigits) return;
  if (exclusions.contains(t)) return;
  if (entity_type != "LABELED_ID" && crossref_is_short_code(t)) return;
  if (!seen.insert(std::string(t)).second) return;
  out.push_back({std::string(t), std::string(entity_type)});
}

std::vector<NumberLiteral> gather_numbers(std::span<const DetectionSource> detections,
                                          std::span<const FormSource> forms) {
  const std::unordered_set<std::string_view> exclusions(kCrossrefNumberExclusions.begin(),
                                                        kCrossrefNumberExclusions.end());
  LiteralSet seen;
  std::vector<NumberLiteral> out;
  std::unordered_set<std::string_view> kept;
  for (const DetectionSource& d : detections) {
    if (!is_sensitive_number_cat(d.entity_type) || !kept.insert(d.text).second) continue;
    push_number(d.text, d.entity_type, exclusions, seen, out);
    if (!crossref_gives_prefix(d.entity_type)) continue;
    if (const auto prefix = crossref_number_prefix(types::trim_unicode_space(d.text))) {
      push_number(*prefix, d.entity_type, exclusions, seen, out);
    }
  }
  for (const FormSource& f : forms) {
    const auto type = field_kind_category(static_cast<uint8_t>(f.kind));
    if (type && is_sensitive_number_cat(*type)) push_number(f.value, *type, exclusions, seen, out);
  }
  return out;
}

std::expected<Literals, GatherFailure> gather_literals(std::span<const DetectionSource> detections,
                                                       std::span<const FormSource> forms) {
  Literals lit;
  lit.numbers = gather_numbers(detections, forms);
  const auto kind_is = [](const FormSource& f, std::string_view type) {
    const auto mapped = field_kind_category(static_cast<uint8_t>(f.kind));
    return mapped && *mapped == type;
  };

  LiteralSet name_seen;
  for (const DetectionSource& d : detections) {
    if (d.entity_type != "PERSON") continue;
    const std::string_view name = types::trim_unicode_space(d.text);
    const bool score_only = !core::plausible_name::is_plausible_name(name, 0.0).verdict;
    const auto gathered = gather_from_source(name, true, name_seen, lit.names, score_only);
    if (!gathered) return std::unexpected(GatherFailure{gathered.error(), d.page + 1});
  }
  for (const FormSource& f : forms) {
    if (!kind_is(f, "PERSON")) continue;
    const auto gathered =
        gather_from_source(types::trim_unicode_space(f.value), false, name_seen, lit.names);
    if (!gathered) return std::unexpected(GatherFailure{gathered.error(), 0});
  }
  for (const DetectionSource& d : detections) {
    if (d.entity_type != "PERSON") continue;
    const std::string_view name = types::trim_unicode_space(d.text);
    const size_t space = name.find_last_of(" \t\n");
    if (space == std::string_view::npos) continue;
    const std::string_view last = name.substr(space + 1);
    if (std::ranges::find(lit.names, last) == lit.names.end()) continue;
    if (std::ranges::find(lit.surnames, last) == lit.surnames.end())
      lit.surnames.emplace_back(last);
  }

  // A form address is searched (and builds keys) only when it reads as an address: a bare city
  // or country would otherwise be painted wherever it is printed.
  std::vector<std::string_view> form_addresses;
  for (const FormSource& f : forms) {
    if (!kind_is(f, "US_ADDRESS")) continue;
    const std::string_view t = types::trim_unicode_space(f.value);
    if (crossref_non_space_chars(t) < kCrossrefMinAddressChars) continue;
    const auto signals = core::plausible_address::address_signals(t);
    if (!signals) return std::unexpected(GatherFailure{signals.error(), 0});
    if ((*signals & core::plausible_address::kAnyAddressSignal) != 0) form_addresses.push_back(t);
  }

  LiteralSet addr_seen;
  LiteralSet zip_seen;
  LiteralSet dob_seen;
  for (const DetectionSource& d : detections) {
    const std::string_view t = types::trim_unicode_space(d.text);
    if (d.entity_type == "US_ADDRESS") {
      if (crossref_non_space_chars(t) >= kCrossrefMinAddressChars) {
        crossref_push_text(t, addr_seen, lit.addresses);
      }
      lit.addr_sources.emplace_back(t);
    }
  }
  for (const std::string_view t : form_addresses) crossref_push_text(t, addr_seen, lit.addresses);
  for (const DetectionSource& d : detections) {
    const std::string_view t = types::trim_unicode_space(d.text);
    if (d.entity_type == "US_ADDRESS" && crossref_is_zip_literal(t)) {
      crossref_push_text(t, zip_seen, lit.zips);
    }
  }
  for (const DetectionSource& d : detections) {
    const std::string_view t = types::trim_unicode_space(d.text);
    if (d.entity_type == "DATE_OF_BIRTH" && crossref_is_dob_literal(t)) {
      crossref_push_text(t, dob_seen, lit.dobs);
    }
  }
  for (const std::string_view t : form_addresses) lit.addr_sources.emplace_back(t);
  std::ranges::sort(lit.addr_sources);
  const auto repeats = std::ranges::unique(lit.addr_sources);
  lit.addr_sources.erase(repeats.begin(), repeats.end());
  return lit;
}

std::expected<void, types::PatternError> gather_from_source(std::string_view raw_source,
                                                            bool allow_compound, LiteralSet& seen,
                                                            std::vector<std::string>& out,
                                                            bool score_only) {
  // Form values and detections are decoded text; a stray ill-formed byte is read as U+FFFD so the
  // word cutting and the institution tests see the same characters.
  std::string lossy;
  std::string_view source = raw_source;
  if (!types::is_valid_utf8(source)) {
    lossy = types::to_utf8_lossy(source);
    source = lossy;
  }
  if (core::struct_institutional_header::is_institution_name(types::trim_unicode_space(source))) {
    return {};
  }
  std::string copy(source);
  std::ranges::replace(copy, '/', ' ');
  const std::vector<std::string_view> words = crossref_words(copy);
  if (words.empty()) return {};
  const bool structural =
      words.size() >= 2 && core::structural_name::looks_structurally_like_name(copy);

  bool refused = false;
  bool short_word = false;
  bool gathered = false;
  for (const std::string_view word : words) {
    const auto verdict =
        crossref_judge_word(source, word, structural && !score_only, allow_compound, score_only);
    if (!verdict) return std::unexpected(verdict.error());
    switch (*verdict) {
      case CrossrefWordVerdict::kRefused:
        refused = true;
        break;
      case CrossrefWordVerdict::kShort:
        short_word = true;
        break;
      case CrossrefWordVerdict::kAccepted:
        gathered = true;
        crossref_push_literal(std::string(word), seen, out);
        break;
    }
  }
  // A name made only of short words ("Ann Lee") is still a name: searched whole, it cannot match
  // inside other words the way its pieces would, and leaving it out would leave its copies printed.
  // A name of several words is also searched whole: a copy of it is the name however it is
  // written, in lower case too, where a single word of it may be an ordinary word.
  const bool whole_name = gathered || words.size() >= 2;
  if (!refused && (short_word || (gathered && words.size() >= 2)) && whole_name &&
      source.find('/') == std::string_view::npos) {
    crossref_push_literal(crossref_joined_pieces(source), seen, out);
  }
  return {};
}

bool name_value_fully_propagates(std::string_view value) {
  const std::string lossy = types::to_utf8_lossy(value);
  const std::string_view text = types::trim_unicode_space(lossy);
  const std::vector<std::string_view> words = crossref_words(text);
  if (words.empty()) return false;
  LiteralSet seen;
  std::vector<std::string> literals;
  if (!gather_from_source(text, false, seen, literals)) return false;
  if (literals.empty()) return false;
  return std::ranges::all_of(words, [&](std::string_view word) {
    return std::ranges::find(literals, word) != literals.end();
  });
}

bool value_propagates_via_crossref(uint8_t code, std::string_view value) {
  if (code <= kCrossrefLastNameKind) return name_value_fully_propagates(value);
  const bool numeric = (code >= kCrossrefFirstNumberKind && code <= kCrossrefLastNumberKind) ||
                       code == kCrossrefLabeledIdKind;
  // Trimming takes off white space only, so the digits of the value are those of its trimmed form.
  return numeric && crossref_ascii_digits(value) > kCrossrefMinNumberDigits;
}

}  // namespace velmora::engine::crossref
