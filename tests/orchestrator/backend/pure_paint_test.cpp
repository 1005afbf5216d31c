// Page painting and its leak gate: which rectangles reach the content surgery and in what order,
// the shrink of the removal band, bars-only painting, the surgery's and the gate's failures as
// page failures, the gate's margin, quoting and choice of rectangle, and the editor's residual
// filter. The surgery is a double built on the region patch: it lays a black picture over each
// bar and removes no text, so every glyph under a removal rectangle is still there for the gate.
#include "orchestrator/backend/pure_paint.h"
#include "backend_test_util.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestrator/backend/pure_backend.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/patch.h"
#include "pdf/text/stext.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::engine {

// gtest's printers for the painting values, found by argument-dependent lookup.
void PrintTo(const PaintRect& r, std::ostream* os) {
  *os << fmt::format("{{page {} ({},{},{},{}) shrink {}}}", r.page, r.x0, r.y0, r.x1, r.y1,
                     r.shrink);
}
void PrintTo(const PagePaintResult& r, std::ostream* os) {
  *os << fmt::format("{{page {} painted {} rewritten {}}}", r.page, r.painted, r.rewritten);
}

namespace {

using pdf::paint::CanonicalRect;

// What the double was handed, call by call.
struct PaintSurgeryCall {
  // The rectangles are copied into vectors because the surgery receives spans, whose storage
  // belongs to the caller and need not outlive the call.
  uint32_t page = 0;
  std::vector<CanonicalRect> removals;
  std::vector<CanonicalRect> bars;
  uint8_t mode = 0;
};

struct PaintSurgeryLog {
  // One entry per materialise call, not per page, so a test can tell a single call for two pages
  // from two calls.
  std::vector<std::vector<pdf::ObjectId>> materialised;
  std::vector<PaintSurgeryCall> calls;
  std::optional<uint32_t> fail_page;  // paint_page refuses this page
  bool fail_materialise = false;
};

// The region-patch double: one 1 x 1 black picture stretched over each bar,
// the page's text left in place; one note per page.
pure::PageSurgery paint_patch_double(PaintSurgeryLog& log) {
  // Both lambdas hold `log` by reference, so it must outlive the returned surgery. The call is
  // recorded before any refusal, which lets a test see what was asked for even when the answer was
  // an error.
  pure::PageSurgery s;
  s.materialise = [&log](
                      pdf::Document&,
                      std::span<const pdf::ObjectId> ids) -> std::expected<void, pdf::PdfRsError> {
    log.materialised.emplace_back(ids.begin(), ids.end());
    if (log.fail_materialise) return std::unexpected(pdf::PdfRsError::surgery("no resources"));
    return {};
  };
  s.paint_page =
      [&log](pdf::Document& doc, uint32_t page, std::span<const CanonicalRect> removals,
             std::span<const CanonicalRect> bars,
             uint8_t mode) -> std::expected<pdf::paint::canonical::SplitOutcome, pdf::PdfRsError> {
    log.calls.push_back(
        {page, {removals.begin(), removals.end()}, {bars.begin(), bars.end()}, mode});
    // The refusal comes before the first patch, so a page that fails this way gets no bar from the
    // double.
    if (log.fail_page == page) return std::unexpected(pdf::PdfRsError::surgery("boom"));
    for (const CanonicalRect& b : bars) {
      // Three zero bytes are a single black RGB pixel. The bar's coordinates are passed on
      // unchanged, so the picture covers exactly the rectangle the painter handed over.
      auto patched = pdf::textvis::add_region_patch(doc, page, {b.x0, b.y0, b.x1, b.y1},
                                                    std::string(3, '\0'), 1, 1);
      if (!patched) return std::unexpected(std::move(patched).error());
    }
    // The note is what turns up on stderr behind "[paint:pure] page N: ", where the ordering test
    // reads it back.
    return pdf::paint::canonical::SplitOutcome{{fmt::format("{} bar(s)", bars.size())}, true};
  };
  return s;
}

PureDoc paint_open(const testkit::PdfBuilder& builder) {
  return backend_test::open_or_empty(builder.build(), "paint");
}

// `pages` letter pages; page 0 draws `text` at 100 700 in 20 pt Helvetica.
PureDoc paint_text_pages(int pages, std::string_view text = "A") {
  // Passing an empty `text` leaves page 0 without a glyph. The tests of order, filtering and
  // failures use that, since the double never removes text and a glyph under a rectangle would
  // trip the gate.
  testkit::PdfBuilder builder;
  for (int i = 0; i < pages; ++i) {
    builder.add_page().font("F1");
    if (i == 0) builder.content(fmt::format("BT /F1 20 Tf 100 700 Td ({}) Tj ET", text));
  }
  return paint_open(builder);
}

// The canonical centre of the first character `ch` on page 0, as the gate computes it.
std::optional<std::pair<double, double>> paint_char_centre(const PureDoc& doc, char32_t ch) {
  // Returns nothing both when the page cannot be read and when the character is absent. A test
  // that takes an empty result as proof of removal must therefore first show that the character
  // was found.
  auto read = doc.doc.read();
  auto page = pdf::stext::extract_page_stext(*read, 0);
  if (!page) return std::nullopt;
  for (const auto& block : page->blocks) {
    for (const auto& line : block.lines) {
      for (const auto& c : line.chars) {
        if (c.ch != ch) continue;
        // The midpoint of the glyph's box. For the default "A" this is about (106.67,86.60), the
        // point that the gate message test quotes.
        const auto box = c.bbox();
        return std::pair{(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2};
      }
    }
  }
  return std::nullopt;
}

std::vector<pdf::ObjectId> paint_page_ids(const PureDoc& doc) {
  auto read = doc.doc.read();
  auto ids = pdf::page_list(*read);
  return ids ? *ids : std::vector<pdf::ObjectId>{};
}

// Counts 0 for a page that cannot be found, so the comparisons with 3 below also fail if the page
// itself is lost.
size_t paint_content_streams(const PureDoc& doc, uint32_t page) {
  auto read = doc.doc.read();
  auto id = pure::page_object_id(*read, page);
  return id ? pdf::page_contents(*read, *id).size() : 0;
}

TEST(PurePaint, PagesInAscendingOrderRectanglesInInputOrder) {
  PureDoc doc = paint_text_pages(4, "");
  // Page 3 is given twice before page 1. The expected callbacks are rects[2], rects[0], rects[1]:
  // the pages are sorted, but the two rectangles of page 3 keep their given order.
  const std::vector<PaintRect> rects = {
      {3, 10, 10, 50, 20, 9}, {3, 60, 10, 90, 20, 9}, {1, 5, 5, 15, 15, 9}};
  PaintSurgeryLog log;
  std::vector<PaintRect> seen;
  ::testing::internal::CaptureStderr();
  auto out = pure::paint_pages_with(
      doc, rects, 0, false, [&](const PaintRect& r) { seen.push_back(r); },
      paint_patch_double(log));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.has_value()) << out.error().text();

  EXPECT_EQ(*out, (std::vector<PagePaintResult>{{1, 1, true}, {3, 2, true}}));
  EXPECT_EQ(seen, (std::vector<PaintRect>{rects[2], rects[0], rects[1]}));
  const auto ids = paint_page_ids(doc);
  ASSERT_EQ(ids.size(), 4U);
  // All affected pages are passed in one materialise call, in page order, and pages 0 and 2 are
  // not part of it.
  EXPECT_EQ(log.materialised, (std::vector<std::vector<pdf::ObjectId>>{{ids[1], ids[3]}}));
  ASSERT_EQ(log.calls.size(), 2U);
  EXPECT_EQ(log.calls[0].page, 1U);
  EXPECT_EQ(log.calls[1].page, 3U);
  EXPECT_EQ(log.calls[1].bars, (std::vector<CanonicalRect>{{10, 10, 50, 20}, {60, 10, 90, 20}}));
  EXPECT_EQ(err, "[paint:pure] page 1: 1 bar(s)\n[paint:pure] page 3: 2 bar(s)\n");
  // Raised once per paint call, not once per page: two pages were painted here.
  EXPECT_EQ(doc.edit_generation, 1U);
}

TEST(PurePaint, InvalidRectanglesAreDroppedAndAloneChangeNothing) {
  // The threshold itself is too thin: a rectangle exactly this wide is dropped, and the next
  // larger float is kept. Both start at x 0, so the width is exact and no rounding blurs the
  // boundary.
  const float thin = pure::kMinPaintExtent;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<PaintRect> invalid = {
      {2, 10, 10, 50, 20, 0},   // past the last page
      {0, 0, 10, thin, 20, 0},  // exactly the threshold wide
      {0, 10, 10, 50, 10, 0},   // no height
      {0, 50, 10, 10, 20, 0},   // inverted
      {0, nan, 10, 50, 20, 0},  // not a number
  };
  {
    PureDoc doc = paint_text_pages(2, "");
    // Fills the cache of serialised bytes first. Painting nothing must leave that cache in place,
    // and the check below would say nothing if the cache had been empty all along.
    ASSERT_TRUE(pure::serialized_bytes(doc).has_value());
    PaintSurgeryLog log;
    int callbacks = 0;
    auto out = pure::paint_pages_with(
        doc, invalid, 0, true, [&](const PaintRect&) { ++callbacks; }, paint_patch_double(log));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(out->empty());
    // Neither the generation nor the cache may react to a call whose rectangles are all invalid;
    // the surgery is not even asked to materialise a page.
    EXPECT_EQ(doc.edit_generation, 0U);
    EXPECT_TRUE(doc.serialized_cache.read()->has_value());
    EXPECT_TRUE(log.materialised.empty());
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(callbacks, 0);
  }
  {
    // Beside a valid one the invalid ones are neither painted, counted nor called back.
    PureDoc doc = paint_text_pages(2, "");
    std::vector<PaintRect> mixed = invalid;
    const PaintRect just_wide = {0, 0, 10, std::nextafter(thin, 1.0F), 20, 9};
    // Inserted at index 2, between invalid rectangles, so that filtering must neither stop at the
    // first bad entry nor lose a good one behind it.
    mixed.insert(mixed.begin() + 2, just_wide);
    PaintSurgeryLog log;
    std::vector<PaintRect> seen;
    auto out = pure::paint_pages_with(
        doc, mixed, 0, false, [&](const PaintRect& r) { seen.push_back(r); },
        paint_patch_double(log));
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(*out, (std::vector<PagePaintResult>{{0, 1, true}}));
    EXPECT_EQ(seen, (std::vector<PaintRect>{just_wide}));
    EXPECT_EQ(doc.edit_generation, 1U);
  }
}

TEST(PurePaint, ShrinkNarrowsOnlyTheRemovalBandAndBarsOnlySkipsTheGate) {
  // A bar over page 0's "A": the double leaves the glyph, so only a call
  // that runs the gate fails.
  struct Case {
    // The table pins down how the two inputs combine: modes 0 and 1 obey the shrink flag and run
    // the gate. Mode 2 ignores the flag, hands over the full rectangles and lets the glyph pass
    // without an error.
    uint8_t mode;
    bool shrink;
    bool shrunk;  // the removal rectangles are the shrunk ones
    bool gated;   // the gate ran (and found the glyph)
  };
  const Case cases[] = {
      {0, true, true, true},   {1, true, true, true},    {0, false, false, true},
      {2, true, false, false}, {2, false, false, false},
  };
  // The last number picks the direction of the shrink. The third rectangle alone covers the centre
  // of the "A", so it is the one that makes the gate fail.
  const std::vector<PaintRect> rects = {
      {0, 50, 100, 150, 110, 0}, {0, 100, 30, 110, 40, 1}, {0, 0, 60, 612, 120, 5}};
  const std::vector<CanonicalRect> bars = {
      {50, 100, 150, 110}, {100, 30, 110, 40}, {0, 60, 612, 120}};
  // A fifth of the size comes off each side in one direction. Kind 0 shrinks vertically, 100..110
  // to 102..108; kind 1 horizontally, again 100..110 to 102..108; kind 5 stays as it is.
  const std::vector<CanonicalRect> shrunk = {
      {50, 102, 150, 108}, {102, 30, 108, 40}, {0, 60, 612, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int{c.mode} << " shrink " << c.shrink);
    PureDoc doc = paint_text_pages(1);
    PaintSurgeryLog log;
    ::testing::internal::CaptureStderr();
    auto out =
        pure::paint_pages_with(doc, rects, c.mode, c.shrink, nullptr, paint_patch_double(log));
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_EQ(log.calls.size(), 1U);
    EXPECT_EQ(log.calls[0].mode, c.mode);
    // The bars are compared with the full rectangles in every case, so the shrink may never make
    // the visible bar smaller than what was asked for.
    EXPECT_EQ(log.calls[0].bars, bars);
    const auto& removals = log.calls[0].removals;
    ASSERT_EQ(removals.size(), 3U);
    const auto& want = c.shrunk ? shrunk : bars;
    // Compared with EXPECT_DOUBLE_EQ, which allows for the rounding that the shrink arithmetic may
    // bring in.
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(removals[i].x0, want[i].x0);
      EXPECT_DOUBLE_EQ(removals[i].y0, want[i].y0);
      EXPECT_DOUBLE_EQ(removals[i].x1, want[i].x1);
      EXPECT_DOUBLE_EQ(removals[i].y1, want[i].y1);
    }
    if (c.gated) {
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error().page(), 0U);
      EXPECT_THAT(out.error().message(),
                  ::testing::StartsWith("POST-PAINT LEAK GATE: page 0 still extracts 'A'"));
    } else {
      ASSERT_TRUE(out.has_value()) << out.error().text();
      EXPECT_EQ(*out, (std::vector<PagePaintResult>{{0, 3, true}}));
    }
  }
}

