#include "core/filters/detail/word_walk.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::core::word_walk {
namespace {

// Words found walking backwards from the end, in text order.
std::vector<std::string_view> words_walked_backwards(std::string_view s) {
  std::vector<std::string_view> words;
  size_t end = skip_space_backward(s, s.size());
  while (end > 0) {
    const size_t begin = skip_word_backward(s, end);
    words.insert(words.begin(), s.substr(begin, end - begin));
    end = skip_space_backward(s, begin);
  }
  return words;
}

// A context test walks from the candidate in both directions; it must cut the text into the same
// words either way, also where ill-formed bytes sit next to multi-byte white space.
TEST(WordWalk, ForwardAndBackwardCutTheSameWords) {
  const std::string_view texts[] = {
      "Wells Fargo\tBank\n",
      "a\u00A0b\u2007c\u3000d\u2028e",
      "\xE2\xC2\xA0x",            // a lone lead byte before a no-break space
      "x\xE2\x80 y",              // a truncated three-byte character
      "x\xE2\x80\x80\x80y",       // U+2000 followed by a stray continuation byte
      "\xF0\xE2\x80\xAFz",        // a lead byte, then U+202F
      "\xC0\xA0q \xED\xA0\x80r",  // an overlong space and a surrogate are no spaces
      "\x80\x80 \xFF",
      "   ",
      "",
  };
  for (const std::string_view text : texts)
    EXPECT_EQ(words_walked_backwards(text), split_at_space(text)) << testing::PrintToString(text);
  EXPECT_EQ(split_at_space("\xE2\xC2\xA0x"), (std::vector<std::string_view>{"\xE2", "x"}));
  EXPECT_EQ(split_at_space("\xC0\xA0q"), (std::vector<std::string_view>{"\xC0\xA0q"}));
}

}  // namespace
}  // namespace velmora::core::word_walk
