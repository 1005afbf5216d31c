// The rule engine's veto chain over its working list of detections: the number, phone and address
// vetoes, the derived street lines above a ZIP line, the person-name vetoes with their rebuilding
// of names (initial completion, dash cut, fiduciary words, titles and credentials), the derived
// names of practices named after people and the backward extension of addresses over table cells.
//
// Every step takes the working list and the page text the detections' offsets index, and changes
// the list in place: a veto keeps the order of what it keeps, a rebuilt detection takes the place
// of the one it replaces, derived detections are appended. A veto applies only to the entity types
// it names. A step that runs a pattern returns a match or depth limit hit as the PatternError (the
// list is then left partly filtered and the caller refuses the page); it is never taken for "no
// match" or for "veto".
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::detect_pii {

using VetoResult = std::expected<void, types::PatternError>;
// The shape of every step below, so the engine can hold the chain as a table.
using VetoStep = VetoResult (*)(std::vector<labeled::Detection>& detections,
                                std::string_view page_text);

// Number, phone and address vetoes. "Trimmed" is the detection's text without Unicode White_Space
// at either end.

// Chain step 1: drops every detection but LABELED_ID, DATE_OF_BIRTH and an SSN's last four (a
// US_SSN of four digits) whose trimmed text is a numeric date (d/m/y or y/m/d, "/" or "-"), a bare
// four-digit number, or starts with a d/m/y date and white space. A leading "date" followed by a
// number of six or more digits is a sort code with its account ("12-34-56 12345678") and stays.
[[nodiscard]] VetoResult veto_date_shapes(std::vector<labeled::Detection>& detections,
                                          std::string_view page_text);
// Chain step 2: drops every detection but LABELED_ID and an SSN's last four whose trimmed text is
// a US tax form or control number ("1099-DIV", "Form 1040", "1234-5678", "12345A"). An account
// number of four and four digits right after its account caption ("Account: 4829-1736") stays,
// and so does a five-digit US_ADDRESS right after a ZIP caption ("ZIP: 60614"), that ZIP code.
[[nodiscard]] VetoResult veto_form_numbers(std::vector<labeled::Detection>& detections,
                                           std::string_view page_text);
// Chain step 3: drops every detection but LABELED_ID whose trimmed text is two digits, a hyphen and
// four to six digits ("12-3456"), except an account number right after its account caption
// ("Account No.: 48-29173").
[[nodiscard]] VetoResult veto_two_digit_prefix_numbers(std::vector<labeled::Detection>& detections,
                                                       std::string_view page_text);
// Chain step 4: drops PERSON and LOCATION detections whose lower-cased trimmed text is a
// non-personal phrase ("Puerto Rico", "page"); whole-text equality.
[[nodiscard]] VetoResult veto_non_personal_words(std::vector<labeled::Detection>& detections,
                                                 std::string_view page_text);
// Chain step 6: drops PERSON and LOCATION detections whose text holds a bankruptcy phrase ("proof
// of claim", "chapter 11").
[[nodiscard]] VetoResult veto_bankruptcy_phrases(std::vector<labeled::Detection>& detections,
                                                 std::string_view page_text);
// Chain step 7: drops BANK_ACCOUNT and US_BANK_NUMBER detections whose eight bytes before the start
// end with a toll-free area code ("1-800-", "(888) ").
[[nodiscard]] VetoResult veto_toll_free_prefix_accounts(std::vector<labeled::Detection>& detections,
                                                        std::string_view page_text);
// Chain step 9: drops PHONE_NUMBER detections whose trimmed text is a toll-free number.
[[nodiscard]] VetoResult veto_toll_free_phones(std::vector<labeled::Detection>& detections,
                                               std::string_view page_text);
// Chain step 10: drops every detection but PERSON whose span lies inside a cheque's ABA routing
// fraction (check_fraction::inside_aba_fraction).
[[nodiscard]] VetoResult veto_check_fractions(std::vector<labeled::Detection>& detections,
                                              std::string_view page_text);
// Chain step 11: drops US_ADDRESS and LOCATION detections whose text carries no address signal (ZIP
// or postal code, street suffix, state code).
[[nodiscard]] VetoResult veto_addresses_without_signals(std::vector<labeled::Detection>& detections,
                                                        std::string_view page_text);
// Chain step 12: drops ADDRESS, US_ADDRESS and LOCATION detections whose text is a sample or
// caption address, or that are parts of one: address detections that overlap or stand apart by
// blanks, commas and one line break are judged as one address as well.
[[nodiscard]] VetoResult veto_placeholder_addresses(std::vector<labeled::Detection>& detections,
                                                    std::string_view page_text);
// Chain step 13: drops ADDRESS, US_ADDRESS and LOCATION detections whose trimmed text has no ASCII
// digit and reads as an organisation's name.
[[nodiscard]] VetoResult veto_org_line_addresses(std::vector<labeled::Detection>& detections,
                                                 std::string_view page_text);
// Chain step 14: drops ADDRESS, US_ADDRESS and LOCATION detections that
// institution_contact::address_owner gives to an institution.
[[nodiscard]] VetoResult veto_institutional_addresses(std::vector<labeled::Detection>& detections,
                                                      std::string_view page_text);
// Chain step 15: for each LOCATION or US_ADDRESS detection holding a five-digit run, the street
// line ("742 Birchwood Terrace") on the nearest non-blank line above its start becomes a derived
// US_ADDRESS detection (score kStreetLineAboveZipScore), appended, unless an address detection or
// an earlier derived line overlaps it or the address belongs to an institution.
inline constexpr double kStreetLineAboveZipScore = 0.78;
[[nodiscard]] VetoResult append_street_lines_above_zip(std::vector<labeled::Detection>& detections,
                                                       std::string_view page_text);
// Chain step 16: drops BANK_ACCOUNT and US_BANK_NUMBER detections whose trimmed text is shaped as a
// ten-digit phone number ("(212) 555-0100"), except one right after its account caption
// ("Acct. No. 123-456-7890").
[[nodiscard]] VetoResult veto_phone_shaped_accounts(std::vector<labeled::Detection>& detections,
                                                    std::string_view page_text);
// Step 11 (after the foreign addresses): a US_ADDRESS detection that follows a U+FFFD cell
// separator starts earlier, over every preceding cell of its line that is not a caption ("Mailing
// Address:", form-label words).
[[nodiscard]] VetoResult extend_address_starts(std::vector<labeled::Detection>& detections,
                                               std::string_view page_text);

// Person-name vetoes and trimming.

// Chain step 5: drops PERSON detections that are a city before its state ("Springfield, IL"), the
// first words of a public or medical organisation's heading ("Springfield Fire Department") or a
// numbered building wing ("4 West").
[[nodiscard]] VetoResult veto_person_places_and_headings(
    std::vector<labeled::Detection>& detections, std::string_view page_text);
// Chain step 8: PERSON detections holding fiduciary words (TTEE, TRUST, FBO, U/A, ...) lose them
// ("JOHN SMITH TTEE" -> "JOHN SMITH"; the words on either side of a removed one stay apart: "JOHN
// TTEE SMITH" -> "JOHN SMITH"). The new span is where the rest stands in the old text, or the old
// span when it stands nowhere. One left without a name word of two or more letters is dropped.
[[nodiscard]] VetoResult strip_fiduciary_words(std::vector<labeled::Detection>& detections,
                                               std::string_view page_text);
// Chain step 17: every PERSON detection goes through the person-name tests (initial completion,
// institution, organisation clause and line, account words, pet names, street names, city before
// a state and ZIP, language, credential, relationship, plausibility, prose, context, dash cut) and
// is dropped, rebuilt or kept; the survivors go through strip_titles_and_credentials. A name is
// taken for the head of an organisation's name only when its clause is no running prose ("Jane
// Doe Holdings LLC" goes, "Jane Doe met with First National Bank officers" stays).
[[nodiscard]] VetoResult run_person_name_chain(std::vector<labeled::Detection>& detections,
                                               std::string_view page_text);
// The detection without its leading titles and trailing credentials ("Dr. Jane Doe, MD" -> "Jane
// Doe", "Mr. Smith" -> "Smith"); unchanged when nothing is stripped or nothing would be left
// ("Dr.", "Rev. Esq."). The new start is the old start plus the kept text's offset; the new end is
// the old start plus the offset of its end, or, for a text shorter than its span (a fiduciary word
// taken from its middle), the old end less the bytes stripped from the back, so the span keeps
// covering the name. Never fails.
[[nodiscard]] labeled::Detection strip_titles_and_credentials(labeled::Detection detection);
// Step 9 (PERSON enabled): the person names inside each line that is a practice named after
// people ("Smith & Jones, LLP") are appended as PERSON detections of score kPracticeNameScore.
inline constexpr double kPracticeNameScore = 0.9;
[[nodiscard]] VetoResult append_practice_person_names(std::vector<labeled::Detection>& detections,
                                                      std::string_view page_text);

// The seventeen steps of the chain, in the order the engine runs them. The practice names and the
// address start extension run later, after other steps of the engine, and are not in it.
inline constexpr VetoStep kVetoChain[] = {
    veto_date_shapes,
    veto_form_numbers,
    veto_two_digit_prefix_numbers,
    veto_non_personal_words,
    veto_person_places_and_headings,
    veto_bankruptcy_phrases,
    veto_toll_free_prefix_accounts,
    strip_fiduciary_words,
    veto_toll_free_phones,
    veto_check_fractions,
    veto_addresses_without_signals,
    veto_placeholder_addresses,
    veto_org_line_addresses,
    veto_institutional_addresses,
    append_street_lines_above_zip,
    veto_phone_shaped_accounts,
    run_person_name_chain,
};

// Runs kVetoChain in order and stops at the first error.
[[nodiscard]] VetoResult run_veto_chain(std::vector<labeled::Detection>& detections,
                                        std::string_view page_text);

}  // namespace velmora::core::detect_pii