TEST(PurePaint, GateMarginIsAQuarterPointInsideEveryEdge) {
  // The centre is measured on a separate document instead of being written in as a number, so the
  // insets stay exact whatever the font metrics give.
  PureDoc probe = paint_text_pages(1);
  const auto centre = paint_char_centre(probe, U'A');
  ASSERT_TRUE(centre.has_value());
  const auto [cx, cy] = *centre;
  // A box around the glyph's centre with one edge `inset` short of it.
  struct Case {
    int edge;  // 0 left, 1 top, 2 right, 3 bottom
    double inset;
    bool leaks;
  };
  // The margin is 0.25. An edge 0.3 away from the centre leaves it inside the narrowed rectangle
  // and counts as a leak; at 0.2 the centre falls within the margin and passes.
  const Case cases[] = {{0, 0.3, true}, {0, 0.2, false}, {1, 0.3, true}, {1, 0.2, false},
                        {2, 0.3, true}, {2, 0.2, false}, {3, 0.3, true}, {3, 0.2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "edge " << c.edge << " inset " << c.inset);
    // The three edges not under test are 20 points away and cannot decide the result. Casting to
    // float shifts a coordinate near 100 by less than 0.00001, far below the 0.05 between each
    // inset and the margin.
    PaintRect r{0,
                static_cast<float>(cx - 20),
                static_cast<float>(cy - 20),
                static_cast<float>(cx + 20),
                static_cast<float>(cy + 20),
                9};
    if (c.edge == 0) r.x0 = static_cast<float>(cx - c.inset);
    if (c.edge == 1) r.y0 = static_cast<float>(cy - c.inset);
    if (c.edge == 2) r.x1 = static_cast<float>(cx + c.inset);
    if (c.edge == 3) r.y1 = static_cast<float>(cy + c.inset);
    PureDoc doc = paint_text_pages(1);
    PaintSurgeryLog log;
    ::testing::internal::CaptureStderr();
    auto out =
        pure::paint_pages_with(doc, std::span(&r, 1), 1, false, nullptr, paint_patch_double(log));
    (void)::testing::internal::GetCapturedStderr();
    // Both outcomes count as a paint, so the generation reaches 1 whether or not the gate objects.
    EXPECT_EQ(out.has_value(), !c.leaks) << (out ? "" : out.error().text());
    EXPECT_EQ(doc.edit_generation, 1U);
  }
}

