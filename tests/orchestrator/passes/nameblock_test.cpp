// The address-block pass over real documents (built in the test, painted through the pipeline
// context) and its signal-fill clusters over lines built by hand.
#include "orchestrator/passes/nameblock.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/pipeline_fixture.h"

namespace velmora::engine::nameblock {
namespace {

using testkit::FixtureLine;

// Paints the span that holds `literal` as a bar of `category`, as an earlier pass would have.
void nameblock_paint_span(PipelineCtx& ctx, uint64_t page, std::string_view literal,
                          std::string_view category) {
  auto flat = ctx.extract_page(page);
  ASSERT_TRUE(flat.has_value());
  for (const FlatSpan& s : flat->spans) {
    if (s.text.find(literal) == std::string::npos) continue;
    const PaintItem item{page, LineRect{s.bbox.x0, s.bbox.y0, s.bbox.x1, s.bbox.y1, 0, 0},
                         std::string(literal), std::string(category)};
    auto painted = ctx.paint(std::span<const PaintItem>(&item, 1));
    ASSERT_TRUE(painted.has_value()) << painted.error().message();
    ASSERT_EQ(*painted, 1u);
    return;
  }
  FAIL() << "no span holds " << literal;
}

std::vector<FixtureLine> nameblock_letter(std::string_view name_line) {
  return {
      {72, 720, std::string(name_line)},  {72, 706, "123 Main Street"}, {72, 692, "Apt 4B"},
      {72, 678, "Springfield, IL 62704"}, {72, 620, "Account Summary"},
  };
}

// The record of a PERSON bar over the span holding `literal`, as the context keeps it, without
// painting: the name line stays readable above the street line, so both anchors find the block.
void nameblock_record_span(PipelineCtx& ctx, uint64_t page, std::string_view literal) {
  auto flat = ctx.extract_page(page);
  ASSERT_TRUE(flat.has_value());
  for (const FlatSpan& s : flat->spans) {
    if (s.text.find(literal) == std::string::npos) continue;
    PaintedRect r;
    r.text = std::string(literal);
    r.category = "PERSON";
    r.page = page;
    r.x0 = s.bbox.x0;
    r.y0 = s.bbox.y0;
    r.x1 = s.bbox.x1;
    r.y1 = s.bbox.y1;
    ctx.painted.push_back(r);
    return;
  }
  FAIL() << "no span holds " << literal;
}

TEST(NameblockRun, BlockUnderAPaintedNameIsPaintedWhole) {
  struct Case {
    std::string_view what;
    bool paint_name;
    std::string_view summary;
  };
  const Case cases[] = {
      {"name line still readable", false, "address blocks: 1 name-anchored + 1 street-anchored"},
      // Painting removes the name's text, so no name line stands over the street line any more.
      {"name painted", true, "address blocks: 1 name-anchored + 0 street-anchored"},
  };
  for (const Case& c : cases) {
    auto fx = testkit::PipelineFixture::open(
        testkit::fixture_pdf_with_lines({nameblock_letter("Jane Q. Doe")}));
    ASSERT_TRUE(fx);
    PipelineCtx& ctx = *fx->ctx;
    if (c.paint_name) {
      nameblock_paint_span(ctx, 0, "Jane Q. Doe", "PERSON");
    } else {
      nameblock_record_span(ctx, 0, "Jane Q. Doe");
    }
    ASSERT_EQ(ctx.painted.size(), 1u);

    auto report = run(ctx);
    ASSERT_TRUE(report.has_value()) << report.error().message();
    EXPECT_EQ(report->name, "nameblock");
    EXPECT_EQ(report->summary, c.summary) << c.what;
    EXPECT_EQ(report->painted_added, 3u) << c.what;
    ASSERT_EQ(ctx.painted.size(), 4u) << c.what;
    for (size_t i = 1; i < ctx.painted.size(); ++i) {
      EXPECT_EQ(ctx.painted[i].category, "US_ADDRESS");
      EXPECT_TRUE(ctx.painted[i].contextual);
    }

    const std::optional<std::string> text = fx->saved_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("Account Summary"), std::string::npos) << *text;
    for (std::string_view gone : {"Main Street", "Apt 4B", "Springfield", "62704"})
      EXPECT_EQ(text->find(gone), std::string::npos) << c.what << ": " << gone << " in " << *text;
  }
}

// Only a painted name of two words of two letters or more anchors a block.
TEST(NameblockRun, OneWordNameIsNoAnchor) {
  struct Case {
    std::string_view literal;
    std::string_view summary;
  };
  const Case cases[] = {
      {"Jane", "address blocks: 0 name-anchored + 1 street-anchored"},
      {"Jane Q. Doe", "address blocks: 1 name-anchored + 1 street-anchored"},
  };
  for (const Case& c : cases) {
    auto fx = testkit::PipelineFixture::open(
        testkit::fixture_pdf_with_lines({nameblock_letter("Jane Q. Doe")}));
    ASSERT_TRUE(fx);
    nameblock_record_span(*fx->ctx, 0, "Jane Q. Doe");
    fx->ctx->painted.front().text = std::string(c.literal);
    auto report = run(*fx->ctx);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->summary, c.summary) << c.literal;
  }
}

