// The detection spine over built documents: text-layer pages with the rule detector, scanned and
// region pages read through an OCR feed with a scripted reader, the bar requests and their
// records, the skip key of region OCR, progress by page weight, cancellation and the budget.
#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/detect/detect_config.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/entry/docbudget.h"
#include "orchestrator/run/spine.h"
#include "orchestrator/run/spine_text.h"
#include "pdf/decoded_bytes.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine::run::spine {
namespace {

using testkit::FixtureLine;

constexpr uint32_t kSpineOcrDpi = 72;  // reader pixels are points

PureDoc spine_open(const std::vector<std::vector<FixtureLine>>& pages) {
  auto doc = PureBackend().open_bytes_with_password(testkit::fixture_pdf_with_lines(pages),
                                                    "spine-fixture", std::nullopt);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  return doc ? std::move(*doc) : PureDoc{};
}

// A reader handing back the same words for every raster.
ExternalReader spine_reader(std::vector<ReaderWord> words) {
  return [words = std::move(words)](std::string_view, uint32_t) {
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(words);
  };
}

// A detector that records the texts it was given, then runs the rule detector.
struct SpineRecordingDetector {
  std::vector<std::string> texts;
  detect::Detector inner = detect::make_regex_detector(detect::DetectConfig{});
  detect::Detector as_detector() {
    return [this](std::string_view text, uint32_t page) {
      texts.emplace_back(text);
      return inner(text, page);
    };
  }
};

// A detector that finds each listed value wherever it occurs, as a PERSON.
detect::Detector spine_value_detector(std::vector<std::string> values) {
  return [values = std::move(values)](std::string_view text, uint32_t)
             -> std::expected<std::vector<detect::DetectionTuple>, EngineError> {
    std::vector<detect::DetectionTuple> out;
    for (const std::string& v : values) {
      for (size_t at = text.find(v); at != std::string_view::npos; at = text.find(v, at + 1))
        out.push_back({v, "PERSON", at, at + v.size()});
    }
    return out;
  };
}

size_t spine_count(const SpineOutput& out, std::string_view category, uint64_t page) {
  return static_cast<size_t>(std::count_if(
      out.detections.begin(), out.detections.end(),
      [&](const PipelineDetection& d) { return d.category == category && d.page == page; }));
}

// Every bar request has its record, and every record names a kept detection of its page.
void spine_expect_records_match(const SpineOutput& out) {
  ASSERT_EQ(out.bar_requests.size(), out.bar_records.size());
  for (size_t i = 0; i < out.bar_requests.size(); ++i) {
    const BarRequest& bar = out.bar_requests[i];
    const BarRecord& rec = out.bar_records[i];
    EXPECT_TRUE(std::any_of(out.detections.begin(), out.detections.end(),
                            [&](const PipelineDetection& d) {
                              return d.page == bar.page && d.text == rec.text &&
                                     d.category == rec.category;
                            }))
        << rec.text;
  }
}

class RunSpineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string helper = std::string(VELMORA_BIN_DIR) + "/velmora-render";
    ASSERT_TRUE(std::filesystem::is_regular_file(helper)) << helper << " is missing";
    render_client::reset_thread_client(std::nullopt, helper);
  }
  void TearDown() override { render_client::reset_thread_client(); }

  // Runs the spine over `doc` with the given pages read by OCR.
  std::expected<SpineOutput, EngineError> run(PureDoc& doc, uint64_t pages,
                                              const std::set<uint32_t>& scanned,
                                              const RegionTargets& regions, OcrFeed* feed,
                                              const detect::Detector& main,
                                              const detect::Detector* ocr, float total,
                                              CancelToken cancel = {}) {
    return run_spine(SpineInputs{.backend = backend,
                                 .doc = doc,
                                 .scanned = scanned,
                                 .regions = regions,
                                 .feed = feed,
                                 .detector = main,
                                 .ocr_detector = ocr,
                                 .progress = [this](float v) { progress.push_back(v); },
                                 .voice = voice,
                                 .label = "doc.pdf",
                                 .page_count = pages,
                                 .cancel = std::move(cancel),
                                 .total_ticks = total});
  }

  PureBackend backend;
  std::vector<float> progress;
  std::vector<VoiceEvent> events;
  voice::Voice voice{[this](const VoiceEvent& e) { events.push_back(e); }};
};

