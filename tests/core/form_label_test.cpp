#include "core/labeled/form_label.h"

#include <gtest/gtest.h>

#include "core/filters/name_db.h"

namespace velmora::core::form_label {
namespace {

TEST(FormLabelWord, CaptionWordsAgainstValues) {
  // Preconditions on the embedded lists that the cases below lean on.
  ASSERT_TRUE(name_db::is_first_name("JOHN"));
  ASSERT_FALSE(name_db::is_last_name("JOHN"));
  ASSERT_TRUE(name_db::is_last_name("BROWN"));
  ASSERT_FALSE(name_db::is_first_name("BROWN"));
  ASSERT_FALSE(name_db::is_first_name("QXZ") || name_db::is_last_name("QXZ"));
  ASSERT_TRUE(name_db::is_first_name("JUNE"));

  struct Case {
    const char* text;
    bool label;        // listed_only false
    bool listed_only;  // listed_only true
  };
  const Case cases[] = {
      {"Name:", true, true},  // cores in FORM_LABEL_SET, whatever the case or punctuation
      {"(SSN)", true, true},
      {" Filing ", true, true},
      {"\u00A0Name:\u2007", true, true},  // White_Space at the ends is trimmed
      {"First Name", false, false},       // a space inside
      {"ssn\t(tin)", false, false},
      {"MAY", true, true},  // ambiguous words count in capitals only
      {"JUNE", true, true},
      {"May", false, false},
      {"MAY,", false, false},
      {"QXZ", true, false},  // capitals in neither list
      {"JOHN", false, false},
      {"BROWN", false, false},
      {"Q", false, false},  // one capital is too short unless listed
      {"ABCDEFGHIJKL", true, false},
      {"ABCDEFGHIJKLM", false, false},  // 13 capitals are a heading, not a caption
      {"QUALIFICATION", true, true},    // ... unless listed
      {"\u00C9TAT", false, false},      // capitals beyond ASCII
      {"", false, false},
      {" \t\n", false, false},
      {"--:", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_form_label_word_impl(c.text, false), c.label) << '"' << c.text << '"';
    EXPECT_EQ(is_form_label_word_impl(c.text, true), c.listed_only) << '"' << c.text << '"';
  }
}

// A word written twice in a list would leave the set short.
TEST(FormLabelWord, SetsHoldEveryListedWordOnce) {
  EXPECT_EQ(form_label_set().size(), 87u);
  EXPECT_EQ(ambiguous_set().size(), 11u);
  EXPECT_TRUE(form_label_set().contains("PRINTNAME"));
  EXPECT_TRUE(ambiguous_set().contains("AUTUMN"));
}

}  // namespace
}  // namespace velmora::core::form_label