TEST(PurePaint, GateMessageNamesTheCharacterItsCentreAndTheRectangle) {
  PureDoc doc = paint_text_pages(1);
  // Kind 0 with shrink on: a fifth of the 40 points of height is 8, so the removal band is 68..92,
  // the one the message names. The bar keeps 60..100.
  const PaintRect r{0, 100, 60, 130, 100, 0};
  PaintSurgeryLog log;
  ::testing::internal::CaptureStderr();
  auto out =
      pure::paint_pages_with(doc, std::span(&r, 1), 0, true, nullptr, paint_patch_double(log));
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out.has_value());
  // The baseline at 700 on a page 792 high is 92 from the top, so the glyph's centre lies above
  // that, at 86.60. In Helvetica an "A" at 20 points is 13.34 wide, which puts the centre at 100 +
  // 6.67.
  EXPECT_EQ(out.error().text(),
            "page 0: POST-PAINT LEAK GATE: page 0 still extracts 'A' at (106.67,86.60) inside "
            "removal rect (100.00,68.00,130.00,92.00) \u2014 refusing to continue");
  // The failing page stays painted and the generation stays raised.
  EXPECT_EQ(paint_content_streams(doc, 0), 3U);
  EXPECT_EQ(doc.edit_generation, 1U);
}

TEST(PurePaint, SpaceUnderABarIsNoLeak) {
  PureDoc doc = paint_text_pages(1, "A B");
  const auto space = paint_char_centre(doc, U' ');
  const auto b = paint_char_centre(doc, U'B');
  ASSERT_TRUE(space.has_value());
  ASSERT_TRUE(b.has_value());
  // The same small box is laid around each character: 3 wide and 6 high, well beyond the gate's
  // margin on all sides. The "B" is the control, showing that a box of this size does catch a
  // visible character.
  auto around = [](std::pair<double, double> c) {
    return CanonicalRect{c.first - 1.5, c.second - 3, c.first + 1.5, c.second + 3};
  };
  auto read = doc.doc.read();
  const CanonicalRect over_space = around(*space);
  EXPECT_TRUE(pure::assert_no_residual_chars(*read, 0, std::span(&over_space, 1)).has_value());
  const CanonicalRect over_b = around(*b);
  EXPECT_FALSE(pure::assert_no_residual_chars(*read, 0, std::span(&over_b, 1)).has_value());
}

