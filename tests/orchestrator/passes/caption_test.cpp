// Street lines against the lines that resemble them: numbered captions, captions of other fields,
// dates and sentences that begin with a number.
#include "orchestrator/passes/caption.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/passes/nameblock_street.h"

namespace velmora::engine {
namespace {

using Words = std::vector<std::string>;

// Checks the rules that tell a street line from its lookalikes, each with a table of accepted and
// refused text. Splitting a line into trimmed, lower-case words comes first; the rules for box
// numbers, street endings and captions follow, and then the name block's own tests for a house
// number and a street suffix.
TEST(CaptionWords, PiecesTrimmedPossessiveDroppedLowerCased) {
  struct Case {
    std::string_view text;
    Words expected;
  };
  // Only a possessive at the end of a word is dropped, with a curly or a straight apostrophe, so
  // the one inside "O’Neil" stays. A piece with nothing left gives no word. Slash and semicolon
  // split, a plus sign does not.
  const Case cases[] = {
      {"O\u2019Neil\u2019s (Apt. #4)", {"o\u2019neil", "apt", "4"}},
      {"Employer\u2019s name, address", {"employer", "name", "address"}},
      {"Employer's name", {"employer", "name"}},
      {"\u2019s", {}},
      {"'s", {}},
      {"city/town", {"city", "town"}},
      {"ZIP+4", {"zip+4"}},
      {"#4", {"4"}},
      {"M\u00DCLLER;x", {"m\u00FCller", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(caption::words(c.text), c.expected) << c.text;
}

TEST(CaptionBoxToken, NumbersAndLetterBoxes) {
  // One or two digits, with or without a lower-case letter or a period, or lower-case letters
  // standing alone or joined by one slash. Three digits could be a house number and are refused.
  for (std::string_view yes : {"1", "12", "12a", "12.", "b", "a/b", "c.", "4b"})
    EXPECT_TRUE(caption::is_box_token(yes)) << yes;
  for (std::string_view no : {"", "123", "3A", "1-2", "A", "a/b/c", "(a)", ".", "ab"})
    EXPECT_FALSE(caption::is_box_token(no)) << no;
}

TEST(CaptionStreetWithUnit, SuffixThenOnlyDirectionsUnitsAndNumbers) {
  struct Case {
    Words words;
    bool expected;
  };
  // A lone letter counts only behind a unit word: "unit b" passes, "st b" does not. In "st court
  // 4" the first suffix, "st", fails because "court" follows it; "court" is tried next and only a
  // number follows, so the line passes.
  const Case cases[] = {
      {{"oak", "lane", "apt", "5"}, true},
      {{"main", "st", "north"}, true},
      {{"main", "st", "suite"}, true},
      {{"elm", "rd", "unit", "b"}, true},
      {{"oak", "st"}, true},
      {{"main", "st", "b"}, false},
      {{"main", "st", "1234567"}, false},
      {{"city", "state", "zip", "st"}, false},
      {{"st", "oak"}, false},
      {{"oak"}, false},
      // A later suffix is tried when the first candidate fails.
      {{"st", "court", "4"}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(caption::is_street_with_unit(c.words), c.expected)
        << ::testing::PrintToString(c.words);
}

TEST(CaptionNonAddress, CaptionsOfOtherFields) {
  struct Case {
    std::string_view line;
    bool expected;
  };
  // A box number in front is allowed, but a number later in the line makes it a filled-in value,
  // as in "Account 12345". Captions that ask for an address or a part of one are refused, and so
  // is a sentence that runs into a street name.
  const Case cases[] = {
      {"2 Date of birth", true},
      {"5 Spouse\u2019s occupation", true},
      {"Employer identification number", true},
      {"Policy number", true},
      {"Coverage", true},
      {"Mailing address", false},
      {"3 City or town, state, and ZIP code", false},
      {"Apt. no.", false},
      {"Account 12345", false},
      {"1a Box 4", false},
      {"date one two three four five six seven eight", false},  // nine words
      {"Premium paid on Main St", false},
      {"", false},
      {"   ", false},
      {"Jane Doe", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(caption::is_non_address_caption(c.line), c.expected) << c.line;
}

TEST(NameblockStreetLine, HouseNumberThenAWordUnlessCaptionDateOrNarrative) {
  struct Case {
    std::string_view line;
    bool expected;
  };
  // The month must be a whole word: "12 March 2021" is a date, "12 Marchmont Road" a street. House
  // numbers of one to five digits pass, seven digits or a letter glued on do not, and neither does
  // a single letter as the next word.
  const Case cases[] = {
      {"1234 Oak Lane", true},     {"   1234 Oak Lane", true},
      {"3 Oak Lane", true},        {"1234 Oak", true},
      {"12 Marchmont Road", true}, {"12345 Main St", true},
      {"3 Date of birth", false},  {"12 Street address", false},
      {"12 March 2021", false},    {"3rd Jan. 2020, paid", false},
      {"1234567 Oak Lane", false}, {"12B Oak Lane", false},
      {"7 A Street", false},       {"123", false},
      {"123   ", false},           {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(nameblock::is_street_line(c.line), c.expected) << c.line;
}

TEST(NameblockStreetSuffix, AnyTokenTrimmedToItsCore) {
  for (std::string_view yes : {"Oak Ln.", "(Hwy)", "12 main STREET", "Elm crossing,"})
    EXPECT_TRUE(nameblock::street_line_has_suffix(yes)) << yes;
  // The suffix has to be a token of its own, so the "st" at the end of "Oakst" does not count.
  for (std::string_view no : {"Oakst", "", "   ", "Main"})
    EXPECT_FALSE(nameblock::street_line_has_suffix(no)) << no;
}

}  // namespace
}  // namespace velmora::engine
