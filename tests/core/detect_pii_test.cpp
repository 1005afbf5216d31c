#include "core/patterns/detect_pii.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/detection_test_util.h"
#include "core/labeled/detection.h"
#include "core/patterns/financial_normalize.h"

namespace velmora::core::detect_pii {
namespace {

using labeled::Detection;

constexpr double kDetectPiiTestNan = std::numeric_limits<double>::quiet_NaN();

[[nodiscard]] Detection detect_pii_test_at(std::string_view text, std::string_view type,
                                           size_t start, size_t end, double score) {
  return Detection::make(type, text.substr(start, end - start), start, end, score);
}

// Input with model spans on the page text only (the normalised text equal to it).
[[nodiscard]] DetectPiiInput detect_pii_test_input(std::string text,
                                                   std::vector<types::PresidioMatch> spans,
                                                   std::vector<std::string> entities) {
  DetectPiiInput in;
  in.text = text;
  in.normalized_text = std::move(text);
  in.spans = std::move(spans);
  in.entities = std::move(entities);
  return in;
}

struct SelectionCase {
  std::string_view name;
  std::vector<Detection> in;
  std::vector<Detection> want;
};

TEST(DetectPiiSelection, OrdersAndKeepsEveryCoveredByte) {
  const std::string_view t = "0123456789abcdefghijklmnop";
  const auto at = [&](std::string_view type, size_t s, size_t e, double score) {
    return detect_pii_test_at(t, type, s, e, score);
  };
  const std::vector<SelectionCase> cases = {
      // The loser's bytes 5..9 stay covered: the union is typed and scored as the winner.
      {"overlap widens the winner",
       {at("PERSON", 0, 5, 0.9), at("PHONE_NUMBER", 4, 9, 0.8)},
       {at("PERSON", 0, 9, 0.9)}},
      {"overlap widens the winner backwards",
       {at("PHONE_NUMBER", 0, 5, 0.8), at("PERSON", 4, 9, 0.9)},
       {at("PERSON", 0, 9, 0.9)}},
      {"touching spans both stay",
       {at("PERSON", 0, 5, 0.9), at("PERSON", 5, 9, 0.9)},
       {at("PERSON", 0, 5, 0.9), at("PERSON", 5, 9, 0.9)}},
      {"longer wins over a higher score",
       {at("PERSON", 4, 11, 1.0), at("US_ADDRESS", 0, 11, 0.8)},
       {at("US_ADDRESS", 0, 11, 0.8)}},
      {"equal length and score: smaller start first",
       {at("PERSON", 10, 15, 0.9), at("PERSON", 3, 8, 0.9)},
       {at("PERSON", 3, 8, 0.9), at("PERSON", 10, 15, 0.9)}},
      {"equal in every key: the first appended wins",
       {at("PERSON", 2, 8, 0.9), at("US_SSN", 2, 8, 0.9)},
       {at("PERSON", 2, 8, 0.9)}},
      // A span bridging two accepted ones joins all three under the earliest accepted.
      {"a bridge merges two accepted detections",
       {at("PERSON", 0, 6, 0.9), at("US_SSN", 10, 16, 0.8), at("PHONE_NUMBER", 5, 11, 0.7)},
       {at("PERSON", 0, 16, 0.9)}},
      {"not-a-number scores after every number",
       {at("PHONE_NUMBER", 0, 4, kDetectPiiTestNan), at("PERSON", 10, 14, 0.1),
        at("US_SSN", 20, 24, kDetectPiiTestNan)},
       {at("PERSON", 10, 14, 0.1), at("PHONE_NUMBER", 0, 4, kDetectPiiTestNan),
        at("US_SSN", 20, 24, kDetectPiiTestNan)}},
      {"a number outranks an overlapping not-a-number",
       {at("PHONE_NUMBER", 0, 4, kDetectPiiTestNan), at("PERSON", 2, 6, 0.1)},
       {at("PERSON", 0, 6, 0.1)}},
      {"empty and out-of-range spans are skipped",
       {Detection::make("PERSON", "", 3, 3, 0.9), Detection::make("PERSON", "x", 20, 40, 0.9),
        at("US_SSN", 0, 2, 0.5)},
       {at("US_SSN", 0, 2, 0.5)}},
  };
  for (const SelectionCase& c : cases) {
    const std::vector<Detection> got = select_detections(t, c.in);
    // NaN scores never compare equal, so the cases compare everything but the score bits.
    ASSERT_EQ(got.size(), c.want.size())
        << c.name << ": " << labeled::test::describe_detections(got);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].entity_type, c.want[i].entity_type) << c.name;
      EXPECT_EQ(got[i].text, c.want[i].text) << c.name;
      EXPECT_EQ(got[i].start, c.want[i].start) << c.name;
      EXPECT_EQ(got[i].end, c.want[i].end) << c.name;
      EXPECT_TRUE(got[i].score == c.want[i].score ||
                  (std::isnan(got[i].score) && std::isnan(c.want[i].score)))
          << c.name;
    }
  }
}

