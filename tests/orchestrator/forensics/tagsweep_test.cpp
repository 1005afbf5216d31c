// The tag-string sweep over real tagged documents: a sensitive value in a span's /ActualText or a
// structure element's /Alt is deleted (and painted where the span draws), and recorded without a
// position; proven on the saved file's bytes (raw and qpdf's uncompressed dump) and its text.
#include "orchestrator/forensics/tagsweep.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/run/pipeline.h"
#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using testkit::dict_of;
using testkit::literal;
using testkit::name;
using testkit::PipelineFixture;

// One page set in Helvetica with these operators, and a structure tree of one Figure element per
// /Alt text. GCC 12 reads the Objects moved into the builder here as maybe uninitialized in some
// unity units (depending on which tests share the unit), a false report.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::string tgt_tagged_pdf(std::string_view ops, const std::vector<std::string>& alts) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(ops);
  pdf::Array kids;
  for (const std::string& alt : alts) {
    // Built in named steps: GCC 12 takes the moved-from temporaries of the one-expression form
    // for uninitialized in some unity batches.
    pdf::Object element(
        dict_of({{"Type", name("StructElem")}, {"S", name("Figure")}, {"Alt", literal(alt)}}));
    const pdf::ObjectId id = b.add_object(std::move(element));
    kids.emplace_back(id);
  }
  if (!kids.empty()) {
    const pdf::ObjectId root = b.add_object(pdf::Object(
        dict_of({{"Type", name("StructTreeRoot")}, {"K", pdf::Object(std::move(kids))}})));
    b.catalog().set("StructTreeRoot", pdf::Object(root));
  }
  return b.build();
}
#pragma GCC diagnostic pop

std::vector<std::string> tgt_harvested(PipelineFixture& fx) {
  auto found = fx.backend.harvest_tag_channel(fx.doc);
  EXPECT_TRUE(found.has_value());
  std::vector<std::string> out;
  if (found) {
    for (const TagChannelString& s : *found) out.push_back(s.text);
  }
  return out;
}

// The saved file, its raw bytes and qpdf's uncompressed dump hold none of `values`; qpdf finds
// the file sound.
void tgt_expect_saved_without(PipelineFixture& fx, const std::vector<std::string>& values) {
  const std::filesystem::path out = fx.save();
  ASSERT_FALSE(out.empty());
  const std::string raw = testing_util::read_file(out.string());
  for (const std::string& v : values) EXPECT_EQ(raw.find(v), std::string::npos) << v;
  if (!testkit::kOracles) return;
  EXPECT_EQ(testkit::qpdf_check(out), 0);
  const testkit::ToolRun qdf = testkit::qdf_dump(out);
  ASSERT_TRUE(qdf.ok()) << qdf.output;
  for (const std::string& v : values) EXPECT_EQ(qdf.output.find(v), std::string::npos) << v;
}

TEST(TagsweepRun, SsnInActualTextAndAltIsDeletedPaintedAndRecorded) {
  // The span draws the number and stands for it (with an EIN beside it) in its /ActualText; a
  // figure's /Alt names another number that is drawn nowhere.
  const std::string pdf = tgt_tagged_pdf(
      "BT /F1 12 Tf 72 720 Td (Payroll record) Tj ET\n"
      "/Span <</ActualText (SSN 219-48-5527 EIN 41-7294056)>> BDC\n"
      "BT /F1 12 Tf 72 690 Td (219-48-5527) Tj ET EMC\n",
      {"Badge photo of holder 318-62-4410"});
  auto fx = PipelineFixture::open(pdf);
  ASSERT_NE(fx, nullptr);
  auto report = tagsweep::run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->name, "tagsweep");
  EXPECT_EQ(report->summary,
            "2 tag string(s), 2 with PII: 1 span /ActualText value(s) + 1 struct key(s) scrubbed");
  EXPECT_EQ(report->detections_added, 3U);
  // Both findings of the span share its box: one bar.
  EXPECT_EQ(report->painted_added, 1U);
  ASSERT_EQ(fx->ctx->painted.size(), 1U);
  EXPECT_EQ(fx->ctx->painted[0].text, "219-48-5527");
  EXPECT_EQ(fx->ctx->painted[0].category, "US_SSN");

  const std::vector<PipelineDetection> want = {{"219-48-5527", "US_SSN", 0, 0, 0},
                                               {"41-7294056", "EIN", 0, 0, 0},
                                               {"318-62-4410", "US_SSN", 0, 0, 0}};
  EXPECT_EQ(fx->ctx->detections, want);
  EXPECT_TRUE(tgt_harvested(*fx).empty());

  tgt_expect_saved_without(*fx, {"219-48-5527", "41-7294056", "318-62-4410", "Badge photo"});
  if (!testkit::kOracles) return;
  const std::optional<std::string> text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Payroll record"), std::string::npos);
  EXPECT_EQ(text->find("219-48-5527"), std::string::npos) << *text;
  EXPECT_EQ(text->find("5527"), std::string::npos) << *text;
}

