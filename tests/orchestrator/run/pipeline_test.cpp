// PipelineCtx over a real backend: painting and its records, the page cache and its stale
// counters, the detector memo, the document label and cancellation, unbacked bars, the
// occurrence groups and the alphanumeric key.
#include "orchestrator/run/pipeline.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/entry/cancel.h"
#include "orchestrator/run/spine_text.h"
#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

using testkit::FixtureLine;
using testkit::PipelineFixture;

// Valid page indexes are 0 to 2, which is why the cases below use index 2 for the last page and
// index 7 for one off the document. Each page's text names its own page, so a read of the wrong
// page would show.
std::string pctx_three_pages() {
  return testkit::fixture_pdf_with_lines({{{72, 720, "Jane Doe page one"}},
                                          {{72, 720, "Jane Doe page two"}},
                                          {{72, 720, "Jane Doe page three"}}});
}

// The page is counted from zero, while error texts count from one: index 2 is reported as page 3.
// Passing an empty text makes a bar without a literal, which the cases below treat differently
// from the default "Jane". The fifth value of the rectangle is the occurrence key, left at 0 here.
PaintItem pctx_item(uint64_t page, float x0, float y0, float x1, float y1,
                    std::string text = "Jane") {
  return PaintItem{page, LineRect{x0, y0, x1, y1, 0, 0}, std::move(text), "PERSON"};
}

constexpr float kPctxInf = std::numeric_limits<float>::infinity();
// NaN needs its own cases beside infinity because every ordered comparison with it is false, so a
// plain "narrower than the minimum" check would let it through.
constexpr float kPctxNan = std::numeric_limits<float>::quiet_NaN();

// The returned count and the number of new records are given separately so that a bar counted but
// not recorded, or the reverse, fails the case.
struct PctxPaintCase {
  const char* name;
  std::vector<PaintItem> earlier;  // painted (non-contextual) before the call
  std::vector<PaintItem> items;
  bool contextual;
  std::string error;  // a part of the error's text; empty when the call succeeds
  uint64_t painted;   // count returned
  size_t recorded;    // records added by the call
};

