// Painting an edits application's boxes and drawing their tokens, over documents built here. The
// ladder's refusals come from the real leak gate: a stand-in painter draws the bars without
// removing anything, so the text under them survives and the gate refuses the page as it would
// for text the surgery cannot reach; the rungs after it are the real ones. Saved outputs are read
// back with pdftotext and pdftoppm.
#include "orchestrator/imagetier/apply_paint.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/backend/pure_paint.h"
#include "orchestrator/forensics/residue_fixture.h"
#include "orchestrator/run/finish.h"
#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using apply_rects::LadderPaint;
using residue::Repair;
using residue::Unresolved;

PureDoc ap_open(std::string_view bytes) {
  auto opened = PureBackend().open_bytes_with_password(bytes, "fixture", std::nullopt);
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message());
  return opened ? std::move(*opened) : PureDoc{};
}

// The canonical box of the page's span `text`, or an empty box (and a failed test).
PaintRect ap_span_box(const PureDoc& doc, uint32_t page, std::string_view text) {
  auto flat = PureBackend().extract_page_flat(doc, page);
  if (flat) {
    for (const auto& s : flat->spans)
      if (s.text == text) return PaintRect{page, s.bbox.x0, s.bbox.y0, s.bbox.x1, s.bbox.y1, 0};
  }
  ADD_FAILURE() << "no span '" << text << "' on page " << page;
  return PaintRect{page, 0, 0, 0, 0, 0};
}

// The span box grown a little, as an editor's box over a value is drawn.
PaintRect ap_over(const PureDoc& doc, uint32_t page, std::string_view text, uint8_t shrink = 0) {
  PaintRect r = ap_span_box(doc, page, text);
  r.x0 -= 1;
  r.y0 -= 1;
  r.x1 += 1;
  r.y1 += 1;
  r.shrink = shrink;
  return r;
}

std::string ap_saved_text(const PureDoc& doc) {
  auto saved = save::save_redacted_bytes(doc);
  EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().message());
  return saved ? residue_fixture::text_of(saved->bytes) : std::string();
}

bool ap_page_reads(const PureDoc& doc, uint32_t page, std::string_view text) {
  auto flat = PureBackend().extract_page_flat(doc, page);
  return flat && flat->text.find(text) != std::string::npos;
}

struct ApPaintCall {
  uint32_t page = 0;
  std::vector<PaintRect> rects;
  uint8_t mode = 0;
  bool shrink = false;
  friend bool operator==(const ApPaintCall&, const ApPaintCall&) = default;
};

// Logs every painting. The calls numbered from `stubborn_from` up to `stubborn_to` (from 0) draw
// the bars only and then face the real leak gate; the others are the backend's own painting.
struct ApPainter {
  size_t stubborn_from = 0;
  size_t stubborn_to = 0;
  std::vector<ApPaintCall> calls;

  LadderPaint fn() {
    return [this](PureDoc& doc, std::span<const PaintRect> rects, uint8_t mode, bool shrink) {
      const uint32_t page = rects.empty() ? 0 : rects.front().page;
      calls.push_back(ApPaintCall{page, {rects.begin(), rects.end()}, mode, shrink});
      const size_t n = calls.size() - 1;
      if (n < stubborn_from || n >= stubborn_to)
        return PureBackend().paint_pages(doc, rects, mode, shrink, {});
      pure::PageSurgery surgery = pure::content_surgery();
      surgery.paint_page = [real = surgery.paint_page](
                               pdf::Document& d, uint32_t p,
                               std::span<const pdf::paint::CanonicalRect> removals,
                               std::span<const pdf::paint::CanonicalRect> bars, uint8_t) {
        return real(d, p, removals, bars, pure::kPaintModeBarsOnly);
      };
      return pure::paint_pages_with(doc, rects, mode, shrink, {}, surgery);
    };
  }
};

// A white page raster at 200 dpi for the region rung.
const residue::PageRender kApWhiteRender = [](const pdf::Document&,
                                              uint32_t) -> std::expected<std::string, EngineError> {
  return residue_fixture::solid_png(1700, 2200);
};
const residue::PageRender kApNoRenderer = [](const pdf::Document&,
                                             uint32_t) -> std::expected<std::string, EngineError> {
  return std::unexpected(EngineError::plain("no helper here"));
};