TEST(TagsweepRun, DecidesOnThePagesDetectionsAndSensitiveTypes) {
  // (1) a value whose digits the page's detections already hold: deleted, not painted, recorded
  // because its text differs; (2) an address in an /Alt: not a sweep-sensitive type, it stays;
  // (3) a span that draws nothing has no box: deleted, never painted.
  const std::string pdf = tgt_tagged_pdf(
      "BT /F1 12 Tf 72 720 Td (SSN 219 48 5527) Tj ET\n"
      "/Span <</ActualText (219-48-5527)>> BDC BT /F1 12 Tf 72 690 Td (x) Tj ET EMC\n"
      "/Span <</ActualText (Mail ann.lee@mailbox.net)>> BDC EMC\n",
      {"1600 Main Street, Springfield, IL 62704"});
  auto fx = PipelineFixture::open(pdf);
  ASSERT_NE(fx, nullptr);
  fx->ctx->detections.push_back({"219 48 5527", "US_SSN", 0, 4, 15});
  auto report = tagsweep::run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary,
            "3 tag string(s), 2 with PII: 2 span /ActualText value(s) + 0 struct key(s) scrubbed");
  EXPECT_EQ(report->painted_added, 0U);
  EXPECT_TRUE(fx->ctx->painted.empty());
  ASSERT_EQ(fx->ctx->detections.size(), 3U);
  EXPECT_EQ(fx->ctx->detections[1], (PipelineDetection{"219-48-5527", "US_SSN", 0, 0, 0}));
  EXPECT_EQ(fx->ctx->detections[2],
            (PipelineDetection{"ann.lee@mailbox.net", "EMAIL_ADDRESS", 0, 0, 0}));
  EXPECT_EQ(tgt_harvested(*fx),
            (std::vector<std::string>{"1600 Main Street, Springfield, IL 62704"}));
  tgt_expect_saved_without(*fx, {"219-48-5527", "ann.lee@mailbox.net"});
}

TEST(TagsweepRun, RepeatedTextIsExaminedOnceAndDeletedEverywhere) {
  // Two spans and a figure carry the same text: one (page, text) entry with findings, the value
  // once on the list of span values, the figure's key, a bar per span box and one detection.
  const std::string pdf = tgt_tagged_pdf(
      "/Span <</ActualText (SSN 219-48-5527)>> BDC BT /F1 12 Tf 72 720 Td (one) Tj ET EMC\n"
      "/Span <</ActualText (SSN 219-48-5527)>> BDC BT /F1 12 Tf 72 600 Td (two) Tj ET EMC\n",
      {"SSN 219-48-5527"});
  auto fx = PipelineFixture::open(pdf);
  ASSERT_NE(fx, nullptr);
  auto report = tagsweep::run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->summary,
            "3 tag string(s), 1 with PII: 2 span /ActualText value(s) + 1 struct key(s) scrubbed");
  EXPECT_EQ(report->detections_added, 1U);
  EXPECT_EQ(report->painted_added, 2U);
  EXPECT_TRUE(tgt_harvested(*fx).empty());
  tgt_expect_saved_without(*fx, {"219-48-5527"});
}

TEST(TagsweepRun, DocumentsWithoutFindingsStayUntouched) {
  {
    auto fx =
        PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "SSN 219-48-5527"}}}));
    ASSERT_NE(fx, nullptr);
    auto report = tagsweep::run(*fx->ctx);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->summary, "no tag-channel strings");
    EXPECT_EQ(fx->doc.edit_generation, 0U);
  }
  // A three-byte /Alt is not examined; a long one without a finding is examined and kept.
  auto fx = PipelineFixture::open(
      tgt_tagged_pdf("BT /F1 12 Tf 72 720 Td (Logo) Tj ET", {"911", "Company logo"}));
  ASSERT_NE(fx, nullptr);
  auto report = tagsweep::run(*fx->ctx);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->summary, "2 tag string(s), 0 PII hits");
  EXPECT_EQ(report->detections_added, 0U);
  EXPECT_EQ(fx->doc.edit_generation, 0U);
  EXPECT_TRUE(fx->ctx->detections.empty());
}

