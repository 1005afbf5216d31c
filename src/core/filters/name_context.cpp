#include "core/filters/name_context.h"

#include <string>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/dictionary_words.h"
#include "core/labeled/form_label.h"
#include "core/filters/name_context_patterns.h"
#include "core/filters/name_db.h"
#include "core/filters/name_db_tokens.h"
#include "core/filters/plausible_name.h"
#include "core/filters/structural_name.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::name_context {
namespace {

// A surname token shorter than this ("Li", "Ng") is as often a state code or an abbreviation.
constexpr size_t kMinContextSurnameChars = 3;

const types::Pattern& name_title_re() {
  static const types::Pattern pattern(kNameTitleSpec);
  return pattern;
}

const types::Pattern& name_label_re() {
  static const types::Pattern pattern(kNameLabelSpec);
  return pattern;
}

[[nodiscard]] bool is_context_word_char(char32_t c) {
  return c == U'\'' || c == 0x2019 || c == U'-' || c == U'.' || types::is_alphabetic(c);
}

// A piece of at least two characters that begins with a capital and holds only letters,
// apostrophes, hyphens and periods ("Mary-Jo", "O'Neil", "St.").
[[nodiscard]] bool is_capitalised_context_piece(std::string_view piece) {
  const std::vector<char32_t> chars = types::utf8_scalars(piece);
  if (chars.size() < 2) return false;
  const char32_t first = chars.front();
  if (!text_scan::is_upper_letter(first)) return false;
  for (const char32_t c : chars) {
    if (!is_context_word_char(c)) return false;
  }
  return true;
}

[[nodiscard]] bool has_listed_first_name(const std::vector<std::string_view>& pieces,
                                         const NameSet& given) {
  const NameSet& ambiguous = form_label::ambiguous_set();
  for (const std::string_view piece : pieces) {
    for (const std::string& token : name_db_tokens::iter_name_db_tokens(piece)) {
      if (given.contains(token) && !ambiguous.contains(token)) return true;
    }
  }
  return false;
}

[[nodiscard]] bool has_initial_and_surname(std::string_view value) {
  const std::vector<std::string_view> words = word_walk::split_at_space(value);
  bool has_initial = false;
  for (const std::string_view word : words)
    has_initial = has_initial || text_scan::is_ascii_initial(word) ||
                  plausible_name::is_abbreviated_given_name(word);
  if (!has_initial) return false;
  const NameSet& last = name_db::last_names();
  const NameSet& ambiguous = form_label::ambiguous_set();
  const NameSet& non_name = plausible_name::non_name_set();
  for (const std::string_view word : words) {
    for (const std::string& token : name_db_tokens::iter_name_db_tokens(word)) {
      if (token.size() >= kMinContextSurnameChars && last.contains(token) &&
          !ambiguous.contains(token) && !non_name.contains(token))
        return true;
    }
  }
  return false;
}

// Whether `piece` is a capitalised word that no English word list holds in lower case
// ("Gwinnett", "Alexandrov", "Stöcker"): a surname the lists lack, or a given name of another
// origin.
[[nodiscard]] bool is_unordinary_piece(std::string_view piece) {
  if (types::utf8_length(piece) < kMinContextSurnameChars ||
      dictionary_words::is_lowercase_dictionary_word(piece))
    return false;
  const NameSet& ambiguous = form_label::ambiguous_set();
  for (const std::string& token : name_db_tokens::iter_name_db_tokens(piece)) {
    if (ambiguous.contains(token)) return false;
  }
  return true;
}

// A listed given name with the other words of a name about it ("Rufus King", "Oleg Alexandrov",
// "Dominique Toussaint"): every other word is a listed name or no ordinary word, and one word
// at least is no ordinary word, so that two listed words that are also ordinary ("Grant Long")
// need the shorter list of common given names.
[[nodiscard]] bool is_listed_given_name_with_surname(const std::vector<std::string_view>& pieces) {
  if (!has_listed_first_name(pieces, name_db::first_names())) return false;
  bool unordinary = false;
  for (const std::string_view piece : pieces) {
    if (is_unordinary_piece(piece)) {
      unordinary = true;
    } else if (!name_db::is_first_name(piece) && !name_db::is_last_name(piece)) {
      return false;
    }
  }
  return unordinary;
}

// Initials with their periods, then a capitalised word that no English word list holds ("A.
// Lincoln", "H. Zieschang"). A letter without a period is as often a variable ("Seien X").
[[nodiscard]] bool has_initial_and_unordinary_surname(std::string_view value) {
  const std::vector<std::string_view> words = word_walk::split_at_space(value);
  if (words.size() < 2) return false;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (!text_scan::is_ascii_initial(words[i]) || !words[i].ends_with('.')) return false;
  }
  const std::string_view surname = text_scan::strip_trailing_name_punct(words.back());
  return is_capitalised_context_piece(surname) && is_unordinary_piece(surname);
}