const Repair kApEarlier{"EARLIER", std::nullopt, "kept"};

TEST(ApplyPaintLadder, EmptyListPaintsNothing) {
  PureDoc doc = ap_open(testkit::fixture_pdf_with_lines({{{72, 720, "Code 98765", 12}}}));
  ApPainter painter;
  std::vector<Repair> repairs = {kApEarlier};
  auto got =
      apply_rects::paint_with_ladder_using(painter.fn(), doc, {}, true, repairs, kApNoRenderer);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(painter.calls.empty());
  EXPECT_EQ(repairs, std::vector<Repair>{kApEarlier});
  EXPECT_EQ(doc.edit_generation, 0U);
}

// Pages are painted in ascending order, a page's boxes in input order; the user's boxes in mode 1
// without shrink, the engine's in mode 0 with it.
TEST(ApplyPaintLadder, PagesAscendBoxesKeepTheirOrderAndTheFlagChoosesTheMode) {
  for (const bool user : {true, false}) {
    SCOPED_TRACE(user ? "user" : "engine");
    PureDoc doc = ap_open(
        testkit::fixture_pdf_with_lines({{{72, 720, "Code 98765", 12}},
                                         {{72, 720, "Other", 12}},
                                         {{72, 720, "Alpha", 12}, {72, 600, "Omega", 12}}}));
    const PaintRect omega = ap_over(doc, 2, "Omega");
    const PaintRect code = ap_over(doc, 0, "Code 98765");
    const PaintRect alpha = ap_over(doc, 2, "Alpha");
    const std::vector<PaintRect> boxes = {omega, code, alpha};
    ApPainter painter;
    std::vector<Repair> repairs = {kApEarlier};
    auto got = apply_rects::paint_with_ladder_using(painter.fn(), doc, boxes, user, repairs,
                                                    kApNoRenderer);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    const uint8_t mode = user ? 1 : 0;
    EXPECT_EQ(painter.calls, (std::vector<ApPaintCall>{{0, {code}, mode, !user},
                                                       {2, {omega, alpha}, mode, !user}}));
    EXPECT_EQ(repairs, std::vector<Repair>{kApEarlier});
    for (std::string_view gone : {"Alpha", "Omega"}) EXPECT_FALSE(ap_page_reads(doc, 2, gone));
  }
}

// The grown repaint is painted for real and cures the refused page: one repair for it, none for
// the clean page before it; the repaint grows every box by 1.5 pt and never shrinks.
TEST(ApplyPaintLadder, GrownRepaintCuresARefusedPage) {
  PureDoc doc = ap_open(
      testkit::fixture_pdf_with_lines({{{72, 720, "Clean", 12}, {72, 600, "Stays", 12}},
                                       {{72, 720, "Code 98765", 12}, {72, 600, "Kept", 12}}}));
  const PaintRect clean = ap_over(doc, 0, "Clean", 1);
  const PaintRect value = ap_over(doc, 1, "Code 98765", 1);
  // Page 0 is painted first, for real; page 1's first painting is refused, its repaint is real.
  ApPainter painter{.stubborn_from = 1, .stubborn_to = 2};
  const std::vector<PaintRect> boxes = {value, clean};
  std::vector<Repair> repairs = {kApEarlier};
  testing::internal::CaptureStderr();
  auto got =
      apply_rects::paint_with_ladder_using(painter.fn(), doc, boxes, false, repairs, kApNoRenderer);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.has_value()) << got.error().message() << err;
  EXPECT_EQ(repairs, (std::vector<Repair>{kApEarlier, {"EDITOR", 2, "reredacted"}}));
  ASSERT_EQ(painter.calls.size(), 3U);
  constexpr float g = 1.5F;
  const PaintRect grown{1, value.x0 - g, value.y0 - g, value.x1 + g, value.y1 + g, 0};
  EXPECT_EQ(painter.calls[1], (ApPaintCall{1, {value}, 0, true}));
  EXPECT_EQ(painter.calls[2], (ApPaintCall{1, {grown}, 1, false}));
  EXPECT_EQ(err.find("ladder:"), std::string::npos) << err;
  // The outside reader agrees: the value is gone, the line below it is not.
  const std::string text = ap_saved_text(doc);
  EXPECT_EQ(text.find("98765"), std::string::npos) << text;
  EXPECT_NE(text.find("Kept"), std::string::npos) << text;
  EXPECT_NE(text.find("Stays"), std::string::npos) << text;
  EXPECT_EQ(text.find("Clean"), std::string::npos) << text;
}