TEST(PurePaint, OverlappingRectanglesNameTheOneGivenFirst) {
  PureDoc doc = paint_text_pages(1);
  auto read = doc.doc.read();
  // Both rectangles contain the centre of the "A", with more than the margin to spare. The one
  // named can thus depend only on their order in the list, and swapping them must swap the name.
  const CanonicalRect big{90, 50, 140, 100};
  const CanonicalRect small{100, 70, 115, 90};
  struct Case {
    std::vector<CanonicalRect> removals;
    std::string_view named;
  };
  const Case cases[] = {{{big, small}, "(90.00,50.00,140.00,100.00)"},
                        {{small, big}, "(100.00,70.00,115.00,90.00)"}};
  for (const Case& c : cases) {
    auto checked = pure::assert_no_residual_chars(*read, 0, c.removals);
    ASSERT_FALSE(checked.has_value());
    EXPECT_THAT(checked.error().message(), ::testing::HasSubstr(std::string(c.named)));
  }
}

TEST(PurePaint, UnreadablePageFailsTheGateEvenWithoutRectangles) {
  testkit::PdfBuilder builder;
  builder.add_page();
  // The stream claims to be Flate data and is not. /Length matches the nine bytes of "not flate",
  // so the failure comes from decoding and not from a wrong length.
  const pdf::ObjectId broken = builder.add_object(pdf::Object(pdf::Stream{
      testkit::dict_of({{"Length", testkit::number(9)}, {"Filter", testkit::name("FlateDecode")}}),
      "not flate"}));
  builder.page_dict().set("Contents", pdf::Object(broken));
  PureDoc doc = paint_open(builder);
  auto read = doc.doc.read();
  // With no rectangles there is nothing a character could lie in, yet the result must still be an
  // error: a page that cannot be read cannot be shown to be free of text.
  auto checked = pure::assert_no_residual_chars(*read, 0, {});
  ASSERT_FALSE(checked.has_value());
  // Only the beginning and the end are fixed; the reason between the brackets comes from the
  // reader and may be worded differently.
  EXPECT_THAT(checked.error().message(),
              ::testing::StartsWith("POST-PAINT LEAK GATE: page 0 does not read after painting ("));
  EXPECT_THAT(checked.error().message(), ::testing::EndsWith(") \u2014 refusing to continue"));
}