// A detector that reports fixed findings for any text.
detect::Detector tgt_fixed_detector(std::vector<detect::DetectionTuple> found) {
  return [found = std::move(found)](std::string_view, uint32_t)
             -> std::expected<std::vector<detect::DetectionTuple>, EngineError> { return found; };
}

// A detector that reports every occurrence of the given names as PERSON.
detect::Detector tgt_name_detector(std::vector<std::string> names) {
  return [names = std::move(names)](
             std::string_view text,
             uint32_t) -> std::expected<std::vector<detect::DetectionTuple>, EngineError> {
    std::vector<detect::DetectionTuple> out;
    for (const std::string& n : names) {
      for (size_t at = text.find(n); at != std::string_view::npos; at = text.find(n, at + 1)) {
        out.push_back({n, "PERSON", at, at + n.size()});
      }
    }
    return out;
  };
}

TEST(TagsweepRun, NameTheSpanDrawsAnywayGetsNoBar) {
  // Both spans stand for a name; the first draws that name itself, the second only initials.
  const std::string pdf = tgt_tagged_pdf(
      "/Span <</ActualText (Ann Lee)>> BDC BT /F1 12 Tf 72 720 Td (Ann Lee) Tj ET EMC\n"
      "/Span <</ActualText (Bo Kim)>> BDC BT /F1 12 Tf 72 690 Td (B. K.) Tj ET EMC\n",
      {});
  auto fx = PipelineFixture::open(pdf, nullptr, tgt_name_detector({"Ann Lee", "Bo Kim"}));
  ASSERT_NE(fx, nullptr);
  auto report = tagsweep::run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->detections_added, 2U);
  ASSERT_EQ(fx->ctx->painted.size(), 1U);
  EXPECT_EQ(fx->ctx->painted[0].text, "Bo Kim");
  EXPECT_EQ(fx->ctx->painted[0].category, "PERSON");
  EXPECT_TRUE(tgt_harvested(*fx).empty());
  tgt_expect_saved_without(*fx, {"Bo Kim", "(Ann Lee)>>"});
  if (!testkit::kOracles) return;
  const std::optional<std::string> text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Ann Lee"), std::string::npos) << *text;
  EXPECT_EQ(text->find("B. K."), std::string::npos) << *text;
}

TEST(TagsweepDetect, FindingsGoToEveryStringTheyOverlap) {
  // Joined: "Jane\nRoe lives here\n***-**-1234\nCall 1-800-555-0100\nDial 1 (212) 555-0100\n"
  const std::vector<std::string> strings = {"Jane", "Roe lives here", "***-**-1234",
                                            "Call 1-800-555-0100", "Dial 1 (212) 555-0100"};
  const std::vector<detect::DetectionTuple> found = {
      {"Jane\nRoe", "PERSON", 0, 8},
      {"Roe lives here", "US_ADDRESS", 5, 19},
      {"***-**-1234", "US_SSN", 20, 31},
      {"1-800-555-0100", "PHONE_NUMBER", 37, 51},
      {"1 (212) 555-0100", "PHONE_NUMBER", 57, 73},
  };
  auto fx = PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "x"}}}), nullptr,
                                  tgt_fixed_detector(found));
  ASSERT_NE(fx, nullptr);
  auto patterns = leaksweep::LeakPatterns::compile();
  ASSERT_TRUE(patterns.has_value());

  auto sensitive = tagsweep::detect_in_strings(*fx->ctx, 0, strings, *patterns, true);
  ASSERT_TRUE(sensitive.has_value()) << sensitive.error().message();
  const tagsweep::StringHits want = {
      {"Jane", {{"Jane\nRoe", "PERSON"}}},
      {"Roe lives here", {{"Jane\nRoe", "PERSON"}}},
      // The detector's finding with the country code, then the pattern's own without it.
      {"Dial 1 (212) 555-0100",
       {{"1 (212) 555-0100", "PHONE_NUMBER"}, {"(212) 555-0100", "PHONE_NUMBER"}}},
  };
  EXPECT_EQ(*sensitive, want);

  // Without the restriction the address counts as well.
  auto all = tagsweep::detect_in_strings(*fx->ctx, 0, strings, *patterns, false);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(
      all->at("Roe lives here"),
      (std::vector<tagsweep::Hit>{{"Jane\nRoe", "PERSON"}, {"Roe lives here", "US_ADDRESS"}}));
}

