// The context build (what the spine hands over lands in the context, painted pages' cached text
// is outdated, the rest current) and the form-box bars over real painting: text height where the
// cell's drawn text reads as its value, the whole cell otherwise, address-row boxes only beside a
// painted address, and the category each kind gives its bars.
#include "orchestrator/run/ctxinit.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/detect/detect_config.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

using core::field_classifier::FieldKind;

// The `nth` span of the page whose text is `text`, from the live text layer.
FlatSpan ctx_span(testkit::PipelineFixture& fx, uint64_t page, std::string_view text,
                  size_t nth = 0) {
  auto flat = fx.backend.extract_page_flat(fx.doc, static_cast<uint32_t>(page));
  // The function returns a value, so a fatal ASSERT, which needs a void return, cannot stand here;
  // the `if` below guards the access instead.
  EXPECT_TRUE(flat.has_value());
  if (flat) {
    for (const FlatSpan& s : flat->spans)
      if (s.text == text && nth-- == 0) return s;
  }
  // A missing span fails the test but still returns an empty one, so the caller runs on with a
  // zero box and may report further failures that stem from this one.
  ADD_FAILURE() << "no span " << text;
  return {};
}

// The kind is passed as its raw code, so tests can name the codes directly; the cast does not
// check that the code is a known one.
FormBoxRect ctx_box(std::string value, std::array<float, 4> rect, uint8_t kind, bool comb = false,
                    bool gated = false, size_t page = 0) {
  return FormBoxRect{std::move(value), page, rect, comb, gated, static_cast<FieldKind>(kind)};
}

// A page source that reads one page (as a scanned page) and never succeeds in reading it.
class CtxScannedSource : public OcrPageSource {
 public:
  explicit CtxScannedSource(uint64_t page) : page_(page) {}
  [[nodiscard]] bool reads_page(uint64_t page) const override { return page == page_; }
  // Reading fails whenever it is tried, so a test using this source sees what follows from the
  // page being claimed by `reads_page`, never from recognised text.
  [[nodiscard]] std::expected<FlatText, EngineError> read_page(uint64_t) override {
    return std::unexpected(EngineError::plain("not read in this test"));
  }
  [[nodiscard]] std::map<uint64_t, uint64_t> page_words() const override { return {}; }

 private:
  uint64_t page_;
};