// A name recorded twice (the spine and a later pass) searches twice and counts twice; the equal
// rectangles of the two searches are painted once.
TEST(NameblockRun, DuplicateNameRectanglesPaintOnce) {
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({nameblock_letter("Jane Q. Doe")}));
  ASSERT_TRUE(fx);
  PipelineCtx& ctx = *fx->ctx;
  nameblock_record_span(ctx, 0, "Jane Q. Doe");
  PaintedRect twin = ctx.painted.front();
  twin.x0 += 0.05f;
  twin.y1 -= 0.05f;
  ctx.painted.push_back(twin);
  auto report = run(ctx);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->summary, "address blocks: 2 name-anchored + 1 street-anchored");
  EXPECT_EQ(report->detections_added, 3u);
  EXPECT_EQ(report->painted_added, 3u);
}

TEST(NameblockRun, InstitutionBlocksStayVisible) {
  struct Case {
    std::string_view what;
    std::vector<FixtureLine> lines;
    std::optional<std::string_view> person;
  };
  const Case cases[] = {
      // The name's block begins with an organisation line.
      {"organisation line in the block",
       {{72, 720, "Jane Doe"},
        {72, 706, "Acme Corporation"},
        {72, 692, "12 Main St"},
        {72, 678, "Springfield, IL 12345"}},
       "Jane Doe"},
      // No painted name: the street line's name line is an organisation.
      {"organisation over the street line",
       {{72, 720, "Acme Corporation"}, {72, 706, "12 Main St"}, {72, 692, "Springfield, IL 12345"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines({c.lines}));
    ASSERT_TRUE(fx);
    PipelineCtx& ctx = *fx->ctx;
    if (c.person) nameblock_paint_span(ctx, 0, *c.person, "PERSON");
    const size_t before = ctx.painted.size();
    auto report = run(ctx);
    ASSERT_TRUE(report.has_value()) << c.what;
    EXPECT_EQ(report->summary, "address blocks: 0 name-anchored + 0 street-anchored") << c.what;
    EXPECT_EQ(report->painted_added, 0u) << c.what;
    EXPECT_EQ(ctx.painted.size(), before) << c.what;
    const std::optional<std::string> text = fx->saved_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("12 Main St"), std::string::npos) << c.what;
  }
}

TEST(NameblockRun, StreetAnchorWithoutPaintedNames) {
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({nameblock_letter("Jane Doe")}));
  ASSERT_TRUE(fx);
  auto report = run(*fx->ctx);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->summary, "address blocks: 0 name-anchored + 1 street-anchored");
  EXPECT_EQ(report->painted_added, 3u);
}

// Without a painted name, a street line anchors a block when the line above reads as a name: one
// to four capitalised words of letters and name punctuation, no digit, no company form.
TEST(NameblockRun, StreetAnchorNameLines) {
  struct Case {
    std::string_view name_line;
    bool anchors;
  };
  const Case cases[] = {
      {"Jane Doe", true},     {"O'Brien-Smith", true},
      {"A. B. Jones", true},  {"JOHN Q. PUBLIC", true},
      {"jane doe", false},    {"Jane Doe 2nd", false},
      {"J. Q.", false},       {"Mary Ann Lee Smith Jones", false},
      {"Widgets Inc", false}, {"Recipient's name", false},
  };
  for (const Case& c : cases) {
    auto fx = testkit::PipelineFixture::open(
        testkit::fixture_pdf_with_lines({{{72, 720, std::string(c.name_line)},
                                          {72, 706, "12 Main St"},
                                          {72, 692, "Springfield, IL 62704"}}}));
    ASSERT_TRUE(fx);
    auto report = run(*fx->ctx);
    ASSERT_TRUE(report.has_value()) << c.name_line;
    EXPECT_EQ(report->summary, c.anchors ? "address blocks: 0 name-anchored + 1 street-anchored"
                                         : "address blocks: 0 name-anchored + 0 street-anchored")
        << c.name_line;
  }
}

TEST(NameblockRun, NothingFoundStillReports) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines(
      {{{72, 720, "Account Summary"}, {72, 700, "Balance forward"}}}));
  ASSERT_TRUE(fx);
  auto report = run(*fx->ctx);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->summary, "address blocks: 0 name-anchored + 0 street-anchored");
  EXPECT_EQ(report->detections_added, 0u);
  EXPECT_EQ(report->painted_added, 0u);
}