TEST_F(RunSpineTest, TextPageGivesDetectionsAndOneBarPerRectangle) {
  PureDoc doc = spine_open({{{72, 720, "SSN: 123-45-6789"}, {72, 690, "Date of birth: 01/02/1980"}},
                            {}});
  const detect::Detector rules = detect::make_regex_detector(detect::DetectConfig{});
  auto out = run(doc, 2, {}, {}, nullptr, rules, nullptr, 2);
  ASSERT_TRUE(out.has_value()) << out.error().message();

  EXPECT_EQ(spine_count(*out, "US_SSN", 0), 1u);
  EXPECT_EQ(spine_count(*out, "DATE_OF_BIRTH", 0), 1u);
  EXPECT_TRUE(std::none_of(out->detections.begin(), out->detections.end(),
                           [](const PipelineDetection& d) { return d.page != 0; }));
  spine_expect_records_match(*out);
  EXPECT_GE(out->bar_requests.size(), 2u);
  for (const BarRequest& bar : out->bar_requests) {
    EXPECT_EQ(bar.page, 0u);
    EXPECT_GT(bar.x1 - bar.x0, 1.0F);
    EXPECT_GT(bar.y1 - bar.y0, 1.0F);
  }
  // The date's bar lies on the lower line (canonical frame: y downwards).
  const auto dob = std::find_if(out->bar_records.begin(), out->bar_records.end(),
                                [](const BarRecord& r) { return r.category == "DATE_OF_BIRTH"; });
  const auto ssn = std::find_if(out->bar_records.begin(), out->bar_records.end(),
                                [](const BarRecord& r) { return r.category == "US_SSN"; });
  ASSERT_NE(dob, out->bar_records.end());
  ASSERT_NE(ssn, out->bar_records.end());
  EXPECT_GT(out->bar_requests[dob - out->bar_records.begin()].y0,
            out->bar_requests[ssn - out->bar_records.begin()].y1);

  // Both pages have their primary text; the empty page adds nothing else.
  ASSERT_EQ(out->page_texts.size(), 2u);
  EXPECT_EQ(out->page_texts[1].page, 1u);
  EXPECT_TRUE(out->page_texts[1].text().empty());
  EXPECT_TRUE(out->regions.empty());
  EXPECT_TRUE(out->inst_addr.pages.empty());
  EXPECT_EQ(progress, (std::vector<float>{0.4F, 0.8F}));

  // One finding per label for page 1 (1-based), nothing for page 2.
  std::vector<std::string> found;
  for (const VoiceEvent& e : events) {
    const auto* f = std::get_if<VoiceFinding>(&e);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->page, 1u);
    found.push_back(f->type);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"SSN", "date of birth"}));
}