TEST(RunCtxBuild, HoldsTheSpinesFindingsBarsAndTexts) {
  // The three pages carry the same line, so the results below can differ by page just through the
  // bars requested on them.
  const std::vector<testkit::FixtureLine> page = {{72, 720, "Jane Doe 123-45-6789", 12}};
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({page, page, page}));
  ASSERT_NE(fx, nullptr);
  SpineOutput spine;
  std::vector<std::string> read;
  for (uint64_t p = 0; p < 3; ++p) {
    auto flat = fx->backend.extract_page_flat(fx->doc, static_cast<uint32_t>(p));
    ASSERT_TRUE(flat.has_value());
    // The text is copied out because the spine is moved into the context later, and the last loop
    // over the memo compares against these copies.
    read.push_back(flat->text);
    spine.page_texts.push_back(SpinePageText{p, flat->text, flat->spans});
  }
  // The address memo holds the spine's pages as the address filter leaves them: shared.
  spine.inst_addr.pages = spine.page_texts;
  // The offsets are half-open ranges in the page text: the name fills 0 to 8, a space follows, and
  // the eleven characters of the number run from 9 to 20.
  spine.detections = {{"Jane Doe", "PERSON", 0, 0, 8}, {"123-45-6789", "US_SSN", 1, 9, 20}};
  spine.regions = {RegionExtract{"ocr words", {}, "janedoe", 2}};
  spine.next_group = 5;
  // Five requests, four records: the unpaired request is not recorded; one lies past the pages.
  const std::vector<BarRequest> requests = {{0, 70, 60, 120, 75, 0},
                                            {0, 130, 60, 200, 75, 1},
                                            {1, 70, 60, 120, 75, 0},
                                            {0, 10, 10, 20, 20, 2},
                                            {7, 10, 10, 20, 20, 0}};
  // Records pair with requests by position, so the fifth request, the one on page 7, is left
  // without a record. The empty text and the missing group of other rows must come through
  // unchanged.
  const std::vector<BarRecord> records = {{"Jane Doe", "PERSON", 3U},
                                          {"123-45-6789", "US_SSN", std::nullopt},
                                          {"Jane Doe", "PERSON", 3U},
                                          {"", "FORM_FIELD", std::nullopt}};
  auto state = std::make_shared<JobCancelState>();
  // The token passed to the build is tied to this job's generation, so the job has to begin before
  // the token is made.
  const uint64_t generation = state->begin_job(std::nullopt);
  const std::vector<std::pair<std::string, types::FieldType>> form = {
      {"Jane", types::FieldType::kFirstName}};

  PipelineCtx ctx = run::ctxinit::build_ctx(
      fx->backend, fx->doc, 3, detect::make_regex_detector(detect::DetectConfig{}),
      std::make_unique<CtxScannedSource>(2), "/in/dir/form.pdf", form, std::move(spine), requests,
      records, CancelToken(state, generation));

  EXPECT_EQ(ctx.page_count, 3u);
  EXPECT_EQ(ctx.source_path, std::optional<std::string>("/in/dir/form.pdf"));
  EXPECT_EQ(ctx.document_label(), "form.pdf");
  EXPECT_EQ(ctx.form_pii, form);
  EXPECT_EQ(ctx.detections.size(), 2u);
  EXPECT_EQ(ctx.detections[1].category, "US_SSN");
  ASSERT_EQ(ctx.regions.size(), 1u);
  EXPECT_EQ(ctx.regions[0].page_key, "janedoe");
  EXPECT_EQ(ctx.next_group, 5u);
  EXPECT_TRUE(ctx.is_ocr_page(2));
  // Each bar joins the record's text, category and group to the request's page, box and last
  // number. Four records give four bars.
  const std::vector<PaintedRect> want = {
      {"Jane Doe", "PERSON", 3U, 0, 70, 60, 120, 75, false, 0},
      {"123-45-6789", "US_SSN", std::nullopt, 0, 130, 60, 200, 75, false, 1},
      {"Jane Doe", "PERSON", 3U, 1, 70, 60, 120, 75, false, 0},
      {"", "FORM_FIELD", std::nullopt, 0, 10, 10, 20, 20, false, 2}};
  EXPECT_EQ(ctx.painted, want);
  // This counts the requested bars per page: three on page 0, one on page 1, none on page 2. The
  // request on page 7 has no slot among three pages and adds nothing.
  EXPECT_EQ(ctx.stale, (std::vector<uint64_t>{3, 1, 0}));

  // Every page's text was seeded, the one reading the memo holds; only the page the spine did
  // not paint stays current. The memo keeps the readings the cache drops.
  ASSERT_EQ(ctx.page_cache.size(), 3u);
  ASSERT_EQ(ctx.inst_addr.pages.size(), 3u);
  for (const auto& [p, cached] : ctx.page_cache) {
    EXPECT_EQ(cached.snapshot, 0u) << p;
    EXPECT_EQ(cached.flat, ctx.inst_addr.pages[p].flat) << p;
  }
  // The cached readings carry snapshot 0. Pages 0 and 1 now stand at 3 and 1, so their readings
  // are dropped, while page 2 still matches at 0 and stays.
  for (uint64_t p = 0; p < 3; ++p) ctx.refresh_if_stale(p);
  EXPECT_EQ(ctx.page_cache.size(), 1u);
  EXPECT_TRUE(ctx.page_cache.contains(2));
  for (const SharedPageText& kept : ctx.inst_addr.pages)
    EXPECT_EQ(kept.text(), read[kept.page]) << kept.page;

  // The cancellation state reaches the context's checkpoints.
  EXPECT_TRUE(ctx.check_cancelled("stage").has_value());
  // The checkpoint is tested on both sides of this request: passing before it shows that the
  // failure after it is caused by the cancel and not by a token that was dead from the start.
  ASSERT_TRUE(state->request_cancel(std::nullopt));
  EXPECT_FALSE(ctx.check_cancelled("stage").has_value());
}

