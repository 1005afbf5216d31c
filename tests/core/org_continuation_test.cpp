#include "core/filters/org_continuation.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/filters/person_city_state.h"
#include "core/filters/person_city_state_patterns.h"

namespace velmora::core {
namespace {

// The span of the first occurrence of `candidate` in `text` (the word the model marked).
struct CandidateSpan {
  size_t start = 0;
  size_t end = 0;
};
CandidateSpan candidate_span_in(std::string_view text, std::string_view candidate) {
  const size_t at = text.find(candidate);
  EXPECT_NE(at, std::string_view::npos) << candidate << " not in " << text;
  return {at, at + candidate.size()};
}

TEST(OrgContinuation, PhraseAfterAPersonWord) {
  struct Case {
    const char* text;
    const char* candidate;
    std::optional<std::string> phrase;
  };
  const Case cases[] = {
      {"Seen at Mercy General Hospital today", "Mercy", "Mercy General Hospital today"},
      {"Baker Savings Bank", "Baker", "Baker Savings Bank"},
      // Abbreviations keep going past their period and are spelled out; a head word's "of" is
      // checked on the word as written.
      {"Jones Assn. of Realtors", "Jones", "Jones association of Realtors"},
      {"Lee Hosp. Foundation, Room 4", "Lee", "Lee hospital Foundation"},
      // Any other period ends the sentence, its word kept.
      {"Smith went home. Then he left", "Smith", "Smith went home"},
      {"Smith Inc. Holdings", "Smith", std::nullopt},
      // One further word is no organisation name.
      {"Smith Hospital", "Smith", std::nullopt},
      {"Smith Hospital (Main)", "Smith", std::nullopt},
      {"Mercy General Hospital (Main)", "Mercy", "Mercy General Hospital"},
      // Only one space may follow the word on its own line.
      {"Smith, General Hospital", "Smith", std::nullopt},
      {"Smith\tGeneral Hospital", "Smith", std::nullopt},
      {"Smith  General Hospital", "Smith", std::nullopt},
      {"Smith General  Hospital", "Smith", std::nullopt},  // two spaces end the words
      // A head word followed by "of" names the organisation's subject, not the person's.
      {"Smith University of Chicago", "Smith", std::nullopt},
      {"Smith Dept. of Labor", "Smith", std::nullopt},
      {"Smith DEPARTMENT OF Labor", "Smith", std::nullopt},
      {"Smith Bank Of America", "Smith", std::nullopt},
      // At most five words follow.
      {"Ward A B C D E F G", "Ward", "Ward A B C D E"},
      // From the next line only after a linking word, and only into a capitalised line.
      {"Referred from Mercy\nGeneral Hospital", "Mercy", "Mercy General Hospital"},
      {"Referred from Mercy\r\nGeneral Hosp.\r\n", "Mercy", "Mercy General hospital"},
      {"Referred (from) Mercy  \n  General Hospital", "Mercy", "Mercy General Hospital"},
      {"Patient Mercy\nGeneral Hospital", "Mercy", std::nullopt},
      {"Mercy\nGeneral Hospital", "Mercy", std::nullopt},
      {"from Mercy\ngeneral hospital", "Mercy", std::nullopt},
      {"from Mercy", "Mercy", std::nullopt},
      {"from Mercy\n", "Mercy", std::nullopt},
  };
  for (const Case& c : cases) {
    const CandidateSpan span = candidate_span_in(c.text, c.candidate);
    EXPECT_EQ(org_continuation::continuation_phrase(c.text, span.start, span.end), c.phrase)
        << c.text;
  }
}

TEST(OrgContinuation, PersonWordContinuesIntoAnOrganisation) {
  struct Case {
    const char* text;
    const char* candidate;
    bool continues;
  };
  const Case cases[] = {
      {"Seen at Mercy General Hospital today", "Mercy", true},
      {"Baker Savings Bank", "Baker", true},  // an organisation phrase
      {"Referred from Mercy\nGeneral Hosp.", "Mercy", true},
      {"Smith went home today", "Smith", false},  // a phrase, but no organisation's name
      {"Smith Hospital", "Smith", false},         // no phrase
      // An organisation named after people is a practice: its names stay person names.
      {"Call Smith Jones Law Offices", "Smith", false},
      {"Call Baker Law Offices", "Baker", false},
      {"Call Baker Law Offices today", "Baker", true},  // the suffix must end the phrase
  };
  for (const Case& c : cases) {
    const CandidateSpan span = candidate_span_in(c.text, c.candidate);
    EXPECT_EQ(org_continuation::person_word_continues_into_org(c.text, span.start, span.end),
              c.continues)
        << c.text;
  }
  EXPECT_FALSE(org_continuation::person_word_continues_into_org("Baker Savings Bank", 4, 2));
}

TEST(OrgContinuation, CandidateMustBeOneWordOfAValidSpan) {
  const std::string_view text = "at Mary Ann General Hospital \xC3\xA9 x";
  EXPECT_EQ(org_continuation::continuation_phrase(text, 3, 11), std::nullopt);  // "Mary Ann"
  EXPECT_EQ(org_continuation::continuation_phrase(text, 2, 2), std::nullopt);   // empty
  EXPECT_EQ(org_continuation::continuation_phrase(text, 7, 3), std::nullopt);   // reversed
  EXPECT_EQ(org_continuation::continuation_phrase(text, 3, text.size() + 1), std::nullopt);
  const size_t inside_e = text.find('\xA9');
  EXPECT_EQ(org_continuation::continuation_phrase(text, 0, inside_e), std::nullopt);
  // Surrounding white space of the span is no part of the word.
  EXPECT_EQ(org_continuation::continuation_phrase(text, 7, 12), "Ann General Hospital \xC3\xA9 x");
}

TEST(OrgContinuation, MidSentenceReadsTheWordBeforeOnTheLine) {
  struct Case {
    const char* text;
    const char* candidate;
    bool mid;
  };
  const Case cases[] = {
      {"seen at Mercy", "Mercy", true},   {"Notified:  Mercy", "Mercy", true},
      {"(from) Mercy", "Mercy", true},    {"CONTACTED Mercy", "Mercy", true},
      {"Dr Mercy", "Mercy", false},       {"Mercy", "Mercy", false},
      {"seen at\nMercy", "Mercy", false},  // the word before is on the line above
      {"atlas Mercy", "Mercy", false},
  };
  for (const Case& c : cases) {
    const CandidateSpan span = candidate_span_in(c.text, c.candidate);
    EXPECT_EQ(org_continuation::mid_sentence(c.text, span.start), c.mid) << c.text;
  }
  EXPECT_FALSE(org_continuation::mid_sentence("at", 3));
  EXPECT_FALSE(org_continuation::mid_sentence("at \xC3\xA9", 4));
}

TEST(PersonCityState, OneWordCityBeforeAStateCode) {
  struct Case {
    const char* text;
    const char* candidate;
    bool city;
  };
  const Case cases[] = {
      {"Springfield, IL 62701", "Springfield", true},
      {"Springfield, IL", "Springfield", true},
      {"Springfield, IL.", "Springfield", true},
      {"Springfield ,\tIL\n", "Springfield", true},
      {"Springfield, IL 62701", "Springfield,", true},  // the span takes the comma
      {"Springfield, IL 62701", "Springfield, ", true},
      {"O'Fallon, MO 63366", "O'Fallon", true},
      {"Winston-Salem, NC", "Winston-Salem", true},
      {"Bogot\xC3\xA1, FL", "Bogot\xC3\xA1", true},
      {"Springfield, il 62701", "Springfield", false},
      {"Springfield, ILLINOIS", "Springfield", false},
      {"Springfield IL 62701", "Springfield", false},
      // Codes that are also credentials after a person's name: after a listed name word only
      // with a ZIP code, after any other word as they stand.
      {"Boston, MA 02101", "Boston", true},
      {"Annapolis, MD", "Annapolis", true},
      {"Jackson, MS", "Jackson", false},
      {"Jackson, MS 39201", "Jackson", true},
      {"Smith, MD", "Smith", false},
      {"Smith, M.D.", "Smith", false},
      {"Carson City, NV 89701", "Carson City", false},
      {"St. Louis, MO", "St. Louis", false},
      {"Area51, NV", "Area51", false},
      {", MA", ", ", false},
      {", IL", ", ", false},  // no city word at all
  };
  for (const Case& c : cases) {
    const CandidateSpan span = candidate_span_in(c.text, c.candidate);
    const auto city = person_city_state::is_city_before_state(c.text, span.start, span.end);
    ASSERT_TRUE(city.has_value()) << c.text << ": " << city.error().message();
    EXPECT_EQ(*city, c.city) << c.text << " / " << c.candidate;
  }
  const auto past = person_city_state::is_city_before_state("Springfield, IL", 0, 99);
  ASSERT_TRUE(past.has_value());
  EXPECT_FALSE(*past);
}

TEST(PersonCityState, OrganisationHeadAfterTheCandidate) {
  struct Case {
    const char* after;  // the text from the candidate's end
    bool head;
  };
  const Case cases[] = {
      {" County Sheriff", true},
      {" Memorial Hospital", true},
      {" Fire Dept. of", true},
      {" sheriffs office", true},
      {"\tHigh School", true},
      {" St. Mary's Medical Center", true},
      {"\r\n General Hospital", true},
      {"\nSt. Jude Hospital", true},
      {" University", true},
      {" Police\u00A0Dept", true},  // \s inside the head takes the no-break space of PDF text
      {" Fire\u2007Rescue", true},
      {" and the hospital", false},  // no capitalised words lead to it
      {" Smith Jones Brown University", false},
      {"\n\nGeneral Hospital", false},
      {" Universityville", false},
      {", Hospital", false},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("Lincoln") + c.after;
    const auto head = person_city_state::org_head_follows(text, 7);
    ASSERT_TRUE(head.has_value()) << c.after << ": " << head.error().message();
    EXPECT_EQ(*head, c.head) << c.after;
  }
}

// A word and a run of blanks make the organisation-head pattern backtrack through every blank for
// every way the capitalised words can end; a hostile page with megabytes of them runs into the
// match limit, which must reach the caller as the error, never as "no organisation".
TEST(PersonCityState, PatternLimitHitIsTheError) {
  const std::string text = "Lincoln Abc" + std::string(size_t{8} << 20, ' ');
  const auto head = person_city_state::org_head_follows(text, 7);
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, types::PatternError::Kind::kMatchLimit);
  EXPECT_EQ(head.error().name, person_city_state::kOrgHeadAfterSpec.name);
}

TEST(PersonCityState, NumberedWing) {
  struct Case {
    const char* text;
    const char* candidate;
    bool wing;
  };
  const Case cases[] = {
      {"4 West ICU", "West", true},
      {"4 West\nUnit B", "West", true},
      {"Admitted\n12 East", "East", true},
      {"  7 North, med-surg", "North", true},
      {"4 Mary West\nroom 12", "Mary West", true},
      {"9 SOUTH telemetry", "SOUTH", true},
      {"300 West\nUnit B", "West", false},  // a street number, not a floor
      {"4 West", "West", false},
      {"4 West Street", "West", false},
      {"4 Westward unit", "Westward", false},
      {"Room 4 West unit", "West", false},
      {"4a West unit", "West", false},
      {"4 West\n\nUnit B", "West", false},  // the line below is blank
      {"4 West roommate", "West", false},
      {"4 West medsurg", "West", false},
  };
  for (const Case& c : cases) {
    const CandidateSpan span = candidate_span_in(c.text, c.candidate);
    EXPECT_EQ(person_city_state::is_numbered_wing(c.text, span.start, span.end), c.wing) << c.text;
  }
  EXPECT_FALSE(person_city_state::is_numbered_wing("4 West ICU", 2, 1));
}

}  // namespace
}  // namespace velmora::core