TEST_F(RunSpineTest, ChannelBarsZeroSizeForUnplacedValuesAndGroupsForWrappedOnes) {
  PureDoc doc = spine_open({{{72, 720, "Dear Jane"}, {72, 700, "Doe and Bob"}}});
  auto flat = backend.extract_page_flat(doc, 0);
  ASSERT_TRUE(flat.has_value());
  const std::string& text = flat->text;
  const size_t jane = text.find("Jane");
  const size_t doe_end = text.find("Doe") + 3;
  const size_t bob = text.find("Bob");
  ASSERT_NE(bob, std::string::npos);

  struct Case {
    const char* what;
    detect::DetectionTuple det;
    size_t bars;
    std::vector<std::optional<uint32_t>> groups;
  };
  const std::vector<Case> cases = {
      {"one line: one bar, no group", {"Bob", "PERSON", bob, bob + 3}, 1, {std::nullopt}},
      {"wrapped over two lines: one group for both",
       {text.substr(jane, doe_end - jane), "PERSON", jane, doe_end}, 2, {7u, 7u}},
      {"not on the page: one zero-size bar", {"Nobody Here", "PERSON", 0, 0}, 1, {std::nullopt}},
  };
  for (const Case& c : cases) {
    SpineOutput out;
    out.next_group = 7;
    const detect::Detector one = [&](std::string_view, uint32_t) {
      return std::expected<std::vector<detect::DetectionTuple>, EngineError>(
          std::vector<detect::DetectionTuple>{c.det});
    };
    ASSERT_TRUE(detect_channel(out, 0, text, flat->spans, one, nullptr).has_value()) << c.what;
    ASSERT_EQ(out.detections.size(), 1u) << c.what;
    EXPECT_EQ(out.detections[0],
              (PipelineDetection{c.det.text, "PERSON", 0, c.det.start, c.det.end}));
    ASSERT_EQ(out.bar_requests.size(), c.bars) << c.what;
    ASSERT_EQ(out.bar_records.size(), c.bars) << c.what;
    std::vector<std::optional<uint32_t>> groups;
    for (const BarRecord& r : out.bar_records) {
      EXPECT_EQ(r.text, c.det.text);
      groups.push_back(r.group);
    }
    EXPECT_EQ(groups, c.groups) << c.what;
    const bool zero = c.det.end == 0;
    EXPECT_EQ(out.bar_requests[0] == (BarRequest{0, 0, 0, 0, 0, 0}), zero) << c.what;
    EXPECT_EQ(out.next_group, c.groups[0] ? 8u : 7u) << c.what;
  }

  // A detector failure is the channel's error, never an empty reading.
  SpineOutput out;
  const detect::Detector failing = [](std::string_view, uint32_t)
      -> std::expected<std::vector<detect::DetectionTuple>, EngineError> {
    return std::unexpected(EngineError::plain("model failed on page 1"));
  };
  auto failed = detect_channel(out, 0, text, flat->spans, failing, nullptr);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "model failed on page 1");
  auto whole = run(doc, 1, {}, {}, nullptr, failing, nullptr, 1);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().message(), "model failed on page 1");
}

TEST(RunSpineSkipKey, ValuesMatchWholeWordsOfTheTextLayer) {
  struct Case {
    const char* text_layer;
    const char* value;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"Dear john smith,", "John Smith", true},
      {"Letter for Johnson", "John", false},
      {"Letter for Johnson", "Johnson", true},
      {"Ann-Marie O'Neil", "ann marie oneil", true},
      {"SSN 123 45 6789", "123-45-6789", true},
      {"ref 1234567890", "123-45-6789", false},
      {"Bob Smithers", "Bob Smith", false},
      {"J. S", "J. S", false},  // a key under three bytes is never taken as readable
      {"Zoë Ærø", "ZOË ÆRØ", true},
      {"", "John", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SkipKey::of_text(c.text_layer).holds(c.value), c.readable)
        << c.text_layer << " / " << c.value;
}