TEST(RunCtxFormBoxes, TextHeightOrFullCellPerBox) {
  // The name is drawn twice so that one line can be judged against its own letters and the other
  // against a different name.
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({{
      {72, 700, "Jane Doe", 12},
      {72, 650, "Jane Doe", 12},
      {72, 600, "Bob Smith", 12},
      {72, 550, "Wide 4242", 12},
      {72, 500, "Comb 77", 12},
  }}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ASSERT_TRUE(ctx.extract_page(0).has_value());  // the cached text the boxes are judged by
  // The cell leaves 4 pt at the sides and 3 pt above and below the drawn text. A `right_trim` of
  // 5.5 turns the 4 pt on the right into -1.5, so the text sticks out of the cell by that much.
  const auto cell_around = [&](std::string_view text, float right_trim = 0, size_t nth = 0) {
    const FlatSpan s = ctx_span(*fx, 0, text, nth);
    return std::array<float, 4>{s.bbox.x0 - 4, s.bbox.y0 - 3, s.bbox.x1 + 4 - right_trim,
                                s.bbox.y1 + 3};
  };
  struct Case {
    std::string_view what;
    FormBoxRect box;
    bool text_height;
    std::string_view category;
  };
  // A bar at text height needs text that lies inside the cell and, where the box has a value, the
  // same letters as that value. With an empty value there is nothing to compare and the text alone
  // decides. The comb flag forces the full cell. The order of the rows matters, since the checks
  // on bars and values go by index.
  const std::vector<Case> cases = {
      {"same letters in another order", ctx_box("doe, jane", cell_around("Jane Doe"), 4), true,
       "PERSON"},
      {"another name", ctx_box("Jane Roe", cell_around("Jane Doe", 0, 1), 0), false, "PERSON"},
      {"no value: no signature test", ctx_box("", cell_around("Bob Smith"), 24), true,
       "PHONE_NUMBER"},
      {"text 1.5 pt past the cell", ctx_box("", cell_around("Wide 4242", 5.5F), 30), false,
       "FORM_FIELD"},
      {"full-cell only", ctx_box("77", cell_around("Comb 77"), 16, true), false, "US_SSN"},
      {"no text in the cell", ctx_box("Ann", {300, 300, 400, 320}, 10), false, "US_ADDRESS"},
  };
  std::vector<FormBoxRect> boxes;
  for (const Case& c : cases) boxes.push_back(c.box);
  // The held box comes last, so the bars painted for the other boxes keep the same indexes as
  // `cases`.
  boxes.push_back(ctx_box("Apt 4", {300, 400, 400, 420}, 9, false, true));  // no address beside

  testing::internal::CaptureStderr();
  auto done = run::ctxinit::paint_form_box_rects(ctx, boxes, "doc.pdf");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done.has_value()) << done.error().message();
  // The counts must add up: 7 boxes are 2 at text height, 4 full cells and 1 held, and the held
  // one is not among the 6 bars.
  EXPECT_EQ(err,
            "[doc.pdf] form box-rects: 7 labeled field(s) \u2192 6 bar(s) painted (2 at text "
            "height, 4 full cell, 1 held: no painted address beside)\n");

  // One bar per box in box order, none for the held one; no bar records a literal.
  ASSERT_EQ(ctx.painted.size(), cases.size());
  ASSERT_EQ(ctx.form_box_bars.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const PaintedRect& bar = ctx.painted[i];
    const auto& cell = c.box.rect;
    EXPECT_EQ(bar.category, c.category) << c.what;
    EXPECT_TRUE(bar.text.empty()) << c.what;
    EXPECT_FALSE(bar.contextual) << c.what;
    const std::array<float, 4> got{bar.x0, bar.y0, bar.x1, bar.y1};
    if (c.text_height) {
      // The drawn line, strictly inside the cell.
      EXPECT_GT(bar.x0, cell[0]) << c.what;
      EXPECT_GT(bar.y0, cell[1]) << c.what;
      EXPECT_LT(bar.x1, cell[2]) << c.what;
      EXPECT_LT(bar.y1, cell[3]) << c.what;
    } else {
      EXPECT_EQ(got, cell) << c.what;
    }
    // This record keeps the whole cell even when the painted bar was cut down to the text, so the
    // two lists differ for text-height boxes.
    const FormBoxBar& fb = ctx.form_box_bars[i];
    EXPECT_EQ((std::array<float, 4>{fb.x0, fb.y0, fb.x1, fb.y1}), cell) << c.what;
  }
  // Values only for boxes that have one: at the line for a text-height bar, else the cell.
  ASSERT_EQ(ctx.form_box_values.size(), 4u);
  EXPECT_EQ(ctx.form_box_values[0].value, "doe, jane");
  EXPECT_EQ(ctx.form_box_values[0].x0, ctx.painted[0].x0);
  EXPECT_EQ(ctx.form_box_values[1].value, "Jane Roe");
  EXPECT_EQ(ctx.form_box_values[1].x0, cases[1].box.rect[0]);
  EXPECT_EQ(ctx.form_box_values[2].value, "77");
  EXPECT_EQ(ctx.form_box_values[3].value, "Ann");

  // The text is read back from the saved document. Both drawn names must be gone, including the
  // one whose box expected Jane Roe: a mismatch changes the bar's size, not whether the text is
  // removed.
  const std::optional<std::string> text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  for (std::string_view gone : {"Jane", "Doe", "Bob", "Smith", "Comb"})
    EXPECT_EQ(text->find(gone), std::string::npos) << gone << " in " << *text;
}