// The table sets literal calls against contextual ones. A literal bar that cannot be painted
// refuses the whole call, since a detected value would stay readable, while a contextual bar in
// the same state is left out and the rest go on. The 0.1 tolerance applies to bars recorded by
// earlier calls on the same page: 72.05 against 72 is a repeat, yet two equal bars inside one call
// both count.
TEST(PipelineCtxPaintTest, RecordsOnlyWhatTheBackendPaints) {
  const std::vector<PctxPaintCase> cases = {
      {"repeat within 0.1 of an earlier bar of the page",
       {pctx_item(0, 72, 60, 150, 76)},
       {pctx_item(0, 72.05F, 60.05F, 150.05F, 75.95F)},
       false,
       "",
       0,
       0},
      {"the same bar on another page",
       {pctx_item(0, 72, 60, 150, 76)},
       {pctx_item(1, 72, 60, 150, 76)},
       false,
       "",
       1,
       1},
      {"two equal bars of one call are both kept",
       {},
       {pctx_item(0, 72, 60, 150, 76), pctx_item(0, 72, 60, 150, 76)},
       false,
       "",
       2,
       2},
      {"a thin literal bar refuses the call",
       {},
       {pctx_item(0, 72, 60, 150, 76), pctx_item(2, 72, 60, 72.005F, 72)},
       false,
       "CONTENT_UNREADABLE: page 3: unpaintable-detection: a detected value is drawn at a size or "
       "angle no "
       "redaction can cover (0.0050 x 12.0000 pt); refusing to redact",
       0,
       0},
      {"a thin contextual bar is neither painted nor recorded",
       {},
       {pctx_item(2, 72, 60, 72.005F, 72)},
       true,
       "",
       0,
       0},
      {"a thin bar without a literal is dropped",
       {},
       {pctx_item(2, 72, 60, 72.005F, 72, "")},
       false,
       "",
       0,
       0},
      {"a contextual call keeps its paintable bars only",
       {},
       {pctx_item(0, 72, 60, 150, 76), pctx_item(0, 200, 60, 200.004F, 76)},
       true,
       "",
       1,
       1},
      {"a literal bar off the document refuses",
       {},
       {pctx_item(7, 72, 60, 150, 76)},
       false,
       "page 8:",
       0,
       0},
      {"a contextual bar off the document is dropped",
       {},
       {pctx_item(7, 72, 60, 150, 76)},
       true,
       "",
       0,
       0},
      {"an infinite literal bar refuses",
       {},
       {pctx_item(0, 72, 60, kPctxInf, 76)},
       false,
       "unpaintable-detection",
       0,
       0},
      {"a NaN literal bar refuses",
       {},
       {pctx_item(0, kPctxNan, 60, 150, 76)},
       false,
       "unpaintable-detection",
       0,
       0},
      {"a NaN contextual bar is dropped",
       {},
       {pctx_item(0, 72, kPctxNan, 150, 76)},
       true,
       "",
       0,
       0},
  };
  for (const PctxPaintCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens its own document, so records and stale counters left by one case cannot turn
    // a later bar into a repeat.
    auto fx = PipelineFixture::open(pctx_three_pages());
    ASSERT_NE(fx, nullptr);
    PipelineCtx& ctx = *fx->ctx;
    if (!c.earlier.empty()) {
      ASSERT_TRUE(ctx.paint(c.earlier).has_value());
    }
    // The baselines are taken after the earlier bars are painted, so the checks below measure only
    // what the call under test adds.
    const size_t before = ctx.painted.size();
    const std::vector<uint64_t> stale_before = ctx.stale;
    auto done = c.contextual ? ctx.paint_contextual(c.items) : ctx.paint(c.items);
    if (!c.error.empty()) {
      // A failed case is reported and skipped with continue instead of an ASSERT, which would
      // leave the test function and hide the remaining cases. Stopping here also matters because
      // error() may not be called on a result that holds a value.
      if (done.has_value()) {
        ADD_FAILURE() << "painted " << *done;
        continue;
      }
      EXPECT_NE(done.error().message().find(c.error), std::string::npos) << done.error().message();
      // The outer error carries context added on the way up, such as the "paint: " prefix checked
      // in the next test, so the kind is read from the root cause.
      EXPECT_EQ(done.error().root_cause().kind(), ErrorKind::kPaint);
      EXPECT_EQ(ctx.stale, stale_before);  // nothing painted, nothing invalidated
    } else {
      if (!done.has_value()) {
        ADD_FAILURE() << done.error().message();
        continue;
      }
      EXPECT_EQ(*done, c.painted);
    }
    // This runs for refused calls too. In the thin literal case the first bar is paintable, but
    // the second one refuses the call, so the record count must still not move.
    EXPECT_EQ(ctx.painted.size(), before + c.recorded);
    // Starting at the old size leaves out the earlier bars, which were painted as literal even
    // when the call under test is contextual.
    for (size_t i = before; i < ctx.painted.size(); ++i)
      EXPECT_EQ(ctx.painted[i].contextual, c.contextual);
  }
}

TEST(PipelineCtxPaintTest, BarsTheBackendLeavesUnpaintedAreRefusedNotRecorded) {
  // A context that believes in more pages than the document has: the backend skips the bar
  // past the last page, and the call must not report the bars as painted.
  auto fx = PipelineFixture::open(pctx_three_pages());
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // Raising the count to 5 lets page index 4 past the context's own range check, so the shortfall
  // can only be noticed from the number of bars the backend reports.
  ctx.page_count = 5;
  const std::vector<PaintItem> items = {pctx_item(0, 72, 60, 150, 76),
                                        pctx_item(4, 72, 60, 150, 76)};
  auto done = ctx.paint(items);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(),
            "paint: CONTENT_UNREADABLE: the backend painted 1 of 2 bars; refusing to redact");
  // The bar on page 0 was painted, yet it is not recorded either: a call that falls short leaves
  // no records at all, so the records never claim more than a completed call.
  EXPECT_TRUE(ctx.painted.empty());
}