// An OCR source that reads page 0 as the given spans (no character boxes, one line each).
class NameblockFakeOcr : public OcrPageSource {
 public:
  explicit NameblockFakeOcr(std::vector<std::pair<std::string, SpanBox>> spans)
      : spans_(std::move(spans)) {}
  bool reads_page(uint64_t page) const override { return page == 0; }
  std::expected<FlatText, EngineError> read_page(uint64_t) override {
    FlatText flat;
    for (const auto& [text, box] : spans_) {
      FlatSpan s;
      s.text = text;
      s.byte_start = flat.text.size();
      flat.text += text;
      s.byte_end = flat.text.size();
      flat.text += "\n";
      s.bbox = box;
      flat.spans.push_back(std::move(s));
    }
    return flat;
  }
  std::map<uint64_t, uint64_t> page_words() const override { return {{0, spans_.size()}}; }

 private:
  std::vector<std::pair<std::string, SpanBox>> spans_;
};

// A block line the predicates cannot read (not UTF-8) stops the pass with the page's coded
// failure; nothing is painted, and the block is not passed over as if it were no address.
TEST(NameblockRun, PredicateFailureFailsThePass) {
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "Scanned"}}}),
      std::make_unique<NameblockFakeOcr>(std::vector<std::pair<std::string, SpanBox>>{
          {"Jane Doe", {100, 100, 220, 110}},
          {"PO Box 9 \xff", {100, 112, 220, 122}},
          {"Springfield, IL 12345", {100, 124, 220, 134}}}));
  ASSERT_TRUE(fx);
  PipelineCtx& ctx = *fx->ctx;
  ASSERT_TRUE(ctx.is_ocr_page(0));
  PaintedRect name;
  name.text = "Jane Doe";
  name.category = "PERSON";
  name.x0 = 100;
  name.y0 = 100;
  name.x1 = 220;
  name.y1 = 110;
  ctx.painted.push_back(name);
  auto report = run(ctx);
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(report.error().message().starts_with("DETECT_FAILED: page 0"))
      << report.error().message();
  EXPECT_EQ(ctx.painted.size(), 1u);
}