TEST(PurePaint, SurgeryFailuresArePageFailuresAndEarlierPagesStayPainted) {
  // Page 7 does not exist in a document of 3 pages and is dropped. The rest is given as 2 then 0
  // but painted as 0 then 2, so page 0 is finished when page 2 is refused.
  const std::vector<PaintRect> rects = {
      {7, 10, 10, 50, 20, 0}, {2, 10, 10, 50, 20, 0}, {0, 10, 10, 50, 20, 0}};
  {
    PureDoc doc = paint_text_pages(3, "");
    PaintSurgeryLog log;
    log.fail_page = 2;
    std::vector<uint32_t> called_back;
    ::testing::internal::CaptureStderr();
    auto out = pure::paint_pages_with(
        doc, rects, 0, false, [&](const PaintRect& r) { called_back.push_back(r.page); },
        paint_patch_double(log));
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), PaintError::on_page(2, "content-stream surgery failed: boom"));
    EXPECT_EQ(out.error().text(), "page 2: content-stream surgery failed: boom");
    // The callback follows success: page 2 reached the surgery but was never reported.
    EXPECT_EQ(called_back, (std::vector<uint32_t>{0}));
    EXPECT_EQ(paint_content_streams(doc, 0), 3U);
    EXPECT_EQ(doc.edit_generation, 1U);
  }
  {
    // A failed materialisation names the first valid rectangle's page and paints nothing.
    PureDoc doc = paint_text_pages(3, "");
    PaintSurgeryLog log;
    log.fail_materialise = true;
    auto out = pure::paint_pages_with(doc, rects, 0, false, nullptr, paint_patch_double(log));
    ASSERT_FALSE(out.has_value());
    // Page 2 and not page 0: the name comes from the input order, in which the first rectangle, on
    // page 7, is invalid and the second is on page 2. The painting order plays no part.
    EXPECT_EQ(out.error().text(), "page 2: content-stream surgery failed: no resources");
    EXPECT_TRUE(log.calls.empty());
    // The generation is raised before the surgery starts, so even a failure with nothing painted
    // leaves it at 1.
    EXPECT_EQ(doc.edit_generation, 1U);
  }
}

