// Line breaks that may cut a value: which breaks are read again, the window that joins their two
// sides, and how a detection of the window is placed back on the page.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orchestrator/detect/line_join.h"

namespace velmora::engine::detect {
namespace {

TEST(LineJoin, CandidateBreaksAndTheirWindows) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> windows;  // one per candidate break, in order
  };
  const std::vector<Case> cases = {
      {"digit groups cut after a hyphen",
       "My SSN is 529-44-\n7391 and more.\n",
       {"My SSN is 529-44-7391 and more."}},
      {"a given name before a capitalised word",
       "filed by Marc\nQuenneville, then\n",
       {"filed by Marc Quenneville, then"}},
      {"the next line is the surname alone", "Signed by Marc\nQuenneville\n", {}},
      {"a language beside the given name", "spoken: German\nCzech and Polish\n", {}},
      {"a lower-case word after the given name", "filed by Marc\nand then\n", {}},
      {"a word that is no given name", "the big\nCity\n", {}},
      {"a hyphen after letters", "a well-\n9 times\n", {}},
      {"one digit before the hyphen", "item 5-\n12\n", {}},
      {"the next line opens with a letter", "call 555-\nnow\n", {}},
      {"windows hold a few words of each side",
       "one two three four five six seven 12-34-\n5678 a b c d e f g\n",
       {"three four five six seven 12-34-5678 a b c d e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> got;
    for (const LineJoin& j : line_join_candidates(c.text)) {
      EXPECT_EQ(c.text[j.feed], '\n');
      got.push_back(j.window);
    }
    EXPECT_EQ(got, c.windows);
  }
}

TEST(LineJoin, OnlyADetectionOverBothSidesIsPlaced) {
  const std::string text = "My SSN is 529-44-\n7391 and more.\n";
  const std::vector<LineJoin> joins = line_join_candidates(text);
  ASSERT_EQ(joins.size(), 1U);
  const LineJoin& j = joins.front();
  // The window "My SSN is 529-44-7391 and more.": the value at 10..21.
  const std::optional<DetectionTuple> placed =
      line_join_tuple(j, {"529-44-7391", "US_SSN", 10, 21});
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, (DetectionTuple{"529-44-7391", "US_SSN", 10, 22}));
  EXPECT_EQ(text.substr(placed->start, placed->end - placed->start), "529-44-\n7391");
  EXPECT_FALSE(line_join_tuple(j, {"529-44", "US_SSN", 10, 16}));  // the line before only
  EXPECT_FALSE(line_join_tuple(j, {"7391", "US_SSN", 17, 21}));    // the line after only
}

}  // namespace
}  // namespace velmora::engine::detect
