// The form-field identifier pass: value shapes per caption kind, caption kinds, the orders the
// caption words are read in (NaN keys included), and the pass over pages laid out to the point:
// captioned cells and comb boxes painted, column headers over a run of values, receipt numbers
// and A-numbers without a caption, and nothing without one.
#include "orchestrator/labels/fieldid.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "label_fixture.h"
#include "orchestrator/labels/fieldid_patterns.h"

namespace velmora::engine::fieldid {
namespace {

using geomtest::GeomPage;
using K = FieldIdKind;

// NaN compares false with every number, itself included, so a plain less-than would treat it as
// equal to every key. The order tests and the page with unusable boxes both use it.
constexpr float kFieldidTestNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FieldidDigits, AsciiDigitsInOrder) {
  EXPECT_EQ(digits_of("(212) 555-0123"), "2125550123");
  EXPECT_EQ(digits_of("no digits here"), "");
  EXPECT_EQ(digits_of(""), "");
  // The literal is split because a hex escape takes in every hex digit that follows it: unsplit,
  // \x92 and the 3 would be read as one escape that does not fit in a char.
  EXPECT_EQ(digits_of("\xEF\xBC\x91\xEF\xBC\x92"
                      "3"),
            "3");  // full-width 1 and 2 left out
  EXPECT_EQ(digits_of("A-12\xD9\xA3"
                      "4"),
            "124");  // an Arabic-Indic 3 too
}

TEST(FieldidValues, CellsAndCombsPerKind) {
  struct Case {
    K kind;
    std::string_view text;
    // The category expected when the text stands in one cell; nullopt means the value is refused
    // for this kind.
    std::optional<std::string_view> cell;
    // The same for text joined from single-character boxes. It may differ from the cell answer, so
    // each row checks both readings of one text.
    std::optional<std::string_view> comb;
  };
  const std::optional<std::string_view> none;
  // The near misses show the limits. 912701234 is an ITIN by its middle pair 70, and with 45 it is
  // neither number. 30/01/1990 passes with the day first, while 02/30/1990 is no date in either
  // order. Boxed dates read as 01151990 or 19900115, but 13131990 fits no order. The refused VIN
  // differs from the accepted one only by a letter O in place of a zero. Grouped values such as
  // 3141 5926 5358 pass as a cell but not as a comb.
  const Case cases[] = {
      // A lone cell never gives a social-security number; boxes do.
      {K::Ssn, "231456789", none, "US_SSN"},
      {K::Ssn, "912701234", none, "US_ITIN"},
      {K::Ssn, "912451234", none, none},
      {K::Ssn, "123456789", none, none},  // a placeholder run
      {K::Ssn, "666456789", none, none},
      {K::Ssn, "23145678", none, none},
      {K::ANumber, "A-231456789", "LABELED_ID", none},
      {K::ANumber, "A231456789", "LABELED_ID", "LABELED_ID"},
      {K::ANumber, "231 456 789", "LABELED_ID", none},
      {K::ANumber, "A12345", none, none},
      {K::ANumber, "A-123-456-789", none, none},  // 3-3-3 with dashes, but a placeholder
      {K::Dob, "02/30/1990", none, none},
      {K::Dob, "30/01/1990", "DATE_OF_BIRTH", none},
      {K::Dob, "01/15/85", "DATE_OF_BIRTH", none},
      {K::Dob, "2024-02-29", "DATE_OF_BIRTH", none},
      {K::Dob, "2024-13-01", none, none},
      {K::Dob, "01/15/1899", none, none},
      {K::Dob, "March 5, 1990", "DATE_OF_BIRTH", none},
      {K::Dob, "5-Sept.-1990", "DATE_OF_BIRTH", none},
      {K::Dob, "01151990", none, "DATE_OF_BIRTH"},
      {K::Dob, "19900115", none, "DATE_OF_BIRTH"},
      {K::Dob, "13131990", none, none},
      {K::Phone, "2125550123", "PHONE_NUMBER", "PHONE_NUMBER"},
      {K::Phone, "12125550123", "PHONE_NUMBER", "PHONE_NUMBER"},
      {K::Phone, "8005550123", none, none},
      {K::Phone, "2115550123", none, none},
      {K::Phone, "212-555-0123", none, none},
      {K::Passport, "X31415926", "LABELED_ID", "LABELED_ID"},
      {K::Passport, "X12345678", none, none},
      {K::Visa, "AB314159", "LABELED_ID", "LABELED_ID"},
      {K::Visa, "AB31415", none, none},
      {K::I94, "31415926535", "LABELED_ID", "LABELED_ID"},
      {K::I94, "3141592653", none, none},
      {K::UscisAccount, "3141 5926 5358", "LABELED_ID", none},
      {K::UscisAccount, "314159265358", "LABELED_ID", "LABELED_ID"},
      {K::Vin, "1HGCM82633A004352", none, "US_VEHICLE_VIN"},
      {K::Vin, "1HGCM82633A0O4352", none, none},
  };
  for (const Case& c : cases) {
    // The result has two layers: the outer one says whether the check could run, the inner
    // optional holds the category. The outer one is asserted first because reading it after a
    // failure is not allowed. comb_value returns the bare optional.
    auto cell = cell_value(c.kind, c.text);
    ASSERT_TRUE(cell.has_value()) << c.text;
    EXPECT_EQ(*cell, c.cell) << kind_name(c.kind) << " cell " << c.text;
    EXPECT_EQ(comb_value(c.kind, c.text), c.comb) << kind_name(c.kind) << " comb " << c.text;
  }
}

TEST(FieldidCaptions, KindsInTableOrder) {
  struct Case {
    // An owning string, not a view, because the last row is built at run time and a view of that
    // temporary would dangle.
    std::string text;
    // Compared as a whole vector, so order and repeats count: "SSN / ITIN" names one kind twice
    // and must give a single Ssn.
    std::vector<K> want;
  };
  const Case cases[] = {
      {"Date of Birth / Telephone", {K::Dob, K::Phone}},
      {"SSN / ITIN", {K::Ssn}},
      {"Passport Number", {K::Passport}},
      {"passport", {}},
      {"I-94 Arrival/Departure Record Number", {K::I94}},
      {"Alien Registration Number (A-Number)", {K::ANumber}},
      {"USCIS Online Account Number", {K::UscisAccount}},
      {"USCIS #", {K::ANumber}},
      {"Visa Foil Number", {K::Visa}},
      {"VIN", {K::Vin}},
      {"   ", {}},
      {std::string(150, ' ') + "Date of birth", {}},  // 163 bytes: prose, not a caption
  };
  for (const Case& c : cases) {
    auto kinds = caption_kinds(c.text);
    ASSERT_TRUE(kinds.has_value()) << c.text;
    EXPECT_EQ(*kinds, c.want) << c.text;
  }
  // These checks go by row position (0 online account, 1 I-94, 5 visa), so adding or moving a
  // caption row means updating the indices here as well as the count.
  EXPECT_EQ(CAPTIONS().size(), 9u);
  // The templates are filled in at compile time; a repetition's braces stay.
  EXPECT_EQ(kCaptionSpecs[0].source, R"((?i)\bonline\s+account\s*(?:number|no\b\.?|num\b\.?|#))");
  EXPECT_EQ(kCaptionSpecs[5].source,
            R"((?i)\bvisa\s+(?:foil\s+)?\s*(?:number|no\b\.?|num\b\.?|#))");
  EXPECT_TRUE(kCaptionSpecs[1].source.starts_with(R"((?i)\bI-?94\b[^.\n]{0,60}?\s*(?:number|)"));
  // An empty brace pair left in the source would be a template slot that was never filled. Counted
  // repetitions such as {0,60} have numbers inside and do not match this search.
  EXPECT_EQ(kMonthDateSpec.source.find("{}"), std::string_view::npos);
  EXPECT_TRUE(kMonthDateSpec.source.starts_with(R"((?i)^(?:(?:jan(?:uary)?|)"));
  EXPECT_EQ(kinds_text(std::vector<K>{K::Ssn, K::Dob}), "[Ssn, Dob]");
  EXPECT_EQ(kinds_text(std::vector<K>{}), "[]");
}

// Sorts boxes named by their index with `less` and returns the names in the new order.
template <class Less>
std::string fieldid_order(std::vector<SpanBox> boxes, Less less) {
  // Indices are sorted instead of the boxes, so that boxes with equal keys can still be told apart
  // in the result.
  std::vector<size_t> idx(boxes.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  // The stable sort keeps tied boxes in input order, which gives each case exactly one right
  // answer. The comparator must be a strict weak ordering even with NaN keys, or the sort has
  // undefined behaviour.
  std::stable_sort(idx.begin(), idx.end(),
                   [&](size_t a, size_t b) { return less(boxes[a], boxes[b]); });
  std::string out;
  for (const size_t i : idx) out.push_back(static_cast<char>('a' + i));
  return out;
}

TEST(FieldidOrder, CaptionWordsWithNaNKeys) {
  // Traced for the first case, with boxes given as left, top, right, bottom: d has top 0; f, b and
  // g have top 5, f first because its left edge is a number; c and a have top 10 with left edges
  // 20 and 50; e and h have NaN tops and keep their input order. That gives dfbgcaeh.
  const float n = kFieldidTestNaN;
  // Left words: top, then left edge; a NaN top after every number, and NaN tops unordered among
  // themselves (their left edges are not looked at).
  EXPECT_EQ(fieldid_order({{50, 10, 0, 0},
                           {n, 5, 0, 0},
                           {20, 10, 0, 0},
                           {90, 0, 0, 0},
                           {10, n, 0, 0},
                           {0, 5, 0, 0},
                           {n, 5, 0, 0},
                           {5, n, 0, 0}},
                          left_caption_less),
            "dfbgcaeh");
  // Line above: left edge.
  EXPECT_EQ(fieldid_order({{30, 0, 0, 0}, {n, 0, 0, 0}, {10, 0, 0, 0}, {30, 0, 0, 0}},
                          above_caption_less),
            "cadb");
  // Column: bottom, largest first, NaN last.
  EXPECT_EQ(fieldid_order({{0, 0, 0, 100}, {0, 0, 0, n}, {0, 0, 0, 200}, {0, 0, 0, 100}},
                          column_caption_less),
            "cadb");
}

// The pass over `pages`; the fixture stays alive for the caller to look at.
struct FieldidRun {
  // Null when the pages could not be opened, so each test asserts it before reading the context,
  // which belongs to the fixture.
  std::unique_ptr<testkit::PipelineFixture> fx;
  // Stays default-constructed when the run fails; the failure itself is recorded in fieldid_run.
  PassReport report;
};

FieldidRun fieldid_run(std::vector<GeomPage> pages) {
  FieldidRun out{labeltest::open_pages(std::move(pages)), {}};
  // The fatal ASSERT macros work only in functions returning void, so this helper returns early
  // and leaves the null check to its caller.
  if (!out.fx) return out;
  auto report = run(*out.fx->ctx);
  EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().message());
  if (report) out.report = *report;
  return out;
}

TEST(FieldidRun, ACaptionedCellIsPainted) {
  GeomPage page;
  page.add("Date of Birth", 72, 100);
  page.gap();
  page.add("01/15/1985", 150, 100);
  page.newline();
  page.add("01/15/1985", 150, 400);  // the same date printed elsewhere is not hers
  page.newline();
  // The braces copy the page into the vector, so its spans can still be read below for the
  // expected byte offsets.
  const FieldidRun r = fieldid_run({page});
  ASSERT_TRUE(r.fx);
  const PipelineCtx& ctx = *r.fx->ctx;
  ASSERT_EQ(ctx.detections.size(), 1u);
  // Span 0 is the caption, so the value's byte range comes from span 1.
  EXPECT_EQ(ctx.detections[0],
            (PipelineDetection{"01/15/1985", "DATE_OF_BIRTH", 0, page.spans[1].byte_start,
                               page.spans[1].byte_end}));
  ASSERT_EQ(ctx.painted.size(), 1u);
  EXPECT_EQ(ctx.painted[0].text, "01/15/1985");
  EXPECT_NEAR(ctx.painted[0].x0, 150, 0.5);
  // Ten characters of 5 pt each, starting at 150, end at 200.
  EXPECT_NEAR(ctx.painted[0].x1, 200, 0.5);
  EXPECT_FALSE(ctx.painted[0].contextual);
  EXPECT_EQ(r.report.name, "fieldid");
  EXPECT_EQ(r.report.summary, "1 form-field identifier(s) painted (1 rects)");
  EXPECT_EQ(r.report.detections_added, 1u);
  EXPECT_EQ(r.report.painted_added, 1u);
}

TEST(FieldidRun, CombBoxesAreOneValue) {
  GeomPage page;
  page.add("Social Security Number", 72, 200);
  page.gap();
  const std::string_view digits = "231456789";
  for (size_t i = 0; i < digits.size(); ++i) {
    // One span per digit, 20 pt apart: the first box starts at 200 and the ninth at 360.
    page.add(digits.substr(i, 1), 200 + 20 * static_cast<float>(i), 200);
    page.gap();
  }
  page.newline();
  const FieldidRun r = fieldid_run({page});
  ASSERT_TRUE(r.fx);
  const PipelineCtx& ctx = *r.fx->ctx;
  ASSERT_EQ(ctx.detections.size(), 1u);
  // The text holds only the nine digits, but the byte range runs from the first box to the end of
  // the last and so takes in the gaps between them. It is longer than the text.
  EXPECT_EQ(ctx.detections[0],
            (PipelineDetection{"231456789", "US_SSN", 0, page.spans[1].byte_start,
                               page.spans[9].byte_end}));
  ASSERT_EQ(ctx.painted.size(), 1u);
  EXPECT_EQ(ctx.painted[0].category, "US_SSN");
  EXPECT_NEAR(ctx.painted[0].x0, 200, 0.5);
  // The last box starts at 360 and is 5 pt wide, so a single bar from 200 to 365 covers all nine
  // boxes and the space between them.
  EXPECT_NEAR(ctx.painted[0].x1, 365, 0.5);
  EXPECT_NEAR(ctx.painted[0].y0, 200, 0.5);
  EXPECT_NEAR(ctx.painted[0].y1, 210, 0.5);
}

// A span whose character offsets run backwards disagrees with the page text, so the page index
// leaves it out and no lookup places the value: the cell gets its own box as bar, also when a
// copy of the value elsewhere on the page is painted.
TEST(FieldidRun, ACellTheIndexCannotPlaceIsPaintedOverItsBox) {
  // Both values are ten characters long, so both cells cover 150 to 200 and one box check serves
  // the two cases. A value of another length would need its own right edge.
  const std::pair<std::string_view, std::string_view> cases[] = {{"Date of Birth", "01/15/1985"},
                                                                 {"Phone", "2125550123"}};
  for (const auto& [caption, value] : cases) {
    GeomPage page;
    page.add(caption, 72, 100);
    page.gap();
    // The reference points into the page's spans, so it is used up before the next add, which may
    // move them.
    FlatSpan& cell = page.add(value, 150, 100);
    std::reverse(cell.chars.begin(), cell.chars.end());
    page.newline();
    page.add(value, 300, 400);
    page.newline();
    const FieldidRun r = fieldid_run({page});
    ASSERT_TRUE(r.fx);
    ASSERT_EQ(r.fx->ctx->detections.size(), 1u) << value;
    // Asks whether the bar covers the cell, 150 to 200 across and 100 to 110 down, within half a
    // point. A larger bar passes too.
    const auto over_cell = [](const PaintedRect& b) {
      return b.x0 <= 150.5F && b.x1 >= 199.5F && b.y0 <= 100.5F && b.y1 >= 109.5F;
    };
    // Any bar may be the match, because the copy of the value at 300, 400 can be painted as well
    // and the order of the bars is not fixed here.
    EXPECT_TRUE(std::any_of(r.fx->ctx->painted.begin(), r.fx->ctx->painted.end(), over_cell))
        << value;
  }
}

TEST(FieldidRun, NoCaptionPaintsNothing) {
  GeomPage page;
  // A word beside the date that is no caption of any kind, so the date's valid shape alone must
  // not be enough.
  page.add("Reference", 72, 100);
  page.gap();
  page.add("01/15/1985", 150, 100);
  page.newline();
  for (size_t i = 0; i < 9; ++i) {
    page.add(std::string(1, static_cast<char>('1' + i)), 200 + 20 * static_cast<float>(i), 300);
    page.gap();
  }
  const FieldidRun r = fieldid_run({page});
  ASSERT_TRUE(r.fx);
  EXPECT_TRUE(r.fx->ctx->detections.empty());
  EXPECT_TRUE(r.fx->ctx->painted.empty());
  // An empty result has its own sentence instead of a count of zero.
  EXPECT_EQ(r.report.summary, "no caption-governed form-field identifiers");
  EXPECT_EQ(r.report.detections_added, 0u);
  EXPECT_EQ(r.report.painted_added, 0u);
}

TEST(FieldidRun, AColumnHeaderGovernsValuesOfItsKind) {
  // Builds a header with three rows below it, 20 pt apart. Only the middle row varies, so a
  // difference in the results comes from that row alone.
  const auto column = [](std::string_view second) {
    GeomPage page;
    page.add("Passport No.", 72, 100);
    page.newline();
    page.add("X31415926", 72, 120);
    page.newline();
    page.add(second, 72, 140);
    page.newline();
    page.add("X16180339", 72, 160);
    page.newline();
    return page;
  };
  // Reads through the fixture pointer, so callers assert it first. The texts keep detection order,
  // which runs down the column.
  const auto found = [](const FieldidRun& r) {
    std::vector<std::string> out;
    for (const PipelineDetection& d : r.fx->ctx->detections) out.push_back(d.text);
    return out;
  };
  const FieldidRun all = fieldid_run({column("X27182818")});
  ASSERT_TRUE(all.fx);
  EXPECT_EQ(found(all), (std::vector<std::string>{"X31415926", "X27182818", "X16180339"}));
  EXPECT_EQ(all.fx->ctx->painted.size(), 3u);
  // A name between the header and the third number is no passport number: the walk stops there.
  const FieldidRun cut = fieldid_run({column("Jane Smith")});
  ASSERT_TRUE(cut.fx);
  EXPECT_EQ(found(cut), (std::vector<std::string>{"X31415926"}));
}

TEST(FieldidRun, ReceiptAndANumberShapes) {
  struct Case {
    std::string_view line;
    // Whether the page also names the department. An A-number without a caption needs this: the
    // first and last A-number rows have the same text and only the one with context is found.
    // Receipt numbers are found without it.
    bool context;
    std::vector<std::string> want;
  };
  // A receipt number has exactly ten digits after its capital prefix, so nine and eleven both
  // fail, and XYZ fails although its length is right. A-numbers pass here with eight, nine or ten
  // digits and fail with seven or with a small a.
  const Case cases[] = {
      {"Your receipt EAC1234567890 arrived", false, {"EAC1234567890"}},
      {"Your receipt ZMA1234567890 arrived", false, {"ZMA1234567890"}},
      {"Your receipt eac1234567890 arrived", false, {}},
      {"Your receipt XYZ1234567890 arrived", false, {}},
      {"Your receipt EAC123456789 arrived", false, {}},
      {"Your receipt EAC12345678901 arrived", false, {}},
      {"Your number is A231 456 789 here", true, {"A231 456 789"}},
      {"Your number is A-231-456-789 here", true, {"A-231-456-789"}},
      {"Your number is A23145678 here", true, {"A23145678"}},
      {"Your number is A0231456789 here", true, {"A0231456789"}},
      {"Your number is A2314567 here", true, {}},
      {"Your number is a231456789 here", true, {}},
      {"Your number is A231 456 789 here", false, {}},
  };
  for (const Case& c : cases) {
    GeomPage page;
    page.add(c.line, 72, 100);
    page.newline();
    // Placed 300 pt below the number, so the context is shown to count for the page and not just
    // for neighbouring text.
    if (c.context) page.add("Form issued by the Department of Homeland Security", 72, 400);
    page.newline();
    std::vector<PaintItem> bars;
    std::vector<FieldRecord> records;
    // Calls the scan directly instead of the whole pass, because the records carry the byte ranges
    // checked below.
    ASSERT_TRUE(scan_source(0, page.text, page.spans, false, bars, records).has_value());
    std::vector<std::string> got;
    for (const FieldRecord& rec : records) {
      got.push_back(rec.text);
      EXPECT_EQ(rec.entity_type, "LABELED_ID");
      // The range is half-open and indexes the page text, so cutting it out must give the value
      // back with its spaces and dashes.
      EXPECT_EQ(page.text.substr(rec.byte_start, rec.byte_end - rec.byte_start), rec.text);
    }
    EXPECT_EQ(got, c.want) << c.line;
    EXPECT_EQ(bars.size(), c.want.size()) << c.line;
  }
}

TEST(FieldidRun, ARepeatedReceiptIsLookedUpOnce) {
  GeomPage page;
  page.add("Receipt EAC1234567890", 72, 100);
  page.newline();
  page.add("Ref EAC1234567890", 72, 300);
  page.newline();
  const FieldidRun r = fieldid_run({page});
  ASSERT_TRUE(r.fx);
  // Each printed occurrence gets its own detection, while the lookup goes by text and returns both
  // places at once. Repeating it for the second record would return the same two places again.
  EXPECT_EQ(r.fx->ctx->detections.size(), 2u);
  // The one lookup maps both occurrences.
  EXPECT_EQ(r.fx->ctx->painted.size(), 2u);
  EXPECT_EQ(r.report.summary, "2 form-field identifier(s) painted (2 rects)");
}

TEST(FieldidRun, AnOcrPageIsAlsoReadThroughItsTextLayer) {
  // The same receipt number in the OCR text and in the page's own text layer: one record per
  // source, each with its byte range in its own text.
  GeomPage ocr;
  // Adds eight bytes of text without a span for them. The number therefore starts at byte 8 and,
  // being 13 bytes long, ends at 21; its x of 112 is 72 plus eight characters of 5 pt.
  ocr.gap("Receipt ");
  ocr.add("EAC1234567890", 112, 72);
  ocr.newline();
  std::vector<GeomPage> pages = {ocr};
  // Opened by hand instead of through open_pages, since this test needs a PDF whose own text layer
  // holds the line.
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 700, "Receipt EAC1234567890", 12}}}),
      std::make_unique<labeltest::GeomPageSource>(std::move(pages)));
  ASSERT_TRUE(fx);
  auto report = run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  const std::vector<PipelineDetection>& d = fx->ctx->detections;
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], (PipelineDetection{"EAC1234567890", "LABELED_ID", 0, 8, 21}));
  // Only the text is compared, because this record's offsets count in the text layer and not in
  // the OCR text built above.
  EXPECT_EQ(d[1].text, "EAC1234567890");
  EXPECT_EQ(fx->ctx->painted.size(), 2u);
}

