#include "core/filters/plausible_name.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/dictionary_words.h"
#include "core/labeled/form_label.h"
#include "core/filters/institution_contact.h"
#include "core/filters/names.h"
#include "core/filters/non_name_words.h"
#include "core/filters/relationship_words.h"
#include "core/filters/structural_name.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::plausible_name {
namespace {

// One letter is an initial or stray mark, not a name; the same floor holds for name tokens and
// for the words of a multi-word caption.
constexpr size_t kMinNameLetters = 2;
// A name the model's score alone vouches for has a word of at least this many letters.
constexpr size_t kMinScoreOnlyNameLetters = 3;

[[nodiscard]] bool is_caption_end_punct(char c) {
  return c == '-' || c == ',' || c == '.' || c == ':' || c == ';';
}

// "DATE OF BIRTH", "Filing Status:": every word a caption word or a connector, two caption words
// at least. Words of one character (after trailing punctuation) are passed over.
[[nodiscard]] bool is_multi_word_form_label(std::string_view candidate) {
  std::vector<std::string_view> kept;
  for (std::string_view word : word_walk::split_at_space(candidate)) {
    word = text_scan::strip_trailing_name_punct(word);
    if (types::utf8_length(word) >= kMinNameLetters) kept.push_back(word);
  }
  if (kept.size() < 2) return false;
  const NameSet& labels = form_label::form_label_set();
  size_t label_words = 0;
  for (const std::string_view word : kept) {
    const std::string upper = types::to_upper_full(word);
    std::string_view core = upper;
    while (!core.empty() && is_caption_end_punct(core.front())) core.remove_prefix(1);
    while (!core.empty() && is_caption_end_punct(core.back())) core.remove_suffix(1);
    if (labels.contains(core)) {
      ++label_words;
    } else if (!text_scan::in_word_table(kFormLabelConnectorWords, core)) {
      return false;
    }
  }
  return label_words >= 2;
}

[[nodiscard]] bool is_name_token_separator(char32_t c) {
  return c == U'-' || c == U'\'' || c == 0x2018 || c == 0x2019 || types::is_unicode_space(c);
}

// The folded pieces of `candidate` between runs of white space, hyphens and apostrophes, those of
// at least two letters, in order.
[[nodiscard]] std::vector<std::string> plausible_name_tokens(std::string_view candidate) {
  std::vector<std::string> tokens;
  auto keep = [&tokens](std::string_view piece) {
    if (piece.empty()) return;
    std::string folded = names::ascii_fold_token(piece);
    if (folded.size() >= kMinNameLetters) tokens.push_back(std::move(folded));
  };
  size_t piece_begin = 0;
  for (size_t i = 0; i < candidate.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(candidate, i);
    if (is_name_token_separator(sc.c)) {
      keep(candidate.substr(piece_begin, i - piece_begin));
      piece_begin = i + sc.size;
    }
    i += sc.size;
  }
  keep(candidate.substr(piece_begin));
  return tokens;
}

// Lower-case particles that stand inside a written name ("Maria de la Cruz", "Ludwig van
// Beethoven", "Omar bin Laden"); they neither make nor break its capitalisation.
constexpr std::string_view kNameParticles[] = {"al",  "bin", "da", "das", "de",  "del", "della",
                                               "den", "der", "di", "do",  "dos", "du",  "e",
                                               "ibn", "la",  "le", "ter", "van", "von", "y",
                                               "zu"};

// Roles written before a surname like a title, without a period ("Defendant Oyelaran",
// "Principal Grace Feeney"): no part of the name.
constexpr std::string_view kRoleTitles[] = {
    "defendant", "plaintiff", "petitioner", "respondent", "appellant", "appellee", "debtor",
    "claimant",  "judge",     "justice",    "principal",  "senator",   "governor", "secretary",
    "chairman",  "chairwoman", "detective", "inspector",  "officer",   "tutor",    "tutorin"};

// Suffixes and credentials of three letters or more written with their period after a name.
constexpr std::string_view kPeriodSuffixes[] = {"esq.", "jun.", "sen.", "jnr.", "snr.", "phd."};

[[nodiscard]] bool is_name_particle(std::string_view word) {
  return std::ranges::find(kNameParticles, word) != std::end(kNameParticles);
}

// Whether `word` (as printed) is a word the name lists hold, folded.
[[nodiscard]] bool is_listed_name_word(std::string_view word) {
  const std::string folded = names::ascii_fold_token(word);
  return name_db::is_first_name(folded) || name_db::is_last_name(folded);
}

// Calls `take` with each part of `word` between hyphens and slashes ("Long-Term",
// "Military/National"), until it returns true; true when one did.
template <class Take>
[[nodiscard]] bool any_word_part(std::string_view word, Take take) {
  for (std::string_view rest = word;;) {
    const size_t cut = rest.find_first_of("-/");
    if (take(rest.substr(0, cut))) return true;
    if (cut == std::string_view::npos) return false;
    rest.remove_prefix(cut + 1);
  }
}

// An ordinary word that cannot stand in a name on a score alone: a part of it is a lower-case
// word of the word list, and (unless `listed_pass`) the name lists do not know that part either.
// A listed word that is also an ordinary word ("Hall", "Grant", "Small") passes only inside a
// name of several words; alone it is as often the ordinary word.
[[nodiscard]] bool is_unlisted_ordinary_word(std::string_view word, bool listed_pass = false) {
  return any_word_part(word, [listed_pass](std::string_view part) {
    return dictionary_words::is_lowercase_dictionary_word(part) &&
           !(listed_pass && is_listed_name_word(part));
  });
}

// The longest run of letters in `word`: "A.P.O." has runs of one.
[[nodiscard]] size_t longest_letter_run(std::string_view word) {
  size_t longest = 0;
  size_t run = 0;
  for (size_t i = 0; i < word.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(word, i);
    run = types::is_alphabetic(sc.c) ? run + 1 : 0;
    longest = std::max(longest, run);
    i += sc.size;
  }
  return longest;
}

// A word of a candidate with the punctuation around it that is no part of a name taken off.
[[nodiscard]] std::string_view name_word_core(std::string_view word) {
  word = text_scan::strip_trailing_name_punct(word);
  while (!word.empty() && (word.front() == '(' || word.front() == '"')) word.remove_prefix(1);
  return word;
}

}  // namespace