TEST_F(RunSpineTest, ScannedPageReadsOcrTextWithTheOcrDetectorAndItsTextLayerWithTheMain) {
  // The scan carries a text layer of its own with a date of birth; OCR reads an SSN.
  PureDoc doc = spine_open({{{72, 720, "Date of birth: 01/02/1980"}}});
  OcrFeed feed = OcrFeed::with_reader(
      spine_reader({{"SSN", 72, 300, 40, 12, 0.9F}, {"123-45-6789", 120, 300, 110, 12, 0.9F}}),
      {0}, kSpineOcrDpi);
  SpineRecordingDetector main;
  SpineRecordingDetector ocr;
  const detect::Detector main_d = main.as_detector();
  const detect::Detector ocr_d = ocr.as_detector();
  auto out = run(doc, 1, {0}, {}, &feed, main_d, &ocr_d, 4);
  ASSERT_TRUE(out.has_value()) << out.error().message();

  ASSERT_EQ(out->page_texts.size(), 1u);
  EXPECT_NE(out->page_texts[0].text().find("123-45-6789"), std::string::npos);
  ASSERT_EQ(ocr.texts.size(), 1u);  // one column: no column-order channel
  EXPECT_EQ(ocr.texts[0], out->page_texts[0].text());
  ASSERT_EQ(main.texts.size(), 1u);
  EXPECT_NE(main.texts[0].find("01/02/1980"), std::string::npos);

  EXPECT_EQ(spine_count(*out, "US_SSN", 0), 1u);
  EXPECT_EQ(spine_count(*out, "DATE_OF_BIRTH", 0), 1u);
  spine_expect_records_match(*out);
  // The OCR value's bar lies where the reader saw it (points at 72 dpi).
  for (size_t i = 0; i < out->bar_records.size(); ++i) {
    if (out->bar_records[i].category != "US_SSN") continue;
    const BarRequest& bar = out->bar_requests[i];
    EXPECT_LT(bar.x0, 125.0F);
    EXPECT_GT(bar.x1, 225.0F);
    EXPECT_LT(bar.y0, 306.0F);
    EXPECT_GT(bar.y1, 306.0F);
  }
  // The text layer is a secondary text for the institutional-address verdicts.
  ASSERT_EQ(out->inst_addr.pages.size(), 1u);
  EXPECT_EQ(out->inst_addr.pages[0].text(), main.texts[0]);
  EXPECT_TRUE(out->inst_addr.cache.empty());
  // Rendered (1 of 4), read (3 of 4), page done (4 of 4), times 0.8.
  EXPECT_EQ(progress, (std::vector<float>{0.2F, 0.6F, 0.8F}));
  EXPECT_EQ(feed.page_word_counts().at(0), 2u);
}

TEST_F(RunSpineTest, TwoColumnScanAlsoRunsItsColumnOrderText) {
  PureDoc doc = spine_open({{}});
  std::vector<ReaderWord> words;
  const std::vector<std::string> left = {"Applicant", "SSN:", "123-45-6789", "today"};
  const std::vector<std::string> right = {"Our", "office", "is", "closed"};
  for (size_t i = 0; i < left.size(); ++i) {
    const double y = 100 + 14.0 * static_cast<double>(i);
    words.push_back({left[i], 40, y, 150, 10, 0.9F});
    words.push_back({right[i], 320, y, 60, 10, 0.9F});
  }
  OcrFeed feed = OcrFeed::with_reader(spine_reader(words), {0}, kSpineOcrDpi);
  SpineRecordingDetector ocr;
  const detect::Detector ocr_d = ocr.as_detector();
  const detect::Detector main_d = detect::make_regex_detector(detect::DetectConfig{});
  auto out = run(doc, 1, {0}, {}, &feed, main_d, &ocr_d, 4);
  ASSERT_TRUE(out.has_value()) << out.error().message();

  // The plain reading interleaves the columns; the column order reads the left one first.
  ASSERT_EQ(ocr.texts.size(), 2u);
  EXPECT_EQ(ocr.texts[0], out->page_texts[0].text());
  const std::string& column = ocr.texts[1];
  EXPECT_LT(column.find("today"), column.find("Our"));
  EXPECT_GT(ocr.texts[0].find("today"), ocr.texts[0].find("Our"));
  ASSERT_EQ(out->inst_addr.pages.size(), 1u);
  EXPECT_EQ(out->inst_addr.pages[0].text(), column);
  // The plain reading parts the label from its number; only the column order keeps them
  // together, so the number is found there alone.
  ASSERT_EQ(spine_count(*out, "US_SSN", 0), 1u);
  const PipelineDetection& ssn = out->detections[0];
  EXPECT_EQ(column.substr(ssn.byte_start, ssn.byte_end - ssn.byte_start), "123-45-6789");
  spine_expect_records_match(*out);
  ASSERT_EQ(out->bar_records.size(), 1u);
  EXPECT_EQ(out->bar_records[0].text, "123-45-6789");
  // The bar covers the number where the reader saw it: left column, third row.
  const BarRequest& bar = out->bar_requests[0];
  EXPECT_LT(bar.x0, 45.0F);
  EXPECT_GT(bar.x1, 185.0F);
  EXPECT_LT(bar.y0, 133.0F);
  EXPECT_GT(bar.y1, 133.0F);
}

