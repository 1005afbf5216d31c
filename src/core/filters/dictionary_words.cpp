/*
 * Looks words up in a sorted list and judges from the share of hits whether a text is English.
 * judged_english cuts the text into runs of letter bytes and hands the lower-case ones to
 * is_lowercase_dictionary_word, which trims with strip_word_punct, folds case and apostrophes, and
 * runs a binary search. The list is split out of the embedded chunks on the first lookup and
 * shared by later ones.
 */
#include "core/filters/dictionary_words.h"

#include <algorithm>
#include <string>
#include <vector>

namespace velmora::core::dictionary_words {
namespace {

#include "core/filters/data/dictionary_words.inc"

// The words of every chunk, in the byte order the generator sorted them in.
const std::vector<std::string_view>& dw_sorted_words() {
  // Initialisation of a local static runs once even when threads arrive together. Nothing is
  // sorted here, so the chunks, read one after another, must already be in the byte order that
  // binary_search compares by.
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> out;
    out.reserve(64000);
    for (std::string_view chunk : kDictionaryWordChunks) {
      while (!chunk.empty()) {
        const size_t eol = chunk.find('\n');
        out.push_back(chunk.substr(0, eol));
        // A last line without a line feed is taken whole and ends the loop; a chunk that ends in a
        // line feed adds no empty word.
        chunk = eol == std::string_view::npos ? std::string_view() : chunk.substr(eol + 1);
      }
    }
    return out;
  }();
  return words;
}

}  // namespace

std::string_view strip_word_punct(std::string_view w) {
  constexpr std::string_view kLead = "(\"'[";
  constexpr std::string_view kTrail = ",.:;)\"'!?]";
  while (!w.empty() && kLead.find(w.front()) != std::string_view::npos) w.remove_prefix(1);
  // Quotation marks U+2018..U+201D are three bytes E2 80 98..9D.
  const auto curly_at = [&w](size_t at) {
    return w.size() >= at + 3 && static_cast<unsigned char>(w[at]) == 0xE2 &&
           static_cast<unsigned char>(w[at + 1]) == 0x80 &&
           static_cast<unsigned char>(w[at + 2]) >= 0x98 &&
           static_cast<unsigned char>(w[at + 2]) <= 0x9D;
  };
  while (curly_at(0)) w.remove_prefix(3);
  // One mark goes per pass, so straight and curly marks may be mixed in any order at the end.
  for (;;) {
    if (!w.empty() && kTrail.find(w.back()) != std::string_view::npos) {
      w.remove_suffix(1);
    } else if (w.size() >= 3 && curly_at(w.size() - 3)) {
      w.remove_suffix(3);
    } else {
      break;
    }
  }
  // The possessive is cut after the trailing marks: "Smith's," first loses the comma, then the
  // "'s". The size tests here and below leave at least one byte.
  if (w.size() > 2 && (w.ends_with("'s") || w.ends_with("'S"))) w.remove_suffix(2);
  // The curly mark takes three bytes and the "s" one, hence the offset of four from the end.
  if (w.size() > 4 && curly_at(w.size() - 4) && (w.back() == 's' || w.back() == 'S'))
    w.remove_suffix(4);
  return w;
}

bool is_lowercase_dictionary_word(std::string_view word) {
  const std::string_view core = strip_word_punct(word);
  if (core.size() < 2) return false;
  // Letters, and one apostrophe (U+2019 read as U+0027) for a contraction ("doesn't").
  std::string lower;
  lower.reserve(core.size());
  for (size_t i = 0; i < core.size(); ++i) {
    const char c = core[i];
    if (c >= 'A' && c <= 'Z') {
      lower.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c >= 'a' && c <= 'z') {
      lower.push_back(c);
    } else if (c == '\'' && i > 0) {
      lower.push_back('\'');
    } else if (core.substr(i).starts_with("\u2019") && i > 0) {
      lower.push_back('\'');
      // U+2019 is three bytes long; the loop's own increment steps over the third.
      i += 2;
    } else {
      return false;
    }
  }
  const std::vector<std::string_view>& words = dw_sorted_words();
  return std::binary_search(words.begin(), words.end(), std::string_view(lower));
}

std::optional<bool> judged_english(std::string_view text) {
  size_t words = 0;
  size_t english = 0;
  size_t i = 0;
  const auto is_letter_byte = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
  };
  while (i < text.size()) {
    if (!is_letter_byte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t end = i;
    bool ascii_lower = true;
    while (end < text.size() && is_letter_byte(static_cast<unsigned char>(text[end]))) {
      const char c = text[end];
      // A capital inside the run also clears the flag, so "iPhone" counts as a word but is not
      // looked up.
      if (c < 'a' || c > 'z') ascii_lower = false;
      ++end;
    }
    const std::string_view word = text.substr(i, end - i);
    // Lower-case words only: a capitalised word may be a name or a sentence's first word. A word
    // holding a non-ASCII letter is counted when it begins in lower case.
    const unsigned char first = static_cast<unsigned char>(word.front());
    // The size is in bytes. "café" raises the word count without ever being a hit, while "über"
    // starts with a byte above 0x7F and is not counted at all.
    if (word.size() >= 3 && (first >= 'a' && first <= 'z')) {
      ++words;
      if (ascii_lower && is_lowercase_dictionary_word(word)) ++english;
    }
    i = end;
  }
  if (words < kMinWordsToJudge) return std::nullopt;
  // With 20 counted words, 6 hits are enough and 5 are not.
  return static_cast<double>(english) >= kMinEnglishShare * static_cast<double>(words);
}

bool reads_as_english(std::string_view text) { return judged_english(text).value_or(true); }

}  // namespace velmora::core::dictionary_words