TEST(TagsweepDetect, ManyStringsAndManyFindingsInOneString) {
  // Thousands of strings with a value each, then one string holding thousands of values, and an
  // empty string between two halves of a finding: each string gets exactly the findings that
  // meet its own bytes, each once, in order.
  constexpr int kStrings = 5000;
  constexpr int kValuesInOne = 2000;
  auto ssn = [](int i) { return fmt::format("538-{:02}-{:04}", 10 + i / 10000, i % 10000); };
  std::vector<std::string> strings;
  for (int i = 0; i < kStrings; ++i) strings.push_back("SSN " + ssn(i));
  std::string many;
  for (int i = 0; i < kValuesInOne; ++i) many += ssn(kStrings + i) + " ";
  strings.push_back(many);
  strings.push_back("Ann");
  strings.push_back("");
  strings.push_back("Lee");
  size_t at = 0;
  for (size_t i = 0; i + 3 < strings.size(); ++i) at += strings[i].size() + 1;
  const std::vector<detect::DetectionTuple> found = {{"Ann\n\nLee", "PERSON", at, at + 8}};
  auto fx = PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "x"}}}), nullptr,
                                  tgt_fixed_detector(found));
  ASSERT_NE(fx, nullptr);
  auto patterns = leaksweep::LeakPatterns::compile();
  ASSERT_TRUE(patterns.has_value());
  auto hits = tagsweep::detect_in_strings(*fx->ctx, 0, strings, *patterns, true);
  ASSERT_TRUE(hits.has_value()) << hits.error().message();
  for (int i = 0; i < kStrings; ++i) {
    const auto it = hits->find(strings[static_cast<size_t>(i)]);
    ASSERT_NE(it, hits->end()) << i;
    ASSERT_EQ(it->second, (std::vector<tagsweep::Hit>{{ssn(i), "US_SSN"}})) << i;
  }
  const std::vector<tagsweep::Hit>& in_one = hits->at(many);
  ASSERT_EQ(in_one.size(), static_cast<size_t>(kValuesInOne));
  for (int i = 0; i < kValuesInOne; ++i) {
    ASSERT_EQ(in_one[static_cast<size_t>(i)], (tagsweep::Hit{ssn(kStrings + i), "US_SSN"}));
  }
  const std::vector<tagsweep::Hit> person = {{"Ann\n\nLee", "PERSON"}};
  EXPECT_EQ(hits->at("Ann"), person);
  EXPECT_EQ(hits->at(""), person);
  EXPECT_EQ(hits->at("Lee"), person);
}

TEST(TagsweepDetect, DetectorFailureIsTheCallersError) {
  auto fx = PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "x"}}}), nullptr,
      [](std::string_view,
         uint32_t) -> std::expected<std::vector<detect::DetectionTuple>, EngineError> {
        return std::unexpected(EngineError::plain("DETECT_FAILED: stub"));
      });
  ASSERT_NE(fx, nullptr);
  auto patterns = leaksweep::LeakPatterns::compile();
  ASSERT_TRUE(patterns.has_value());
  const std::vector<std::string> strings = {"SSN 219-48-5527"};
  auto found = tagsweep::detect_in_strings(*fx->ctx, 0, strings, *patterns, true);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "DETECT_FAILED: stub");
}

TEST(TagsweepDetect, DebugLineNamesPageTextAndFindings) {
  auto fx = PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "x"}}}), nullptr,
                                  tgt_fixed_detector({}));
  ASSERT_NE(fx, nullptr);
  auto patterns = leaksweep::LeakPatterns::compile();
  ASSERT_TRUE(patterns.has_value());
  const std::vector<std::string> strings = {"Call 219-48-5527"};
  std::string line;
  {
    testing_util::ScopedEnv env(tagsweep::kDebugEnv, "");
    ::testing::internal::CaptureStderr();
    auto found = tagsweep::detect_in_strings(*fx->ctx, 3, strings, *patterns, true);
    line = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(found.has_value());
  }
  EXPECT_EQ(line,
            "tagsweep(debug): p3 haystack=\"Call 219-48-5527\\n\" "
            "dets=[(\"219-48-5527\", \"US_SSN\", 5, 16)]\n");
  testing_util::ScopedEnv off(tagsweep::kDebugEnv, nullptr);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(tagsweep::detect_in_strings(*fx->ctx, 3, strings, *patterns, true).has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(TagsweepDetect, TollFreeTestLooksPastTheCountryCode) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"1-800-555-0100", true},
      {"+1 888 555 0100", true},
      {"  800.555.0100", true},
      {"1 (212) 555-0100", false},
      {"(212) 555-0100", false},
      // Too few digits after the "1" for a whole number: the whole text is tested ("180").
      {"1-800-555", false},
      {"+44 800 555 0100", false},
      {"+", false},
      {"   ", false}};
  for (const auto& [text, toll_free] : cases) {
    EXPECT_EQ(tagsweep::phone_is_toll_free(text), toll_free) << text;
  }
}

}  // namespace
}  // namespace velmora::engine