TEST(RunCtxFormBoxes, ScannedOrUnreadPagesGetFullCells) {
  const std::vector<testkit::FixtureLine> lines = {{72, 700, "Jane Doe", 12}};
  // Two different reasons lead to the same result: in one round the page belongs to the OCR, in
  // the other its text was never cached.
  for (const bool scanned : {true, false}) {
    SCOPED_TRACE(scanned ? "scanned page" : "page not in the cache");
    auto fx =
        testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({lines}),
                                       scanned ? std::make_unique<CtxScannedSource>(0) : nullptr);
    ASSERT_NE(fx, nullptr);
    PipelineCtx& ctx = *fx->ctx;
    // The span comes straight from the backend and not through `ctx.extract_page`, the call the
    // previous test makes to have cached text, so looking it up does not spoil the round that
    // needs the page uncached.
    const FlatSpan s = ctx_span(*fx, 0, "Jane Doe");
    if (scanned) {
      // A cached text layer does not count on a page the OCR reads.
      auto flat = fx->backend.extract_page_flat(fx->doc, 0);
      ASSERT_TRUE(flat.has_value());
      ctx.page_cache[0] = CachedPage::holding(*flat, 0);
    }
    // Margins, value and kind are such that a cached, unscanned page would give a bar at text
    // height, so a full cell here is due to the page's state alone.
    const std::array<float, 4> cell{s.bbox.x0 - 4, s.bbox.y0 - 3, s.bbox.x1 + 4, s.bbox.y1 + 3};
    const FormBoxRect boxes[] = {ctx_box("Jane Doe", cell, 4)};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run::ctxinit::paint_form_box_rects(ctx, boxes, "d").has_value());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(0 at text height, 1 full cell, 0 held"),
              std::string::npos);
    ASSERT_EQ(ctx.painted.size(), 1u);
    EXPECT_EQ((std::array<float, 4>{ctx.painted[0].x0, ctx.painted[0].y0, ctx.painted[0].x1,
                                    ctx.painted[0].y1}),
              cell);
  }
}