// The loop reads the page list once; a surgery that changed the tree anyway fails the paint
// instead of reporting pages painted through a stale list.
TEST(PurePaint, ASurgeryThatChangesThePageTreeFailsThePaint) {
  PureDoc doc = paint_text_pages(2, "");
  PaintSurgeryLog log;
  pure::PageSurgery surgery = paint_patch_double(log);
  // The capture copies the old function before the assignment replaces it, so `inner` is the plain
  // double and the wrapper does not call itself.
  surgery.paint_page = [inner = surgery.paint_page](
                           pdf::Document& d, uint32_t page, std::span<const CanonicalRect> removals,
                           std::span<const CanonicalRect> bars, uint8_t mode) {
    // The first page's surgery drops the last page from the tree.
    if (page == 0) {
      const pdf::ObjectId first = (*pdf::page_list(d))[0];
      const pdf::ObjectId parent = *d.find(first)->as_dict()->get("Parent")->as_ref();
      // Takes the last page out of the parent's /Kids. It happens while page 0 is being painted,
      // after the painter has fixed its list of pages but before it gets to page 1.
      d.find(parent)->as_dict()->get("Kids")->as_array()->pop_back();
    }
    return inner(d, page, removals, bars, mode);
  };
  const std::vector<PaintRect> rects = {{0, 10, 10, 50, 20, 0}, {1, 10, 10, 50, 20, 0}};
  ::testing::internal::CaptureStderr();
  auto out = pure::paint_pages_with(doc, rects, 0, false, nullptr, surgery);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out.has_value());
  // No "page N: " prefix here, unlike in a surgery failure: the error concerns the document as a
  // whole.
  EXPECT_EQ(out.error().text(),
            "painting changed the document's page list; the pages painted after the change cannot "
            "be trusted");
  // The untouched double paints both pages and reports them.
  PureDoc fresh = paint_text_pages(2, "");
  ::testing::internal::CaptureStderr();
  // The log is reused and goes on collecting calls from the earlier run; only the result is
  // checked, so that does no harm. This run shows that the failure above came from the changed
  // tree, not from the rectangles.
  auto ok = pure::paint_pages_with(fresh, rects, 0, false, nullptr, paint_patch_double(log));
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(ok->size(), 2U);
}