// When no painting removes anything, the text removal cures a box over a whole text operation and
// the region raster one over part of an operation; each page gets only the rung that cured it.
TEST(ApplyPaintLadder, LaterRungsCureWhatPaintingLeaves) {
  struct Case {
    const char* name;
    bool whole;  // the box covers its text operation entirely
    std::string_view rung;
  };
  const Case cases[] = {
      {"whole operation", true, "removed_text"},
      {"part of an operation", false, "rasterized_region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PureDoc doc = ap_open(testkit::fixture_pdf_with_lines(
        {{{72, 720, c.whole ? "98765" : "Code 98765", 12}, {72, 400, "Far", 12}}}));
    const PaintRect span = ap_span_box(doc, 0, c.whole ? "98765" : "Code 98765");
    const float from = c.whole ? span.x0 - 1 : span.x0 + 30;
    const PaintRect box{0, from, span.y0 - 1, span.x1 + 1, span.y1 + 1, 0};
    ApPainter painter{.stubborn_from = 0, .stubborn_to = SIZE_MAX};
    std::vector<Repair> repairs;
    testing::internal::CaptureStderr();
    auto got = apply_rects::paint_with_ladder_using(painter.fn(), doc, std::span(&box, 1), true,
                                                    repairs, kApWhiteRender);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.has_value()) << got.error().message() << err;
    EXPECT_EQ(repairs, (std::vector<Repair>{{"EDITOR", 1, std::string(c.rung)}}));
    const std::string text = ap_saved_text(doc);
    EXPECT_EQ(text.find("98765"), std::string::npos) << text;
    EXPECT_NE(text.find("Far"), std::string::npos) << text;
  }
}

// A page no rung cleans ends the call: one place per leaking box in input order, the rungs and
// the renderer's failure (named once though met twice), the gate's message, the working bytes;
// the boxes of later pages are not painted.
TEST(ApplyPaintLadder, PageNoRungCleansEndsUnresolved) {
  PureDoc doc = ap_open(testkit::fixture_pdf_with_lines(
      {{{72, 720, "Code 98765 Tail", 12}}, {{72, 720, "Later 4321", 12}}}));
  const PaintRect whole = ap_span_box(doc, 0, "Code 98765 Tail");
  const PaintRect right{0, whole.x0 + 32, whole.y0 - 1, whole.x0 + 62, whole.y1 + 1, 0};
  const PaintRect left{0, whole.x0 + 2, whole.y0 - 1, whole.x0 + 24, whole.y1 + 1, 0};
  const PaintRect later = ap_over(doc, 1, "Later 4321");
  const std::vector<PaintRect> boxes = {later, right, left};
  ApPainter painter{.stubborn_from = 0, .stubborn_to = SIZE_MAX};
  std::vector<Repair> repairs = {kApEarlier};
  testing::internal::CaptureStderr();
  auto got =
      apply_rects::paint_with_ladder_using(painter.fn(), doc, boxes, true, repairs, kApNoRenderer);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(repairs, std::vector<Repair>{kApEarlier});
  EXPECT_TRUE(got.error().message().starts_with("page 0: POST-PAINT LEAK GATE: page 0 still "))
      << got.error().message();
  EXPECT_EQ(got.error().root_cause().kind(), ErrorKind::kPaint);
  const std::vector<std::string> tried = {"reredacted", "removed_text", "rasterized_region",
                                          "renderer_unavailable"};
  const std::vector<Unresolved> items(got.error().unresolved_items().begin(),
                                      got.error().unresolved_items().end());
  const auto as_rect = [](const PaintRect& r) { return std::array{r.x0, r.y0, r.x1, r.y1}; };
  EXPECT_EQ(items, (std::vector<Unresolved>{{1, "EDITOR", as_rect(right), "page", tried},
                                            {1, "EDITOR", as_rect(left), "page", tried}}));
  EXPECT_NE(err.find("ladder: rasterized_region page 1: rasterize region: renderer unavailable: "
                     "no helper here\n"),
            std::string::npos)
      << err;
  const auto* working = got.error().get_if<EngineError::WithWorking>();
  ASSERT_NE(working, nullptr);
  ASSERT_TRUE(working->working.has_value());
  ASSERT_TRUE(working->working->starts_with("%PDF-"));
  const std::string text = residue_fixture::text_of(*working->working);
  EXPECT_NE(text.find("Later 4321"), std::string::npos) << text;
  EXPECT_TRUE(std::none_of(painter.calls.begin(), painter.calls.end(),
                           [](const ApPaintCall& c) { return c.page == 1; }));
}