// Many spans with NaN scores among them: the sort sees a strict weak order (a comparator that
// takes NaN as equal to everything breaks libstdc++'s debug checks and may read out of range),
// the result covers exactly the bytes the inputs covered, and the list order of the input does not
// change the spans or their order.
TEST(DetectPiiSelection, NanScoresSortDeterministicallyAndCoverageIsKept) {
  const std::string t(400, 'x');
  std::vector<Detection> in;
  std::vector<bool> covered(t.size(), false);
  for (size_t i = 0; i < 120; ++i) {
    const size_t s = (i * 37) % 380;
    const size_t e = s + 1 + (i * 13) % 19;
    const double score = i % 3 == 0 ? kDetectPiiTestNan : static_cast<double>(i % 7) / 7.0;
    in.push_back(detect_pii_test_at(t, i % 2 == 0 ? "PERSON" : "US_SSN", s, e, score));
    for (size_t b = s; b < e; ++b) covered[b] = true;
  }
  const std::vector<Detection> got = select_detections(t, in);
  std::vector<bool> out(t.size(), false);
  for (size_t i = 0; i < got.size(); ++i) {
    for (size_t b = got[i].start; b < got[i].end; ++b) {
      EXPECT_FALSE(out[b]) << "overlap at " << b;
      out[b] = true;
    }
  }
  EXPECT_EQ(out, covered);
  std::vector<Detection> reversed(in.rbegin(), in.rend());
  const std::vector<Detection> again = select_detections(t, reversed);
  ASSERT_EQ(again.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(again[i].start, got[i].start);
    EXPECT_EQ(again[i].end, got[i].end);
  }
}

struct ModelSpanCase {
  std::string_view name;
  types::PresidioMatch span;
  bool admitted;
};

TEST(DetectPii, ModelSpansPassTheScoreFloorsOfEnabledTypes) {
  // A name, a number and words that no recognizer or veto reads, so only model spans are found.
  const std::string text = "Maria Lopez 078-05-1120 \xC3\xA9t\xC3\xA9 x";
  const std::vector<ModelSpanCase> cases = {
      {"PERSON at its floor", {"PERSON", 0, 11, 0.55}, true},
      {"PERSON below its floor", {"PERSON", 0, 11, 0.54}, false},
      {"a NaN score is not below", {"PERSON", 0, 11, kDetectPiiTestNan}, true},
      {"another type below the other floor", {"US_SSN", 12, 23, 0.34}, false},
      {"another type at the other floor", {"US_SSN", 12, 23, 0.35}, true},
      {"PERSON floor does not apply to other types", {"US_SSN", 12, 23, 0.4}, true},
      {"a type that is not enabled", {"EMAIL_ADDRESS", 12, 23, 0.99}, false},
      {"one character after trimming", {"US_SSN", 29, 31, 0.9}, false},
      {"two characters", {"US_SSN", 12, 14, 0.9}, true},
      {"two characters outside ASCII", {"US_SSN", 24, 27, 0.9}, true},
      {"start after end", {"US_SSN", 23, 12, 0.9}, false},
      {"end past the text", {"US_SSN", 24, 40, 0.9}, false},
      {"end splitting a character", {"US_SSN", 24, 25, 0.9}, false},
  };
  for (const ModelSpanCase& c : cases) {
    const auto got = detect_pii(detect_pii_test_input(text, {c.span}, {"PERSON", "US_SSN"}));
    ASSERT_TRUE(got.has_value()) << c.name;
    if (!c.admitted) {
      EXPECT_TRUE(got->empty()) << c.name << ": " << labeled::test::describe_detections(*got);
      continue;
    }
    ASSERT_EQ(got->size(), 1u) << c.name << ": " << labeled::test::describe_detections(*got);
    const Detection& d = got->front();
    EXPECT_EQ(d.entity_type, c.span.entity_type) << c.name;
    EXPECT_EQ(d.start, c.span.start) << c.name;
    EXPECT_EQ(d.end, c.span.end) << c.name;
    EXPECT_EQ(d.text, text.substr(c.span.start, c.span.end - c.span.start)) << c.name;
  }
}

