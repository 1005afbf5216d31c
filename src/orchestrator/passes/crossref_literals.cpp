// A name becomes literals word by word: each word must stand alone as a name (not an institution,
// a credential, a caption word, or too short to search for safely). Short words are kept only as
// part of the whole name, so "Jo Anne Smith" is searched as Anne, Smith and the full name, never
// as "Jo". A form value propagates when every word of it is such a literal, so that the pass will
// find each word wherever it is printed.
#include "orchestrator/passes/crossref_literals.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "core/helpers/form_label.h"
#include "core/helpers/names.h"
#include "core/helpers/person_honorific_extensions.h"
#include "core/helpers/plausible_name.h"
#include "core/helpers/struct_institutional_header.h"
#include "core/helpers/structural_name.h"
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

std::expected<CrossrefWordVerdict, types::PatternError> crossref_judge_word(std::string_view source,
                                                                            std::string_view word,
                                                                            bool structural,
                                                                            bool allow_compound) {
  using enum CrossrefWordVerdict;
  if (core::struct_institutional_header::is_institution_name(word)) return kRefused;
  if (crossref_word_in_institution(source, word)) return kRefused;
  const auto credential = core::person_honorific_extensions::is_bare_professional_credential(word);
  if (!credential) return std::unexpected(credential.error());
  if (*credential) return kRefused;
  if (core::names::ascii_fold_token(word).size() < kCrossrefMinLiteralLetters) return kShort;
  const std::string_view letters = crossref_strip_name_punct(word);
  if (structural) {
    // A name-shaped value keeps capital-letter surnames the lists lack; only listed captions and
    // the month and season words refuse a word here.
    if (core::form_label::is_form_label_word_impl(word, true)) return kRefused;
    return core::names::is_compound_alpha(letters) ? kAccepted : kRefused;
  }
  if (core::plausible_name::is_plausible_name(word, kCrossrefWordScore).verdict) return kAccepted;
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

}  // namespace

std::expected<void, types::PatternError> gather_from_source(std::string_view raw_source,
                                                            bool allow_compound, LiteralSet& seen,
                                                            std::vector<std::string>& out) {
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
    const auto verdict = crossref_judge_word(source, word, structural, allow_compound);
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
  if (!refused && short_word && gathered && source.find('/') == std::string_view::npos) {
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
