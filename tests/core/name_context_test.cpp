#include "core/filters/name_context.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/filters/name_db.h"

namespace velmora::core::name_context {
namespace {

// The candidate's start is marked "[[" in the page text; the marker is taken out.
struct MarkedNamePage {
  std::string text;
  size_t start = 0;
};

MarkedNamePage name_page_marked(std::string marked) {
  const size_t at = marked.find("[[");
  marked.erase(at, 2);
  return {marked, at};
}

TEST(NameContext, FirstSignThatDecidesGivesTheReason) {
  // Preconditions on the embedded lists that the cases below lean on.
  ASSERT_TRUE(name_db::top_first_names().contains("JOHN"));
  ASSERT_TRUE(name_db::top_first_names().contains("APRIL"));
  ASSERT_TRUE(name_db::is_last_name("SMITH") && !name_db::top_first_names().contains("SMITH"));
  ASSERT_TRUE(name_db::is_last_name("PRICE") && name_db::is_last_name("LI"));
  for (const char* word : {"XAVI", "QUORN"}) {
    ASSERT_FALSE(name_db::is_first_name(word) || name_db::is_last_name(word)) << word;
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string nbsp = "\u00A0";
  std::string nbsp37;
  for (int i = 0; i < 37; ++i) nbsp37 += nbsp;
  struct Case {
    std::string marked_page;
    const char* value;
    double score;
    bool verdict;
    const char* reason;
  };
  const Case cases[] = {
      {"[[Xavi Quorn", "Xavi Quorn", 0.95, true, "score>=0.95"},
      // The score counts only for a name written as one, with no ordinary word in it.
      {"[[xavi quorn", "xavi quorn", 0.95, true, "score>=0.95"},
      {"[[figure whether", "figure whether", 0.99, false, "no-context"},
      {"[[Certification", "Certification", 0.99, false, "no-context"},
      {"[[Si", "Si", 0.99, false, "no-context"},
      {"[[Xavi Quorn", "Xavi Quorn", 0.9, true, "name-shape-high-score"},
      {"[[Future Developments", "Future Developments", 0.9, false, "no-context"},
      {"[[Xavi Quorn", "Xavi Quorn", 0.89, false, "no-context"},
      {"[[Xavi Quorn", "Xavi Quorn", nan, false, "no-context"},
      {"[[Quorn John", "Quorn John", 0.5, true, "multi-token-with-first-name"},
      {"[[Quorn Xavi-John", "Quorn Xavi-John", 0.5, true, "multi-token-with-first-name"},
      {"[[April Quorn", "April Quorn", 0.5, false, "no-context"},  // a month is passed over
      {"[[J. Smith", " J. Smith ", 0.5, true, "initial-plus-lastname"},
      {"[[J. Li", "J. Li", 0.5, false, "no-context"},        // two-letter surname
      {"[[J. Price", "J. Price", 0.5, false, "no-context"},  // statement word
      {"[[Go. Washington", "Go. Washington", 0.5, true, "initial-plus-lastname"},  // "George"
      {"Mr. [[quorn", "quorn", 0.5, true, "title-precedes"},
      {"Dr.[[quorn", "quorn", 0.5, true, "title-precedes"},
      {"Mr [[quorn", "quorn", 0.5, true, "title-precedes"},  // a courtesy title without its period
      {"Frau [[Quorn", "Quorn", 0.5, true, "title-precedes"},
      {"MR [[quorn", "quorn", 0.5, false, "no-context"},  // capitals: a state code or an abbreviation
      // A listed given name beside a word no English word list holds, or initials before one.
      {"[[Rufus Quorn", "Rufus Quorn", 0.5, true, "listed-given-name-with-surname"},
      {"[[Rufus King", "Rufus King", 0.5, true, "listed-given-name-with-surname"},
      {"[[Grant Table", "Grant Table", 0.5, false, "no-context"},  // every word an ordinary one
      {"[[Rufus Table", "Rufus Table", 0.5, false, "no-context"},  // an unlisted ordinary word
      {"[[A. Quorn", "A. Quorn", 0.5, true, "initial-plus-unlisted-surname"},
      {"[[Seien X", "Seien X", 0.5, false, "no-context"},  // a letter without its period
      {"[[A. Table", "A. Table", 0.5, false, "no-context"},
      {"Mr. and [[quorn", "quorn", 0.5, false, "no-context"},
      {"Name: [[quorn", "quorn", 0.5, true, "name-label-precedes"},
      {"Name [[quorn", "quorn", 0.5, false, "no-context"},
      {"Dear [[quorn", "quorn", 0.5, true, "name-label-precedes"},
      {"Patient:\n  [[quorn", "quorn", 0.5, true, "name-label-precedes"},
      {"Payee\u00A0-\u2007[[quorn", "quorn", 0.5, true, "name-label-precedes"},
      {"Approved By\t[[quorn", "quorn", 0.5, true, "name-label-precedes"},  // a tab ends it
      {"Recipient: [[quorn", "quorn", 0.5, true, "name-label-precedes"},
      {"HEJ [[QUORN", "QUORN", 0.5, true, "name-label-precedes"},
      {"Kind regards,\n[[Quorn", "Quorn", 0.5, true, "name-label-precedes"},
      {"Respectfully submitted,\n\n[[Quorn", "Quorn", 0.5, true, "name-label-precedes"},
      {"Chinese [[quorn", "quorn", 0.5, false, "no-context"},  // no greeting inside a word
      {"Defendant [[Quorn", "Quorn", 0.5, true, "title-precedes"},  // a role written as a title
      // Either party of a case's name.
      {"since [[Quorn v. Madison, 5 U.S. 137", "Quorn", 0.5, true, "case-party"},
      {"since Gibbons vs. [[Quorn, 22 U.S. 1", "Quorn", 0.5, true, "case-party"},
      {"see [[Qu v. Madison", "Qu", 0.5, false, "no-context"},  // too short
      // The window counts characters: "Mr." and 37 two-byte spaces fill it, one more pushes the
      // title out.
      {"Mr." + nbsp37 + "[[quorn", "quorn", 0.5, true, "title-precedes"},
      {"Mr." + nbsp37 + nbsp + "[[quorn", "quorn", 0.5, false, "no-context"},
  };
  for (const Case& c : cases) {
    const MarkedNamePage page = name_page_marked(c.marked_page);
    const auto got = has_name_context(page.text, page.start, c.value, c.score);
    ASSERT_TRUE(got.has_value()) << c.marked_page << ": " << got.error().message();
    EXPECT_EQ(got->reason, c.reason) << c.marked_page << " / " << c.value << " " << c.score;
    EXPECT_EQ(got->verdict, c.verdict) << c.marked_page << " / " << c.value << " " << c.score;
  }
}

// A start past the text or inside a character has no window, so a label before it counts for
// nothing; it never fails.
TEST(NameContext, StartOffTheTextHasNoWindow) {
  const std::string text = "Name: \u00C9";
  for (const size_t start : {text.size() - 1, text.size() + 1}) {
    const auto got = has_name_context(text, start, "quorn", 0.5);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->reason, "no-context") << start;
  }
  EXPECT_EQ(has_name_context(text, 6, "quorn", 0.5)->reason, "name-label-precedes");
}

}  // namespace
}  // namespace velmora::core::name_context
