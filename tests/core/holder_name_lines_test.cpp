#include "core/labeled/holder_name_lines.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/labeled/detection.h"
#include "core/labeled/holder_name_line_words.h"
#include "detection_test_util.h"
#include "types/pattern.h"

namespace velmora::core::holder_name_lines {
namespace {

// "'text' @start" of each finding; every finding must be PERSON 0.8 spanning its text.
[[nodiscard]] std::vector<std::string> holder_run(std::string_view text) {
  std::vector<labeled::Detection> out;
  const auto r = append_holder_name_lines(text, out);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return labeled::test::describe_at(text, out, "PERSON", 0.8);
}

TEST(HolderNameLines, NameLineNextToACaption) {
  const struct {
    std::string_view text;
    std::vector<std::string> expected;
  } cases[] = {
      {"Account Holder:\nJOHN Q PUBLIC", {"'JOHN Q PUBLIC' @16"}},
      {"Account Holder:\r\nJOHN Q PUBLIC\r\n", {"'JOHN Q PUBLIC' @17"}},
      {"Account Name\nJOHN SMITH TTEE", {"'JOHN SMITH' @13"}},    // the stop word is dropped
      {"Jane Doe\nOwner Name", {"'Jane Doe' @0"}},                // the line above
      {"Owner Name\nJane Doe", {"'Jane Doe' @11"}},               // the caption on the first line
      {"FBO\n  J. SMITH 123", {"'J. SMITH' @6"}},                 // a number is no name word
      {"Name on file:\nMARY   JONES  ", {"'MARY   JONES' @14"}},  // not joinable: the whole line
      {"Payer's name\nACME INC", {}},                             // one name word left
      {"RECIPIENT'S name\nJOHN Q PUBLIC", {"'JOHN Q PUBLIC' @17"}},
      {"Payer\u2019s Name:\nJOHN Q PUBLIC", {"'JOHN Q PUBLIC' @16"}},
      {"Account Holder\nTotal Account Value", {}},  // stop words only
      {"Account Holder\nACME", {}},
      {"Account Holder\nJo Li", {}},             // no word longer than two bytes
      {"Account Holder\nsee the attached", {}},  // prose
      {"Owner\nAAAAAAAAAA BBBBBBBBBB CCCCCCCCCC DDDDDDDDDD EEEEEEEEEE FFFFF",
       {"'AAAAAAAAAA BBBBBBBBBB CCCCCCCCCC DDDDDDDDDD EEEEEEEEEE FFFFF' @6"}},  // 60 characters
      {"Owner\nAAAAAAAAAA BBBBBBBBBB CCCCCCCCCC DDDDDDDDDD EEEEEEEEEE FFFFFF", {}},
      {"Account Number: 12345\nJOHN SMITH", {}},  // the caption must fill its line
      {"Account Holder\nRecipient Name", {}},     // two captions do not report each other
      {"Investor\nJOHN SMITH\nTaxpayer", {"'JOHN SMITH' @9", "'JOHN SMITH' @9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(holder_run(c.text), c.expected) << c.text;
}

// Each accepted line is reported where it stands, not at an earlier or later copy of its text: a
// name printed twice next to two captions is redacted at both places, and a line whose name is
// not joinable keeps its own span even when the joined name stands further down the page.
TEST(HolderNameLines, EveryOccurrenceGetsItsOwnSpan) {
  EXPECT_EQ(holder_run("Account Holder\nJOHN SMITH\nStatement period\nAccount Holder\nJOHN SMITH"),
            (std::vector<std::string>{"'JOHN SMITH' @15", "'JOHN SMITH' @58"}));
  // The same line text earlier in the page, next to no caption.
  EXPECT_EQ(holder_run("JOHN SMITH TTEE\nStatement period\nAccount Name\nJOHN SMITH TTEE"),
            (std::vector<std::string>{"'JOHN SMITH' @46"}));
  EXPECT_EQ(holder_run("Owner\nJOHN   SMITH\nJOHN SMITH"),
            (std::vector<std::string>{"'JOHN   SMITH' @6"}));
}

TEST(HolderNameLines, StopWordListIsComplete) { EXPECT_EQ(std::size(kHolderNameStopWords), 112u); }

TEST(HolderNameLines, PatternErrorReachesTheCaller) {
  std::vector<labeled::Detection> out{labeled::Detection::make("EARLIER", "kept", 0, 4, 0.5)};
  const auto r = append_holder_name_lines("Account Holder\nJOHN SMITH\n\xFF", out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, types::PatternError::Kind::kFailed);
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
}  // namespace velmora::core::holder_name_lines
