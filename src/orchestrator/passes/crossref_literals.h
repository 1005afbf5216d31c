// Which values the cross-reference pass carries over to the rest of a document: the numbers,
// names, addresses, ZIPs and birth dates it gathers from the detections and form values found so
// far (and the address texts the other spellings are built from), and the predicates the form
// walkers ask beforehand whether a form value will be found and painted everywhere by that pass
// (so it needs no box of its own). Finding the occurrences on the pages is left to the pass.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "types/field_type.h"
#include "types/pattern.h"

namespace velmora::engine::crossref {

// The name literals gathered so far, compared byte for byte.
using LiteralSet = std::unordered_set<std::string>;

// A numeric value the pass searches, trimmed, with the entity type of the first value that gave it.
struct NumberLiteral {
  std::string text;
  std::string entity_type;
  bool operator==(const NumberLiteral&) const = default;
};

// What the gathering reads of one detection of the context.
struct DetectionSource {
  std::string_view text;
  std::string_view entity_type;
  uint64_t page = 0;
};

// What the gathering reads of one harvested form value.
struct FormSource {
  std::string_view value;
  types::FieldType kind = types::FieldType::kUnknown;
};

// Every literal one run of the pass searches, each list in gathering order without repeats;
// `addr_sources` sorted by bytes, the texts the address variants build their keys from.
struct Literals {
  std::vector<NumberLiteral> numbers;
  std::vector<std::string> names;
  // The name literals that end a found PERSON name of two words or more: the surnames whose
  // plurals ("the Quennevilles") are searched too.
  std::vector<std::string> surnames;
  std::vector<std::string> addresses;
  std::vector<std::string> zips;
  std::vector<std::string> dobs;
  std::vector<std::string> addr_sources;
  // Whether anything but the address sources was gathered (those alone start no search).
  [[nodiscard]] bool any_searchable() const {
    return !numbers.empty() || !names.empty() || !addresses.empty() || !zips.empty() ||
           !dobs.empty();
  }
};

// True exactly for the twelve numeric entity types (byte for byte, case included).
[[nodiscard]] bool is_sensitive_number_cat(std::string_view entity_type);

// The entity type a form field kind stands for: PERSON for 0 to 7, US_ADDRESS for 8 to 15, the
// numeric, e-mail and birth-date types for 16 to 27, none above.
[[nodiscard]] std::optional<std::string_view> field_kind_category(uint8_t code);

// Appends (trimmed `text`, `entity_type`) to `out` when it holds five ASCII digits or more, is no
// form number or year of `exclusions`, is not a DD-DDDD..DD-DDDDDD shape (LABELED_ID excepted)
// and `seen` did not hold it.
void push_number(std::string_view text, std::string_view entity_type,
                 const std::unordered_set<std::string_view>& exclusions, LiteralSet& seen,
                 std::vector<NumberLiteral>& out);

// The number literals of the numeric detections (each text once, typed by its first detection,
// with the leading groups of a grouped account or id number as a second literal), then those of
// the numeric form values.
[[nodiscard]] std::vector<NumberLiteral> gather_numbers(std::span<const DetectionSource> detections,
                                                        std::span<const FormSource> forms);

// A pattern limit hit while gathering, with the page (counted from 1) of the detection being read,
// 0 for a form value.
struct GatherFailure {
  types::PatternError error;
  uint64_t page = 0;
};

// All literal lists of one run of the pass. A pattern limit hit by a name or address test is
// returned as the error: reading it as "not a literal" would leave copies of the value printed.
[[nodiscard]] std::expected<Literals, GatherFailure> gather_literals(
    std::span<const DetectionSource> detections, std::span<const FormSource> forms);

// Appends to `out` the words of the person name `source` that can stand alone as literals (each
// added to `seen` and appended only when `seen` did not hold it), and, when none was refused and
// some word was too short to stand alone or the name has two words or more of which one stands
// alone, the whole name with its words joined by single spaces (also when no word stands alone,
// provided the name has two words or more and one is short). Words
// are the pieces of at least two characters between runs of White_Space once every "/" is read as
// a space; a name that holds a "/" never gathers its whole form. An institution name gathers
// nothing. `allow_compound` admits words that the name lists do not know but that are letters only
// and no caption word (detected names do, form values do not). A listed name word counts only
// when it begins with a capital letter. `score_only` marks a detected name that only the model's
// score made a name (plausible_name::is_plausible_name refuses it at score 0): of such a name only
// the words the name lists know, written with a capital, are gathered, never an unlisted word,
// so a caption or a phrase the model took for a name is not searched for across the document.
// A pattern limit hit is returned as the error; what was appended before it stays.
[[nodiscard]] std::expected<void, types::PatternError> gather_from_source(
    std::string_view source, bool allow_compound, LiteralSet& seen, std::vector<std::string>& out,
    bool score_only = false);

// True when every word of at least two characters of the trimmed `value` (cut at White_Space only)
// is one of the literals `gather_from_source` gathers from it (form-value rules), and it gathers at
// least one. A value without such a word, or one whose gathering hits a pattern limit, is false:
// the caller then paints the value where it sits. Never fails.
[[nodiscard]] bool name_value_fully_propagates(std::string_view value);

// Whether the cross-reference pass will find and paint every other occurrence of a form value of
// field kind `code` on its own: name kinds (0 to 7) as name_value_fully_propagates; the numeric
// kinds (16 to 24 and 26) when the value holds more than four ASCII digits; addresses, e-mail,
// birth date and the unharvested kinds (28 to 33) never. Never fails.
[[nodiscard]] bool value_propagates_via_crossref(uint8_t code, std::string_view value);

}  // namespace velmora::engine::crossref