// A painting failure that is not the leak gate's is returned in the context "paint" and stops the
// call: the page after it is not painted and no rung is tried.
TEST(ApplyPaintLadder, PaintingFailureIsNotClimbed) {
  testkit::PdfBuilder b;
  b.add_page();
  const pdf::ObjectId broken = b.add_object(pdf::Object(pdf::Stream{
      testkit::dict_of({{"Length", testkit::number(9)}, {"Filter", testkit::name("FlateDecode")}}),
      "not flate"}));
  b.page_dict().set("Contents", pdf::Object(broken));
  b.add_page().font("F1").content("BT /F1 12 Tf 72 720 Td (Code 98765) Tj ET\n");
  PureDoc doc = ap_open(b.build());
  const std::vector<PaintRect> boxes = {ap_over(doc, 1, "Code 98765"),
                                        PaintRect{0, 100, 100, 200, 120, 0}};
  std::vector<Repair> repairs = {kApEarlier};
  testing::internal::CaptureStderr();
  auto got =
      apply_rects::paint_with_ladder(PureBackend(), doc, boxes, true, repairs, kApNoRenderer);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("paint: page 0: ")) << got.error().message();
  EXPECT_EQ(got.error().kind(), ErrorKind::kContext);
  EXPECT_EQ(got.error().root_cause().kind(), ErrorKind::kPaint);
  EXPECT_TRUE(got.error().unresolved_items().empty());
  EXPECT_EQ(repairs, std::vector<Repair>{kApEarlier});
  EXPECT_TRUE(ap_page_reads(doc, 1, "98765"));
  EXPECT_EQ(err.find("ladder:"), std::string::npos) << err;
}

// --- tokens ---------------------------------------------------------------------------------

// The token span drawn on `page`, by its text.
std::optional<pdf::stext::SpanBox> ap_token_box(const PureDoc& doc, uint32_t page,
                                                std::string_view token) {
  auto flat = PureBackend().extract_page_flat(doc, page);
  if (!flat) return std::nullopt;
  for (const auto& s : flat->spans)
    if (s.text == token) return s.bbox;
  return std::nullopt;
}

TokenPainter ap_painter(std::string text, uint32_t page, float x0, float y0, float w, float h) {
  return TokenPainter{std::move(text), PaintRect{page, x0, y0, x0 + w, y0 + h, 0}, page};
}