bool is_abbreviated_given_name(std::string_view word) {
  static constexpr std::string_view kAbbreviations[] = {
      "Alexr.", "Benj.", "Chas.", "Danl.", "Edwd.", "Geo.", "Geo:",  "Go.",   "Hy.",  "Jaco:",
      "Jas.",   "Jno.",  "Jos.",  "Nathl.", "Richd.", "Robt.", "Saml.", "Thos.", "Wil:", "Wm."};
  return std::ranges::find(kAbbreviations, word) != std::end(kAbbreviations);
}

bool score_alone_can_name(std::string_view candidate) {
  std::vector<std::string_view> words;
  for (std::string_view word : word_walk::split_at_space(candidate)) {
    word = name_word_core(word);
    if (word.empty() || is_name_particle(word)) continue;
    words.push_back(word);
  }
  size_t longest = 0;
  for (const std::string_view word : words) {
    const size_t run = longest_letter_run(word);
    longest = std::max(longest, run);
    if (types::is_uppercase(text_scan::decode_scalar(word, 0).c)) {
      if (is_unlisted_ordinary_word(word, words.size() > 1)) return false;
    } else if (run >= kMinScoreOnlyNameLetters && is_unlisted_ordinary_word(word)) {
      // In lower case a word of the list is the ordinary word whatever the name lists say
      // ("figure whether", "grant"); an initial, a suffix or a word the list lacks may be a
      // name written in lower case ("zelle from brenda hessel").
      return false;
    }
  }
  // A word of one or two letters ("Si", "El", "Go") is too often a word of another language or a
  // fragment, and initials alone ("O M B", "A.P.O.") are an abbreviation; such a name needs the
  // lists or a context.
  if (words.empty() || longest < kMinScoreOnlyNameLetters) return false;
  // One word in lower case shows no capital to tell it from an old spelling or a word of another
  // language ("shewn", "harrass"): it must be a listed name ("zelle from brenda").
  return words.size() > 1 || types::is_uppercase(text_scan::decode_scalar(words.front(), 0).c) ||
         is_listed_name_word(words.front());
}