TEST(DetectPii, NoEnabledTypeFindsNothing) {
  const auto got = detect_pii(
      detect_pii_test_input("Name: Jane Doe\nSSN: 123-45-6789", {{"PERSON", 6, 14, 0.99}}, {}));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty()) << labeled::test::describe_detections(*got);
}

struct MapBackCase {
  std::string_view name;
  std::string_view text;
  std::string_view needle;
  size_t normalized_start;
  std::optional<std::pair<size_t, size_t>> want;
};

TEST(DetectPiiMapBack, FindsTheNeedleAcrossSpaceRuns) {
  const std::string long_needle(5000, 'a');
  const std::string long_text = "zz " + long_needle;
  const std::vector<MapBackCase> cases = {
      {"letters spaced out", "Name: J O H N Doe", "JOHN", 6, std::pair{6, 13}},
      {"runs of spaces collapsed", "Acct  12   34", "Acct 12 34", 0, std::pair{0, 13}},
      {"a space needs a space", "AB A B", "A B", 0, std::pair{3, 6}},
      // "Ann" at 2 and at 40; the window starts at 45 - 20 = 25.
      {"first occurrence after the window start", "x Ann yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy Ann",
       "Ann", 45, std::pair{42, 45}},
      {"only before the window: the first in the text",
       "x Ann yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy", "Ann", 45, std::pair{2, 5}},
      {"a window start inside a character", "\xC3\xA9\xC3\xA9 Ann", "\xC3\xA9 Ann", 23,
       std::pair{2, 8}},
      {"absent", "nothing here", "JOHN", 0, std::nullopt},
      {"empty needle", "JOHN", "", 0, std::nullopt},
      // No pattern-size limit: a long piece maps as a short one does.
      {"a long needle", long_text, long_needle, 0, std::pair{3, 5003}},
  };
  for (const MapBackCase& c : cases) {
    EXPECT_EQ(map_normalized_to_original_local(c.text, c.needle, c.normalized_start), c.want)
        << c.name;
  }
}

TEST(DetectPii, NormalisedSpansMapOntoThePageText) {
  DetectPiiInput in;
  in.text = "Patient J O H N  SMITH arrived";
  in.normalized_text = "Patient JOHN SMITH arrived";
  in.normalized_spans = {{"PERSON", 8, 18, 0.9}, {"PERSON", 0, 1, 0.9}};
  in.entities = {"PERSON"};
  const auto got = detect_pii(in);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u) << labeled::test::describe_detections(*got);
  EXPECT_EQ(got->front(), Detection::make("PERSON", "J O H N  SMITH", 8, 22, 0.9));

  // The same spans are ignored when normalisation changed nothing.
  in.normalized_text = in.text;
  in.normalized_spans = {{"PERSON", 8, 22, 0.9}};
  const auto same = detect_pii(in);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->empty()) << labeled::test::describe_detections(*same);
}

// The normalisation only removes spaces, so a span of the normalised text lands on the page text's
// own bytes: the second "Ann Lee" of the normalised text is the second of the page, although the
// spaces removed before it put the first one inside the search window.
TEST(DetectPii, NormalisedSpansMapToTheirOwnOccurrence) {
  DetectPiiInput in;
  in.text = "x" + std::string(60, ' ') + "Ann Lee said Ann Lee";
  in.normalized_text = "x Ann Lee said Ann Lee";
  in.normalized_spans = {{"PERSON", 15, 22, 0.9}};
  in.entities = {"PERSON"};
  const auto got = detect_pii(in);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u) << labeled::test::describe_detections(*got);
  EXPECT_EQ(got->front(), Detection::make("PERSON", "Ann Lee", 74, 81, 0.9));
}

