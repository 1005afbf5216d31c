// The OCR feed: which pages are read by OCR, the raster resolution under the pixel budget, the
// reading of one page through an external reader, and the feed as the pipeline context's source.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ocr_test_util.h"
#include "orchestrator/ocr/feed.h"
#include "orchestrator/ocr/feed_source.h"
#include "orchestrator/run/pipeline.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

using ocr_test::open_doc;
using ocr_test::pages_with_lines;

// Checks the choice of pages for OCR, the resolution they are rendered at, and the reading of a
// page through an OcrFeed. The documents are small PDFs built in memory, and most readers are
// lambdas returning fixed words in raster pixels, so every expected box, count and message can be
// worked out by hand. A feed gathers state as pages are read (ink, word heights, word counts), and
// the tests read one page several times to pin down what a repeat may change. The last test hands
// a feed to a PipelineCtx and checks that scanned pages go to the reader while other pages keep
// their text layer.
constexpr float kFeedNan = std::numeric_limits<float>::quiet_NaN();

TEST(OcrFeedScannedRuleTest, ProbeMeasuresDecideTheScannedPages) {
  // Most rows sit right at a limit, so a changed threshold or a swapped comparison flips a row: 49
  // against 50 characters, 51 against 50 tiles, a replacement share of 0.30 against 0.29, a
  // picture share of 0.15 against 0.14, 20 against 19 outlines. The 499 and 600 character rows
  // show that many tiles count just on a page with little text. The not-a-number rows must come
  // out as not scanned, so an unmeasurable share is no evidence for OCR.
  struct Case {
    const char* what;
    types::ScannedProbe probe;
    bool scanned;
  };
  // Fields: chars, image draws, outline shapes, image share, invisible, replacement, worst font.
  const std::vector<Case> cases = {
      {"49 characters", {49, 0, 0, 0, 0, 0, 0}, true},
      {"50 characters and nothing else", {50, 0, 0, 0, 0, 0, 0}, false},
      {"51 tiles over 600 characters", {600, 51, 0, 0, 0, 0, 0}, false},
      {"51 tiles over 499 characters", {499, 51, 0, 0, 0, 0, 0}, true},
      {"50 tiles over 100 characters", {100, 50, 0, 0, 0, 0, 0}, false},
      {"30% replacement characters", {3000, 0, 0, 0, 0, 0.3F, 0}, true},
      {"29% replacement characters", {3000, 0, 0, 0, 0, 0.29F, 0}, false},
      {"one font 3 of 8 unreadable", {3000, 0, 0, 0, 0, 0.01F, 0.375F}, true},
      {"one font 34% unreadable", {3000, 0, 0, 0, 0, 0.01F, 0.34F}, false},
      {"invisible text over a full-page picture", {3000, 1, 0, 1.0F, 0.95F, 0, 0}, true},
      {"visible text over a full-page picture", {3000, 1, 0, 1.0F, 0.0F, 0, 0}, false},
      {"picture on a short page", {499, 1, 0, 0.15F, 0, 0, 0}, true},
      {"small picture on a short page", {100, 1, 0, 0.14F, 0, 0, 0}, false},
      {"outline text on a short page", {100, 0, 20, 0, 0, 0, 0}, true},
      {"outlines under an invisible layer", {3000, 0, 20, 0, 0.9F, 0, 0}, true},
      {"19 outlines on a short page", {100, 0, 19, 0, 0, 0, 0}, false},
      {"outlines beside visible text", {3000, 0, 200, 0, 0.5F, 0, 0}, false},
      {"not-a-number measures", {3000, 0, 0, kFeedNan, kFeedNan, kFeedNan, kFeedNan}, false},
      {"not-a-number share with a picture", {3000, 0, 20, 1.0F, kFeedNan, 0, 0}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ocr::is_scanned_probe(c.probe), c.scanned) << c.what;
}

// The long line has 65 characters, 52 without its spaces, so it passes the 50-character limit
// however spaces are counted. The empty page and the one holding just "short" fall below it, which
// gives the zero-based indices 1 and 3.
TEST(OcrFeedScannedRuleTest, DetectListsScannedPagesAndPassesProbeErrors) {
  const std::string text_line = "This line of the text layer is long enough to be trusted as text.";
  const std::string pdf = pages_with_lines({{text_line}, {}, {text_line}, {"short"}});
  auto pages = ocr::detect_scanned_pages(PureBackend(), pdf);
  ASSERT_TRUE(pages.has_value()) << pages.error().message();
  EXPECT_EQ(*pages, (std::vector<uint32_t>{1, 3}));

  // Bytes that are no PDF must give an error and not an empty list, which a caller would take to
  // mean that no page needs OCR.
  EXPECT_FALSE(ocr::detect_scanned_pages(PureBackend(), "not a pdf at all").has_value());
}

// The page list arrives unsorted and with 4 twice; the feed must hold it sorted and without
// repeats. Everything it gathers from readings has to be empty until a page is read.
TEST(OcrFeedTest, WithReaderCollapsesDuplicatesAndStartsEmpty) {
  ExternalReader reader = [](std::string_view, uint32_t) {
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(std::vector<ReaderWord>{});
  };
  OcrFeed feed = OcrFeed::with_reader(reader, {4, 1, 4, 2}, 150);
  EXPECT_EQ(feed.scanned_pages(), (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_TRUE(feed.is_scanned(2));
  EXPECT_FALSE(feed.is_scanned(3));
  // The index parameter is wider than the 32-bit page numbers the feed holds; a value that does
  // not fit them is simply not scanned.
  EXPECT_FALSE(feed.is_scanned(uint64_t{1} << 33));
  EXPECT_EQ(feed.dpi(), 150u);
  EXPECT_TRUE(feed.heights().empty());
  EXPECT_FALSE(feed.ink().has_value());
  EXPECT_TRUE(feed.page_word_counts().empty());
  EXPECT_TRUE(feed.orientation().empty());
}

// Points become pixels by dpi / 72. The large page at 600 dpi would be about 19867 x 28083, or 558
// million pixels. At 441 dpi it is 14602 x 20641, about 301.4 million, which fits 288 x 1048576 =
// 301989888; at 442 dpi it would be about 302.8 million and too large. The lowered value is thus
// the highest whole dpi that fits.
TEST(OcrFeedTest, PageDpiKeepsRastersWithinThePixelBudget) {
  struct Case {
    testkit::Rect media;
    uint32_t dpi;
    uint32_t expected;
    // The exact text expected on standard error; empty where the requested dpi is kept, so an
    // unneeded notice fails the test too. A dpi of 0 passes through unchanged and silently.
    std::string line;
  };
  const std::vector<Case> cases = {
      {{0, 0, 612, 792}, 200, 200, ""},
      {{0, 0, 2384, 3370}, 600, 441,
       "[ocr] page 0 is 2384x3370 pt — rasterizing at 441 dpi                          instead "
       "of 600 to stay within the 288 Mpx page budget\n"},
      {{0, 0, 2384, 3370}, 0, 0, ""},
  };
  ExternalReader reader = [](std::string_view, uint32_t) {
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(std::vector<ReaderWord>{});
  };
  for (const Case& c : cases) {
    PureDoc doc = open_doc(pages_with_lines({{"x"}}, 0, c.media));
    OcrFeed feed = OcrFeed::with_reader(reader, {0}, c.dpi);
    // The capture is opened and closed within each round because GoogleTest allows one standard
    // error capture at a time.
    testing::internal::CaptureStderr();
    EXPECT_EQ(feed.page_dpi(PureBackend(), doc, 0), c.expected) << c.dpi;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
  // A page the backend cannot measure keeps the feed's dpi.
  PureDoc doc = open_doc(pages_with_lines({{"x"}}));
  EXPECT_EQ(OcrFeed::with_reader(reader, {7}, 300).page_dpi(PureBackend(), doc, 7), 300u);
}

class OcrFeedReadTest : public ocr_test::RasterTest {};

// Reads the same page three times through one feed. The reader answers in pixels at 144 dpi, so
// each coordinate is halved to give points, while the heights the feed records stay in pixels.
TEST_F(OcrFeedReadTest, PageReadGivesPointsAndCountsAPageOnce) {
  PureDoc doc = open_doc(pages_with_lines({{"Alpha Beta"}}));
  int calls = 0;
  uint32_t seen_dpi = 0;
  ExternalReader reader = [&](std::string_view png, uint32_t dpi) {
    ++calls;
    seen_dpi = dpi;
    EXPECT_TRUE(png.starts_with("\x89PNG"));
    // Listed bottom line first; the page text must still read top to bottom. The later readings
    // see one word more, which must not change the recorded count.
    std::vector<ReaderWord> words = {{"Lower", 288, 576, 144, 48, 0.9F},
                                     {"Upper", 144, 288, 192, 36, 0.8F},
                                     {"x", 0, 0, 20, 40, 0.5F},
                                     {"  y ", 0, 0, 20, 40, 0.5F}};
    // From the second call on there are five words, so a feed that counted a repeat reading would
    // show 5 in place of 4, or a third height.
    if (calls > 1) words.push_back({"Extra", 0, 900, 100, 30, 0.7F});
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(words);
  };
  OcrFeed feed = OcrFeed::with_reader(reader, {0}, 144);
  std::vector<float> ticks;
  auto first = feed.ocr_page_text_ticked(PureBackend(), doc, 0, [&](float t) { ticks.push_back(t); });
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // With an external reader the progress callback fires exactly twice in a reading, with these
  // values in this order.
  EXPECT_EQ(ticks, (std::vector<float>{1.0F, 3.0F}));
  EXPECT_EQ(seen_dpi, 144u);
  // The one-character words, including the padded "  y ", stay in the word list; they are left out
  // of the heights alone.
  ASSERT_EQ(first->words.size(), 4u);
  // Reader words are x, y, width and height, while OcrWord holds left, top, right and bottom. For
  // "Lower" the right edge is (288 + 144) / 2 = 216 and the bottom edge (576 + 48) / 2 = 312.
  EXPECT_EQ(first->words[0], (OcrWord{"Lower", 144, 288, 216, 312, 0.9F}));
  EXPECT_EQ(first->words[1], (OcrWord{"Upper", 72, 144, 168, 162, 0.8F}));
  // The word list keeps the reader's order, with "Lower" first, but the page text is laid out by
  // position: "Upper" starts at 144 points from the top and "Lower" at 288.
  const size_t upper = first->text.text.find("Upper");
  const size_t lower = first->text.text.find("Lower");
  ASSERT_NE(upper, std::string::npos);
  ASSERT_NE(lower, std::string::npos);
  EXPECT_LT(upper, lower);
  EXPECT_TRUE(feed.ink().has_value());
  // Only the words of two or more characters give heights, in pixels of the raster.
  EXPECT_EQ(feed.heights(), (std::vector<float>{48, 36}));
  EXPECT_EQ(feed.page_word_counts(), (std::map<uint64_t, uint64_t>{{0, 4}}));

  // The repeat returns what the reader says now, all five words, yet the page's recorded heights
  // and count stay those of the first reading.
  auto again = feed.ocr_page_text(PureBackend(), doc, 0);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->words.size(), 5u);
  EXPECT_EQ(feed.heights(), (std::vector<float>{48, 36}));
  EXPECT_EQ(feed.page_word_counts(), (std::map<uint64_t, uint64_t>{{0, 4}}));

  // This path returns the bare words without page text, and it too leaves the records alone.
  auto reread = feed.reocr_words(PureBackend(), doc, 0);
  ASSERT_TRUE(reread.has_value()) << reread.error().message();
  EXPECT_EQ(reread->size(), 5u);
  EXPECT_EQ(feed.heights().size(), 2u);
  // Each of the three readings reached the reader: answers of an external reader are not reused,
  // unlike those of the helper process in the next test.
  EXPECT_EQ(calls, 3);
}

TEST_F(OcrFeedReadTest, TheHelperReadsEachRasterOfAPageOnce) {
  // A helper that notes every request it gets and reads one word; the raster in bytes decides
  // whether it is asked again, so the page is changed by a turn between the last two readings.
  testing_util::TempDir dir;
  const std::string log = dir.file("requests");
  const std::string helper_path = dir.file("helper.sh");
  // The script reads a request line, logs its first field, then drains as many bytes as the second
  // field says. Without the drain the next read would take raster bytes for a request. It answers
  // with one JSON word and a closing END line, and loops so that one process can serve several
  // requests.
  testing_util::write_file(helper_path, "#!/bin/sh\nwhile IFS= read -r line; do\n  set -- $line\n"
                                        "  echo \"$1\" >> '" + log + "'\n  head -c \"$2\" > /dev/null\n"
                                        "  printf '{\"text\":\"Alpha\",\"x\":10,\"y\":20,\"w\":30,\"h\":10,"
                                        "\"conf\":0.9}\\nEND\\n'\ndone\n");
  // The file must be executable before it can be spawned as a process.
  std::filesystem::permissions(helper_path, std::filesystem::perms::owner_all);
  auto helper = VisionHelper::spawn(helper_path);
  ASSERT_TRUE(helper.has_value()) << helper.error().message();
  // The script appends one line per request, so counting newlines gives the number of times the
  // helper was really asked.
  const auto requests = [&] {
    const std::string text = testing_util::read_file(log);
    return std::count(text.begin(), text.end(), '\n');
  };
  PureDoc doc = open_doc(pages_with_lines({{"Alpha Beta"}, {"Gamma"}}));
  // The helper moves into the feed here; from now on it is reached through the feed alone.
  OcrFeed feed = OcrFeed::with_reader(std::move(*helper), {0, 1}, 100);
  auto first = feed.ocr_page_text(PureBackend(), doc, 0);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto again = feed.ocr_page_text(PureBackend(), doc, 0);
  auto reread = feed.reocr_words(PureBackend(), doc, 0);
  ASSERT_TRUE(again.has_value() && reread.has_value());
  // Three readings of an unchanged page cost one request, and the repeats must equal the first
  // result in both words and text.
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(again->words, first->words);
  EXPECT_EQ(*reread, first->words);
  EXPECT_EQ(again->text.text, first->text.text);
  // Another page is another reading, and so is the same page once its raster has changed.
  ASSERT_TRUE(feed.ocr_page_text(PureBackend(), doc, 1).has_value());
  EXPECT_EQ(requests(), 2);
  // The turn changes the pixels of page 0, so the earlier answer no longer fits and reocr_words
  // has to ask again.
  ASSERT_TRUE(PureBackend().set_page_rotation(doc, 0, 90).has_value());
  ASSERT_TRUE(feed.reocr_words(PureBackend(), doc, 0).has_value());
  EXPECT_EQ(requests(), 3);
}

// The refusal of a page OCR could not read names that page (counted from 1) and what the user
// can try, after the refusal's own sentence.
TEST_F(OcrFeedReadTest, AnUnreadPageIsNamedWithWhatToTry) {
  // Page 0 is blank and page 1 carries two lines. The failing page has index 1, so the message
  // must say "Page 2".
  PureDoc doc = open_doc(pages_with_lines({{}, {"First line of text", "Second line of text"}}));
  ExternalReader none = [](std::string_view, uint32_t) {
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(std::vector<ReaderWord>{});
  };
  OcrFeed feed = OcrFeed::with_reader(none, {0, 1}, 72);
  auto inked = feed.ocr_page_text(PureBackend(), doc, 1);
  ASSERT_FALSE(inked.has_value());
  const std::string message = inked.error().message();
  // The reader returned nothing, so the "2 line(s)" come from looking at the page itself. The
  // refusal's own sentence has to stand first, hence starts_with here and plain searches for the
  // advice after it.
  EXPECT_TRUE(message.starts_with("OCR_UNREADABLE: text on this page could not be read (the OCR reader read no "
                                  "words on a page showing 2 line(s) of text)"))
      << message;
  EXPECT_NE(message.find("Nothing was written. Page 2: check that the page shows legible text"), std::string::npos)
      << message;
  EXPECT_NE(message.find("--dpi 300"), std::string::npos) << message;
  EXPECT_NE(message.find("--no-ocr"), std::string::npos) << message;
}

TEST_F(OcrFeedReadTest, ExternalReaderFailuresAreUnreadable) {
  PureDoc doc = open_doc(pages_with_lines({{}, {"First line of text", "Second line of text"}}));
  // Goes to the root cause because an error from a page reading may carry page context around the
  // refusal. For any other kind of error it returns the full message, so a failed comparison shows
  // what came instead.
  const auto detail_of = [](const EngineError& e) -> std::string {
    const auto* unreadable = e.root_cause().get_if<EngineError::OcrUnreadable>();
    return unreadable ? unreadable->detail : "not OCR_UNREADABLE: " + e.message();
  };
  ExternalReader none = [](std::string_view, uint32_t) {
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(std::vector<ReaderWord>{});
  };
  OcrFeed feed = OcrFeed::with_reader(none, {0, 1}, 72);

  // No words on a blank page is a valid reading. It is recorded with a count of 0, which differs
  // from having no entry at all, the state after a failed reading.
  auto blank = feed.ocr_page_text(PureBackend(), doc, 0);
  ASSERT_TRUE(blank.has_value()) << blank.error().message();
  EXPECT_TRUE(blank->text.text.empty());
  EXPECT_TRUE(blank->text.spans.empty());
  EXPECT_EQ(feed.page_word_counts(), (std::map<uint64_t, uint64_t>{{0, 0}}));

  auto inked = feed.ocr_page_text(PureBackend(), doc, 1);
  ASSERT_FALSE(inked.has_value());
  EXPECT_EQ(detail_of(inked.error()),
            "the OCR reader read no words on a page showing 2 line(s) of text");
  // A failed reading records nothing for the page.
  EXPECT_FALSE(feed.page_word_counts().contains(1));

  // Called directly, without a feed or a page. When the raster cannot be decoded, blank cannot be
  // told from unread, so the empty answer is refused instead of being accepted as a blank page.
  auto undecodable = ocr::recognize_external(none, "not a png", 72);
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_EQ(detail_of(undecodable.error()),
            "the OCR reader read no words and the page raster could not be decoded to check it");

  // A reader that reports failure is refused with its own text in the detail. The bytes "png" are
  // no image either, yet the detail names the reader's failure and not the raster.
  ExternalReader failing = [](std::string_view, uint32_t) {
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(
        std::unexpected(ReaderFailure{"engine room flooded"}));
  };
  auto failed = ocr::recognize_external(failing, "png", 72);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(detail_of(failed.error()), "the OCR reader failed: engine room flooded");
  EXPECT_NE(failed.error().message().find("Nothing was written."), std::string::npos);
}

// The word "trusted" exists just in the text layer of page 0 and "Scanned" just in the reader's
// answer, so each found word proves which path served its page.
TEST_F(OcrFeedReadTest, PipelineContextReadsScannedPagesThroughTheFeed) {
  PureBackend backend;
  PureDoc doc = open_doc(pages_with_lines(
      {{"This line of the text layer is long enough to be trusted as text."}, {}}));
  ExternalReader reader = [](std::string_view, uint32_t) {
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(
        std::vector<ReaderWord>{{"Scanned", 72, 72, 100, 20, 0.9F}, {"words", 180, 72, 80, 20, 0.9F}});
  };
  auto source = std::make_unique<FeedPageSource>(OcrFeed::with_reader(reader, {1}, 72), backend, doc);
  // Taken before the unique_ptr moves into the context, which then owns the source; the pointer is
  // good for as long as ctx lives.
  FeedPageSource* raw = source.get();
  PipelineCtx ctx = PipelineCtx::new_with_ocr(backend, doc, 2, {}, std::move(source));
  EXPECT_TRUE(ctx.is_ocr_page(1));
  EXPECT_FALSE(ctx.is_ocr_page(0));
  auto scanned = ctx.extract_page(1);
  ASSERT_TRUE(scanned.has_value()) << scanned.error().message();
  EXPECT_NE(scanned->text.find("Scanned"), std::string::npos);
  EXPECT_EQ(scanned->spans.size(), 2u);
  auto layer = ctx.extract_page(0);
  ASSERT_TRUE(layer.has_value()) << layer.error().message();
  EXPECT_NE(layer->text.find("trusted"), std::string::npos);
  // Page 0 was extracted as well but has no entry, because its text did not come from OCR.
  EXPECT_EQ(ctx.ocr_page_words(), (std::map<uint64_t, uint64_t>{{1, 2}}));
  // Compares addresses: the context must expose the very feed it was given, so that records made
  // while extracting are visible to its users.
  EXPECT_EQ(ctx.ocr->ocr_feed(), &raw->feed());
}

}  // namespace
}  // namespace velmora::engine
