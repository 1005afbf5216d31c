// The coarse types of the term index and the short labels and ranks by which the review sidebar
// tells numbers apart. Entity-type names are compared by their full upper-case mapping. Pure
// functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/terms/term_request.h"

namespace velmora::core::terms::types {

// The term type of an engine entity-type name ("US_SSN" -> ssn, "EIN" -> account); no name, or a
// name outside the tables, is "other".
[[nodiscard]] TermType from_entity_type(std::optional<std::string_view> entity_type);

// The short label beside a term ("SSN", "Card", "ZIP", "DOB", "Link", "ID", ...), or none.
[[nodiscard]] std::optional<std::string_view> type_label(
    std::optional<std::string_view> entity_type, TermType type,
    std::optional<std::string_view> value);

// "Routing", "Account" or "Card" when one of the last four words of `value` names that kind.
[[nodiscard]] std::optional<std::string_view> labeled_number_kind(std::string_view value);

// The listing rank of a number kind, 0 (SSN) to 9 (not a number).
[[nodiscard]] uint32_t number_type_rank(std::optional<std::string_view> entity_type, TermType type);

// Five digits, or five and four joined by "-".
[[nodiscard]] bool is_bare_zip(std::string_view text);

// At least one digit, and fewer alphabetic characters than digits.
[[nodiscard]] bool value_reads_as_digits(std::string_view text);

}  // namespace velmora::core::terms::types
