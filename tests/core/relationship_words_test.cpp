/*
 * Checks how relationship words such as "spouse" or "son" are normalised, looked up, and accepted
 * as a value on a page. Words the lookup reports as unattested are accepted wherever they stand;
 * the others need support from a relationship caption before them or from a column of relationship
 * lines around them. Most page cases mark the candidate with brackets, which a helper turns into
 * the byte offsets the tested function takes.
 */
#include "core/filters/relationship_words.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velmora::core::relationship_words {
namespace {

// Only the ends lose punctuation and white space, and digits stay ("1st son"). Inner runs,
// no-break and figure spaces included, become one space, and lower-casing reaches beyond ASCII.
// Text of punctuation alone becomes empty.
TEST(RelationshipNormalise, EndsStrippedInnerSpaceCollapsedLowerCased) {
  struct Case {
    const char* text;
    const char* normalised;
  };
  const Case cases[] = {
      {"Spouse:", "spouse"},
      {"  Son. ", "son"},
      {"(self)", "self"},
      {"Foster \t\n Child", "foster child"},
      {"foster\u00A0\u2007child", "foster child"},
      {"DAUGHTER", "daughter"},
      {"1st son", "1st son"},
      {"\u00C9POUX!", "\u00E9poux"},
      {"--", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise(c.text), c.normalised) << c.text;
}

// Only whole entries match: "sons" and "step son" fail although both contain "son".
TEST(RelationshipWords, AttestedAndUnattested) {
  struct Case {
    const char* text;
    bool relationship;
    bool unattested;
  };
  const Case cases[] = {
      {"Spouse", true, true},
      {"daughter:", true, true},
      {"GRANDDAUGHTER", true, true},
      {"Dependent.", true, true},
      {"son", true, false},
      {"Self", true, false},
      {"Foster  Child", true, false},
      {"husband", true, false},
      {"Sister", true, false},
      {"sons", false, false},
      {"step son", false, false},
      {"John", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_relationship_word(c.text), c.relationship) << c.text;
    EXPECT_EQ(is_unattested_relationship_word(c.text), c.unattested) << c.text;
  }
}

// The candidate is written between "[[" and "]]" in the page.
struct RelationshipContextCase {
  const char* marked_page;
  bool value;
};

// The opening mark is erased before the closing one is looked up, so both offsets already fit the
// unmarked page: "Relationship: [[son]]" gives 14 and 17. A case must contain both marks, since
// erasing at a position that was not found throws.
bool relationship_value_of_marked(std::string_view marked) {
  std::string page(marked);
  const size_t open = page.find("[[");
  page.erase(open, 2);
  const size_t close = page.find("]]");
  page.erase(close, 2);
  return is_relationship_value_in_context(page, open, close);
}

TEST(RelationshipValueInContext, UnattestedAnywhereAttestedAfterACaption) {
  const RelationshipContextCase cases[] = {
      {"Dependents: [[spouse]] and kids", true},
      {"a letter to my [[DAUGHTER]] today", true},
      {"Relationship: [[son]]", true},
      {"RELATIONSHIP [[Son]]", true},
      {"Relation - [[son]]", true},
      {"Relation \u2013: [[son]]", true},
      {"Relationship to insured: [[son]]", true},
      {"Relationship to primary insured: [[son]]", true},       // "to" and two further words
      {"Relationship to the primary insured: [[son]]", false},  // three
      {"(Relationship): [[Self]]", true},
      {"Relationship status of [[son]]", false},
      {"Your [[son]] is covered", false},
      {"My relationship with my [[son]]", false},
      {"[[Jonathan]]", false},
      {"Relationship: [[John]]", false},
  };
  for (const RelationshipContextCase& c : cases)
    EXPECT_EQ(relationship_value_of_marked(c.marked_page), c.value) << c.marked_page;
}

// One unattested word above or below vouches for the candidate, provided every line between is
// blank or an attested word. Blank means white space only: "----" ends the walk although it
// normalises to nothing.
TEST(RelationshipValueInContext, AttestedAloneInAColumnOfRelationshipLines) {
  const RelationshipContextCase cases[] = {
      {"Name\nSpouse\n\nSon\n[[son]]\nJohn", true},  // blank and attested lines passed over
      {"[[Son]]\n\n  Daughter  \nTotal", true},      // below, after nothing above
      {"Spouse\nJohn Smith\n[[Son]]", false},        // the walk up stops at a name
      {"Spouse\nJohn Smith\n[[Son]]\nTotal\nWife", false},
      {"Self\nSon\n[[Child]]\nSister", false},  // attested lines only
      {"Spouse:\n[[Son]]", true},
      {"Spouse\n[[Son:]]", true},
      {"Spouse\n[[Son]]:", false},  // not alone on its line
      {"Spouse\n1 [[Son]]", false},
      {"Spouse\r\n[[Son]]\r\n", true},
      {"Spouse\n\u00A0[[son]]\u2007", true},
      {"Spouse\n[[foster\nchild]]", false},  // a value across a line break
      {"[[son]]", false},
      {"Spouse\n----\n[[son]]", false},
  };
  for (const RelationshipContextCase& c : cases)
    EXPECT_EQ(relationship_value_of_marked(c.marked_page), c.value) << c.marked_page;
}

// The first call is the control, showing that this page does yield a value when the span is good.
TEST(RelationshipValueInContext, BadSpansGiveFalse) {
  const std::string_view page = "Spouse \u00E9\nson";
  const size_t son = page.find("son");
  EXPECT_TRUE(is_relationship_value_in_context(page, 0, 6));
  EXPECT_FALSE(is_relationship_value_in_context(page, 6, 0));
  EXPECT_FALSE(is_relationship_value_in_context(page, son, page.size() + 1));
  EXPECT_FALSE(is_relationship_value_in_context(page, 0, 8));  // inside the "é"
  EXPECT_FALSE(is_relationship_value_in_context(page, son, son));
}

// A column is walked a bounded number of lines each way: a page of one-word lines costs each
// candidate that many lines, and a walk cut off keeps the candidate.
TEST(RelationshipValueInContext, ColumnWalkEndsAfterItsLineBound) {
  const auto page_with_lines_between = [](size_t between, std::string_view word) {
    std::string page = "Spouse\n";
    // Both kinds of line that the walk passes over are used, so blank lines are shown to count
    // towards the bound too.
    for (size_t i = 0; i < between; ++i) page += i % 2 == 0 ? "son\n" : "\n";
    page += word;
    return page;
  };
  const size_t bound = kRelationshipColumnMaxLines;
  // With bound - 1 lines between, "Spouse" is the last line the walk may read; one more line puts
  // it out of reach.
  const std::string within = page_with_lines_between(bound - 1, "son");
  EXPECT_TRUE(is_relationship_value_in_context(within, within.size() - 3, within.size()));
  const std::string beyond = page_with_lines_between(bound, "son");
  EXPECT_FALSE(is_relationship_value_in_context(beyond, beyond.size() - 3, beyond.size()));

  std::string below = "son";
  for (size_t i = 0; i < bound; ++i) below += "\nchild";
  below += "\nwife";
  EXPECT_FALSE(is_relationship_value_in_context(below, 0, 3));
  // Dropping one "child" line moves "wife" from line bound + 1 below the candidate to line bound,
  // the last one read.
  below.erase(below.rfind("\nchild"), 6);
  EXPECT_TRUE(is_relationship_value_in_context(below, 0, 3));
}

}  // namespace
}  // namespace velmora::core::relationship_words
