// What the recognition passes measure on a reading: the tokens of a line, how much of it is
// readable, and how much of it is spelled English (the orientation score); plus the JSON string
// form of a word for the reply.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tess_reader.h"

class Hunspell;

namespace velmora::ocrhelper {

// A maximal run of non-whitespace (Unicode whitespace, line breaks included) and its byte range.
struct Token {
  std::string_view text;
  size_t begin = 0;
  size_t end = 0;
};
[[nodiscard]] std::vector<Token> split_into_tokens(std::string_view text);

// The en_US Hunspell dictionary. When none is installed every word counts as misspelled, so
// orientation scores are 0 and every page goes through the orientation probe.
class SpellChecker {
 public:
  SpellChecker();
  ~SpellChecker();
  SpellChecker(const SpellChecker&) = delete;
  SpellChecker& operator=(const SpellChecker&) = delete;

  [[nodiscard]] bool loaded() const { return hunspell_ != nullptr; }
  [[nodiscard]] bool is_correct(const std::string& word) const;

 private:
  std::unique_ptr<Hunspell> hunspell_;
};

// Letters, marks and digits over every line.
[[nodiscard]] size_t readable_chars(const std::vector<Observation>& lines);
// The readable characters of each line weighted by its confidence.
[[nodiscard]] double read_score(const std::vector<Observation>& lines);
// The letters of every token that keeps more than 2 letters and spells a word.
[[nodiscard]] double orientation_score(const std::vector<Observation>& lines,
                                       const SpellChecker& spell);

// The text as a JSON string: UTF-8 passes through, quote, backslash and control characters are
// escaped; nothing when the text is not valid UTF-8.
[[nodiscard]] std::optional<std::string> json_quote(std::string_view text);

}  // namespace velmora::ocrhelper