TEST(RunCtxFormBoxes, AddressRowBoxNeedsAPaintedAddressInItsBand) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({{}, {}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  // Height 0.25 is taken as 1: the band is [299.5, 300.75], bounds included.
  const FormBoxRect box = ctx_box("Apt 4", {100, 300, 200, 300.25F}, 9, false, true);
  struct Case {
    std::string_view what;
    uint64_t page;
    std::string category;
    float centre;
    bool painted;
  };
  // The centres are sums of binary fractions, so floats hold them exactly and the tests on the
  // bounds do not hang on rounding. 300.875 misses the band by an eighth of a point. The category
  // must be US_ADDRESS itself, and the page must be the box's own.
  const Case cases[] = {
      {"centre on the lower bound", 0, "US_ADDRESS", 300.75F, true},
      {"centre on the upper bound", 0, "US_ADDRESS", 299.5F, true},
      {"centre just below the band", 0, "US_ADDRESS", 300.875F, false},
      {"the bar on another page", 1, "US_ADDRESS", 300.0F, false},
      {"another address category", 0, "ADDRESS", 300.0F, false},
  };
  for (const Case& c : cases) {
    // The address bar lies at x 300 to 400, clear of the box at 100 to 200: it has to share the
    // row, not overlap the box sideways. Assigning the list also removes the bar a previous case
    // painted.
    ctx.painted = {PaintedRect{"1 Main St", c.category, std::nullopt, c.page, 300, c.centre - 1,
                               400, c.centre + 1, false, 0}};
    // Without this the count below would include bars from earlier cases.
    ctx.form_box_bars.clear();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run::ctxinit::paint_form_box_rects(ctx, std::span(&box, 1), "d").has_value());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx.form_box_bars.size(), c.painted ? 1u : 0u) << c.what;
    // The address bar itself is one of the entries, so a painted box makes two and a held one
    // leaves one.
    EXPECT_EQ(ctx.painted.size(), c.painted ? 2u : 1u) << c.what;
    EXPECT_NE(err.find(c.painted ? "0 held" : "1 held"), std::string::npos) << c.what << err;
  }

  // The debug line lists every box, held ones included, with its kind name and gate.
  ctx.painted.clear();
  // With no bar painted the gated box is held, and the ungated one beside it is still painted; the
  // debug text has to show both.
  const FormBoxRect pair[] = {box, ctx_box("", {10, 20, 30.5F, 40.25F}, 31)};
  ASSERT_EQ(setenv("REDACT_NER_DEBUG", "1", 1), 0);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run::ctxinit::paint_form_box_rects(ctx, pair, "d").has_value());
  const std::string err = testing::internal::GetCapturedStderr();
  // The variable belongs to the whole process, so it is taken back before later tests read their
  // own output.
  unsetenv("REDACT_NER_DEBUG");
  // Coordinates are printed with one decimal, and 300.25 and 40.25 are exact halves at that place,
  // so they come out as 300.2 and 40.2.
  EXPECT_NE(err.find("[d] box-rect(debug): page=0 [100.0,300.0,200.0,300.2] address_line2 "
                     "(address-row gated)\n[d] box-rect(debug): page=0 [10.0,20.0,30.5,40.2] "
                     "form_date\n"),
            std::string::npos)
      << err;
}

TEST(RunCtxFormBoxes, CategoryAndSignature) {
  // The rows give the ends of each run of codes that share a category: 0 to 7 are persons, 8 to 15
  // addresses, 28 to 32 plain form fields. 33 lies past the last named kind and still gets
  // FORM_FIELD, so an unknown code does not leave a bar without a category.
  const std::map<uint8_t, std::string_view> categories = {{0, "PERSON"},
                                                          {7, "PERSON"},
                                                          {8, "US_ADDRESS"},
                                                          {15, "US_ADDRESS"},
                                                          {16, "US_SSN"},
                                                          {17, "US_SSN"},
                                                          {18, "US_ITIN"},
                                                          {19, "EIN"},
                                                          {20, "US_DRIVER_LICENSE"},
                                                          {21, "BANK_ACCOUNT"},
                                                          {22, "ROUTING_NUMBER"},
                                                          {23, "CREDIT_CARD"},
                                                          {24, "PHONE_NUMBER"},
                                                          {25, "EMAIL_ADDRESS"},
                                                          {26, "LABELED_ID"},
                                                          {27, "DATE_OF_BIRTH"},
                                                          {28, "FORM_FIELD"},
                                                          {32, "FORM_FIELD"},
                                                          {33, "FORM_FIELD"}};
  // A `uint8_t` streams as a character, so the cast is needed to print the code as a number.
  for (const auto& [code, want] : categories)
    EXPECT_EQ(run::ctxinit::box_category(code), want) << int(code);
  EXPECT_EQ(run::ctxinit::box_kind_name(0), "first_name");
  EXPECT_EQ(run::ctxinit::box_kind_name(32), "form_code");
  EXPECT_EQ(run::ctxinit::box_kind_name(33), "unknown");

  using run::ctxinit::char_signature;
  // The signature ignores case, order, spaces and punctuation, which is what lets "doe, jane"
  // match a drawn "Jane Doe" in the box test above.
  EXPECT_EQ(char_signature("Doe, JANE"), char_signature("jane doe"));
  // Digits count as well as letters, and case is folded beyond ASCII, so É and é agree.
  EXPECT_EQ(char_signature("ÉLISE 12"), char_signature("2 1 élise"));
  EXPECT_NE(char_signature("Jane Roe"), char_signature("Jane Doe"));
  // Text with neither letters nor digits has an empty signature, so two such texts cannot be told
  // apart by it.
  EXPECT_TRUE(char_signature(" - ,").empty());
}

}  // namespace
}  // namespace velmora::engine