// The kNameContextWindowChars characters before `span_start`; empty for a start that is not a
// character boundary of the text.
[[nodiscard]] std::string_view context_window(std::string_view text, size_t span_start) {
  if (!text_scan::is_valid_span(text, span_start, span_start)) return {};
  size_t begin = span_start;
  for (size_t n = 0; n < kNameContextWindowChars && begin > 0; ++n) {
    begin = word_walk::scalar_before(text, begin).begin;
  }
  return text.substr(begin, span_start - begin);
}

}  // namespace

std::expected<NameVerdict, types::PatternError> has_name_context(std::string_view page_text,
                                                                 size_t span_start,
                                                                 std::string_view value,
                                                                 double score) {
  if (score >= kHighConfidenceNameScore && plausible_name::score_alone_can_name(value))
    return NameVerdict{true, "score>=0.95"};
  if (score >= kNameShapeScore && structural_name::looks_structurally_like_name(value) &&
      plausible_name::score_alone_can_name(value))
    return NameVerdict{true, "name-shape-high-score"};

  const std::string_view trimmed = types::trim_unicode_space(value);
  std::vector<std::string_view> pieces;
  for (const std::string_view piece : text_scan::split_at_space_and_comma(trimmed)) {
    if (is_capitalised_context_piece(piece)) pieces.push_back(piece);
  }
  if (pieces.size() > 1) {
    const NameSet& top = name_db::top_first_names();
    const NameSet& given = top.empty() ? name_db::first_names() : top;
    if (given.empty()) return NameVerdict{true, "multi-token-shape"};
    if (has_listed_first_name(pieces, given))
      return NameVerdict{true, "multi-token-with-first-name"};
  }
  if (!name_db::last_names().empty() && has_initial_and_surname(trimmed))
    return NameVerdict{true, "initial-plus-lastname"};
  // The model marked these words, and they are shaped as a name beyond what its score says.
  if (pieces.size() > 1 && is_listed_given_name_with_surname(pieces))
    return NameVerdict{true, "listed-given-name-with-surname"};
  if (has_initial_and_unordinary_surname(trimmed))
    return NameVerdict{true, "initial-plus-unlisted-surname"};

  if (is_case_party(page_text, span_start, trimmed)) return NameVerdict{true, "case-party"};

  auto sign = sign_before(page_text, span_start);
  if (!sign) return std::unexpected(std::move(sign.error()));
  if (*sign) return NameVerdict{true, std::string(**sign)};
  return NameVerdict{false, "no-context"};
}

bool is_case_party(std::string_view page_text, size_t span_start, std::string_view value) {
  if (!is_capitalised_context_piece(value) || types::utf8_length(value) < kMinContextSurnameChars ||
      !text_scan::is_valid_span(page_text, span_start, span_start + value.size()) ||
      page_text.substr(span_start, value.size()) != value)
    return false;
  const std::string_view before = page_text.substr(0, span_start);
  const std::string_view after = page_text.substr(span_start + value.size());
  for (const std::string_view mark : {std::string_view(" v. "), std::string_view(" vs. ")}) {
    if (after.starts_with(mark) || before.ends_with(mark)) return true;
  }
  return false;
}

std::expected<std::optional<std::string_view>, types::PatternError> sign_before(
    std::string_view page_text, size_t span_start) {
  const std::string_view window = context_window(page_text, span_start);
  auto title = name_title_re().matches(window);
  if (!title) return std::unexpected(std::move(title.error()));
  if (*title) return std::optional<std::string_view>("title-precedes");
  auto label = name_label_re().matches(window);
  if (!label) return std::unexpected(std::move(label.error()));
  if (*label) return std::optional<std::string_view>("name-label-precedes");
  return std::optional<std::string_view>();
}

std::expected<bool, types::PatternError> names_without_score(std::string_view page_text,
                                                            size_t span_start,
                                                            std::string_view value) {
  if (!plausible_name::is_plausible_name(value, 0.0).verdict) return false;
  auto context = has_name_context(page_text, span_start, value, 0.0);
  if (!context) return std::unexpected(std::move(context.error()));
  return context->verdict;
}

}  // namespace velmora::core::name_context