TEST_F(RunSpineTest, RegionOcrDropsOnlyValuesTheTextLayerShowsAsWholeWords) {
  struct Case {
    const char* text_layer;
    std::vector<std::string> region_words;
    std::string value;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"Letter for Johnson", {"Signed", "John"}, "John", true},
      {"Dear john smith,", {"John", "Smith"}, "John Smith", false},
      {"Dear J. S and co", {"J.", "S"}, "J. S", true},
  };
  for (const Case& c : cases) {
    progress.clear();
    PureDoc doc = spine_open({{{72, 720, c.text_layer}}});
    std::vector<ReaderWord> words;
    double x = 100;
    for (const std::string& w : c.region_words) {
      words.push_back({w, x, 400, 50, 12, 0.9F});
      x += 60;
    }
    words.push_back({"outside", 100, 700, 60, 12, 0.9F});  // beyond the image region
    OcrFeed feed = OcrFeed::with_reader(spine_reader(words), {}, kSpineOcrDpi);
    const RegionTargets regions{{0, {OcrRect{90, 380, 400, 430}}}};
    const detect::Detector finder = spine_value_detector({c.value});
    auto out = run(doc, 1, {}, regions, &feed, finder, nullptr, 4);
    ASSERT_TRUE(out.has_value()) << out.error().message();

    ASSERT_EQ(out->regions.size(), 1u) << c.text_layer;
    const RegionExtract& region = out->regions[0];
    EXPECT_EQ(region.page, 0u);
    EXPECT_EQ(region.page_key, engine::spine::alnum_lower(c.text_layer));
    EXPECT_EQ(region.text.find("outside"), std::string::npos);
    // The text layer's own copy is always found; the region's only when it is not readable there.
    const size_t in_layer = std::string(c.text_layer).find(c.value) != std::string::npos ? 1 : 0;
    EXPECT_EQ(spine_count(*out, "PERSON", 0), in_layer + (c.kept ? 1 : 0)) << c.text_layer;
    const bool region_bar = std::any_of(out->bar_requests.begin(), out->bar_requests.end(),
                                        [](const BarRequest& b) { return b.y0 > 380 && b.y1 < 430; });
    EXPECT_EQ(region_bar, c.kept) << c.text_layer;
    EXPECT_EQ(progress, (std::vector<float>{0.2F, 0.6F, 0.8F})) << c.text_layer;
  }
}

TEST_F(RunSpineTest, RegionValuesAreJudgedWithTheCaptionTheTextLayerPrintsOnTheirLine) {
  // The caption is text at the left; the number is read by OCR in a region beside it. A bare
  // 123-45-6789 is no SSN; after an SSN caption it is one.
  struct Case {
    const char* caption;
    size_t ssns;
  };
  for (const Case& c : {Case{"Employee SSN:", 1}, Case{"Room number:", 0}}) {
    PureDoc doc = spine_open({{{72, 392, c.caption}, {72, 700, "A plain line far above"}}});
    OcrFeed feed = OcrFeed::with_reader(
        spine_reader({{"123-45-6789", 200, 388, 80, 14, 0.9F}}), {}, kSpineOcrDpi);
    const RegionTargets regions{{0, {OcrRect{190, 380, 400, 410}}}};
    const detect::Detector rules = detect::make_regex_detector(detect::DetectConfig{});
    auto out = run(doc, 1, {}, regions, &feed, rules, nullptr, 4);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(spine_count(*out, "US_SSN", 0), c.ssns) << c.caption;
    spine_expect_records_match(*out);
    for (const BarRequest& bar : out->bar_requests) {
      // The bar lies on the number, not on the caption.
      EXPECT_GE(bar.x0, 195.0F) << c.caption;
      EXPECT_LE(bar.x1, 285.0F) << c.caption;
    }
    // The region's own text, which the document passes search, is what OCR read there.
    ASSERT_EQ(out->regions.size(), 1u);
    EXPECT_EQ(out->regions[0].text.find("number"), std::string::npos);
    EXPECT_EQ(out->regions[0].text.find("SSN"), std::string::npos);
  }
}

