// The rasterizer verification over a real context: a scripted OCR reader says whether the value is
// still readable, the document is really painted and rasterized, and a value that stays readable
// refuses the run with its places and the working bytes.
#include "orchestrator/run/verify.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/ocr/feed.h"
#include "orchestrator/ocr/feed_source.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

constexpr std::string_view kRvValue = "231-54-7698";

// An environment variable set for one scope, restored after.
class RvEnv {
 public:
  RvEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  RvEnv(const RvEnv&) = delete;
  RvEnv& operator=(const RvEnv&) = delete;
  ~RvEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A one-page document "SSN 231-54-7698" (12 pt at 72, 720) read as a scan by a reader that
// answers the value at `value_box` (pixels at 72 dpi, so points of the top-left frame) for its
// first `readable_calls` readings and nothing but "SSN" after.
struct RvScan {
  std::unique_ptr<testkit::PipelineFixture> fx;
  std::shared_ptr<int> calls = std::make_shared<int>(0);
};

RvScan rv_scan(int readable_calls, ReaderWord value_box) {
  RvScan scan;
  std::shared_ptr<int> calls = scan.calls;
  ExternalReader reader = [calls, readable_calls, value_box](std::string_view png, uint32_t) {
    EXPECT_TRUE(png.starts_with("\x89PNG"));
    ++*calls;
    std::vector<ReaderWord> words = {{"SSN", 72, 62, 26, 14, 0.9F}};
    if (*calls <= readable_calls) words.push_back(value_box);
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(words);
  };
  const std::string pdf = testkit::fixture_pdf_with_lines({{{72, 720, "SSN 231-54-7698"}}});
  // The source borrows the fixture's backend and document, which exist only once it is open: the
  // fixture opens without a source and gets its context rebuilt around the feed.
  scan.fx = testkit::PipelineFixture::open(pdf);
  if (!scan.fx) return scan;
  testkit::PipelineFixture& fx = *scan.fx;
  fx.ctx.reset();
  fx.ctx.emplace(PipelineCtx::new_with_ocr(
      fx.backend, fx.doc, 1, detect::make_regex_detector(detect::DetectConfig{}),
      std::make_unique<FeedPageSource>(OcrFeed::with_reader(reader, {0}, 72), fx.backend,
                                       fx.doc)));
  fx.ctx->detections.push_back(PipelineDetection{std::string(kRvValue), "US_SSN", 0, 4, 15});
  // The bar the spine meant to hide the value with; the reader still sees the value under it.
  fx.ctx->painted.push_back(PaintedRect{std::string(kRvValue), "US_SSN", std::nullopt, 0, 100, 62,
                                        168, 76, false, 0});
  return scan;
}

const ReaderWord kRvValueWord{std::string(kRvValue), 100, 62, 68, 14, 0.9F};

size_t rv_image_count(PureDoc& doc) {
  auto read = doc.doc.read();
  size_t n = 0;
  for (const auto& [id, obj] : read->objects) {
    const pdf::Stream* s = obj.as_stream();
    if (s != nullptr && s->dict.get("Subtype") && s->dict.get("Subtype")->is_name("Image")) ++n;
  }
  return n;
}

class RunVerifyRaster : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string helper = std::string(VELMORA_BIN_DIR) + "/velmora-render";
    ASSERT_TRUE(std::filesystem::is_regular_file(helper)) << helper << " is missing";
    render_client::reset_thread_client(std::nullopt, helper);
  }
  void TearDown() override { render_client::reset_thread_client(); }
  RvEnv no_debug_{"REDACT_NER_DEBUG", nullptr};
};

