#include "core/filters/plausible_name.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/filters/dictionary_words.h"
#include "core/filters/name_db.h"
#include "core/filters/structural_name.h"

namespace velmora::core {
namespace {

TEST(StructuralName, WrittenShapeOfAName) {
  struct Case {
    const char* text;
    bool shaped;
  };
  const Case cases[] = {
      {"J. Smith", true},  // an initial
      {"J Smith", true},
      {"Anna Marie", true},  // two words of four or more letters
      {"John Q. Public Smith", true},
      {"Mary O'Neil,", true},
      {"\u00C9lodie Durand", true},       // a capital beyond ASCII
      {"John\u00A0Q.\u2007Smith", true},  // PDF text's no-break and figure spaces separate words
      {"Smith Jr.", true},                // two letters ending in a period count as an initial
      {"AB CD", false},                   // short words and no initial
      {"Ann Lee", false},
      {"J.R. Smith", false},  // "J.R" is neither an initial nor a long word
      {"Smith", false},
      {"John Q. Public Smith Jr", false},  // five words
      {"john Smith", false},
      {"1John Smith", false},
      {"(John) Smith", false},
      {"Mary Smith3", false},
      {"TOTAL John", false},  // statement vocabulary
      {"Mary Smith-Balance", false},
      {"ACCESSION SPECIMEN", false},  // a laboratory caption row
      {"ACCESSION Smith", true},      // one caption word beside a name does not veto
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(structural_name::looks_structurally_like_name(c.text), c.shaped) << c.text;
  }
}

TEST(PlausibleName, FirstCheckThatDecidesGivesTheReason) {
  // Preconditions on the embedded lists that the cases below lean on.
  ASSERT_TRUE(name_db::is_last_name("SMITH"));
  ASSERT_TRUE(name_db::is_first_name("JOSE") && !name_db::is_last_name("JOSE"));
  ASSERT_TRUE(name_db::is_first_name("JUNE") && !name_db::is_last_name("JUNE"));
  for (const char* word : {"QUILL", "XAVI", "QUORN", "BILLING", "XQ", "ZV", "XQV", "ZVO", "QUORVEX", "FOLLOW", "UP"}) {
    ASSERT_FALSE(name_db::is_first_name(word) || name_db::is_last_name(word)) << word;
  }

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* candidate;
    double score;
    bool verdict;
    const char* reason;
  };
  const Case cases[] = {
      {"Name:", 0.99, false, "form-label-word"},
      {"J", 0.99, false, "too-few-letters"},
      {"4-2 !", 0.99, false, "too-few-letters"},
      {"Claims:", 0.99, false, "business-function-word"},
      {"Billing Quill", 0.5, true, "structurally-name-shaped"},  // several words: not checked
      {"Daughter", 0.99, false, "relationship-word"},
      {"Filing Status:", 0.99, false, "form-label-multi-token"},
      {"NAME AND ADDRESS", 0.99, false, "form-label-multi-token"},
      // A score alone needs a name written as one: capitalised words, none an ordinary word.
      {"Name of Quill", 0.99, false, "no-name-signal"},
      {"Quorvex", 0.99, true, "high-confidence-presidio"},
      // One lower-case word needs the lists: without a capital it is as often an old spelling or
      // a word of another language ("shewn"); two may be a name written in lower case.
      {"quorvex", 0.99, false, "no-name-signal"},
      {"shewn", 0.99, false, "no-name-signal"},
      {"quorvex zindle", 0.99, true, "high-confidence-presidio"},
      {"figure whether", 0.99, false, "no-name-signal"},
      {"Certification", 0.99, false, "no-name-signal"},
      {"Otherwise", 0.99, false, "no-name-signal"},
      {"Follow-Up", 0.99, false, "no-name-signal"},
      {"Xq", 0.99, false, "no-name-signal"},  // too short to rest on the score
      {"Quill-Smith", 0.1, true, "last-name:SMITH"},
      {"Jos\u00E9 Quill", 0.1, true, "first-name:JOSE"},
      {"June", 0.1, false, "no-name-signal"},  // a month gives no given-name signal
      {"Xavi Quorn", 0.1, true, "structurally-name-shaped"},
      {"Xqv Zvo", 0.95, true, "high-confidence-presidio"},
      {"Xqv Zvo", 0.9499, false, "no-name-signal"},
      {"Xqv Zvo", nan, false, "no-name-signal"},  // NaN passes no threshold
      {" \t", 0.1, false, "no-name-signal"},    // white space only skips the letter count
  };
  for (const Case& c : cases) {
    const NameVerdict got = plausible_name::is_plausible_name(c.candidate, c.score);
    EXPECT_EQ(got.reason, c.reason) << '"' << c.candidate << "\" " << c.score;
    EXPECT_EQ(got.verdict, c.verdict) << '"' << c.candidate << "\" " << c.score;
  }
}

// A word written twice in a list would leave the set short.
TEST(PlausibleName, SetsHoldEveryListedWordOnce) {
  EXPECT_EQ(plausible_name::non_name_set().size(), 141u);
  EXPECT_EQ(plausible_name::lab_label_set().size(), 2u);
}

}  // namespace

// Ordinary words are the word list's lower-case entries: a word it spells only with a capital
// (a given name, a surname, a place) is none, and neither is a word with other characters.
TEST(DictionaryWords, LowerCaseEntriesOfTheWordList) {
  const struct {
    std::string_view word;
    bool ordinary;
  } cases[] = {
      {"certification", true}, {"Certification", true}, {"WITHHOLDING", true},
      {"requester's", true},   {"(Exempt)", true},      {"otherwise,", true},
      {"\u201Cview\u201D", true},  {"doesn\u2019t", true},  {"we'll", true},
      {"Edgar", false},        {"Flores", false},       {"Okonkwo", false},
      {"na\u00EFve", false},   {"x", false},            {"", false},
      {"3rd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dictionary_words::is_lowercase_dictionary_word(c.word), c.ordinary) << c.word;
  }
}

TEST(DictionaryWords, PagesInAnotherLanguageDoNotReadAsEnglish) {
  const std::string english =
      "If you are a resident alien individual, you must provide the information requested on "
      "this form and attach the statement to your return before the date shown in the box.";
  const std::string german =
      "Dieses Skript wurde im Wintersemester von einem Studenten geschrieben und beinhaltet die "
      "Mitschriften aus der Vorlesung sowie einiger Übungen, die nicht weiter schwer fallen. "
      "Diese werden vor allem in der ersten Woche wichtig, wenn die neuen Begriffe kommen.";
  const std::string latin =
      "Lorem ipsum dolor sit amet, consectetuer adipiscing elit. Ut purus elit, vestibulum ut, "
      "placerat ac, adipiscing vitae, felis. Curabitur dictum gravida mauris nam arcu libero, "
      "nonummy eget, consectetuer id, vulputate a, magna donec vehicula augue eu neque.";
  EXPECT_TRUE(dictionary_words::reads_as_english(english));
  EXPECT_FALSE(dictionary_words::reads_as_english(german));
  EXPECT_FALSE(dictionary_words::reads_as_english(latin));
  // Too few words to tell: read as English.
  EXPECT_TRUE(dictionary_words::reads_as_english("Bemerkung Satz und die"));
  EXPECT_TRUE(dictionary_words::reads_as_english(""));
}

}  // namespace velmora::core