TEST_F(RunSpineTest, RegionOcrFailuresStopOnlyWhenOcrCannotRead) {
  PureDoc doc = spine_open({{{72, 720, "Plain page"}}});
  const RegionTargets regions{{0, {OcrRect{0, 0, 612, 792}}}};
  const detect::Detector rules = detect::make_regex_detector(detect::DetectConfig{});

  ExternalReader failing = [](std::string_view, uint32_t) {
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(
        std::unexpected(ReaderFailure{"engine gone"}));
  };
  OcrFeed unreadable = OcrFeed::with_reader(failing, {}, kSpineOcrDpi);
  auto stopped = run(doc, 1, {}, regions, &unreadable, rules, nullptr, 4);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().root_cause().kind(), ErrorKind::kOcrUnreadable);

  // A page that cannot be rendered keeps its text-layer reading and goes on.
  render_client::reset_thread_client(std::nullopt, "/nonexistent/velmora-render");
  OcrFeed feed = OcrFeed::with_reader(spine_reader({}), {}, kSpineOcrDpi);
  testing::internal::CaptureStderr();
  auto out = run(doc, 1, {}, regions, &feed, rules, nullptr, 4);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_TRUE(log.starts_with("[doc.pdf] region-OCR p0 skipped: ")) << log;
  EXPECT_TRUE(out->regions.empty());
  EXPECT_EQ(out->page_texts.size(), 1u);
}

TEST_F(RunSpineTest, CancellationAndBudgetStopThePageWithTheirStages) {
  PureDoc doc = spine_open({{{72, 720, "one"}}, {{72, 720, "two"}}, {{72, 720, "three"}}});
  auto state = std::make_shared<JobCancelState>();
  const uint64_t generation = state->begin_job(std::nullopt);
  // The job is cancelled while the second page is being detected.
  const detect::Detector cancelling = [&](std::string_view, uint32_t page)
      -> std::expected<std::vector<detect::DetectionTuple>, EngineError> {
    if (page == 1) state->request_cancel(std::nullopt);
    return std::vector<detect::DetectionTuple>{};
  };
  auto cancelled = run(doc, 3, {}, {}, nullptr, cancelling, nullptr, 3,
                       CancelToken(state, generation));
  ASSERT_FALSE(cancelled.has_value());
  const auto* c = cancelled.error().get_if<EngineError::Cancelled>();
  ASSERT_NE(c, nullptr) << cancelled.error().message();
  EXPECT_EQ(c->document, "doc.pdf");
  EXPECT_EQ(c->stage, "spine page 3");

  // A run whose wall clock ran out before the spine: the first page's stage, 0-based.
  BudgetLimits limits;
  limits.wall_clock = std::chrono::seconds(1);
  const docbudget::Armed armed(limits, docbudget::monotonic_now() - std::chrono::seconds(10));
  const detect::Detector rules = detect::make_regex_detector(detect::DetectConfig{});
  auto over = run(doc, 3, {}, {}, nullptr, rules, nullptr, 3);
  ASSERT_FALSE(over.has_value());
  const auto* b = over.error().get_if<EngineError::BudgetExceeded>();
  ASSERT_NE(b, nullptr) << over.error().message();
  EXPECT_EQ(b->stage, "spine page 0");
}

