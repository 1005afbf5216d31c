// The page detectors: the bundled model and the rule engine together on a page text, the page's
// refusal when the model fails on any variant or line, the line pass that reads each distinct
// line once, and pages that run nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ner/ner_engine.h"
#include "ner/ner_test_util.h"
#include "ner/person_matches.h"
#include "orchestrator/detect/detector.h"

namespace velmora::engine::detect {
namespace {

using types::PresidioMatch;

std::shared_ptr<const ner::NerEngine> detector_bundled_engine() {
  static const std::shared_ptr<const ner::NerEngine> engine = [] {
    auto loaded = ner::NerEngine::load(ner::testing::bundled_model_dir().string());
    if (!loaded) throw std::runtime_error(loaded.error().message());
    return std::make_shared<const ner::NerEngine>(std::move(*loaded));
  }();
  return engine;
}

bool detector_has_tuple(const std::vector<DetectionTuple>& found, const DetectionTuple& want) {
  return std::find(found.begin(), found.end(), want) != found.end();
}

TEST(PageDetector, BundledModelFindsTheNameAndTheRulesTheSsn) {
  const std::string text = "We spoke with John Smith on Monday.\nSSN: 123-45-6789\n";
  Detector full = make_full_detector_inner(detector_bundled_engine(), DetectConfig{}, false);
  auto found = full(text, 2);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(detector_has_tuple(*found, {"John Smith", "PERSON", 14, 24}))
      << ::testing::PrintToString(*found);
  EXPECT_TRUE(detector_has_tuple(*found, {"123-45-6789", "US_SSN", 41, 52}))
      << ::testing::PrintToString(*found);

  // The regex-only detector finds the number but not the unlabelled name.
  auto rules = make_regex_detector(DetectConfig{})(text, 2);
  ASSERT_TRUE(rules) << rules.error().message();
  EXPECT_TRUE(detector_has_tuple(*rules, {"123-45-6789", "US_SSN", 41, 52}));
  EXPECT_FALSE(std::any_of(rules->begin(), rules->end(),
                           [](const auto& t) { return t.entity_type == "PERSON"; }));
}

// A value cut by a line break is one detection over both lines, carrying the joined value; a
// hyphenated line end of prose joins nothing.
TEST(PageDetector, ValuesCutByALineBreakAreJoined) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<DetectionTuple> want;
    std::string_view kept;  // a piece no detection may take
  };
  const std::vector<Case> cases = {
      {"an SSN", "Taxpayer SSN: 529-44-\n7391 on file.\n", {{"529-44-7391", "US_SSN", 14, 26}}, ""},
      {"a name", "The claim was filed by Marc\nQuenneville on Monday.\n",
       {{"Marc Quenneville", "PERSON", 23, 39}}, ""},
      {"prose numbers", "See pages 120-\n4567 for the rules.\n", {}, "4567"},
  };
  Detector full = make_full_detector_inner(detector_bundled_engine(), DetectConfig{}, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto found = full(c.text, 0);
    ASSERT_TRUE(found) << found.error().message();
    for (const DetectionTuple& want : c.want) {
      EXPECT_TRUE(detector_has_tuple(*found, want)) << ::testing::PrintToString(*found);
    }
    if (c.kept.empty()) continue;
    const size_t at = c.text.find(c.kept);
    for (const DetectionTuple& d : *found) {
      EXPECT_FALSE(d.start < at + c.kept.size() && d.end > at) << d.text << " " << d.entity_type;
    }
  }
}

// A finder standing in for the model: counts its runs and fails on the run given.
struct DetectorScriptedModel {
  int runs = 0;
  int fail_on = 0;  // 1-based run that fails; 0 never
  std::vector<std::string> texts;

  PersonSpanFinder finder() {
    return
        [this](std::string_view text) -> std::expected<std::vector<PresidioMatch>, ner::NerError> {
          ++runs;
          texts.emplace_back(text);
          if (runs == fail_on) return std::unexpected(ner::NerError::onnxruntime("Run failed"));
          return std::vector<PresidioMatch>{};
        };
  }
};