TEST_F(RunVerifyRaster, OffOrWithoutFeedNothingIsRead) {
  RvScan scan = rv_scan(99, kRvValueWord);
  ASSERT_NE(scan.fx, nullptr);
  auto off = run::verify::run_verify_rasterizer(*scan.fx->ctx, false, "doc.pdf");
  ASSERT_TRUE(off.has_value()) << off.error().message();
  EXPECT_FALSE(off->has_value());
  EXPECT_EQ(*scan.calls, 0);

  // No feed: an empty report, nothing repaired, nothing logged.
  auto plain = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "SSN 231-54-7698"}}}));
  ASSERT_NE(plain, nullptr);
  plain->ctx->detections.push_back(PipelineDetection{std::string(kRvValue), "US_SSN", 0, 4, 15});
  testing::internal::CaptureStderr();
  auto report = run::verify::run_verify_rasterizer(*plain->ctx, true, "doc.pdf");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(report.has_value()) << report.error().message();
  ASSERT_TRUE(report->has_value());
  EXPECT_EQ((*report)->total, 0U);
  EXPECT_TRUE((*report)->scanned_pages.empty());
  EXPECT_TRUE((*report)->repairs.empty());
}

TEST_F(RunVerifyRaster, ALeakUnderABarIsRepairedUntilItReadsAbsent) {
  struct Case {
    const char* what;
    int readable_calls;
    std::vector<residue::Repair> repairs;
    size_t images;
  };
  const Case cases[] = {
      {"never readable: the first report passes as it is", 0, {}, 0},
      {"gone after the repaint", 1, {{"US_SSN", 1, "reredacted"}}, 0},
      {"gone only once its region is a picture",
       2,
       {{"US_SSN", 1, "rasterized_region"}, {"US_SSN", 1, "reredacted"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RvScan scan = rv_scan(c.readable_calls, kRvValueWord);
    ASSERT_NE(scan.fx, nullptr);
    PipelineCtx& ctx = *scan.fx->ctx;
    testing::internal::CaptureStderr();
    auto report = run::verify::run_verify_rasterizer(ctx, true, "doc.pdf");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error().message();
    ASSERT_TRUE(report->has_value());
    EXPECT_EQ((*report)->total, 1U);
    EXPECT_EQ((*report)->byte_absent, 1U);
    EXPECT_EQ((*report)->repairs, c.repairs);
    // One reading, then one after each repair round.
    EXPECT_EQ(*scan.calls, c.readable_calls + 1);
    // The render helper may announce itself on its first start.
    EXPECT_NE(err.find("[doc.pdf] verify-rasterizer: 1/1 literals byte-absent on scanned page(s) [0]\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("verify: rasterize region"), std::string::npos) << err;
    EXPECT_EQ(rv_image_count(scan.fx->doc), c.images);
    // Every round marks every page changed.
    EXPECT_EQ(ctx.stale, (std::vector<uint64_t>{static_cast<uint64_t>(c.readable_calls)}));
    if (c.readable_calls > 0) {
      // The repaint removed the value from the text layer, not only drew over it.
      const std::optional<std::string> text = scan.fx->saved_text();
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(text->find(kRvValue), std::string::npos) << *text;
      EXPECT_NE(text->find("SSN"), std::string::npos) << *text;
    }
  }
}

TEST_F(RunVerifyRaster, AValueThatStaysReadableRefusesWithItsPlacesAndTheWorkingBytes) {
  struct Case {
    const char* what;
    ReaderWord word;
    std::array<float, 4> rect;
    std::vector<std::string> tried;
    bool logs_failure;
  };
  const Case cases[] = {
      {"every repair tried, neighbours merged", kRvValueWord, {99, 61, 169, 77},
       {"reredacted", "rasterized_region"}, false},
      {"a region too large to rasterize", {std::string(kRvValue), 0, 0, 612, 700, 0.9F},
       {-1, -1, 613, 701},
       {"reredacted", "rasterized_region", "region_too_large", "rasterized_region",
        "region_too_large", "rasterized_region", "region_too_large"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RvScan scan = rv_scan(99, c.word);
    ASSERT_NE(scan.fx, nullptr);
    testing::internal::CaptureStderr();
    auto report = run::verify::run_verify_rasterizer(*scan.fx->ctx, true, "doc.pdf");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(report.has_value());
    const EngineError& e = report.error();
    EXPECT_EQ(e.message(),
              "verify-rasterizer FAILED — 1 literal(s) still readable after redaction (LEAK): p0 "
              "[US_SSN] (11 chars; set REDACT_NER_DEBUG=1 for the literal)");
    EXPECT_EQ(*scan.calls, 5);  // the first reading and one after each of the four rounds
    const std::vector<residue::Unresolved> want = {
        {1, "US_SSN", c.rect, "page", c.tried}};
    EXPECT_EQ(std::vector<residue::Unresolved>(e.unresolved_items().begin(),
                                               e.unresolved_items().end()),
              want);
    const auto* working = e.get_if<EngineError::WithWorking>();
    ASSERT_NE(working, nullptr);
    ASSERT_TRUE(working->working.has_value());
    EXPECT_TRUE(working->working->starts_with("%PDF-")) << working->working->substr(0, 16);
    EXPECT_NE(err.find("[doc.pdf] verify-rasterizer: 0/1 literals byte-absent on scanned page(s) [0]\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("[doc.pdf] verify: rasterize region page 1 failed: ") != std::string::npos,
              c.logs_failure)
        << err;
  }
}

TEST_F(RunVerifyRaster, TheDebugSwitchShowsTheLiteralAndTheSaverGivesTheWorkingBytes) {
  RvEnv debug("REDACT_NER_DEBUG", "");
  RvScan scan = rv_scan(99, kRvValueWord);
  ASSERT_NE(scan.fx, nullptr);
  int saves = 0;
  const run::verify::WorkingSave failing = [&saves](const PureBackend&, const PureDoc&) {
    ++saves;
    return std::expected<std::string, EngineError>(std::unexpected(EngineError::plain("disk full")));
  };
  testing::internal::CaptureStderr();
  auto report = run::verify::run_verify_rasterizer(*scan.fx->ctx, true, "doc.pdf", failing);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(),
            "verify-rasterizer FAILED — 1 literal(s) still readable after redaction (LEAK): p0 "
            "\"231-54-7698\" [US_SSN]");
  EXPECT_EQ(saves, 1);
  // Without bytes the refusal still names its places, and there is nothing for a review copy.
  EXPECT_EQ(report.error().get_if<EngineError::WithWorking>(), nullptr);
  EXPECT_EQ(report.error().unresolved_items().size(), 1U);
}

// The scanned "SSN 231-54-7698" page as the run left it, read back as `words` every time, with
// the run's detector over `config`; `found` says whether the run found and hid the value.
RvScan rv_scan_reading(std::vector<ReaderWord> words, const detect::DetectConfig& config,
                       bool found) {
  RvScan scan;
  std::shared_ptr<int> calls = scan.calls;
  ExternalReader reader = [calls, words](std::string_view, uint32_t) {
    ++*calls;
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(words);
  };
  scan.fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "SSN 231-54-7698"}}}));
  if (!scan.fx) return scan;
  testkit::PipelineFixture& fx = *scan.fx;
  fx.ctx.reset();
  fx.ctx.emplace(PipelineCtx::new_with_ocr(
      fx.backend, fx.doc, 1, detect::make_regex_detector(config),
      std::make_unique<FeedPageSource>(OcrFeed::with_reader(reader, {0}, 72), fx.backend,
                                       fx.doc)));
  if (found) {
    fx.ctx->detections.push_back(PipelineDetection{std::string(kRvValue), "US_SSN", 0, 4, 15});
    fx.ctx->painted.push_back(PaintedRect{std::string(kRvValue), "US_SSN", std::nullopt, 0, 100,
                                          62, 168, 76, false, 0});
  }
  return scan;
}

const ReaderWord kRvLabelWord{"SSN", 72, 62, 26, 14, 0.9F};

TEST_F(RunVerifyRaster, AValueTheRunNeverFoundRefusesWithItsPlaceAndNothingIsRepaired) {
  // The first reading missed the value (the run has no detection and no bar); the output shows it.
  RvScan scan = rv_scan_reading({kRvLabelWord, kRvValueWord}, detect::DetectConfig{}, false);
  ASSERT_NE(scan.fx, nullptr);
  testing::internal::CaptureStderr();
  auto report = run::verify::run_verify_rasterizer(*scan.fx->ctx, true, "doc.pdf");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(report.has_value());
  const EngineError& e = report.error();
  EXPECT_EQ(e.message(),
            "OCR_VERIFY_UNDETECTED: 1 value(s) that the run did not detect can still be read on "
            "page(s) 1 of the redacted output: p0 [US_SSN] (11 chars; set REDACT_NER_DEBUG=1 for "
            "the literal); no output written");
  EXPECT_EQ(*scan.calls, 1);  // read once: there is nothing to repair it from
  ASSERT_EQ(e.unresolved_items().size(), 1U);
  EXPECT_EQ(e.unresolved_items()[0].category, "US_SSN");
  ASSERT_TRUE(e.unresolved_items()[0].rect.has_value());
  EXPECT_NEAR((*e.unresolved_items()[0].rect)[0], 100, 5);  // the assembled word box
  const auto* working = e.get_if<EngineError::WithWorking>();
  ASSERT_NE(working, nullptr);
  ASSERT_TRUE(working->working.has_value());
  EXPECT_NE(
      err.find("[doc.pdf] verify-rasterizer: 1 value(s) the run did not detect still readable"),
      std::string::npos)
      << err;
}

TEST_F(RunVerifyRaster, ACleanScanPassesWithItsTokenAndWhatTheRunWasToldToKeep) {
  detect::DetectConfig no_ssn;
  no_ssn.entities = std::vector<std::string>{"EMAIL_ADDRESS", "PHONE_NUMBER"};
  struct Case {
    const char* what;
    std::vector<ReaderWord> words;
    detect::DetectConfig config;
    bool found;
  };
  const Case cases[] = {
      {"the bar reads blank", {kRvLabelWord}, {}, true},
      {"the bar carries its replacement token", {kRvLabelWord, {"[SSN_1]", 102, 64, 50, 10, 0.9F}},
       {}, true},
      {"the user left SSNs out of the run", {kRvLabelWord, kRvValueWord}, no_ssn, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RvScan scan = rv_scan_reading(c.words, c.config, c.found);
    ASSERT_NE(scan.fx, nullptr);
    testing::internal::CaptureStderr();
    auto report = run::verify::run_verify_rasterizer(*scan.fx->ctx, true, "doc.pdf");
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(report.has_value()) << report.error().message();
    ASSERT_TRUE(report->has_value());
    EXPECT_TRUE((*report)->undetected.empty());
    EXPECT_EQ((*report)->byte_absent, (*report)->total);
  }
}

TEST(RunVerifyRepairs, SortedByCategoryPageActionWithoutRepeats) {
  std::vector<residue::Repair> repairs = {{"US_SSN", 2, "reredacted"},
                                          {"EMAIL", 3, "rasterized_region"},
                                          {"US_SSN", std::nullopt, "removed_text"},
                                          {"US_SSN", 2, "rasterized_region"},
                                          {"US_SSN", 2, "reredacted"}};
  run::verify::sort_repairs(repairs);
  EXPECT_EQ(repairs, (std::vector<residue::Repair>{{"EMAIL", 3, "rasterized_region"},
                                                   {"US_SSN", std::nullopt, "removed_text"},
                                                   {"US_SSN", 2, "rasterized_region"},
                                                   {"US_SSN", 2, "reredacted"}}));
}

}  // namespace
}  // namespace velmora::engine
