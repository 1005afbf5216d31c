/*
 * Maps an entity-type name to a coarse term type and gives a term its short label and its listing
 * rank. Names are upper-cased and looked up in constant tables; where a table has no entry, the
 * coarse type or the wording of the value decides. The tables for type, label and rank are
 * separate, so a new name needs an entry in each one that should know it. Returned labels are
 * views of string literals and stay valid whatever happens to the arguments.
 */
#include "core/terms/types.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/terms/normalize.h"
#include "types/unicode.h"

namespace velmora::core::terms::types {
namespace {

namespace vt = velmora::types;

// Keys must be written in the case the searched text has been brought to: upper case for entity
// types, lower case for the label words.
template <typename V>
using NameEntry = std::pair<std::string_view, V>;

// The value of the first entry named `upper` (an upper-cased entity type), or none.
template <typename V>
std::optional<V> lookup(std::span<const NameEntry<V>> table, std::string_view upper) {
  for (const auto& [name, value] : table) {
    if (name == upper) return value;
  }
  return std::nullopt;
}

std::optional<std::string> upper_name(std::optional<std::string_view> entity_type) {
  if (!entity_type) return std::nullopt;
  return vt::to_upper_full(*entity_type);
}

constexpr NameEntry<TermType> kTermTypeNames[] = {
    {"NAME", TermType::kPerson},
    {"PERSON", TermType::kPerson},
    {"GPE", TermType::kAddress},
    {"ADDRESS", TermType::kAddress},
    {"LOCATION", TermType::kAddress},
    {"US_ADDRESS", TermType::kAddress},
    {"STREET_ADDRESS", TermType::kAddress},
    {"DOB", TermType::kDate},
    {"DATE", TermType::kDate},
    {"DATE_TIME", TermType::kDate},
    {"DATE_OF_BIRTH", TermType::kDate},
    {"PHONE", TermType::kPhone},
    {"PHONE_NUMBER", TermType::kPhone},
    {"EMAIL", TermType::kEmail},
    {"EMAIL_ADDRESS", TermType::kEmail},
    {"SSN", TermType::kSsn},
    {"ITIN", TermType::kSsn},
    {"US_SSN", TermType::kSsn},
    {"US_ITIN", TermType::kSsn},
    {"EIN", TermType::kAccount},
    {"VIN", TermType::kAccount},
    {"CARD", TermType::kAccount},
    {"IPV4", TermType::kAccount},
    {"IPV6", TermType::kAccount},
    {"ACCOUNT", TermType::kAccount},
    {"IBAN_CODE", TermType::kAccount},
    {"LABELED_ID", TermType::kAccount},
    {"MEDICAL_ID", TermType::kAccount},
    {"CREDIT_CARD", TermType::kAccount},
    {"NATIONAL_ID", TermType::kAccount},
    {"BANK_ACCOUNT", TermType::kAccount},
    {"US_BANK_NUMBER", TermType::kAccount},
    {"ROUTING_NUMBER", TermType::kAccount},
    {"US_VEHICLE_VIN", TermType::kAccount},
    {"US_DRIVER_LICENSE", TermType::kAccount},
};

// A number type without an entry here, such as LABELED_ID, gets its label from the words of the
// value or falls back to "ID".
constexpr NameEntry<std::string_view> kNumberLabels[] = {
    {"SSN", "SSN"},
    {"US_SSN", "SSN"},
    {"ITIN", "ITIN"},
    {"US_ITIN", "ITIN"},
    {"EIN", "EIN"},
    {"VIN", "VIN"},
    {"US_VEHICLE_VIN", "VIN"},
    {"IP", "IP"},
    {"IPV4", "IP"},
    {"IPV6", "IP"},
    {"CARD", "Card"},
    {"CREDIT_CARD", "Card"},
    {"IBAN", "IBAN"},
    {"IBAN_CODE", "IBAN"},
    {"ACCOUNT", "Account"},
    {"BANK_ACCOUNT", "Account"},
    {"US_BANK_NUMBER", "Account"},
    {"ROUTING_NUMBER", "Routing"},
    {"MEDICAL_ID", "Medical"},
    {"NATIONAL_ID", "National ID"},
    {"US_DRIVER_LICENSE", "License"},
};

constexpr NameEntry<uint32_t> kNumberRanks[] = {
    {"SSN", 0},         {"ITIN", 0},           {"US_SSN", 0},         {"US_ITIN", 0},
    {"NATIONAL_ID", 0}, {"CARD", 1},           {"CREDIT_CARD", 1},    {"IBAN", 2},
    {"ACCOUNT", 2},     {"IBAN_CODE", 2},      {"BANK_ACCOUNT", 2},   {"US_BANK_NUMBER", 2},
    {"VIN", 3},         {"MEDICAL_ID", 3},     {"US_VEHICLE_VIN", 3}, {"US_DRIVER_LICENSE", 3},
    {"EIN", 4},         {"ROUTING_NUMBER", 5}, {"PHONE", 6},          {"PHONE_NUMBER", 6},
    {"DOB", 7},         {"DATE", 7},           {"DATE_TIME", 7},      {"DATE_OF_BIRTH", 7},
    {"IP", 8},          {"IPV4", 8},           {"IPV6", 8},
};

// Whole words are compared, so "cards" does not match "card".
constexpr NameEntry<std::string_view> kNumberKindWords[] = {
    {"aba", "Routing"},     {"routing", "Routing"}, {"a/c", "Account"},
    {"account", "Account"}, {"acct", "Account"},    {"card", "Card"},
};

// A label word sits right before its number ("Checking Acct 1234", "Card ending 4321"); one
// farther back names something else.
constexpr size_t kNumberKindWordReach = 4;

// One above the highest rank in the table, which is 8.
constexpr uint32_t kNotANumberRank = 9;

// The label words of `value`, last first: edge punctuation other than "/" gone ("Acct:" is
// "acct", "A/C" is "a/c"), lower-cased.
std::vector<std::string> label_words_from_end(std::string_view value, size_t reach) {
  // The list starts with one open, empty word. Whitespace closes a word only when it holds
  // something, so leading or repeated spaces make no empty words, and a blank value leaves the
  // list empty.
  std::vector<std::vector<char32_t>> words(1);
  for (char32_t c : vt::utf8_scalars(value)) {
    if (!vt::is_unicode_space(c)) {
      words.back().push_back(c);
    } else if (!words.back().empty()) {
      words.emplace_back();
    }
  }
  if (words.back().empty()) words.pop_back();
  const auto keeps = [](char32_t c) { return vt::is_alphanumeric(c) || c == U'/'; };
  std::vector<std::string> out;
  // Counting runs from the end, and the number itself uses up a place. In "Card number ending in
  // 4321" the four words are 4321, in, ending and number, so "card" is not reached.
  for (size_t k = words.size(); k > 0 && out.size() < reach; --k) {
    const auto& w = words[k - 1];
    const auto first = std::ranges::find_if(w, keeps);
    // base() is one past the last kept character. In a word of punctuation only, first is the end
    // and last the beginning, so the loop below needs "<" to stop at once. The empty text is still
    // stored and counts towards the reach.
    const auto last = std::find_if(w.rbegin(), w.rend(), keeps).base();
    std::string text;
    for (auto it = first; it < last; ++it) vt::append_utf8(text, *it);
    out.push_back(vt::to_lower_full(text));
  }
  return out;
}

std::vector<char32_t> trim_horizontal(std::vector<char32_t> chars) {
  const auto first = std::ranges::find_if_not(chars, normalize::is_horizontal_space);
  chars.erase(chars.begin(), first);
  while (!chars.empty() && normalize::is_horizontal_space(chars.back())) chars.pop_back();
  return chars;
}

std::optional<std::string_view> number_label(std::optional<std::string_view> entity_type,
                                             std::optional<std::string_view> value) {
  // A known entity type outranks the wording: CARD with "Acct 1234" is "Card", while LABELED_ID
  // with the same value is "Account". The result is never empty, since "ID" is the last resort.
  if (const auto upper = upper_name(entity_type)) {
    if (auto label = lookup<std::string_view>(kNumberLabels, *upper)) return label;
  }
  if (value) {
    if (auto kind = labeled_number_kind(*value)) return kind;
  }
  return "ID";
}

std::optional<std::string_view> other_label(std::optional<std::string_view> entity_type) {
  if (!entity_type) return std::nullopt;
  std::string name;
  for (char32_t c : trim_horizontal(vt::utf8_scalars(*entity_type))) vt::append_utf8(name, c);
  const std::string upper = vt::to_upper_full(name);
  // A name made only of horizontal spaces counts as no name and gets no label.
  if (upper.empty()) return std::nullopt;
  if (upper == "URL" || upper == "LINK") return "Link";
  return "ID";
}

}  // namespace

TermType from_entity_type(std::optional<std::string_view> entity_type) {
  const auto upper = upper_name(entity_type);
  if (!upper) return TermType::kOther;
  return lookup<TermType>(kTermTypeNames, *upper).value_or(TermType::kOther);
}

std::optional<std::string_view> type_label(std::optional<std::string_view> entity_type,
                                           TermType type, std::optional<std::string_view> value) {
  // The switch names each enumerator and has no default, so a compiler can warn when a type is
  // added. The return after it covers values outside the enumeration.
  switch (type) {
    case TermType::kAddress:
      if (value && is_bare_zip(*value)) return "ZIP";
      return std::nullopt;
    case TermType::kDate: {
      // Only dates of birth get a label; a plain DATE has none.
      const auto upper = upper_name(entity_type);
      if (upper && (*upper == "DOB" || *upper == "DATE_OF_BIRTH")) return "DOB";
      return std::nullopt;
    }
    case TermType::kSsn:
    case TermType::kAccount:
      return number_label(entity_type, value);
    case TermType::kOther:
      return other_label(entity_type);
    case TermType::kPerson:
    case TermType::kPhone:
    case TermType::kEmail:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string_view> labeled_number_kind(std::string_view value) {
  for (const std::string& word : label_words_from_end(value, kNumberKindWordReach)) {
    if (auto kind = lookup<std::string_view>(kNumberKindWords, word)) return kind;
  }
  return std::nullopt;
}

uint32_t number_type_rank(std::optional<std::string_view> entity_type, TermType type) {
  // The name decides first, even against the type: PHONE passed with kAccount ranks 6, not 2.
  // Names outside the table take the rank of their type, so LABELED_ID as account ranks 2.
  if (const auto upper = upper_name(entity_type)) {
    if (auto rank = lookup<uint32_t>(kNumberRanks, *upper)) return *rank;
  }
  switch (type) {
    case TermType::kSsn:
      return 0;
    case TermType::kAccount:
      return 2;
    case TermType::kPhone:
      return 6;
    case TermType::kDate:
      return 7;
    default:
      return kNotANumberRank;
  }
}

bool is_bare_zip(std::string_view text) {
  const std::vector<char32_t> chars = trim_horizontal(vt::utf8_scalars(text));
  // Holds one length per piece between hyphens, beginning with an empty first piece. "12345-6789"
  // gives {5, 4} and passes, while "12345-" gives {5, 0} and fails. A character that is neither
  // digit nor hyphen ends the test at once.
  std::vector<size_t> piece_lengths{0};
  for (char32_t c : chars) {
    if (c == U'-') {
      piece_lengths.push_back(0);
    } else if (normalize::is_digit(c)) {
      ++piece_lengths.back();
    } else {
      return false;
    }
  }
  return piece_lengths == std::vector<size_t>{5} || piece_lengths == std::vector<size_t>{5, 4};
}

bool value_reads_as_digits(std::string_view text) {
  size_t digits = 0;
  size_t alphabetic = 0;
  for (char32_t c : vt::utf8_scalars(text)) {
    // A letter number such as "Ⅻ" is both, and counts on both sides.
    if (normalize::is_digit(c)) ++digits;
    if (vt::is_alphabetic(c)) ++alphabetic;
  }
  // Equal counts fail: "AB12" has two of each and is false, while "A123" has three digits to one
  // letter and is true.
  return digits > 0 && alphabetic < digits;
}

}  // namespace velmora::core::terms::types