// One bar per page, each with a text span 1 pt to its right so that it cannot widen: the font
// size follows the fit rule, pages come in ascending order, and a token that does not fit at the
// smallest size is skipped without a word and left out of what was drawn.
TEST(ApplyTokens, SizesFitTheBarAndPagesComeInOrder) {
  struct Case {
    float h;
    float w;
    std::string token;
    std::optional<float> size;  // none: skipped
  };
  const std::vector<Case> cases = {
      {12, 60, "[SSN_1]", 6.5F},               // 11.5 is above the cap
      {5, 60, "[SSN_2]", 4.5F},                // h - 0.5
      {3, 60, "[SSN_3]", 4.0F},                // raised to the minimum
      {10, 24, "[SSN_4]", 5.5F},               // 22.75 and 21 exceed the room of 20
      {10, 20, "[ADDRESS_12]", std::nullopt},  // 24 at size 4 exceeds the room of 16
  };
  constexpr float kX0 = 100;
  constexpr float kY0 = 100;
  std::vector<std::vector<testkit::FixtureLine>> pages;
  for (const Case& c : cases) pages.push_back({{kX0 + c.w + 1, 792 - (kY0 + 5), "|", 12}});
  PureDoc doc = ap_open(testkit::fixture_pdf_with_lines(pages));
  std::vector<TokenPainter> painters;
  for (size_t i = cases.size(); i-- > 0;)
    painters.push_back(
        ap_painter(cases[i].token, static_cast<uint32_t>(i), kX0, kY0, cases[i].w, cases[i].h));

  testing::internal::CaptureStderr();
  auto got = apply_rects::draw_tokens(PureBackend(), doc, painters, {}, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(got->backings.empty());
  EXPECT_EQ(err, "");
  std::vector<std::string> drawn;
  for (const TokenPainter& p : got->drawn) drawn.push_back(fmt::format("p{} {}", p.page, p.text));
  EXPECT_EQ(drawn,
            (std::vector<std::string>{"p0 [SSN_1]", "p1 [SSN_2]", "p2 [SSN_3]", "p3 [SSN_4]"}));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.token);
    const auto box = ap_token_box(doc, static_cast<uint32_t>(i), c.token);
    ASSERT_EQ(box.has_value(), c.size.has_value());
    if (!box) continue;
    EXPECT_NEAR(box->y1 - box->y0, *c.size, 0.01);  // the extracted box is one size high
    EXPECT_NEAR(box->x0, kX0 + 2, 0.01);
    // The baseline lies h / 2 + 0.26 size below the bar's top; the box's foot is 0.23 size below
    // the baseline in the token font.
    const float baseline = kY0 + c.h * 0.5F + *c.size * 0.26F;
    EXPECT_NEAR(box->y1, baseline + *c.size * 0.23F, 0.05);
  }
}

// A bar too narrow for its token widens to the right into free space: the widened bar is
// reported, painted black and carries the token.
TEST(ApplyTokens, WidenedBarIsPaintedAndReported) {
  PureDoc doc = ap_open(testkit::fixture_pdf_with_lines({{{72, 400, "Elsewhere", 12}}}));
  const TokenPainter narrow = ap_painter("[ADDRESS_12]", 0, 100, 100, 20, 10);
  auto got = apply_rects::draw_tokens(PureBackend(), doc, {narrow}, {}, {});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->backings.size(), 1U);
  const apply_rects::TokenBacking& backing = got->backings.front();
  EXPECT_EQ(backing.page, 0U);
  EXPECT_EQ(backing.before, narrow.rect);
  PaintRect same_sides = backing.after;
  same_sides.x1 = narrow.rect.x1;
  EXPECT_EQ(same_sides, narrow.rect);
  EXPECT_GT(backing.after.x1, narrow.rect.x1 + 20);
  ASSERT_EQ(got->drawn.size(), 1U);
  EXPECT_EQ(got->drawn.front().rect, backing.after);
  const auto box = ap_token_box(doc, 0, "[ADDRESS_12]");
  ASSERT_TRUE(box.has_value());
  EXPECT_LT(box->x1, backing.after.x1);

  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  auto saved = save::save_redacted_bytes(doc);
  ASSERT_TRUE(saved.has_value());
  const auto file = testkit::write_temp_file(saved->bytes);
  const auto raster = testkit::render_pdftoppm(file.string(), "-r 72 -gray");
  ASSERT_TRUE(raster.has_value());
  // Above the token's letters, in the widened part and in the bar's old part.
  const int top = static_cast<int>(backing.after.y0) + 1;
  EXPECT_LT(raster->at(static_cast<int>(backing.after.x1) - 2, top), 60);
  EXPECT_LT(raster->at(static_cast<int>(narrow.rect.x1) + 2, top), 60);
  EXPECT_GT(raster->at(static_cast<int>(backing.after.x1) + 3, top), 200);  // past the bar: white
}

