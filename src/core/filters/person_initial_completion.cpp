/*
 * Extends a text span that ends in a lone capital over the initials and surname printed after it.
 * complete_trailing_initial checks the span, then walks the page text word by word and hands the
 * first word that is not an initial to is_surname_completion_token. That test looks at the word's
 * shape first and at word lists and patterns afterwards. A pattern error goes up to the caller and
 * is not counted as a refusal.
 */
#include "core/filters/person_initial_completion.h"

#include <string>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/dictionary_words.h"
#include "core/filters/institution_contact.h"
#include "core/filters/name_db.h"
#include "core/filters/person_honorific_extensions.h"
#include "core/filters/plausible_address.h"
#include "core/filters/plausible_name.h"
#include "core/filters/us_state_names.h"
#include "core/labeled/form_label.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::person_initial_completion {
namespace {

[[nodiscard]] bool is_completion_separator(char32_t c) {
  return c == U'\'' || c == 0x2019 || c == U'-';
}

// Letters, with single apostrophes or hyphens between two letters ("O'Neil", "Smith-Jones").
[[nodiscard]] bool is_joined_letters(const std::vector<char32_t>& chars) {
  for (size_t i = 0; i < chars.size(); ++i) {
    if (types::is_alphabetic(chars[i])) continue;
    // The two bound tests come first, so the reads of chars[i - 1] and chars[i + 1] stay inside
    // the vector. "O--Neil" fails at its first hyphen, whose right neighbour is no letter.
    if (!is_completion_separator(chars[i]) || i == 0 || i + 1 == chars.size() ||
        !types::is_alphabetic(chars[i - 1]) || !types::is_alphabetic(chars[i + 1]))
      return false;
  }
  return true;
}

}  // namespace

std::expected<bool, types::PatternError> is_surname_completion_token(std::string_view token) {
  const std::vector<char32_t> chars = types::utf8_scalars(token);
  // The size counts decoded characters, not bytes, so a single accented capital of two bytes is
  // still too short. The test also keeps front() off an empty vector.
  if (chars.size() < 2) return false;
  const char32_t first = chars.front();
  if (!text_scan::is_upper_letter(first)) return false;
  if (!is_joined_letters(chars)) return false;
  if (form_label::is_form_label_word_impl(token, false)) return false;
  // The set holds upper-case words, so the token is raised to upper case for the lookup.
  if (plausible_name::non_name_set().contains(text_scan::ascii_upper(token))) return false;
  if (institution_contact::is_business_function_word(token)) return false;
  auto street = plausible_address::street_suffix_token_re().matches(token);
  if (!street) return std::unexpected(std::move(street.error()));
  if (*street) return false;
  if (us_state_names::is_us_state_name(token)) return false;
  // An ordinary word that no name list holds heads the next cell or clause ("Leonard T.
  // District Judge"), not the surname.
  if (dictionary_words::is_lowercase_dictionary_word(token) && !name_db::is_first_name(token) &&
      !name_db::is_last_name(token))
    return false;
  auto credential = person_honorific_extensions::is_bare_professional_credential(token);
  if (!credential) return std::unexpected(std::move(credential.error()));
  return !*credential;
}

std::expected<std::optional<size_t>, types::PatternError> complete_trailing_initial(
    std::string_view page_text, size_t start, size_t end) {
  // Testing the order first keeps end - start below from wrapping around.
  if (start >= end || !text_scan::is_valid_span(page_text, start, end)) return std::nullopt;
  const std::vector<std::string_view> words =
      word_walk::split_at_space(page_text.substr(start, end - start));
  if (words.size() < 2 || !text_scan::is_ascii_initial(words.back())) return std::nullopt;

  size_t new_end = end;
  // The counter moves only when an initial is taken; the other paths break or return. With "John
  // Q." as the span in "John Q. R. Smith", the end goes from 7 to 10 over "R." and then to 16 over
  // "Smith".
  for (size_t initials = 0; initials < kMaxFurtherInitials;) {
    size_t at = new_end;
    while (at < page_text.size() && (page_text[at] == ' ' || page_text[at] == '\t')) ++at;
    // No gap means the text has ended, or a line break or another character follows directly, as
    // the comma does in "John Q., Smith".
    if (at == new_end) break;
    const size_t token_end = word_walk::skip_word_forward(page_text, at);
    const std::string_view token = page_text.substr(at, token_end - at);
    const std::string_view core = text_scan::strip_trailing_name_punct(token);
    if (core.empty()) break;
    // The unstripped token is tested, so an initial keeps its period. "R.," is no initial, and its
    // core "R" is too short for a surname, so the walk ends before it.
    if (text_scan::is_ascii_initial(token)) {
      new_end = token_end;
      ++initials;
      continue;
    }
    auto surname = is_surname_completion_token(core);
    if (!surname) return std::unexpected(std::move(surname.error()));
    // Only the core's length is added: "Smith," moves the end by five bytes and leaves the comma
    // outside.
    if (*surname) new_end = at + core.size();
    break;
  }
  // Initials taken before a refused word still count, so the end may have moved without a surname.
  if (new_end > end) return new_end;
  return std::nullopt;
}

}  // namespace velmora::core::person_initial_completion