// The finders' pattern error is the engine's error: an unreadable page is refused, not taken for
// one without personal data.
TEST(DetectPii, APatternErrorIsPassedUp) {
  const auto got = detect_pii(detect_pii_test_input("Attn: Jane Doe \xFF", {}, {"PERSON"}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, types::PatternError::Kind::kFailed);

  // An account value of tens of thousands of hyphenated groups passes a pattern's bound.
  std::string hostile = "JOHN A SMITH   Account: ";
  for (int i = 0; i < 50000; ++i) hostile += "1-";
  hostile += "1";
  const auto limit = detect_pii(detect_pii_test_input(hostile, {}, {"PERSON"}));
  ASSERT_FALSE(limit.has_value());
  EXPECT_NE(limit.error().kind, types::PatternError::Kind::kFailed) << limit.error().message();
}

// The input the page entry builds: the normalised text beside the page text, the default types.
[[nodiscard]] DetectPiiInput detect_pii_test_page(
    std::string text, std::vector<types::PresidioMatch> spans,
    std::vector<types::PresidioMatch> normalized_spans) {
  DetectPiiInput in;
  auto normalized = financial_normalize::normalize_financial_text(text);
  EXPECT_TRUE(normalized.has_value());
  in.normalized_text = normalized ? *normalized : text;
  in.text = std::move(text);
  in.spans = std::move(spans);
  in.normalized_spans = std::move(normalized_spans);
  in.entities = {"PERSON",         "BANK_ACCOUNT",      "US_SSN",     "EIN",
                 "ROUTING_NUMBER", "US_ADDRESS",        "LOCATION",   "EMAIL_ADDRESS",
                 "PHONE_NUMBER",   "US_DRIVER_LICENSE", "LABELED_ID", "DATE_OF_BIRTH"};
  return in;
}

struct RecognizerCase {
  std::string_view name;
  std::string text;
  std::vector<types::PresidioMatch> spans;
  std::string_view type;
  // Every detection of `type`, as [start, end) in bytes; empty for none.
  std::vector<std::pair<size_t, size_t>> want;
  double score = -1.0;  // checked when not negative
  // Model spans on the normalised text.
  std::vector<types::PresidioMatch> normalized_spans = {};
};

TEST(DetectPii, RecognizersReachTheResult) {
  std::string far_label = "SIN: see the note";
  while (far_label.size() < 126) far_label += " and the note";
  far_label += " no. 130 692 544";
  const std::vector<RecognizerCase> cases = {
      {"card", "Card: 4111 1111 1111 1111\n", {}, "CREDIT_CARD", {{6, 25}}, 0.9},
      {"IBAN without the trailing group",
       "IBAN: DE89 3704 0044 0532 0130 00 12",
       {},
       "BANK_ACCOUNT",
       {{6, 33}},
       1.0},
      {"MICR line",
       "\xE2\x91\x86"
       "123456780\xE2\x91\x86 123456789012\xE2\x91\x88 0101",
       {},
       "BANK_ACCOUNT",
       {{3, 12}, {16, 28}}},
      {"MICR line split over two lines",
       "\xE2\x91\x86"
       "123456780\xE2\x91\x86\n123456789012\xE2\x91\x88 0101",
       {},
       "BANK_ACCOUNT",
       {}},
      {"SIN near its label", "SIN: 130 692 544", {}, "NATIONAL_ID", {{5, 16}}, 1.0},
      {"SIN 130 bytes after its label", far_label, {}, "NATIONAL_ID", {}},
      {"BSN", "BSN 111222333", {}, "NATIONAL_ID", {{4, 13}}, 1.0},
      {"CURP", "curp: goma850101hdfrrn00", {}, "NATIONAL_ID", {{6, 24}}, 1.0},
      {"NIR",
       "N\xC2\xB0 s\xC3\xA9"
       "curit\xC3\xA9 sociale : 185017512345609",
       {},
       "NATIONAL_ID",
       {{25, 40}},
       1.0},
      {"foreign address after a caption",
       "Home address: Calle Mayor 12, 28013 Madrid, Espa\xC3\xB1"
       "a",
       {},
       "US_ADDRESS",
       {{14, 51}},
       0.8},
      {"foreign address under a name",
       "Maria Schmidt\nHauptstra\xC3\x9F"
       "e 5\n10115 Berlin\nGermany",
       {{"PERSON", 0, 13, 0.9}},
       "US_ADDRESS",
       {{14, 28}, {29, 49}}},
      // The model reads "JO HN" on the normalised text; the name lands on the page's letters.
      {"spaced letters of a name",
       "Name: J O H N SMITH",
       {},
       "PERSON",
       {{6, 19}},
       0.9,
       {{"PERSON", 6, 17, 0.9}}},
      {"spaced letters alone",
       "Name: J O H N",
       {},
       "PERSON",
       {{6, 13}},
       0.9,
       {{"PERSON", 6, 11, 0.9}}},
      {"titles and credentials trimmed",
       "Dr. Jane Doe, MD",
       {{"PERSON", 0, 16, 0.9}},
       "PERSON",
       {{4, 12}}},
  };
  for (const RecognizerCase& c : cases) {
    const auto got = detect_pii(detect_pii_test_page(c.text, c.spans, c.normalized_spans));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    std::vector<std::pair<size_t, size_t>> spans;
    for (const Detection& d : *got) {
      if (d.entity_type != c.type) continue;
      spans.emplace_back(d.start, d.end);
      EXPECT_EQ(d.text, c.text.substr(d.start, d.end - d.start)) << c.name;
      if (c.score >= 0) {
        EXPECT_DOUBLE_EQ(d.score, c.score) << c.name;
      }
    }
    std::sort(spans.begin(), spans.end());
    EXPECT_EQ(spans, c.want) << c.name << ": " << labeled::test::describe_detections(*got);
  }
}

// A step of the chain acts on the working list: the toll-free phone veto drops the model's
// toll-free number and keeps the other.
TEST(DetectPii, TheVetoChainRunsOnTheWorkingList) {
  const std::string text = "Call (800) 555-0100 or (212) 555-0199 today";
  const auto got = detect_pii(detect_pii_test_input(
      text, {{"PHONE_NUMBER", 5, 19, 0.9}, {"PHONE_NUMBER", 23, 37, 0.9}}, {"PHONE_NUMBER"}));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u) << labeled::test::describe_detections(*got);
  EXPECT_EQ(got->front(), Detection::make("PHONE_NUMBER", "(212) 555-0199", 23, 37, 0.9));
}

