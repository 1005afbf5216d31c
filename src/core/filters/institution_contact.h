// Whose postal address this is: a person's (the account holder, patient or taxpayer, redacted) or
// an institution's (the bank, insurer, clinic, agency, employer or practice that sent the document,
// left visible), read from the lines of the address block and the few lines above it; and the line
// predicates that decision is built from, several of them used on their own by other filters.
//
// Pure functions of their UTF-8 arguments and constant tables; nothing is cached between calls.
// The functions that run a pattern (the state-name pattern, the box and location patterns of
// institution_location) return a limit hit as the PatternError, never as "no match"; the others
// cannot fail.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "types/pattern.h"

namespace velmora::core::institution_contact {

// One line of a page text: its start byte offset in the text and its text (borrowed, without the
// line feed; a carriage return stays part of the line).
struct TextLine {
  size_t start = 0;
  std::string_view text;
};

// The text cut at every line feed. The piece after the last line feed is always a line, so a text
// that ends with a line feed has a final empty line and "" is one empty line.
[[nodiscard]] std::vector<TextLine> lines_with_offsets(std::string_view text);

// The owner of the address that starts at byte `offset` of the page text: true for an institution,
// false for a person, nothing when undecided (also for an offset before the text's first line).
[[nodiscard]] std::expected<std::optional<bool>, types::PatternError> address_owner(
    std::string_view text, size_t offset);

// The header of the address block that holds byte `offset`: the first non-blank line above the
// block that is not an address-body line (borrowed from `text`), or nothing.
[[nodiscard]] std::expected<std::optional<std::string_view>, types::PatternError>
address_block_header(std::string_view text, size_t offset);

// True when the line names an organisation: no digit, and an entity marker, an organisation phrase
// or word, further organisation vocabulary, or (in a line of three or more runs) a strong word.
[[nodiscard]] bool is_org_name_line(std::string_view line);

// True when the text carries a legal-entity or bank marker ("N.A.", "Member FDIC", "Acme, Inc.").
[[nodiscard]] bool has_institution_entity_marker(std::string_view text);

// True when `lines` (nearest to the address first) form an organisation's letterhead: an
// organisation-name line with only department, phone, location, attention or further organisation
// lines between it and the address.
[[nodiscard]] std::expected<bool, types::PatternError> is_org_letterhead(
    std::span<const std::string_view> lines);

// True when the line is a person's name as written on an envelope ("John Q. Smith"), optionally
// after an attention or care-of prefix.
[[nodiscard]] bool is_recipient_name_line(std::string_view line);

// True when the line is a practice named after people ("Smith & Jones, LLP", "Dr. Jane Smith,
// DDS"): a head of one to four listed names and a suffix with a practice marker.
[[nodiscard]] bool is_people_named_practice(std::string_view line);

// The byte span of a person-name part, relative to the start of the line, end exclusive.
struct NameSpan {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const NameSpan&, const NameSpan&) = default;
};

// The person-name spans of every people-named practice in the line (the whole line, or its pieces
// between commas), in order; empty when there is none.
[[nodiscard]] std::vector<NameSpan> people_named_practice_names(std::string_view line);

// True when a header of an address block reads as person names joined by "&" or "and" ("JOHN &
// JANE SMITH"): no digit, two or more parts, each made of listed names and initials and a plausible
// person's name, and the whole no organisation, entity or practice. A family's header, so the
// block is personal.
[[nodiscard]] bool reads_as_person_names(std::string_view header);

// Line predicates.
[[nodiscard]] bool is_attn_line(std::string_view line);
// Leading white space, 1 to 6 digits, white space, then a street word of two or more letters (a
// lone compass letter N, S, E or W before it is skipped).
[[nodiscard]] bool is_street_line(std::string_view line);
// A two-letter run that is a state code, or a state name.
[[nodiscard]] std::expected<bool, types::PatternError> has_state_token(std::string_view line);
// Not a street line, and a five-digit run or a comma with a state token.
[[nodiscard]] std::expected<bool, types::PatternError> is_locality_line(std::string_view line);
// Only phone characters and 7 to 15 digits.
[[nodiscard]] bool is_phone_only_line(std::string_view line);
// A box, street or locality line, or a suite, floor or mail-stop line.
[[nodiscard]] std::expected<bool, types::PatternError> is_address_body_line(std::string_view line);
[[nodiscard]] std::expected<bool, types::PatternError> has_pobox(std::string_view text);
// A toll-free prefix (800, 888, ...) that does not follow a digit, with more than five digits in
// the eleven bytes after it.
[[nodiscard]] bool has_tollfree_on_line(std::string_view line);
[[nodiscard]] bool has_service_phone_context(std::string_view text);
[[nodiscard]] bool has_transaction_context(std::string_view text);
[[nodiscard]] bool has_remit_framing(std::string_view text);
[[nodiscard]] bool has_personal_context(std::string_view text);
[[nodiscard]] bool has_employer_preparer_label(std::string_view text);

// True when the ASCII-lower-cased word is a department word ("Claims", "billing"). No pattern runs;
// never fails.
[[nodiscard]] bool is_business_function_word(std::string_view word);

}  // namespace velmora::core::institution_contact
