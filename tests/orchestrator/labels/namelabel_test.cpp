// The name-label pass: its text tests (person captions, name values, the first-name route), its
// governing rules at their limits on hand-made boxes, and the pass over pages and regions laid
// out to the point, painted through the pipeline context. Spans are 10 pt tall, characters 5 pt
// wide.
#include "orchestrator/labels/namelabel.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "label_fixture.h"

namespace velmora::engine::namelabel {
namespace {

using labeltest::GeomPage;

// An error from the value test is recorded as a failure here and then read as false, so a table
// loop carries on to its next case instead of stopping.
bool nl_value(std::string_view v) {
  auto ok = person_value_ok(v);
  EXPECT_TRUE(ok.has_value()) << v;
  return ok.value_or(false);
}

// Returns the span by value because the page that built it dies with this call. With 5 pt
// characters, "First name" at the default position gets the box 50..100 x 100..110.
FlatSpan nl_span(std::string_view text, float x = 50, float y = 100) {
  GeomPage p;
  return p.add(text, x, y);
}

// Same contract as nl_value: an error counts as a test failure and comes back as false. It takes a
// whole span rather than a text because the caption test also looks at how the span is laid out.
bool nl_label(const FlatSpan& s) {
  auto ok = is_person_label(s);
  EXPECT_TRUE(ok.has_value()) << s.text;
  return ok.value_or(false);
}

// One page: every (text, x, y) a span, a line feed after each.
struct NlCell {
  // A view, so the text must outlive the cell; the tables here use string literals.
  std::string_view text;
  float x;
  float y;
};
// The line feed after each cell keeps neighbouring texts apart in the page text, so a literal
// search can find a name on word bounds. It does not decide the visual row: two cells with the
// same y still share one by their boxes.
GeomPage nl_page(const std::vector<NlCell>& cells) {
  GeomPage p;
  for (const NlCell& c : cells) {
    p.add(c.text, c.x, c.y);
    p.newline();
  }
  return p;
}

// Runs the pass over the pages; the texts of the detections it added, in order.
struct NlRun {
  // Owns the context that holds the detections and bars, so the run must stay alive while a test
  // keeps references into them.
  std::unique_ptr<testkit::PipelineFixture> fx;
  PassReport report;
  // Dereferences the fixture without a check, so it needs a run whose fx is not null.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const PipelineDetection& d : fx->ctx->detections) out.push_back(d.text);
    return out;
  }
};
// Takes the pages by value: a test that passes {p} hands over a copy and may go on changing p for
// a second run.
NlRun nl_run(std::vector<GeomPage> pages, std::vector<RegionExtract> regions = {}) {
  NlRun r{labeltest::open_pages(std::move(pages)), {}};
  // A fixture that did not open comes back as a null fx, which is why the callers assert on it
  // before they read the context.
  if (!r.fx) return r;
  // The regions have to be in the context before the pass runs, since that is where it reads them
  // from.
  r.fx->ctx->regions = std::move(regions);
  auto report = run(*r.fx->ctx);
  EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().message());
  // After a pass error the report keeps its default values; the failure is already recorded above.
  if (report) r.report = *report;
  return r;
}

using Names = std::vector<std::string>;

TEST(NamelabelText, PersonCaptions) {
  struct Case {
    std::string_view text;
    bool want;
  };
  // 8 bytes of "Employee", 36 spaces and 4 bytes of "name" make 48, the longest caption accepted
  // here. One more space makes 49 and the same words are refused, so the limit counts the raw
  // padding too.
  const std::string pad48 = "Employee" + std::string(36, ' ') + "name";  // 48 bytes
  const std::string pad49 = "Employee" + std::string(37, ' ') + "name";
  const Case cases[] = {
      {"Employee name", true},
      {"Employee's name:", true},
      {"Employee\u2019s name", true},
      {"3a. First name", true},
      {"b. Patient name #", true},
      {"Patient", true},
      {"Name of the applicant", true},
      {"Last name and middle initial", true},
      {"Nombre completo", true},
      {"Datos del trabajador", true},
      {"Nombre", false},
      {"Employer name", false},
      {"Employee name and address", false},
      {"Name", false},
      {pad48, true},
      {pad49, false},
  };
  for (const Case& c : cases) EXPECT_EQ(nl_label(nl_span(c.text)), c.want) << c.text;

  // "Patient" laid out horizontally is accepted in the table above, so the refusal here comes from
  // the vertical layout alone.
  GeomPage p;
  EXPECT_FALSE(nl_label(p.add_column("Patient", 50, 100))) << "a vertical caption";
}