TEST(FieldidRun, BoxesWithoutNumbersAreNoCaptionsAndNoCrash) {
  GeomPage page;
  page.add("Date of Birth", 72, 100);
  page.gap();
  page.add("01/15/1985", 150, 100);
  page.newline();
  FlatSpan& odd = page.add("Telephone", 72, 130);
  // Only the geometry is lost; the word still reads as a phone caption. The character boxes are
  // overwritten too, so no usable position is left anywhere in the span.
  odd.bbox = SpanBox{kFieldidTestNaN, kFieldidTestNaN, kFieldidTestNaN, kFieldidTestNaN};
  for (CharBox& c : odd.chars) c.x0 = c.x1 = c.y0 = c.y1 = kFieldidTestNaN;
  page.newline();
  page.add("2125550123", 150, 130);
  page.newline();
  const FieldidRun r = fieldid_run({page});
  ASSERT_TRUE(r.fx);
  // The phone number sits to the right on the same row and has a valid shape, but a caption
  // without a position governs nothing. The date above is still found, so one bad span does not
  // spoil the page.
  ASSERT_EQ(r.fx->ctx->detections.size(), 1u);
  EXPECT_EQ(r.fx->ctx->detections[0].text, "01/15/1985");
}

TEST(FieldidRun, DebugLines) {
  GeomPage page;
  page.add("Date of Birth", 72, 100);
  page.gap();
  page.add("01/15/1985", 150, 100);
  page.newline();
  page.add("SSN", 72, 200);
  page.gap();
  for (size_t i = 0; i < 4; ++i) {
    // Four boxes are too few for a social-security number, so the comb is reported with None. The
    // log shows the joined text in capitals although the boxes hold small letters.
    page.add(std::string(1, "a2b3"[i]), 100 + 20 * static_cast<float>(i), 200);
    page.gap();
  }
  page.newline();
  page.add("Receipt EAC1234567890", 72, 300);
  page.newline();
  // Set before the run, and unset afterwards so that later tests in the same process print no
  // debug lines.
  setenv("REDACT_LABELGEOM_DEBUG", "", 1);
  testing::internal::CaptureStderr();
  const FieldidRun r = fieldid_run({page});
  // The capture is closed and the variable removed before the first assertion, because a fatal
  // failure returns at once and would leave both in place for the tests that follow.
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("REDACT_LABELGEOM_DEBUG");
  ASSERT_TRUE(r.fx);
  // The whole output is compared, so the order of the stages counts: combs, then cells, then
  // captionless shapes, although the date cell stands above the comb on the page.
  EXPECT_EQ(err,
            "[fieldid-debug] p0 comb \"A2B3\" kinds=[Ssn] -> None\n"
            "[fieldid-debug] p0 cell \"01/15/1985\" kinds=[Dob] -> DATE_OF_BIRTH\n"
            "[fieldid-debug] p0 shape \"EAC1234567890\"\n");
}

}  // namespace
}  // namespace velmora::engine::fieldid