// Columns of rotated text beside two painted rotated bars: the column lines that overlap them and
// lie within 60 points are painted too, unless the page itself is turned or is mostly columns.
TEST(NameblockRun, RotatedBlockCompletion) {
  const std::pair<std::string, SpanBox> painted_cols[] = {{"ABCD", {100, 100, 110, 160}},
                                                          {"EFGH", {112, 100, 122, 160}}};
  const std::pair<std::string, SpanBox> upright[] = {{"Account Summary", {300, 100, 420, 110}},
                                                     {"Balance forward", {300, 300, 420, 310}},
                                                     {"Closing balance", {300, 500, 420, 510}}};
  struct Case {
    std::string_view what;
    float near_x0;  // left edge of the third column; the bars end at 122
    int rotate;
    bool with_upright;
    uint64_t painted;
  };
  const Case cases[] = {
      // The painted columns themselves are already covered; only the third column is new.
      {"a column 60 points away", 182, 0, true, 1},
      {"a column 61 points away", 183, 0, true, 0},
      {"page turned 270", 182, 270, true, 0},
      {"page of columns only", 182, 0, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, SpanBox>> spans(std::begin(painted_cols),
                                                       std::end(painted_cols));
    spans.push_back({"IJKL", {c.near_x0, 140, c.near_x0 + 10, 200}});
    spans.push_back({"MNOP", {500, 400, 510, 460}});
    if (c.with_upright) spans.insert(spans.end(), std::begin(upright), std::end(upright));
    testkit::PdfBuilder builder;
    builder.add_page().font("F1");
    if (c.rotate != 0) builder.rotate(c.rotate);
    builder.content("BT /F1 12 Tf 1 0 0 1 72 720 Tm (ok) Tj ET\n");
    auto fx =
        testkit::PipelineFixture::open(builder.build(), std::make_unique<NameblockFakeOcr>(spans));
    ASSERT_TRUE(fx);
    PipelineCtx& ctx = *fx->ctx;
    for (const auto& [text, box] : painted_cols) {
      PaintedRect r;
      r.text = text;
      r.category = "PERSON";
      r.x0 = box.x0;
      r.y0 = box.y0;
      r.x1 = box.x1;
      r.y1 = box.y1;
      ctx.painted.push_back(r);
    }
    auto report = run(ctx);
    ASSERT_TRUE(report.has_value()) << c.what << ": " << report.error().message();
    EXPECT_EQ(report->painted_added, c.painted) << c.what;
    EXPECT_EQ(report->summary, "address blocks: 0 name-anchored + 0 street-anchored") << c.what;
  }
}

// Lines 10 points high at x0 = 100 unless given.
Line nameblock_fill_line(std::string_view text, float y0, float x0 = 100) {
  Line l;
  l.text = std::string(text);
  l.x0 = x0;
  l.y0 = y0;
  l.x1 = x0 + 120;
  l.y1 = y0 + 10;
  return l;
}

std::vector<std::string> nameblock_fill(const std::vector<Line>& lines,
                                        const std::vector<Signal>& signals) {
  std::vector<PaintItem> items;
  auto done = fill_block_around_signals(0, lines, signals, items);
  EXPECT_TRUE(done.has_value());
  std::vector<std::string> out;
  for (const PaintItem& i : items) {
    EXPECT_EQ(i.category, "US_ADDRESS");
    out.push_back(i.text);
  }
  return out;
}

using Texts = std::vector<std::string>;

TEST(NameblockFill, ClustersAroundPaintedAddressLines) {
  const std::vector<Line> block = {
      nameblock_fill_line("Jane Doe", 100), nameblock_fill_line("12 Main St", 112),
      nameblock_fill_line("Apt 4", 124), nameblock_fill_line("Springfield, IL 62704", 136)};
  struct Case {
    std::string_view what;
    std::vector<Line> lines;
    std::vector<Signal> signals;
    Texts expected;
  };
  const Case cases[] = {
      {"names alone paint nothing", block, {{100, 100, 110, false}}, {}},
      // The name line itself is not absorbable; the lines below grow the block.
      {"an address signal in reach makes the cluster count",
       block,
       {{100, 100, 110, false}, {104, 112, 122, true}},
       {"12 Main St", "Apt 4", "Springfield, IL 62704"}},
      {"a signal 13 points off stays out of the seed's cluster",
       block,
       {{100, 100, 110, false}, {113, 112, 122, true}},
       {}},
      {"a dollar line below stops the growth",
       {nameblock_fill_line("12 Main St", 112), nameblock_fill_line("Total $40", 124),
        nameblock_fill_line("Springfield, IL 62704", 136)},
       {{100, 112, 122, true}},
       {"12 Main St"}},
      {"a dollar line inside the span is only not taken",
       {nameblock_fill_line("12 Main St", 112), nameblock_fill_line("Total $40", 124),
        nameblock_fill_line("Springfield, IL 62704", 136)},
       {{100, 112, 122, true}, {100, 136, 146, true}},
       {"12 Main St", "Springfield, IL 62704"}},
      {"eight lines at most",
       {nameblock_fill_line("1 Main St", 100), nameblock_fill_line("Apt 1", 112),
        nameblock_fill_line("Apt 2", 124), nameblock_fill_line("Apt 3", 136),
        nameblock_fill_line("Apt 4", 148), nameblock_fill_line("Apt 5", 160),
        nameblock_fill_line("Apt 6", 172), nameblock_fill_line("Apt 7", 184),
        nameblock_fill_line("Apt 8", 196)},
       {{100, 100, 110, true}},
       {"1 Main St", "Apt 1", "Apt 2", "Apt 3", "Apt 4", "Apt 5", "Apt 6", "Apt 7"}},
  };
  for (const Case& c : cases) EXPECT_EQ(nameblock_fill(c.lines, c.signals), c.expected) << c.what;
}

TEST(NameblockFill, ReachBelowTheClusterBottom) {
  // Seed 10 high: reach 60. A signal whose top is 60 below the seed's bottom joins, and the cluster
  // then spans the "Apt 4" line between them; at 61 it seeds a cluster of its own, whose growth
  // upwards stops at the 20-point gap.
  const std::vector<Line> lines = {nameblock_fill_line("Jane Doe", 100),
                                   nameblock_fill_line("Apt 4", 140),
                                   nameblock_fill_line("Springfield, IL 62704", 170)};
  EXPECT_EQ(nameblock_fill(lines, {{100, 100, 110, false}, {100, 170, 180, true}}),
            (Texts{"Apt 4", "Springfield, IL 62704"}));
  EXPECT_EQ(nameblock_fill(lines, {{100, 100, 110, false}, {100, 171, 181, true}}),
            (Texts{"Springfield, IL 62704"}));
}

// An absorbability test that cannot finish fails the fill instead of reading as "not absorbable".
TEST(NameblockFill, PredicateFailureIsAnError) {
  const std::vector<Line> lines = {nameblock_fill_line("12 Main St", 112),
                                   nameblock_fill_line("Apt 4 \xff", 124)};
  std::vector<PaintItem> items;
  EXPECT_FALSE(
      fill_block_around_signals(0, lines, std::vector<Signal>{{100, 112, 122, true}}, items)
          .has_value());
}

}  // namespace
}  // namespace velmora::engine::nameblock