TEST(NamelabelText, PersonValues) {
  struct Case {
    std::string_view text;
    bool want;
  };
  // Each refused value below is name-shaped, so the rule it names is the one that refuses it.
  const Case cases[] = {
      {"John Smith", true},
      {"  Maria Lopez  ", true},
      {"Smith,John", true},
      {"Smith-Jones/Mary", true},
      {"Smith\u2013Jones", true},
      {"John Smith:", false},
      {"Those Jones", false},
      {"Mary Their,", false},
      {"Robert Smith No.", false},
      {"Robert Smith NOS.", false},
      {"J Q", false},
      {"Fecha De Nacimiento", false},
      {"Nombre Completo", false},
      {"Wells Fargo", false},
      {"Robert Smith Inc", false},
      {"Smith Jones LLP", true},
      {"Date Of Birth", false},
      {"john smith", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(nl_value(c.text), c.want) << c.text;
}

// The route for forms that split a name over several fields: a lone given name is not a full
// person name, so it needs both a first-name style caption and a value that passes a stricter
// test.
TEST(NamelabelText, NameFieldRoute) {
  struct Caption {
    std::string_view text;
    bool want;
  };
  // "Last name" is refused on this route, and "Firstname" shows that the two words must be
  // separate.
  const Caption captions[] = {{"First name", true}, {"Middle Name:", true}, {"Given name", true},
                              {"Last name", false}, {"Family name", false}, {"First", false},
                              {"Firstname", false}};
  for (const Caption& c : captions) {
    auto ok = name_field_caption_text(nl_span(c.text));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, c.want) << c.text;
  }
  struct Value {
    std::string_view text;
    bool want;
  };
  // A single word is weak evidence, so "Ann", "June" and "Mark" are refused although people bear
  // them. "Maria Lopez" fails because the route takes one word; a full name goes through
  // person_value_ok instead.
  const Value values[] = {{"Maria", true},   {" Maria ", true},      {"maria", false},
                          {"Ann", false},    {"June", false},        {"Mark", false},
                          {"Maria:", false}, {"Maria Lopez", false}, {"Qzxvbn", false}};
  for (const Value& v : values) {
    auto ok = name_field_value_ok(v.text);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, v.want) << v.text;
  }
  // Both halves and a near rule.
  const FlatSpan first = nl_span("First name", 50, 100);
  // The caption's box ends at y = 110 and is 10 pt tall. The first value starts at 115, a gap of
  // 0.5 heights; the second starts at 200, a gap of 9 heights, far past the 2.2 that the near
  // rules allow.
  auto under = name_field_caption(first, "Maria", SpanBox{50, 115, 75, 125});
  auto far = name_field_caption(first, "Maria", SpanBox{50, 200, 75, 210});
  ASSERT_TRUE(under.has_value() && far.has_value());
  EXPECT_TRUE(*under);
  EXPECT_FALSE(*far);
}