TEST(PipelineCtxPaintTest, RepeatsAmongManyRecordedBarsAreFoundWithoutScanningEveryBar) {
  // A long document records bars by the hundred thousand and a pass sends about as many items
  // again; each item must be matched against its neighbourhood, not against every record.
  auto fx = PipelineFixture::open(pctx_three_pages());
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  constexpr size_t kBars = 30000;
  std::vector<PaintItem> items;
  // No two bars share a place. Within a block of 150 indexes the pair (i % 3, i % 50) never
  // repeats, because 3 and 50 have no common factor, and each block moves down by 3. Bars are 8
  // wide at steps of 10 and 2 high at steps of 3, so neighbours lie well beyond the 0.1 tolerance.
  // For example, i = 151 gives page 1, x 30, y 23.
  for (size_t i = 0; i < kBars; ++i) {
    const uint64_t page = i % 3;
    const float x = 20.0F + static_cast<float>(i % 50) * 10.0F;
    const float y = 20.0F + static_cast<float>(i / 150) * 3.0F;
    // Records are added directly, without painting, which keeps the setup quick. It also means
    // that the repeat search has to take in records that did not come through paint.
    ctx.painted.push_back(
        PaintedRect{"Jane", "PERSON", std::nullopt, page, x, y, x + 8, y + 2, false, 0});
    // Within the tolerance on every edge, on either side of the recorded corner.
    const float d = (i % 2 == 0) ? 0.09F : -0.09F;
    // The x edges move by d and the y edges by -d, so both signs are tried on both axes. A search
    // that looked only in the cell holding the recorded corner would miss repeats that fall just
    // over a cell border.
    items.push_back(pctx_item(page, x + d, y - d, x + 8 + d, y + 2 - d));
  }
  // Just past the tolerance of the first bar: a new place.
  items.push_back(pctx_item(0, 20.12F, 20, 28, 22));
  auto done = ctx.paint(items);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  // Only the last item is new: its left edge is 0.12 from the first bar's 20, and one edge past
  // the tolerance is enough, although the other three match exactly.
  EXPECT_EQ(*done, 1U);
  EXPECT_EQ(ctx.painted.size(), kBars + 1);
  // The bound is 4 probes an item, about 120,000 in all. Comparing each item with every record
  // would take about 900 million.
  EXPECT_LE(ctx.repeat_probes, 4 * items.size());
}

TEST(PipelineCtxPaintTest, GroupsAndRecordsFollowTheItems) {
  auto fx = PipelineFixture::open(pctx_three_pages());
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  std::vector<PaintItem> items = {pctx_item(0, 72, 60, 110, 76), pctx_item(0, 120, 60, 150, 76)};
  // The second item is marked as rotated so that the test can see the mark arrive as kind 1 in its
  // record.
  items[1].rect.rotated = 1;
  // Groups run parallel to the items by index, so the list must be as long as the items; an empty
  // entry means that the bar belongs to no group.
  const std::vector<std::optional<uint32_t>> groups = {std::nullopt, 4U};
  auto done = ctx.paint_inner(items, groups, false);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(*done, 2U);
  ASSERT_EQ(ctx.painted.size(), 2U);
  EXPECT_EQ(ctx.painted[0].group, std::nullopt);
  EXPECT_EQ(ctx.painted[1].group, std::optional<uint32_t>(4));
  EXPECT_EQ(ctx.painted[1].kind, 1);
  EXPECT_EQ(ctx.stale, (std::vector<uint64_t>{2, 0, 0}));  // one raise per request
}