std::optional<std::pair<size_t, size_t>> name_core(std::string_view candidate) {
  const std::vector<std::string_view> words = word_walk::split_at_space(candidate);
  const auto capitalised = [](std::string_view word) {
    word = name_word_core(word);
    return text_scan::count_alphabetic(word) > 0 && !is_name_particle(word) &&
           types::is_uppercase(text_scan::decode_scalar(word, 0).c);
  };
  // A capitalised ordinary word that no name list holds: a role or a caption beside the name
  // ("Plaintiff", "Attest", "Secretary"), or a sentence's first word.
  const auto ordinary = [](std::string_view word) {
    word = name_word_core(word);
    return text_scan::count_alphabetic(word) >= kMinScoreOnlyNameLetters &&
           dictionary_words::is_lowercase_dictionary_word(word) && !is_listed_name_word(word);
  };
  const auto offset = [&](std::string_view w) { return static_cast<size_t>(w.data() - candidate.data()); };
  const auto after_tab = [&](std::string_view w) {
    const std::string_view before = text_scan::trim_end_space(candidate.substr(0, offset(w)));
    return offset(w) > before.size() && candidate.substr(before.size(), offset(w) - before.size())
                                            .find('\t') != std::string_view::npos;
  };
  size_t lo = 0;
  while (lo < words.size() && !capitalised(words[lo])) ++lo;
  if (lo == words.size()) return std::nullopt;
  // The name runs on over capitalised words and particles; a lower-case word ends it ("Jérôme
  // Urhausen hat durch viele", "McCulloch v. Maryland"), and so does a sentence's end before an
  // ordinary capitalised word ("Tanaka. Carried").
  size_t hi = lo + 1;
  while (hi < words.size()) {
    const std::string_view prev = words[hi - 1];
    if (prev.ends_with('.') && text_scan::count_alphabetic(prev) >= kMinScoreOnlyNameLetters &&
        ordinary(words[hi]))
      break;
    if (!capitalised(words[hi]) && !is_name_particle(name_word_core(words[hi]))) break;
    ++hi;
  }
  while (hi > lo && !capitalised(words[hi - 1])) --hi;
  // A role or caption word comes off: a role written as a title ("Defendant Oyelaran"), one
  // before a listed given name ("Plaintiff Margaret"), or
  // after a comma or a tab at the end ("Lindqvist, Secretary"). An ordinary word at the end
  // without one may be the surname ("John Doe", "Jane Finch").
  const auto role = [](std::string_view word) {
    return std::ranges::find(kRoleTitles, text_scan::ascii_lower(name_word_core(word))) !=
           std::end(kRoleTitles);
  };
  while (hi - lo > 1 &&
         ((ordinary(words[lo]) && name_db::is_first_name(name_word_core(words[lo + 1]))) ||
          role(words[lo])))
    ++lo;
  while (hi - lo > 1 && ordinary(words[hi - 1]) &&
         (words[hi - 2].ends_with(',') || after_tab(words[hi - 1])))
    --hi;
  while (hi > lo && !capitalised(words[hi - 1])) --hi;
  const size_t begin = offset(words[lo]);
  size_t end = offset(words[hi - 1]) + words[hi - 1].size();
  while (end > begin && (candidate[end - 1] == ',' || candidate[end - 1] == ':' ||
                         candidate[end - 1] == ';')) {
    --end;
  }
  // A possessive ("Okafor's") and the period that ends a sentence after a word of three letters
  // or more ("seconded by Mr. Tanaka.") are no part of the name; an initial's or a suffix's
  // period ("Leonard T.", "Jr.") is.
  std::string_view kept = candidate.substr(begin, end - begin);
  for (const std::string_view possessive : {std::string_view("'s"), std::string_view("\u2019s")}) {
    if (kept.size() > possessive.size() + 1 && kept.ends_with(possessive)) {
      end -= possessive.size();
      kept.remove_suffix(possessive.size());
    }
  }
  if (kept.ends_with('.')) {
    const size_t space = kept.find_last_of(" \t");
    const std::string_view last = kept.substr(space == std::string_view::npos ? 0 : space + 1);
    if (text_scan::count_alphabetic(last) >= kMinScoreOnlyNameLetters &&
        last.find('.') == last.size() - 1 &&
        std::ranges::find(kPeriodSuffixes, text_scan::ascii_lower(last)) ==
            std::end(kPeriodSuffixes))
      --end;
  }
  return std::pair{begin, end};
}

const NameSet& non_name_set() {
  static const NameSet set = text_scan::word_set_of(kNonNameWords);
  return set;
}

const NameSet& lab_label_set() {
  static const NameSet set = text_scan::word_set_of(kLabLabelWords);
  return set;
}

NameVerdict is_plausible_name(std::string_view candidate, double score) {
  const NameSet& first = name_db::first_names();
  const NameSet& last = name_db::last_names();
  if (first.empty() && last.empty()) return {true, "db-unavailable"};
  if (form_label::is_form_label_word_impl(candidate, false)) return {false, "form-label-word"};

  const std::string_view trimmed = types::trim_unicode_space(candidate);
  if (!trimmed.empty() && text_scan::count_alphabetic(candidate) < kMinNameLetters)
    return {false, "too-few-letters"};
  if (!trimmed.empty() && !text_scan::has_unicode_space(trimmed) &&
      institution_contact::is_business_function_word(text_scan::strip_non_alphanumeric(trimmed)))
    return {false, "business-function-word"};
  if (relationship_words::is_unattested_relationship_word(candidate))
    return {false, "relationship-word"};
  if (is_multi_word_form_label(candidate)) return {false, "form-label-multi-token"};

  const std::vector<std::string> tokens = plausible_name_tokens(candidate);
  for (const std::string& token : tokens) {
    if (last.contains(token)) return {true, "last-name:" + token};
  }
  const NameSet& ambiguous = form_label::ambiguous_set();
  for (const std::string& token : tokens) {
    if (first.contains(token) && !ambiguous.contains(token)) return {true, "first-name:" + token};
  }
  if (structural_name::looks_structurally_like_name(candidate))
    return {true, "structurally-name-shaped"};
  if (score >= kHighConfidenceNameScore && score_alone_can_name(candidate))
    return {true, "high-confidence-presidio"};
  return {false, "no-name-signal"};
}

}  // namespace velmora::core::plausible_name