TEST(PurePaint, UnlistablePageTreeIsRefusedNotSkipped) {
  testkit::PdfBuilder builder;
  builder.add_page();
  // finish() gives the document itself and not its bytes. It is damaged in memory and put straight
  // into the PureDoc, so the file-opening code never sees the missing /Pages.
  pdf::Document broken = builder.finish();
  (void)broken.objects[pdf::ObjectId{1, 0}].as_dict()->remove("Pages");
  PureDoc doc;
  doc.doc = BorrowCell<pdf::Document>(std::move(broken));
  PaintSurgeryLog log;
  const PaintRect r{0, 10, 10, 50, 20, 0};
  auto out =
      pure::paint_pages_with(doc, std::span(&r, 1), 0, false, nullptr, paint_patch_double(log));
  ASSERT_FALSE(out.has_value());
  // No page can be named when the pages cannot even be listed, so the error carries none, and the
  // surgery was never called.
  EXPECT_FALSE(out.error().page().has_value());
  EXPECT_TRUE(log.calls.empty());
  // Rectangles that cover nothing stay a quiet no-op.
  const PaintRect flat{0, 10, 10, 50, 10, 0};
  auto none =
      pure::paint_pages_with(doc, std::span(&flat, 1), 0, false, nullptr, paint_patch_double(log));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // Covers both calls: the refusal and the empty paint each leave the generation at 0, unlike a
  // failed materialisation, which raises it.
  EXPECT_EQ(doc.edit_generation, 0U);
}

TEST(PurePaint, ResidualFilterKeepsTheEditedRectanglesThatStillRead) {
  PureDoc doc = paint_text_pages(2);
  const std::vector<EditedRect> edits = {
      {100, 60, 130, 100, 0, "A"},       // over the glyph
      {300, 300, 400, 320, 0, "blank"},  // over nothing
      {100, 60, 130, 100, 1, "other"},   // the same place on an empty page
      {100, 60, 130, 100, 5, "gone"},    // a page that does not exist cannot be proven
  };
  // Nothing is painted here; the filter only reads. The rectangle on page 5 is kept because an
  // answer that cannot be checked counts as residual, and the survivors come back in their given
  // order.
  EXPECT_EQ(pure::edited_rects_with_residual_chars(doc, edits),
            (std::vector<EditedRect>{edits[0], edits[3]}));
}