// Only a key that occurs more than once gets a group. From 10, key 7 takes 10 and key 5 takes 11,
// while the single 3 gets none and uses up no number. The counter is passed by reference and ends
// at 12, so a later call goes on without reusing a group.
TEST(PipelineCtxGroupsTest, SharedKeysGetGroupsInOrderOfFirstAppearance) {
  std::vector<LineRect> rects;
  for (uint32_t key : {7U, 7U, 3U, 7U, 5U, 5U}) rects.push_back(LineRect{0, 0, 1, 1, key, 0});
  uint32_t next = 10;
  const auto groups = pipeline::allocate_occurrence_groups(rects, next);
  const std::vector<std::optional<uint32_t>> want = {10U, 10U, std::nullopt, 10U, 11U, 11U};
  EXPECT_EQ(groups, want);
  EXPECT_EQ(next, 12U);
}

TEST(PipelineCtxCacheTest, AnEntryOlderThanThePageChangeIsReadAgain) {
  auto fx = PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "Alpha value"}}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // This first read fills the cache while the page's counter is 0, so the entry planted below
  // keeps a snapshot that still matches.
  auto first = ctx.extract_page(0);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_NE(first->text.find("Alpha"), std::string::npos);

  // A cached entry whose snapshot is current is what extract_page returns, and what page_text
  // hands out in place.
  ctx.page_cache.at(0).flat = std::make_shared<const FlatText>(FlatText{"from the cache", {}});
  EXPECT_EQ(ctx.extract_page(0)->text, "from the cache");
  // page_text hands out a pointer to the cache's own text instead of a copy, so the pointer is
  // only good while the entry stays in place; held_page_text is the call for keeping a text
  // longer.
  auto held = ctx.page_text(0);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(*held, ctx.page_cache.at(0).flat.get());

  // Content changed outside paint (as the bar re-assertion or the flattening do): the counter
  // is raised, the entry stays; the next read must see the new content.
  ASSERT_TRUE(
      fx->backend.set_page_content_bytes(fx->doc, 0, "BT /F1 12 Tf 1 0 0 1 72 720 Tm (Beta) Tj ET")
          .has_value());
  // The backend call above does not go through the context, so the counter has to be raised by
  // hand. Without this line the planted text would still count as current and be returned.
  ++ctx.stale[0];
  auto second = ctx.page_text(0);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)->text.find("cache"), std::string::npos);
  EXPECT_NE((*second)->text.find("Beta"), std::string::npos);
  EXPECT_EQ(*second, ctx.page_cache.at(0).flat.get());
  // The new entry carries the counter value it was read under, 1, so the next read is served from
  // the cache again.
  EXPECT_EQ(ctx.page_cache.at(0).snapshot, 1U);
  EXPECT_EQ(ctx.extract_page(0)->text, (*second)->text);
}