// The read-ahead gets each page's text before the page is detected, and with a text page the
// next text pages' texts (up to the lookahead, never past a scanned page) too. What comes out is
// what the spine gives without it, and every check sees the decoded-bytes tally of one page after
// another: a limit the third page's text passes stops the run at that page's text either way.
TEST_F(RunSpineTest, TheNextTextPagesAreHandedOverEarlyAndCountedInTheirTurn) {
  static_assert(kSpineTextLookahead == 2);
  std::vector<std::vector<FixtureLine>> pages;
  for (const char* line : {"SSN: 123-45-6789 page one", "page two", "page three", "", "page five"})
    pages.push_back(line[0] != '\0' ? std::vector<FixtureLine>{{72, 720, line}}
                                    : std::vector<FixtureLine>{});
  PureDoc doc = spine_open(pages);
  struct Call {
    uint32_t page;
    uint64_t decoded;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  const detect::Detector rules = detect::make_regex_detector(detect::DetectConfig{});
  const detect::Detector recording = [&](std::string_view text, uint32_t page) {
    calls.push_back({page, pdf::decoded_bytes()});
    return rules(text, page);
  };
  // (text, detector calls made before it was handed over)
  std::vector<std::pair<std::string, size_t>> handed;
  auto spin = [&](bool ahead) {
    calls.clear();
    handed.clear();
    OcrFeed feed =
        OcrFeed::with_reader(spine_reader({{"scan", 72, 300, 40, 12, 0.9F}}), {3}, kSpineOcrDpi);
    return run_spine(SpineInputs{
        .backend = backend,
        .doc = doc,
        .scanned = {3},
        .regions = {},
        .feed = &feed,
        .detector = recording,
        .ocr_detector = nullptr,
        .progress = [](float) {},
        .voice = voice,
        .label = "doc.pdf",
        .page_count = 5,
        .total_ticks = 8,
        .read_ahead = ahead ? detect::PageReadAhead([&](std::string_view text) {
          handed.emplace_back(text, calls.size());
        })
                            : detect::PageReadAhead{},
    });
  };
  std::optional<docbudget::Armed> armed;
  armed.emplace(BudgetLimits{});
  auto plain = spin(false);
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  const std::vector<Call> plain_calls = calls;
  armed.emplace(BudgetLimits{});
  auto early = spin(true);
  ASSERT_TRUE(early.has_value()) << early.error().message();
  EXPECT_EQ(calls, plain_calls);
  ASSERT_EQ(early->page_texts.size(), plain->page_texts.size());
  for (size_t p = 0; p < plain->page_texts.size(); ++p)
    EXPECT_EQ(early->page_texts[p].text(), plain->page_texts[p].text());
  EXPECT_EQ(early->detections.size(), plain->detections.size());
  EXPECT_EQ(early->bar_requests.size(), plain->bar_requests.size());

  // Pages 0 to 2 before the first detection; the scan's OCR text and page 4 (past the scan)
  // each in its own turn, just before it is detected.
  const auto& texts = early->page_texts;
  auto first_call_of = [&](uint32_t page) {
    return static_cast<size_t>(
        std::find_if(calls.begin(), calls.end(), [&](const Call& c) { return c.page == page; }) -
        calls.begin());
  };
  using Handed = std::pair<std::string, size_t>;
  EXPECT_EQ(handed, (std::vector<Handed>{{texts[0].text(), 0},
                                         {texts[1].text(), 0},
                                         {texts[2].text(), 0},
                                         {texts[3].text(), first_call_of(3)},
                                         {texts[4].text(), first_call_of(4)}}));

  // Each text page decodes bytes of its own, so the tally tells the pages apart. A limit that
  // page 1's or page 2's text passes stops the run at that page's text either way, and no page
  // past it is read ahead (its text is never handed over).
  ASSERT_GE(plain_calls.size(), 3u);
  ASSERT_LT(plain_calls[0].decoded, plain_calls[1].decoded);
  ASSERT_LT(plain_calls[1].decoded, plain_calls[2].decoded);
  for (const uint32_t passing : {1u, 2u}) {
    BudgetLimits tight;
    tight.decoded_bytes = (plain_calls[passing - 1].decoded + plain_calls[passing].decoded) / 2;
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE(fmt::format("page {} passes the limit, {}", passing,
                               ahead ? "read ahead" : "one page after another"));
      armed.emplace(tight);
      auto over = spin(ahead);
      ASSERT_FALSE(over.has_value());
      const auto* b = over.error().get_if<EngineError::BudgetExceeded>();
      ASSERT_NE(b, nullptr) << over.error().message();
      EXPECT_EQ(b->stage, fmt::format("spine page {} text", passing));
      EXPECT_EQ(calls.size(), passing);
      if (ahead) {
        EXPECT_EQ(handed.size(), passing + 1);
      }
    }
  }
}