TEST(NamelabelRules, NearRulesAtTheirLimits) {
  // Caption "Employee name": 50..115 x 100..110; h = 10 throughout.
  const SpanBox l{50, 100, 115, 110};
  struct Case {
    std::string_view what;
    SpanBox b;
    bool r1, r2, r3;
  };
  // The limits follow from the caption box: 515 - 115 is 400 pt to the right, 132 - 110 is 22 pt
  // or 2.2 heights below, and 370 - 50 is 320 pt between left edges. R2 wants real horizontal
  // overlap, so 2 pt is too little, while R3 goes by the left edges. That is why a value at 113
  // passes R3 alone and one spanning 2..52 passes neither.
  const Case cases[] = {
      {"R1 400 pt right", {515, 100, 565, 110}, true, false, false},
      {"R1 401 pt right", {516, 100, 566, 110}, false, false, false},
      {"R1 starts 2 pt inside", {113, 100, 163, 110}, true, false, false},
      {"R1 starts 2.5 pt inside", {112.5F, 100, 162.5F, 110}, false, false, false},
      {"R1 centre 7 pt lower", {200, 107, 250, 117}, true, false, false},
      {"R1 centre 7.5 pt lower", {200, 107.5F, 250, 117.5F}, false, false, false},
      {"R2/R3 gap 2.2 h", {50, 132, 100, 142}, false, true, true},
      {"R2/R3 gap 2.25 h", {50, 132.5F, 100, 142.5F}, false, false, false},
      {"R2/R3 top 2 pt above the bottom", {50, 108, 100, 118}, false, true, true},
      {"overlap 2 pt at the right: R3 only", {113, 115, 163, 125}, false, false, true},
      {"overlap 2 pt at the left: nothing", {52 - 50, 115, 52, 125}, false, false, false},
      {"R3 2 pt left of the caption", {48, 115, 98, 125}, false, true, true},
      {"R3 320 pt right of the left edge", {370, 115, 420, 125}, false, false, true},
      {"R3 321 pt right of the left edge", {371, 115, 421, 125}, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(governs_same_row(l, c.b), c.r1) << c.what;
    EXPECT_EQ(governs_below(l, c.b), c.r2) << c.what;
    EXPECT_EQ(governs_next_line(l, c.b), c.r3) << c.what;
    // governs_near must be exactly the union of the three rules, so a change to one of them shows
    // up here as well as in its own column.
    EXPECT_EQ(governs_near(l, c.b), c.r1 || c.r2 || c.r3) << c.what;
  }
}

TEST(NamelabelRules, ColumnRule) {
  // Header 50..115 x 100..110; the name in the same column, an amount right of it.
  const SpanBox header{50, 100, 115, 110};
  struct Case {
    std::string_view what;
    std::vector<NlCell> cells;  // the value is the first cell
    bool want;
  };
  // The header ends at y = 110 with height 10, so a top at 230 is 120 pt or 12 heights below, and
  // 231 is 12.1. A number to the right of the name marks a table row. Names may stand between
  // header and value, but other text in the same column, such as a subtotal, breaks the link; at x
  // = 200 it lies outside the column and does no harm.
  const Case cases[] = {
      {"12 h below", {{"John Smith", 50, 230}, {"1,200.00", 300, 230}}, true},
      {"12.1 h below", {{"John Smith", 50, 231}, {"1,200.00", 300, 231}}, false},
      {"no number on the row", {{"John Smith", 50, 230}, {"Paid", 300, 230}}, false},
      {"number left of the name", {{"John Smith", 50, 230}, {"12", 10, 230}}, false},
      {"names between",
       {{"John Smith", 50, 230},
        {"1,200.00", 300, 230},
        {"Mary Jones", 50, 140},
        {"Peter Brown", 60, 170}},
       true},
      {"a total between",
       {{"John Smith", 50, 230},
        {"1,200.00", 300, 230},
        {"Mary Jones", 50, 140},
        {"Subtotal 2024", 50, 170}},
       false},
      {"a cell between outside the column",
       {{"John Smith", 50, 230}, {"1,200.00", 300, 230}, {"Subtotal 2024", 200, 170}},
       true},
      {"no overlap with the header", {{"John Smith", 120, 230}, {"1,200.00", 300, 230}}, false},
  };
  for (const Case& c : cases) {
    const GeomPage p = nl_page(c.cells);
    // Index 0 picks the value; the number beside it and the cells between are looked up among the
    // same spans. The header is passed as a box and is not one of them.
    auto ok = governs_column(header, p.spans, 0);
    ASSERT_TRUE(ok.has_value()) << c.what;
    EXPECT_EQ(*ok, c.want) << c.what;
  }
}

TEST(NamelabelRules, RowTexts) {
  // "Employee" ends at x = 90 and "name" starts at 95, so the two join into one row despite the
  // line feed between them in the page text. The result has one entry per span, so both pieces
  // carry the joined text.
  const GeomPage p = nl_page({{"Employee", 50, 100}, {"name", 95, 100}, {"John Smith", 50, 130}});
  EXPECT_EQ(row_texts(p.spans),
            (std::vector<std::string>{"Employee name", "Employee name", "John Smith"}));
}

TEST(NamelabelRun, NameBesideOrUnderCaptionIsPaintedAsPerson) {
  struct Case {
    std::string_view what;
    std::vector<NlCell> cells;
    Names want;
  };
  // "Too far under" has a gap of 30 pt, or 3 heights, and no number on its row, so neither the
  // near rules nor the column rule apply. In "table column" the same 3 heights are accepted
  // because an amount stands to the right. "John Smith" passes alone but not with "SSN" 5 pt after
  // it, since the row then reads as an identifier caption.
  const Case cases[] = {
      {"under", {{"Employee name", 50, 100}, {"John Smith", 50, 115}}, {"John Smith"}},
      {"beside, 400 pt", {{"Employee name", 50, 100}, {"John Smith", 515, 100}}, {"John Smith"}},
      {"beside, 401 pt", {{"Employee name", 50, 100}, {"John Smith", 516, 100}}, {}},
      {"beside, one row chain",
       {{"Employee name:", 50, 100}, {"John Smith", 125, 100}},
       {"John Smith"}},
      {"caption of two spans",
       {{"Patient", 50, 100}, {"name:", 90, 100}, {"Maria Lopez", 50, 115}},
       {"Maria Lopez"}},
      {"no caption", {{"Customer", 50, 100}, {"John Smith", 50, 115}}, {}},
      {"too far under", {{"Employee name", 50, 100}, {"John Smith", 50, 140}}, {}},
      {"table column",
       {{"Employee Name", 50, 100},
        {"Mary Jones", 50, 140},
        {"1,200.00", 300, 140},
        {"John Smith", 50, 230},
        {"980.00", 300, 230}},
       {"Mary Jones", "John Smith"}},
      {"institution", {{"Employee name", 50, 100}, {"Wells Fargo", 50, 115}}, {}},
      {"organisation", {{"Employee name", 50, 100}, {"Robert Smith Inc", 50, 115}}, {}},
      {"identifier caption", {{"Patient name", 50, 100}, {"Fecha De Nacimiento", 50, 115}}, {}},
      {"person caption", {{"Patient name", 50, 100}, {"Nombre Completo", 50, 115}}, {}},
      {"piece of an identifier row",
       {{"Employee name", 50, 100}, {"John Smith", 50, 115}, {"SSN", 105, 115}},
       {}},
      {"first name", {{"First name", 50, 100}, {"Maria", 50, 115}}, {"Maria"}},
      {"last name only", {{"Last name", 50, 100}, {"Maria", 50, 115}}, {}},
      {"ambiguous given name", {{"First name", 50, 100}, {"June", 50, 115}}, {}},
  };
  for (const Case& c : cases) {
    // A fresh document for each case, so detections and bars cannot carry over from one to the
    // next.
    NlRun r = nl_run({nl_page(c.cells)});
    ASSERT_TRUE(r.fx) << c.what;
    EXPECT_EQ(r.names(), c.want) << c.what;
    EXPECT_EQ(r.report.detections_added, c.want.size()) << c.what;
    for (const PaintedRect& bar : r.fx->ctx->painted) {
      EXPECT_EQ(bar.category, "PERSON") << c.what;
      EXPECT_FALSE(bar.contextual) << c.what;
    }
    // Bars exist exactly when a name is expected, which catches a detection without paint as well
    // as paint without a detection.
    EXPECT_EQ(r.fx->ctx->painted.empty(), c.want.empty()) << c.what;
  }

  // The position matches the accepted "under" case; the stacked characters are what differs.
  GeomPage vertical = nl_page({{"Employee name", 50, 100}});
  vertical.add_column("John Smith", 50, 115);
  EXPECT_EQ(nl_run({vertical}).names(), Names{}) << "a vertical value";
}

TEST(NamelabelRun, DetectionCoversTheTrimmedValueAndItsBar) {
  GeomPage p = nl_page({{"Employee name", 50, 100}});
  // The leading space takes x 50..55, so the trimmed name covers 55..105 and the ten bytes from
  // start + 1 to start + 11. Both the detection and the bar must leave the padding out.
  const FlatSpan& v = p.add(" John Smith ", 50, 115);
  const uint64_t start = v.byte_start;
  NlRun r = nl_run({GeomPage(p), nl_page({})});
  ASSERT_TRUE(r.fx);
  ASSERT_EQ(r.fx->ctx->detections.size(), 1u);
  EXPECT_EQ(r.fx->ctx->detections[0],
            (PipelineDetection{"John Smith", "PERSON", 0, start + 1, start + 11}));
  ASSERT_EQ(r.fx->ctx->painted.size(), 1u);
  const PaintedRect& bar = r.fx->ctx->painted[0];
  EXPECT_EQ(bar.text, "John Smith");
  EXPECT_EQ(bar.page, 0u);
  EXPECT_NEAR(bar.x0, 55, 1);
  EXPECT_NEAR(bar.x1, 105, 1);
  EXPECT_EQ(r.report.name, "namelabel");
  EXPECT_EQ(r.report.summary, "1 label-governed person name(s) painted (1 rects)");
  EXPECT_EQ(r.report.painted_added, 1u);
}

TEST(NamelabelRun, SummaryTexts) {
  // "Account Number" sits right under a person caption and has the shape of a name, yet it is
  // itself a caption, so the pass ends with the summary for no finds.
  NlRun none = nl_run({nl_page({{"Employee name", 50, 100}, {"Account Number", 50, 115}})});
  ASSERT_TRUE(none.fx);
  EXPECT_EQ(none.report.summary, "no label-governed person-name survivors");
  EXPECT_EQ(none.report.detections_added, 0u);
  EXPECT_EQ(none.report.painted_added, 0u);

  // The same name in two cells: two values, two detections, and each value asks for both
  // occurrences; how the context folds the repeated requests is its own business.
  NlRun twice = nl_run({nl_page({{"Employee name", 50, 100},
                                 {"John Smith", 50, 115},
                                 {"Employee name", 300, 100},
                                 {"John Smith", 300, 115}})});
  ASSERT_TRUE(twice.fx);
  EXPECT_EQ(twice.names(), (Names{"John Smith", "John Smith"}));
  EXPECT_EQ(twice.report.detections_added, 2u);
  EXPECT_GE(twice.report.painted_added, 2u);
  // The report must count the bars the context really holds, not the requests made.
  EXPECT_EQ(twice.report.painted_added, twice.fx->ctx->painted.size());
  EXPECT_EQ(twice.report.summary, fmt::format("2 label-governed person name(s) painted ({} rects)",
                                              twice.report.painted_added));
}

TEST(NamelabelRun, RegionExtracts) {
  // One layout serves as the region's text and spans; the document page itself stays blank, so a
  // name found here can come only from the region.
  const GeomPage cells = nl_page({{"Patient name", 50, 100}, {"Maria Lopez", 50, 115}});
  const auto region = [&](std::string key) {
    return RegionExtract{cells.text, cells.spans, std::move(key), 0};
  };
  NlRun fresh = nl_run({nl_page({})}, {region("statementdate")});
  ASSERT_TRUE(fresh.fx);
  EXPECT_EQ(fresh.names(), Names{"Maria Lopez"});
  ASSERT_EQ(fresh.fx->ctx->painted.size(), 1u);
  EXPECT_EQ(fresh.fx->ctx->painted[0].page, 0u);

  // Lowercased and without its space the name is "marialopez", which occurs inside this key, so
  // the pass leaves it alone. The key of the run above does not contain it.
  NlRun known = nl_run({nl_page({})}, {region("patientnamemarialopezdob")});
  ASSERT_TRUE(known.fx);
  EXPECT_EQ(known.names(), Names{}) << "the text layer already carries it";
  EXPECT_EQ(known.report.summary, "no label-governed person-name survivors");
}

TEST(NamelabelRun, RefusedPaintIsThePassError) {
  // A region that claims a page the document lacks: its name cannot be covered, so the paint
  // call refuses and the pass returns that refusal; the detection was recorded first.
  const GeomPage cells = nl_page({{"Patient name", 50, 100}, {"Maria Lopez", 50, 115}});
  auto fx = labeltest::open_pages({nl_page({})});
  ASSERT_TRUE(fx);
  // The document has one page, index 0, and the region claims index 3.
  fx->ctx->regions.push_back(RegionExtract{cells.text, cells.spans, "", 3});
  auto report = run(*fx->ctx);
  ASSERT_FALSE(report.has_value());
  // The kind is read from the root cause, so the check holds even if context was wrapped around
  // the refusal.
  EXPECT_EQ(report.error().root_cause().kind(), ErrorKind::kPaint);
  EXPECT_NE(report.error().message().find("unpaintable-detection"), std::string::npos);
  ASSERT_EQ(fx->ctx->detections.size(), 1u);
  EXPECT_EQ(fx->ctx->detections[0].page, 3u);
  EXPECT_TRUE(fx->ctx->painted.empty());
}

TEST(NamelabelRun, DebugLines) {
  ASSERT_EQ(setenv("REDACT_NAMELABEL_DEBUG", "", 1), 0);
  testing::internal::CaptureStderr();
  NlRun r = nl_run({nl_page({{"First name", 50, 100},
                             {"Maria", 50, 115},
                             {"Employee name", 300, 100},
                             {"John Smith", 300, 115}})});
  const std::string err = testing::internal::GetCapturedStderr();
  // Unset before the assertion on the fixture, because a failed ASSERT leaves the test at once and
  // the variable would stay set for later tests.
  unsetenv("REDACT_NAMELABEL_DEBUG");
  ASSERT_TRUE(r.fx);
  // The captions of the page come first, then the full-name candidates, then the name-field
  // values, so "Maria" is printed last although it stands before "John Smith" on the page. The
  // widths are 5 pt per character: 13 characters from x = 300 end at 365.
  EXPECT_EQ(err,
            "[namelabel-debug] page 0: 2 label(s)\n"
            "  LABEL \"First name\" bbox=(50.0,100.0,100.0,110.0)\n"
            "  LABEL \"Employee name\" bbox=(300.0,100.0,365.0,110.0)\n"
            "  CAND \"John Smith\" bbox=(300.0,115.0,350.0,125.0) governed=true\n"
            "  FIELD \"Maria\" bbox=(50.0,115.0,75.0,125.0) accepted by a name-field caption\n");
}

// The page text runs the caption into the name ("Employee nameJohn Smith": the spans follow each
// other without a space), so the literal search for the name finds no word-bounded occurrence:
// the governed name is painted over its own cell instead of staying readable beside its
// detection.
TEST(NamelabelRun, NameTheTextRunsIntoACaptionIsPaintedOverItsCell) {
  GeomPage p;
  p.add("Employee name", 50, 100);
  p.add("John Smith", 50, 115);
  p.newline();
  NlRun r = nl_run({p});
  ASSERT_TRUE(r.fx);
  EXPECT_EQ(r.names(), Names{"John Smith"});
  ASSERT_EQ(r.fx->ctx->painted.size(), 1u);
  const PaintedRect& bar = r.fx->ctx->painted[0];
  EXPECT_EQ(bar.category, "PERSON");
  // The cell is 50..100 x 115..125; the bounds allow half a point on each side.
  EXPECT_LE(bar.x0, 50.5F);
  EXPECT_GE(bar.x1, 99.5F);
  EXPECT_LE(bar.y0, 115.5F);
  EXPECT_GE(bar.y1, 124.5F);
  EXPECT_EQ(r.report.painted_added, 1u);

  // The same name printed again, word-bounded, far from any caption: that occurrence is mapped,
  // and the governed cell still gets its own bar.
  p.add("John Smith", 300, 400);
  p.newline();
  NlRun again = nl_run({p});
  ASSERT_TRUE(again.fx);
  // Still one detection: the second printing has no caption near it, so it may get a bar but is
  // not a find of its own.
  EXPECT_EQ(again.names(), Names{"John Smith"});
  bool cell_covered = false;
  // Looks for some bar that covers the cell, since the order and number of bars are not what this
  // test fixes.
  for (const PaintedRect& b : again.fx->ctx->painted)
    cell_covered =
        cell_covered || (b.x0 <= 50.5F && b.x1 >= 99.5F && b.y0 <= 115.5F && b.y1 >= 124.5F);
  EXPECT_TRUE(cell_covered);
}

// An OCR region whose value span carries a byte range shorter than its own text: the detection's
// range is clamped inside what the span claims instead of wrapping below 0.
TEST(NamelabelRun, SpanRangeShorterThanItsTextGivesABoundedDetection) {
  GeomPage cells = nl_page({{"Patient name", 50, 100}});
  FlatSpan& v = cells.add("Maria Lopez ", 50, 115);
  // Changed after the span was added, so the page text still holds the full 12 bytes while the
  // span claims none. Taking the one trailing space off an end of 0 would wrap an unsigned offset
  // to a huge value.
  v.byte_start = 0;
  v.byte_end = 0;
  NlRun r = nl_run({nl_page({})}, {RegionExtract{cells.text, cells.spans, "", 0}});
  ASSERT_TRUE(r.fx);
  ASSERT_EQ(r.names(), Names{"Maria Lopez"});
  const PipelineDetection& d = r.fx->ctx->detections[0];
  // Checks order and upper bound rather than exact offsets: a range of zero bytes cannot hold the
  // 11 bytes of the name, so what matters is that it stays inside the region's text.
  EXPECT_LE(d.byte_start, d.byte_end);
  EXPECT_LE(d.byte_end, cells.text.size());
}

}  // namespace
}  // namespace velmora::engine::namelabel