// On cropped and turned pages the widening stops at the page's displayed right edge, and the
// token lands on its bar.
TEST(ApplyTokens, WideningStopsAtTheDisplayedEdge) {
  struct Case {
    const char* name;
    std::optional<testkit::Rect> crop;
    int rotate;
    float edge;  // the displayed width
  };
  const Case cases[] = {
      {"cropped", testkit::Rect{100, 0, 400, 792}, 0, 300},
      {"turned", std::nullopt, 90, 792},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::PdfBuilder b;
    b.add_page();
    if (c.crop) b.crop_box(*c.crop);
    if (c.rotate != 0) b.rotate(c.rotate);
    PureDoc doc = ap_open(b.build());
    const TokenPainter bar = ap_painter("[SSN_12]", 0, c.edge - 30, 100, 15, 10);
    auto got = apply_rects::draw_tokens(PureBackend(), doc, {bar}, {{0, 792.0F}}, {{0, c.rotate}});
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->backings.size(), 1U);
    const PaintRect& after = got->backings.front().after;
    EXPECT_GT(after.x1, bar.rect.x1);
    EXPECT_LE(after.x1, c.edge);
    ASSERT_EQ(got->drawn.size(), 1U);
    const auto box = ap_token_box(doc, 0, "[SSN_12]");
    ASSERT_TRUE(box.has_value());
    EXPECT_NEAR(box->x0, bar.rect.x0 + 2, 0.05);
    EXPECT_GE(box->y0, after.y0);
    EXPECT_LE(box->y1, after.y1);
  }
}

// When the widened bars cannot be painted, they are not reported and their tokens are fitted to
// the bars as they were: a token that fits the old bar is drawn there, one that needed the
// widening is skipped.
TEST(ApplyTokens, UnpaintedWideningIsDropped) {
  testkit::PdfBuilder b;
  b.add_page();
  const pdf::ObjectId broken = b.add_object(pdf::Object(pdf::Stream{
      testkit::dict_of({{"Length", testkit::number(9)}, {"Filter", testkit::name("FlateDecode")}}),
      "not flate"}));
  b.page_dict().set("Contents", pdf::Object(broken));
  PureDoc doc = ap_open(b.build());
  const TokenPainter fits_old = ap_painter("[SSN_1]", 0, 100, 100, 26, 10);
  const TokenPainter needs_new = ap_painter("[ADDRESS_12]", 0, 100, 300, 20, 10);
  testing::internal::CaptureStderr();
  auto got = apply_rects::draw_tokens(PureBackend(), doc, {fits_old, needs_new}, {}, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(got->backings.empty());
  EXPECT_NE(err.find("warning: token backing on p0 not painted: "), std::string::npos) << err;
  ASSERT_EQ(got->drawn.size(), 1U) << err;
  EXPECT_EQ(got->drawn.front().text, "[SSN_1]");
  EXPECT_EQ(got->drawn.front().rect, fits_old.rect);
}

// A token the drawer reports as not drawn (a page whose frame cannot be inverted, /UserUnit 0) is
// named on standard error and left out of what was drawn.
TEST(ApplyTokens, TokenNotDrawnIsNotReportedDrawn) {
  testkit::PdfBuilder b;
  b.add_page();
  b.page_dict().set("UserUnit", testkit::number(0));
  PureDoc doc = ap_open(b.build());
  testing::internal::CaptureStderr();
  auto got = apply_rects::draw_tokens(PureBackend(), doc,
                                      {ap_painter("[SSN_1]", 0, 100, 100, 60, 12)}, {}, {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(got->drawn.empty());
  EXPECT_EQ(err, "warning: token '[SSN_1]' on p0 not drawn (shim unavailable or degenerate)\n");
}

}  // namespace
}  // namespace velmora::engine