TEST(PageDetector, AModelFailureOnAnyVariantOrLineRefusesThePage) {
  const core::detect_pii::DetectionConfig settings = DetectConfig{}.to_detection_config();
  // Variants: unchanged, title-cased, slash-split, financial; then with ocr_lines each of the two
  // lines as it stands and title-cased: eight runs.
  const std::string text = "jane d o e/x\nSSN: 123-45-6789";
  for (int fail_on = 1; fail_on <= 9; ++fail_on) {
    DetectorScriptedModel model{.fail_on = fail_on};
    auto found = detect_page_full(model.finder(), settings, true, text, 4);
    if (fail_on == 9) {
      EXPECT_EQ(model.runs, 8);
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_TRUE(detector_has_tuple(*found, {"123-45-6789", "US_SSN", 18, 29}));
      continue;
    }
    ASSERT_FALSE(found) << "run " << fail_on << " failed and the page was read";
    EXPECT_EQ(found.error().message(),
              "NER_FAILED: page 4: the person-name model failed: onnxruntime error: Run failed; "
              "refusing to redact");
  }

  // A detector built without an engine refuses every page that holds text.
  auto no_engine = make_full_detector_inner(nullptr, DetectConfig{}, false)("Ann Lee", 2);
  ASSERT_FALSE(no_engine);
  EXPECT_TRUE(no_engine.error().message().starts_with("NER_FAILED: page 2: "))
      << no_engine.error().message();

  // A text that is not UTF-8 cannot be read by the rules' patterns: the page is refused too, by
  // the full and the regex-only detector alike, before the model runs.
  Detector full = make_full_detector_inner(detector_bundled_engine(), DetectConfig{}, false);
  auto broken = full("Pay to Ann \xFF Lee", 1);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with(
      "DETECT_FAILED: page 1: the rule engine could not read the page: "))
      << broken.error().message();
  auto rules = make_regex_detector(DetectConfig{})("Pay to Ann \xFF Lee", 1);
  ASSERT_FALSE(rules);
  EXPECT_TRUE(rules.error().message().ends_with("; refusing to redact")) << rules.error().message();
}

TEST(PageDetector, LinePassReadsEachDistinctLineOnce) {
  DetectorScriptedModel model;
  // Repeated lines run once (twice when title-casing changes them); "A 1 B 2", an empty line and
  // a line of one letter take no part.
  auto spans =
      ocr_line_person_spans(model.finder(), "ANN LEE\nAnn Lee\nANN LEE\n\nA 1 B 2\nQ\nAnn Lee");
  ASSERT_TRUE(spans);
  EXPECT_EQ(model.texts, (std::vector<std::string>{"ANN LEE", "Ann Lee", "Ann Lee"}));

  // Spans found on a line land at the line's offset; spans past the line are dropped.
  const PersonSpanFinder lines =
      [](std::string_view line) -> std::expected<std::vector<PresidioMatch>, ner::NerError> {
    if (line == "Bob Ray")
      return std::vector<PresidioMatch>{{"PERSON", 0, 7, 0.9}, {"PERSON", 4, 9, 0.9}};
    return std::vector<PresidioMatch>{};
  };
  auto shifted = ocr_line_person_spans(lines, "x1\r\nBob Ray\nBob Ray");
  ASSERT_TRUE(shifted);
  EXPECT_EQ(*shifted,
            (std::vector<PresidioMatch>{{"PERSON", 4, 11, 0.9}, {"PERSON", 12, 19, 0.9}}));
}

TEST(PageDetector, RuleSideSettings) {
  DetectConfig run{.profile = "strict",
                   .entities = std::vector<std::string>{"PERSON", "EIN", "PERSON"},
                   .person_min_score = 0.7,
                   .other_min_score = 0.2};
  const auto rules = run.to_detection_config();
  EXPECT_EQ(rules.profile, "strict");
  EXPECT_EQ(rules.entities, (std::set<std::string>{"EIN", "PERSON"}));
  EXPECT_EQ(rules.person_min_score, 0.7);
  EXPECT_EQ(rules.other_min_score, 0.2);
  // An empty list enables nothing; no list leaves the defaults to the entry.
  run.entities = std::vector<std::string>{};
  EXPECT_EQ(run.to_detection_config().entities, std::set<std::string>{});
  EXPECT_EQ(DetectConfig{}.to_detection_config().entities, std::nullopt);
}

TEST(PageDetector, EmptyPageRunsNothing) {
  DetectorScriptedModel model{.fail_on = 1};
  auto full = detect_page_full(model.finder(), DetectConfig{}.to_detection_config(), true, "", 1);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->empty());
  EXPECT_EQ(model.runs, 0);
  auto rules = make_regex_detector(DetectConfig{})("", 1);
  ASSERT_TRUE(rules);
  EXPECT_TRUE(rules->empty());
}

}  // namespace
}  // namespace velmora::engine::detect