// Payment cards are searched under their own type and under the account types, national numbers
// only under theirs.
TEST(DetectPii, FinancialAndNationalRecognizersFollowTheirTypes) {
  const std::string text = "Card: 4111 1111 1111 1111\ncurp: goma850101hdfrrn00\n";
  for (const auto& [entities, want_card, want_id] :
       std::vector<std::tuple<std::vector<std::string>, bool, bool>>{
           {{"BANK_ACCOUNT", "LABELED_ID"}, true, true},
           {{"CREDIT_CARD", "LABELED_ID"}, true, true},
           {{"US_BANK_NUMBER", "LABELED_ID"}, true, true},
           {{"PERSON", "LABELED_ID"}, false, true},
           {{"BANK_ACCOUNT", "NATIONAL_ID"}, true, false}}) {
    const auto got = detect_pii(detect_pii_test_input(text, {}, entities));
    ASSERT_TRUE(got.has_value());
    bool card = false;
    bool id = false;
    for (const Detection& d : *got) {
      card = card || d.entity_type == "CREDIT_CARD";
      id = id || d.entity_type == "NATIONAL_ID";
    }
    EXPECT_EQ(card, want_card) << entities.front() << " "
                               << labeled::test::describe_detections(*got);
    EXPECT_EQ(id, want_id) << entities.back() << " " << labeled::test::describe_detections(*got);
  }
}

}  // namespace
}  // namespace velmora::core::detect_pii