TEST(PipelineCtxCacheTest, RefreshInvalidateAndFailedReads) {
  auto fx = PipelineFixture::open(testkit::fixture_pdf_with_lines({{{72, 720, "Alpha value"}}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // The second argument is the snapshot. With 0 it equals the page's counter, so the entry counts
  // as current although its text never came from the document.
  ctx.page_cache[0] = CachedPage::holding({"seeded", {}}, 0);
  ctx.refresh_if_stale(0);
  EXPECT_TRUE(ctx.page_cache.contains(0));  // current: kept
  ++ctx.stale[0];
  ctx.refresh_if_stale(0);
  EXPECT_FALSE(ctx.page_cache.contains(0));  // outdated: dropped, not re-read

  ctx.page_cache[99] = CachedPage::holding({"beyond", {}}, 0);
  // Page 99 has no counter in the one-page document. The entry still goes, and the counter list
  // neither grows nor changes; its value of 1 comes from the raise above.
  ctx.invalidate(99);
  EXPECT_FALSE(ctx.page_cache.contains(99));
  EXPECT_EQ(ctx.stale, (std::vector<uint64_t>{1}));

  auto missing = ctx.extract_page(5);
  EXPECT_FALSE(missing.has_value());
  EXPECT_FALSE(ctx.page_text(5).has_value());
  EXPECT_FALSE(ctx.held_page_text(5).has_value());
  // A failed read must leave no entry behind, or a later call could take it for the page's text.
  EXPECT_FALSE(ctx.page_cache.contains(5));

  // A held entry is the cache's own, and stays readable after the cache drops it.
  auto held = ctx.held_page_text(0);
  ASSERT_TRUE(held.has_value());
  // Equal pointers show that the held text is shared with the cache and not copied. Shared
  // ownership is what keeps it readable after the entry is dropped below.
  EXPECT_EQ(held->get(), ctx.page_cache.at(0).flat.get());
  ctx.invalidate(0);
  EXPECT_FALSE(ctx.page_cache.contains(0));
  EXPECT_NE((*held)->text.find("Alpha value"), std::string::npos);
}

// Two pages filling a rectangle with one tiling pattern whose cell shows "SECRET public kept" from
// x 110 at baseline 700, each with a line of its own above it.
std::string pctx_shared_pattern_pages() {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(
      "BT /F1 12 Tf 1 0 0 1 72 750 Tm (Page one) Tj ET /Pattern cs /P1 scn 100 680 200 30 re f");
  // The font is taken from the first page's resources because a pattern cell looks up fonts in its
  // own resource dictionary, not in the page's.
  const pdf::Object font =
      *b.page_dict().get("Resources")->as_dict()->get("Font")->as_dict()->get("F1");
  // The steps of 300 are larger than the 200 x 30 cell, so the filled rectangle shows a single
  // tile and the text appears once. The matrix moves the cell by (100, 680), which takes its text
  // from (10, 20) to (110, 700), inside the fill.
  pdf::Stream cell;
  cell.dict = testkit::dict_of(
      {{"PatternType", pdf::Object(int64_t{1})},
       {"PaintType", pdf::Object(int64_t{1})},
       {"TilingType", pdf::Object(int64_t{1})},
       {"BBox", testkit::rect_array({0, 0, 200, 30})},
       {"XStep", testkit::number(300)},
       {"YStep", testkit::number(300)},
       {"Matrix", pdf::Object(pdf::Array{testkit::number(1), testkit::number(0),
                                         testkit::number(0), testkit::number(1),
                                         testkit::number(100), testkit::number(680)})},
       {"Resources", pdf::Object(testkit::dict_of(
                         {{"Font", pdf::Object(testkit::dict_of({{"F1", font}}))}}))}});
  cell.data = "BT /F1 10 Tf 10 20 Td (SECRET public kept) Tj ET";
  cell.dict.set("Length", pdf::Object(static_cast<int64_t>(cell.data.size())));
  // The cell is added once and both pages refer to the same object; with a copy for each page, a
  // cut on one would not reach the other.
  const pdf::ObjectId pattern = b.add_object(pdf::Object(std::move(cell)));
  // It sets the pattern on the page being built, so it has to run once after each add_page, and
  // after font(), since it needs the resource dictionary to exist.
  const auto use_pattern = [&] {
    b.page_dict().get("Resources")->as_dict()->set(
        "Pattern", pdf::Object(testkit::dict_of({{"P1", pdf::Object(pattern)}})));
  };
  use_pattern();
  b.add_page().font("F1").content(
      "BT /F1 12 Tf 1 0 0 1 72 750 Tm (Page two) Tj ET /Pattern cs /P1 scn 100 680 200 30 re f");
  use_pattern();
  return b.build();
}

// A bar that cuts a pattern cell in place changes every page that fills with it: the other
// pages' cached texts are outdated with it, and are read again. A bar over a page's own text
// leaves the other pages' entries alone.
TEST(PipelineCtxCacheTest, ACellCutInPlaceOutdatesEveryPageThatDrawsIt) {
  auto fx = PipelineFixture::open(pctx_shared_pattern_pages());
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // Both pages are read first so that each has a cached text that the bars can make outdated.
  for (uint64_t page : {0, 1}) {
    auto read = ctx.extract_page(page);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_NE(read->text.find("SECRET public kept"), std::string::npos) << read->text;
  }

  // "Page one" (canonical frame, y downwards): page 1's entry stays.
  ASSERT_TRUE(ctx.paint(std::vector<PaintItem>{pctx_item(0, 70, 36, 130, 48, "Page one")}));
  // Only the painted page's counter moves, which shows that the later raise on page 1 comes from
  // the shared cell and not from painting as such.
  EXPECT_EQ(ctx.stale, (std::vector<uint64_t>{1, 0}));
  EXPECT_TRUE(ctx.page_cache.contains(1));

  // "SECRET" in the cell, painted on page 0.
  ASSERT_TRUE(ctx.paint(std::vector<PaintItem>{pctx_item(0, 105, 72, 152, 102, "SECRET")}));
  // The check asks for at least one raise because any difference from the snapshot makes the entry
  // outdated; the exact count does not matter.
  EXPECT_GE(ctx.stale[1], 1U);
  auto cached = ctx.extract_page(1);
  // This read goes straight to the backend, past the cache, and so gives the true text of page 1
  // to compare with what the context returns.
  auto fresh = fx->backend.extract_page_flat(fx->doc, 1);
  ASSERT_TRUE(cached.has_value() && fresh.has_value());
  EXPECT_EQ(cached->text, fresh->text);
  EXPECT_EQ(cached->text.find("SECRET"), std::string::npos) << cached->text;
  EXPECT_NE(cached->text.find("public kept"), std::string::npos) << cached->text;
  EXPECT_NE(cached->text.find("Page two"), std::string::npos) << cached->text;
}

// Claims page 1 alone, so one document has both an OCR page and pages read by the backend, and
// counts its reads so that a test can tell a cached answer from a new one.
class PctxFakeOcr : public OcrPageSource {
 public:
  bool reads_page(uint64_t page) const override { return page == 1; }
  std::expected<FlatText, EngineError> read_page(uint64_t page) override {
    ++reads;
    return FlatText{"ocr text of page " + std::to_string(page) + "\n", {}};
  }
  // The count of 4 does not follow from the text read_page returns, which has five words; the test
  // only checks that the map is passed on as it is.
  std::map<uint64_t, uint64_t> page_words() const override { return {{1, 4}}; }
  int reads = 0;
};

TEST(PipelineCtxCacheTest, OcrPagesAreReadThroughTheSource) {
  auto ocr = std::make_unique<PctxFakeOcr>();
  // The plain pointer is taken before ownership moves into the fixture, and may be used only while
  // the fixture lives.
  PctxFakeOcr* fake = ocr.get();
  auto fx = PipelineFixture::open(pctx_three_pages(), std::move(ocr));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  EXPECT_EQ(ctx.extract_page(1)->text, "ocr text of page 1\n");
  EXPECT_EQ(ctx.extract_page(1)->text, "ocr text of page 1\n");
  // Two extractions cost one read, so texts from the OCR source are cached like those from the
  // backend.
  EXPECT_EQ(fake->reads, 1);
  EXPECT_NE(ctx.extract_page(0)->text.find("page one"), std::string::npos);
  EXPECT_TRUE(ctx.is_ocr_page(1));
  EXPECT_FALSE(ctx.is_ocr_page(0));
  EXPECT_EQ(ctx.ocr_page_words(), (std::map<uint64_t, uint64_t>{{1, 4}}));
}

TEST(PipelineCtxMemoTest, MemoKeysOnPageAndTextAndIsBounded) {
  // The counter is shared and captured by value, so every copy of the detector adds to the same
  // number.
  auto calls = std::make_shared<int>(0);
  detect::Detector counting = [calls](std::string_view text, uint32_t) {
    ++*calls;
    return std::expected<std::vector<detect::DetectionTuple>, EngineError>(
        std::vector<detect::DetectionTuple>{{std::string(text), "X", 0, text.size()}});
  };
  auto fx = PipelineFixture::open(pctx_three_pages(), nullptr, counting);
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ASSERT_TRUE(ctx.detect_page("same text", 0).has_value());
  ASSERT_TRUE(ctx.detect_page("same text", 0).has_value());
  ASSERT_TRUE(ctx.detect_page("same text", 1).has_value());
  // Three requests reach the detector twice: the repeat on page 0 is answered from the memo, but
  // the same text on page 1 is a different key because the page is part of it.
  EXPECT_EQ(*calls, 2);
  EXPECT_EQ(ctx.memo_calls, 3U);
  EXPECT_EQ(ctx.memo_misses, 2U);

  // The fillers start at page 100 to stay clear of the two entries for pages 0 and 1, and stop one
  // short of the cap, so the next request is the last one that fits.
  for (uint64_t filler = 100; ctx.detect_memo.size() < PipelineCtx::kDetectMemoCap - 1; ++filler) {
    ctx.detect_memo[{filler, TextDigest{}}] = {};
  }
  ASSERT_TRUE(ctx.detect_page("one more", 0).has_value());
  EXPECT_EQ(ctx.detect_memo.size(), 4096U);  // 4095 take a 4096th
  // A full memo is emptied as a whole rather than losing one entry, so only the new result is
  // left. This bounds its size, at the price of running the detector again for earlier texts.
  ASSERT_TRUE(ctx.detect_page("and another", 0).has_value());
  EXPECT_EQ(ctx.detect_memo.size(), 1U);  // 4096 are emptied first
}

TEST(PipelineCtxMemoTest, DetectorFailuresAreReturnedAndNotRemembered) {
  auto calls = std::make_shared<int>(0);
  detect::Detector failing = [calls](std::string_view, uint32_t page) {
    ++*calls;
    return std::expected<std::vector<detect::DetectionTuple>, EngineError>(
        std::unexpected(detect::pattern_failure(types::PatternError{}, page)));
  };
  auto fx = PipelineFixture::open(pctx_three_pages(), nullptr, failing);
  ASSERT_NE(fx, nullptr);
  EXPECT_FALSE(fx->ctx->detect_page("text", 0).has_value());
  // The same text and page are asked for again. Had the failure been stored, the detector would
  // have run once; instead each request tries anew and the memo stays empty.
  EXPECT_FALSE(fx->ctx->detect_page("text", 0).has_value());
  EXPECT_EQ(*calls, 2);
  EXPECT_TRUE(fx->ctx->detect_memo.empty());
}

TEST(PipelineCtxLabelTest, LabelAndCancellation) {
  struct Case {
    std::optional<std::string> path;
    std::string label;
  };
  const std::vector<Case> cases = {{"/data/in/report.pdf", "report.pdf"},
                                   {std::nullopt, "document"},
                                   {"plain.pdf", "plain.pdf"},
                                   {"/data/in/", ""}};
  auto fx = PipelineFixture::open(pctx_three_pages());
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // One context serves all paths, so the label must be worked out from the current source_path at
  // each call. A path ending in a separator has no file name, which gives an empty label rather
  // than "document".
  for (const Case& c : cases) {
    ctx.source_path = c.path;
    EXPECT_EQ(ctx.document_label(), c.label);
  }
  ctx.source_path = "/data/in/report.pdf";
  EXPECT_TRUE(ctx.check_cancelled("before save").has_value());  // no state
  auto state = std::make_shared<JobCancelState>();
  // The generation returned by begin_job is stored in the context together with the state, tying
  // the context to this job when it checks for cancellation.
  ctx.job_generation = state->begin_job(std::nullopt);
  ctx.cancel = state;
  EXPECT_TRUE(ctx.check_cancelled("before save").has_value());
  ASSERT_TRUE(state->request_skip(std::nullopt));
  auto stopped = ctx.check_cancelled("before pass 3");
  ASSERT_FALSE(stopped.has_value());
  const auto* cancelled = stopped.error().get_if<EngineError::Cancelled>();
  ASSERT_NE(cancelled, nullptr);
  // The error carries the document's label, not its full path, and the stage exactly as the caller
  // named it.
  EXPECT_EQ(cancelled->document, "report.pdf");
  EXPECT_EQ(cancelled->stage, "before pass 3");
}

TEST(PipelineCtxUnbackedTest, LiteralBarsWithoutADetection) {
  auto fx = PipelineFixture::open(pctx_three_pages());
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // Two bars are literal, one is contextual and one has no text. The last two must never be
  // listed, since neither stands for a detected value.
  ctx.painted = {PaintedRect{"Jane", "PERSON"}, PaintedRect{"Smith", "PERSON"},
                 PaintedRect{"Elm St", "US_ADDRESS", {}, 0, 0, 0, 0, 0, true},
                 PaintedRect{"", "BRIDGE"}};
  ASSERT_EQ(ctx.unbacked_painted().size(), 2U);  // no detections: both literal bars
  // A detection of the same text and category backs the "Jane" bar, which leaves "Smith" as the
  // only literal bar without one.
  ctx.detections.push_back(PipelineDetection{"Jane", "PERSON", 0, 0, 4});
  const auto unbacked = ctx.unbacked_painted();
  ASSERT_EQ(unbacked.size(), 1U);
  EXPECT_EQ(unbacked[0]->text, "Smith");
}

TEST(PipelineFixtureTest, SeedPaintsTheDetectionsAndSavesACleanFile) {
  auto fx = PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "Account Summary"}, {72, 690, "SSN 231-54-7698"}},
                                       {{72, 720, "Your SSN 231-54-7698 again"}}}));
  ASSERT_NE(fx, nullptr);
  auto painted = fx->seed();
  ASSERT_TRUE(painted.has_value()) << painted.error().message();
  // On a fresh context nothing counts as a repeat of an earlier bar, so the number painted equals
  // the number of records.
  EXPECT_EQ(*painted, fx->ctx->painted.size());
  EXPECT_GE(*painted, 2U);
  size_t ssn = 0;
  for (const PipelineDetection& d : fx->ctx->detections) ssn += d.category == "US_SSN" ? 1 : 0;
  // The number stands once on each page, and both occurrences must be detected, not just the first
  // one met.
  EXPECT_EQ(ssn, 2U);
  const std::filesystem::path out = fx->save("seeded.pdf");
  std::string check;
  EXPECT_EQ(testkit::qpdf_check(out, &check), 0) << check;
  auto text =
      testkit::run_tool("pdftotext -enc UTF-8 " + testkit::shell_quote(out.string()) + " -", 60);
  ASSERT_TRUE(text.ok());
  // Searching for the last four digits catches a partly removed number as well as a whole one. The
  // check on "Account Summary" below shows that the text was not simply lost with it.
  EXPECT_EQ(text.output.find("7698"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("Account Summary"), std::string::npos) << text.output;
}

// Each character is judged and lower-cased alone, without regard to its neighbours, so a key does
// not depend on where a letter stands in a word. Accented letters stay as they are, while hyphens,
// spaces and slashes go; input of punctuation alone gives an empty key.
TEST(SpineAlnumLowerTest, KeepsUnicodeLettersAndDigitsLowerCased) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"José-Müller 12/3", "josémüller123"},
      {"\xC7\x85", "\xC7\x86"},                                   // title-case digraph Dž -> dž
      {"x\xC2\xB2", "x\xC2\xB2"},                                 // superscript two is numeric
      {"\xCE\xA3\xCE\x91 \xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},  // each sigma alone: no final form
      {"a\xFF"
       "b",
       "ab"},  // an ill-formed byte is dropped
      {"--, ;", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(spine::alnum_lower(in), want) << in;
}

}  // namespace
}  // namespace velmora::engine
