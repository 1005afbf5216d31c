#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/filters/language_reference.h"
#include "core/filters/person_honorific_extensions.h"
#include "core/filters/person_initial_completion.h"
#include "core/filters/prose_words.h"

namespace velmora::core {
namespace {

TEST(ProseWords, OneFunctionWordMakesProse) {
  struct Case {
    const char* text;
    bool prose;
  };
  const Case cases[] = {
      {"John Smith", false},
      {"A Smith", false},  // one-letter runs are never looked up
      {"Smith and Jones", true},
      {"THE Estate", true},
      {"Enter\u00A0your name", true},
      {"Smith-and-Jones", true},  // runs of letters, not words between spaces
      {"Brandon", false},         // "and" inside a word is not a run of its own
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(prose_words::value_has_prose_words(c.text), c.prose) << c.text;
}

// The candidate is written between "[[" and "]]" in the page.
struct MarkedWordSpan {
  std::string text;
  size_t start = 0;
  size_t end = 0;
};

MarkedWordSpan word_span_marked(std::string marked) {
  const size_t open = marked.find("[[");
  marked.erase(open, 2);
  const size_t close = marked.find("]]");
  marked.erase(close, 2);
  return {marked, open, close};
}

TEST(LanguageReference, LanguageNameBesideInterpretingWordsOrForeignLetters) {
  const std::string far(90, 'x');
  struct Case {
    std::string marked_page;
    bool reference;
  };
  const Case cases[] = {
      {"Interpreter services: [[Spanish]]", true},
      {"[[SPANISH]] speakers call the INTERPRETATION line", true},
      {"Se habla [[(spanish)]] aqu\u00ED", true},  // an accented letter nearby
      {"Contact: [[Spanish]] Smith", false},
      {"[[Haitian Creole]] interpreter", false},  // two words
      {"[[Lao]] translation", true},
      {"[[Spain]] translation", false},
      {"Interpreter " + far + " [[Spanish]]", false},  // keyword beyond the window
      {"\u00E9" + far + " [[Spanish]]", false},
      {"[[ ]] interpreter", false},
  };
  for (const Case& c : cases) {
    const MarkedWordSpan s = word_span_marked(c.marked_page);
    EXPECT_EQ(language_reference::is_language_reference_in_context(s.text, s.start, s.end),
              c.reference)
        << c.marked_page;
  }
  // Spans that are empty, reversed, past the text or inside a character.
  const std::string text = "Interpreter: Spanish \u00E9";
  EXPECT_FALSE(language_reference::is_language_reference_in_context(text, 13, 13));
  EXPECT_FALSE(language_reference::is_language_reference_in_context(text, 20, 13));
  EXPECT_FALSE(language_reference::is_language_reference_in_context(text, 13, text.size() + 1));
  EXPECT_FALSE(language_reference::is_language_reference_in_context(text, 13, text.size() - 1));
}

TEST(BareCredential, OnlyCredentialsSuffixesAndTitles) {
  struct Case {
    const char* text;
    bool bare;
  };
  const Case cases[] = {
      {"MD, PhD", true},    {"M.D.,Ph.D.", true}, {"md", true},  // credentials in any case
      {"Jr.", true},        {"Dr.", true},        {"\u2022 RN \u00B7", true},
      {"Dr. Smith", false}, {"dr.", false},  // courtesy titles as written
      {"MD Smith", false},  {"", false},          {" , ,", false},
  };
  for (const Case& c : cases) {
    const auto got = person_honorific_extensions::is_bare_professional_credential(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.bare) << '"' << c.text << '"';
  }
}

TEST(InitialCompletion, SpanEndingInAnInitialTakesTheSurname) {
  // The model's span is marked; `completed` is the text the extended span ends with, or null
  // when it is not extended.
  struct Case {
    const char* marked_page;
    const char* completed;
  };
  const Case cases[] = {
      {"[[John Q.]] Smith, Jr.", "John Q. Smith"},
      {"[[John Q]]\tO'Neil-Hart.", "John Q\tO'Neil-Hart"},
      {"[[John A.]] B. C. D. Smith", "John A. B. C. D."},  // three more initials at most
      {"[[John A.]] B. Smith", "John A. B. Smith"},
      {"[[John Q.]]\nSmith", nullptr},  // a line break ends the name
      {"[[John Q.]]Smith", nullptr},
      {"[[Q.]] Smith", nullptr},  // one word
      {"[[John Smith]] Jones", nullptr},
      {"[[John Q.]] Texas", nullptr},    // a state name
      {"[[John Q.]] Street", nullptr},   // a street word
      {"[[John Q.]] Billing", nullptr},  // a business function
      {"[[John Q.]] MD", nullptr},       // a credential
      {"[[John Q.]] Balance", nullptr},  // statement vocabulary
      {"[[John Q.]] Name", nullptr},     // a caption word
      {"[[John Q.]] Smith-", nullptr},   // a separator at the end
      {"[[John Q.]] smith", nullptr},
  };
  for (const Case& c : cases) {
    const MarkedWordSpan s = word_span_marked(c.marked_page);
    const auto got = person_initial_completion::complete_trailing_initial(s.text, s.start, s.end);
    ASSERT_TRUE(got.has_value()) << c.marked_page;
    if (c.completed == nullptr) {
      EXPECT_EQ(*got, std::nullopt) << c.marked_page;
    } else {
      ASSERT_TRUE(got->has_value()) << c.marked_page;
      EXPECT_EQ(s.text.substr(s.start, **got - s.start), c.completed) << c.marked_page;
    }
  }
  const std::string text = "John Q. Smith";
  EXPECT_EQ(person_initial_completion::complete_trailing_initial(text, 7, 3).value(), std::nullopt);
  EXPECT_EQ(person_initial_completion::complete_trailing_initial(text, 0, 99).value(),
            std::nullopt);
}

}  // namespace
}  // namespace velmora::core