TEST(RunSpineProgress, FractionOfThePageWeightUpToEightTenths) {
  EXPECT_FLOAT_EQ(spine_progress(1, 10), 0.08F);
  EXPECT_FLOAT_EQ(spine_progress(10, 10), 0.8F);
  EXPECT_FLOAT_EQ(spine_progress(25, 10), 0.8F);
  EXPECT_EQ(spine_progress(3, 0), 0.0F);
  EXPECT_EQ(spine_progress(3, -1), 0.0F);
}

}  // namespace
}  // namespace velmora::engine::run::spine

namespace velmora::engine::run::spine {
namespace {

// The clock is checked after each heavy step of a page, not only when the next page begins: a
// step that takes an hour (the clock is moved forward while it runs) stops the run at the check
// right after it, whose stage names the page (0-based) and the step.
TEST_F(RunSpineTest, TheWallClockIsCheckedAfterEachStepOfAPage) {
  PureDoc doc = spine_open({{{72, 720, "one"}}, {{72, 720, "two"}}});
  const auto an_hour = std::chrono::hours(1);
  const detect::Detector slow_detection = [&](std::string_view, uint32_t)
      -> std::expected<std::vector<detect::DetectionTuple>, EngineError> {
    docbudget::for_testing_shift_clock(an_hour);
    return std::vector<detect::DetectionTuple>{};
  };
  const detect::Detector quick = [](std::string_view, uint32_t)
      -> std::expected<std::vector<detect::DetectionTuple>, EngineError> {
    return std::vector<detect::DetectionTuple>{};
  };
  const ExternalReader slow_reader = [&](std::string_view, uint32_t) {
    docbudget::for_testing_shift_clock(an_hour);
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(
        std::vector<ReaderWord>{{"SSN", 72, 300, 40, 12, 0.9F}});
  };
  struct Case {
    const char* name;
    bool scanned;
    const detect::Detector* detector;
    const char* stage;
  };
  const Case cases[] = {
      {"detection of a text page", false, &slow_detection, "spine page 0 detection"},
      {"OCR of a scanned page", true, &quick, "spine page 0 ocr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BudgetLimits limits;
    limits.wall_clock = std::chrono::seconds(30);
    const docbudget::Armed armed(limits);
    std::optional<OcrFeed> feed;
    std::set<uint32_t> scanned;
    if (c.scanned) {
      feed.emplace(OcrFeed::with_reader(slow_reader, {0}, kSpineOcrDpi));
      scanned.insert(0);
    }
    auto out = run(doc, 2, scanned, {}, feed ? &*feed : nullptr, *c.detector, nullptr, 8);
    ASSERT_FALSE(out.has_value());
    const auto* b = out.error().get_if<EngineError::BudgetExceeded>();
    ASSERT_NE(b, nullptr) << out.error().message();
    EXPECT_EQ(b->limit, "wall-clock");
    EXPECT_EQ(b->stage, c.stage);
  }
}

}  // namespace
}  // namespace velmora::engine::run::spine
