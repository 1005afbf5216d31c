#include "core/helpers/detect_pii.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/helpers/detection.h"

namespace velmora::core::detect_pii {
namespace {

using labeled::Detection;

[[nodiscard]] std::string detect_pii_test_describe(const std::vector<Detection>& got) {
  std::string out;
  for (const Detection& d : got) {
    out += d.entity_type + " '" + d.text + "' [" + std::to_string(d.start) + ", " +
           std::to_string(d.end) + ") " + std::to_string(d.score) + "; ";
  }
  return out.empty() ? "nothing" : out;
}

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
    ASSERT_EQ(got.size(), c.want.size()) << c.name << ": " << detect_pii_test_describe(got);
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
  // Words the label recognizers do not read, so only model spans can be found.
  const std::string text = "quiet river stone \xC3\xA9t\xC3\xA9 x";
  const std::vector<ModelSpanCase> cases = {
      {"PERSON at its floor", {"PERSON", 0, 5, 0.55}, true},
      {"PERSON below its floor", {"PERSON", 0, 5, 0.54}, false},
      {"LOCATION below the other floor", {"LOCATION", 6, 11, 0.34}, false},
      {"LOCATION at the other floor", {"LOCATION", 6, 11, 0.35}, true},
      {"a NaN score is not below", {"PERSON", 0, 5, kDetectPiiTestNan}, true},
      {"a type that is not enabled", {"EMAIL_ADDRESS", 0, 5, 0.99}, false},
      {"one character after trimming", {"PERSON", 23, 26, 0.9}, false},
      {"two characters", {"PERSON", 0, 2, 0.9}, true},
      {"two characters outside ASCII", {"PERSON", 18, 23, 0.9}, true},
      {"start after end", {"PERSON", 5, 0, 0.9}, false},
      {"end past the text", {"PERSON", 20, 40, 0.9}, false},
      {"end splitting a character", {"PERSON", 18, 19, 0.9}, false},
  };
  for (const ModelSpanCase& c : cases) {
    const auto got =
        detect_pii(detect_pii_test_input(text, {c.span}, {"PERSON", "LOCATION", "US_SSN"}));
    ASSERT_TRUE(got.has_value()) << c.name;
    if (!c.admitted) {
      EXPECT_TRUE(got->empty()) << c.name << ": " << detect_pii_test_describe(*got);
      continue;
    }
    ASSERT_EQ(got->size(), 1u) << c.name << ": " << detect_pii_test_describe(*got);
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
  EXPECT_TRUE(got->empty()) << detect_pii_test_describe(*got);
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
  ASSERT_EQ(got->size(), 1u) << detect_pii_test_describe(*got);
  EXPECT_EQ(got->front(), Detection::make("PERSON", "J O H N  SMITH", 8, 22, 0.9));

  // The same spans are ignored when normalisation changed nothing.
  in.normalized_text = in.text;
  in.normalized_spans = {{"PERSON", 8, 22, 0.9}};
  const auto same = detect_pii(in);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->empty()) << detect_pii_test_describe(*same);
}

// The finders' pattern error is the engine's error: an unreadable page is refused, not taken for
// one without personal data.
TEST(DetectPii, APatternErrorIsPassedUp) {
  const auto got = detect_pii(detect_pii_test_input("Attn: Jane Doe \xFF", {}, {"PERSON"}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, types::PatternError::Kind::kFailed);
}

}  // namespace
}  // namespace velmora::core::detect_pii