TEST(PurePaint, CharactersAreQuotedWithEscapes) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {U'A', "'A'"},
      {U'\'', "'\\''"},
      {U'\\', "'\\\\'"},
      {U'"', "'\"'"},
      {U'\n', "'\\n'"},
      {U'\r', "'\\r'"},
      {U'\t', "'\\t'"},
      {U'\0', "'\\0'"},
      {U'\x1b', "'\\u{1b}'"},
      {U'\x7f', "'\\u{7f}'"},
      {U'\x85', "'\\u{85}'"},
      {U'\u00e9', "'\u00e9'"},
      {char32_t{0xD800}, "'\\u{d800}'"},
  };
  for (const auto& [c, quoted] : cases) EXPECT_EQ(pure::quote_char(c), quoted);
}

TEST(PurePaint, BackendRemovesTheGlyphUnderTheRectangleAndBarsIt) {
  PureDoc doc = paint_text_pages(1);
  // Without this the check after painting could pass on a document in which the glyph was never
  // found.
  ASSERT_TRUE(paint_char_centre(doc, U'A').has_value());
  const PaintRect r{0, 100, 60, 130, 100, 0};
  int callbacks = 0;
  ::testing::internal::CaptureStderr();
  // The backend's own surgery, not the double, so the gate passes only because the glyph has
  // really been removed. With shrink on, the removal band is 68..92 and still holds the glyph's
  // centre.
  auto out = PureBackend().paint_pages(doc, std::span(&r, 1), 0, true,
                                       [&](const PaintRect&) { ++callbacks; });
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(callbacks, 1);
  EXPECT_FALSE(paint_char_centre(doc, U'A').has_value()) << "the glyph is gone from the content";

  // The checks above need no outside tools and run everywhere; those below call qpdf and pdftoppm
  // and are left out when the oracles are off.
  if (!testkit::kOracles) return;
  auto bytes = pure::serialized_bytes(doc);
  ASSERT_TRUE(bytes.has_value());
  const auto file = testkit::write_temp_file(*bytes);
  EXPECT_EQ(testkit::qpdf_check(file), 0);
  const auto raster = testkit::render_pdftoppm(file.string(), "-r 72 -gray");
  ASSERT_TRUE(raster.has_value());
  // At 72 dpi one pixel is one point. The sample at x 115 lies right of the "A", which ended near
  // 113.3, so black there is the bar and not leftover ink; the second sample is bare page.
  EXPECT_EQ(raster->at(115, 80), 0);
  EXPECT_EQ(raster->at(300, 400), 255);
}

TEST(PurePaint, DoubleBarRendersBlack) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  // Empty text, so the gate has nothing to find and the picture is all that can darken the page.
  // This checks the double itself: the other tests rely on its bar landing where the rectangle
  // says.
  PureDoc doc = paint_text_pages(1, "");
  const PaintRect r{0, 100, 100, 300, 200, 0};
  PaintSurgeryLog log;
  ::testing::internal::CaptureStderr();
  auto out =
      pure::paint_pages_with(doc, std::span(&r, 1), 0, false, nullptr, paint_patch_double(log));
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.has_value()) << out.error().text();
  auto bytes = pure::serialized_bytes(doc);
  ASSERT_TRUE(bytes.has_value());
  const auto file = testkit::write_temp_file(*bytes);
  const auto raster = testkit::render_pdftoppm(file.string(), "-r 18 -gray");
  ASSERT_TRUE(raster.has_value());
  // 18 dpi is a quarter of a point's scale: the bar spans x 25..75, y 25..50.
  EXPECT_EQ(raster->at(50, 37), 0);
  EXPECT_EQ(raster->at(10, 10), 255);
}

}  // namespace
}  // namespace velmora::engine
