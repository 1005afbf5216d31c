// The identifier pass over pages laid out to the point (spans 10 pt tall, characters 5 pt wide,
// painted for real), its caption table, its value shapes and the look-back ordering.
#include "orchestrator/labels/idlabel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "label_fixture.h"
#include "orchestrator/labels/detail/idlabel_page.h"
#include "orchestrator/labels/idlabel_patterns.h"
#include "orchestrator/labels/labelgeom.h"

namespace velmora::engine::idlabel {
namespace {

using labeltest::GeomPage;

// One span of a test page: its text and where it starts.
struct Placed {
  std::string_view text;
  float x = 0;
  float y = 0;
};

// The spans in order; a span on the previous span's row is joined to it by a space, a span on
// another row starts a new line.
GeomPage idlabel_layout(const std::vector<Placed>& spans) {
  GeomPage page;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) {
      if (spans[i].y == spans[i - 1].y) {
        page.gap();
      } else {
        page.newline();
      }
    }
    page.add(spans[i].text, spans[i].x, spans[i].y);
  }
  page.newline();
  return page;
}

struct IdlabelResult {
  std::vector<std::string> values;  // the detections' texts, in order
  std::string summary;
  uint64_t painted = 0;
};

IdlabelResult idlabel_run_on(const std::vector<Placed>& spans) {
  IdlabelResult out;
  auto fx = labeltest::open_pages({idlabel_layout(spans)});
  EXPECT_TRUE(fx);
  if (!fx) return out;
  auto report = run(*fx->ctx);
  EXPECT_TRUE(report.has_value()) << report.error().message();
  if (!report) return out;
  EXPECT_EQ(report->name, "idlabel");
  for (const PipelineDetection& d : fx->ctx->detections) {
    EXPECT_EQ(d.category, "LABELED_ID");
    out.values.push_back(d.text);
  }
  for (const PaintedRect& r : fx->ctx->painted) EXPECT_EQ(r.category, "LABELED_ID");
  EXPECT_EQ(report->detections_added, out.values.size());
  EXPECT_EQ(report->painted_added, fx->ctx->painted.size());
  out.summary = report->summary;
  out.painted = report->painted_added;
  return out;
}

using Values = std::vector<std::string>;

// A caption and the value beside it on its row (label at x 72, 10 pt tall rows).
TEST(IdlabelRun, CaptionGovernsTheValueBesideIt) {
  struct Case {
    std::string_view what;
    std::vector<Placed> spans;
    Values taken;
  };
  const Case cases[] = {
      {"passport", {{"Passport No.", 72, 100}, {"K4829173", 140, 100}}, {"K4829173"}},
      // Its digits are a run (12345678), but a number with a letter is not judged by them alone.
      {"lettered passport", {{"Passport No.", 72, 100}, {"X12345678", 140, 100}}, {"X12345678"}},
      {"ptin", {{"Ptin", 72, 100}, {"P12345678", 100, 100}}, {"P12345678"}},
      {"numeric date under a passport caption",
       {{"Passport No.", 72, 100}, {"12/05/1990", 140, 100}},
       {}},
      {"omb form number", {{"OMB No.", 72, 100}, {"1545-0074", 115, 100}}, {}},
      {"omb control caption", {{"OMB Control No.", 72, 100}, {"1545-0074", 155, 100}}, {}},
      {"form header", {{"Form 1040 (2024)", 72, 100}, {"OMB No. 1545-0074", 300, 100}}, {}},
      {"masked account tail", {{"Last 4 digits", 72, 100}, {"XXXX-1234", 145, 100}}, {"XXXX-1234"}},
      {"masked tail of one digit repeated",
       {{"Last 4 digits", 72, 100}, {"XXXX-0000", 145, 100}},
       {}},
      {"decimal tail", {{"Case No.", 72, 100}, {"1.23456", 120, 100}}, {}},
      // Label right edge 132: a value 160 pt right of it is on its row, 161 pt is not.
      {"row reach", {{"Passport No.", 72, 100}, {"K4829173", 292, 100}}, {"K4829173"}},
      {"past row reach", {{"Passport No.", 72, 100}, {"K4829173", 293, 100}}, {}},
  };
  for (const Case& c : cases) {
    const IdlabelResult r = idlabel_run_on(c.spans);
    EXPECT_EQ(r.values, c.taken) << c.what;
    if (c.taken.empty()) {
      EXPECT_EQ(r.summary, "no label-governed document identifiers") << c.what;
      EXPECT_EQ(r.painted, 0u) << c.what;
    } else {
      EXPECT_EQ(r.summary, "1 label-governed document identifier(s) painted (1 rects)") << c.what;
    }
  }
}

// Vetoed captions: an "ID" caption of a group, plan or payer names no person's number, nor does
// a file number of a regulator; the veto holds when OCR gives the caption's words as separate
// spans, too.
TEST(IdlabelRun, VetoedCaptionsGovernNothing) {
  struct Case {
    std::string_view what;
    std::vector<Placed> spans;
    Values taken;
  };
  const Case cases[] = {
      {"plain id caption", {{"ID #", 72, 100}, {"84736291", 100, 100}}, {"84736291"}},
      {"group id", {{"Group ID #", 72, 100}, {"84736291", 130, 100}}, {}},
      {"group id in words",
       {{"Group", 72, 100}, {"ID", 102, 100}, {"#", 115, 100}, {"84736291", 125, 100}},
       {}},
      {"plan id in two spans",
       {{"Plan", 72, 100}, {"ID No.", 97, 100}, {"84736291", 135, 100}},
       {}},
      // A text met twice is judged once, but the veto of a wider caption is each place's own.
      {"the same caption vetoed on one row only",
       {{"Plan", 72, 100},
        {"ID No.", 97, 100},
        {"84736291", 135, 100},
        {"ID No.", 72, 140},
        {"55512345", 110, 140}},
       {"55512345"}},
      {"the same vetoed caption on two rows",
       {{"Plan", 72, 100},
        {"ID No.", 97, 100},
        {"84736291", 135, 100},
        {"Plan", 72, 140},
        {"ID No.", 97, 140},
        {"55512345", 135, 140}},
       {}},
      {"file number", {{"File No.", 72, 100}, {"8-12345", 120, 100}}, {"8-12345"}},
      {"regulator in the caption", {{"SEC File No.", 72, 100}, {"8-12345", 140, 100}}, {}},
      {"regulator left of the caption",
       {{"SEC", 72, 100}, {"File No.", 92, 100}, {"8-12345", 140, 100}},
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(idlabel_run_on(c.spans).values, c.taken) << c.what;
}

// "Passport" over "No." is one caption; "Passport" alone is none.
TEST(IdlabelRun, StackedCaptionGovernsTheValueBesideBothLines) {
  const IdlabelResult stacked =
      idlabel_run_on({{"Passport", 72, 100}, {"K4829173", 140, 106}, {"No.", 72, 112}});
  EXPECT_EQ(stacked.values, Values{"K4829173"});
  const IdlabelResult alone = idlabel_run_on({{"Passport", 72, 100}, {"K4829173", 140, 100}});
  EXPECT_TRUE(alone.values.empty());
}

// A stacked unit's text, ranges and box; a second line too far below stacks nothing.
TEST(IdlabelRun, StackedUnitsJoinTheTwoLines) {
  GeomPage page = idlabel_layout({{"Passport", 72, 100}, {"No.", 74, 112}, {"No.", 72, 140}});
  auto stacked = stacked_label_units(page.spans, {});
  ASSERT_TRUE(stacked.has_value());
  ASSERT_EQ(stacked->size(), 1u);
  const LabelCandidate& c = stacked->front();
  EXPECT_EQ(c.unit.text, "Passport No.");
  EXPECT_EQ(c.spans, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(c.unit.byte_start, page.spans[0].byte_start);
  EXPECT_EQ(c.unit.byte_end, page.spans[1].byte_end);
  EXPECT_FLOAT_EQ(c.unit.bbox.x0, 72);
  EXPECT_FLOAT_EQ(c.unit.bbox.y1, 122);
  EXPECT_TRUE(c.unit.chars.empty());
}

// Values listed under a caption: the first through the column relation, each next one under the
// previous through the column continuation; a cell that is no policy number ends the column.
TEST(IdlabelRun, ColumnUnderACaptionIsTakenValueByValue) {
  const IdlabelResult r = idlabel_run_on({{"Policy #", 72, 100},
                                          {"ABC12345", 72, 112},
                                          {"ABC67890", 72, 124},
                                          {"ABC", 72, 136},
                                          {"ABC24680", 72, 148}});
  EXPECT_EQ(r.values, (Values{"ABC12345", "ABC67890"}));
  EXPECT_EQ(r.summary, "2 label-governed document identifier(s) painted (2 rects)");
}

// Values whose character offsets disagree with the page text: the page lookup leaves their spans
// out and finds no occurrence to paint, so each governed value is painted over its own box, the
// one taken beside its caption and the one taken down its column alike.
TEST(IdlabelRun, GovernedValueTheLookupLeavesOutIsPaintedOverItsBox) {
  GeomPage page = idlabel_layout({{"Policy #", 72, 100},
                                  {"ABC12345", 130, 100},
                                  {"ABC67890", 72, 112},
                                  {"ABC24680", 72, 124}});
  for (const size_t i : {1, 3}) {
    for (CharBox& c : page.spans[i].chars) c.byte_offset += 1000;
  }
  auto fx = labeltest::open_pages({page});
  ASSERT_TRUE(fx);
  auto report = run(*fx->ctx);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  ASSERT_EQ(fx->ctx->detections.size(), 3u);
  ASSERT_EQ(fx->ctx->painted.size(), 3u);
  for (const PaintedRect& bar : fx->ctx->painted) {
    const auto at = std::find_if(page.spans.begin(), page.spans.end(),
                                 [&bar](const FlatSpan& s) { return s.text == bar.text; });
    ASSERT_NE(at, page.spans.end()) << bar.text;
    EXPECT_FLOAT_EQ(bar.x0, at->bbox.x0) << bar.text;
    EXPECT_FLOAT_EQ(bar.y0, at->bbox.y0) << bar.text;
    EXPECT_FLOAT_EQ(bar.x1, at->bbox.x1) << bar.text;
    EXPECT_FLOAT_EQ(bar.y1, at->bbox.y1) << bar.text;
  }
}

// The debug lines name each label with its kind and how each value was taken.
TEST(IdlabelRun, DebugLinesNameLabelsAndRelations) {
  ASSERT_EQ(setenv("REDACT_LABELGEOM_DEBUG", "", 1), 0);
  testing::internal::CaptureStderr();
  const IdlabelResult r = idlabel_run_on({{"Patient ID", 72, 100},
                                          {"Policy #", 300, 100},
                                          {"MR204331", 130, 100},
                                          {"ABC12345", 300, 112},
                                          {"ABC67890", 300, 124}});
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("REDACT_LABELGEOM_DEBUG");
  EXPECT_EQ(r.values, (Values{"MR204331", "ABC12345", "ABC67890"}));
  for (std::string_view line : {
           "[idlabel-debug] p0 label \"Patient ID\" Medical\n",
           "[idlabel-debug] p0 label \"Policy #\" Policy\n",
           "[idlabel-debug] p0 \"MR204331\" governed by \"Patient ID\" (Medical)\n",
           "[idlabel-debug] p0 \"ABC12345\" governed by \"Policy #\" (Policy)\n",
           "[idlabel-debug] p0 \"ABC67890\" governed by its column (Policy)\n",
       }) {
    EXPECT_NE(err.find(line), std::string::npos) << line << " not in:\n" << err;
  }
}

// A label unit holds the page spans inside its bytes, in page order, whether the spans come in
// the order of their bytes (the search starts at the unit) or not (the whole page is searched).
TEST(IdlabelCaptions, UnitsHoldTheSpansInsideTheirBytes) {
  const std::vector<FlatSpan> spans = idlabel_layout({{"Passport", 72, 100},
                                                      {"Number", 117, 100},
                                                      {"X1234567", 152, 100},
                                                      {"Case", 72, 130},
                                                      {"No.", 97, 130},
                                                      {"ABC-99", 117, 130}})
                                          .spans;
  // The second row first: each row still one chain, the spans no longer in byte order.
  std::vector<FlatSpan> shuffled(spans.begin() + 3, spans.end());
  shuffled.insert(shuffled.end(), spans.begin(), spans.begin() + 3);
  for (const std::vector<FlatSpan>* page :
       {&spans, static_cast<const std::vector<FlatSpan>*>(&shuffled)}) {
    auto got = detail::page_candidates(*page);
    ASSERT_TRUE(got);
    // After the page's own spans come its label units (6 spans, 48 bytes), then stacked ones.
    const size_t units = labelgeom::label_units_impl(*page, 6, 48, false).size();
    ASSERT_GT(units, 0u);
    ASSERT_GE(got->all.size(), page->size() + units);
    for (size_t c = page->size(); c < page->size() + units; ++c) {
      const FlatSpan& unit = got->all[c].unit;
      std::vector<size_t> inside;
      for (size_t i = 0; i < page->size(); ++i) {
        if ((*page)[i].byte_start >= unit.byte_start && (*page)[i].byte_end <= unit.byte_end) {
          inside.push_back(i);
        }
      }
      EXPECT_EQ(got->all[c].spans, inside) << unit.text;
    }
  }
}

TEST(IdlabelCaptions, FirstMatchingRowGivesTheKind) {
  struct Case {
    std::string_view caption;
    std::optional<IdKind> kind;
  };
  const Case cases[] = {
      {"Passport No.", IdKind::Passport},
      {"Passport #", IdKind::Passport},
      {"Pasaporte No.", IdKind::Passport},
      {"Reisepassnummer", IdKind::Passport},
      {"Passport Num.", IdKind::Passport},
      {"Passport N\xEF\xBF\xBDm", IdKind::Passport},  // U+FFFD for the u
      {"Passport", std::nullopt},
      {"Passport number of the applicant", std::nullopt},
      {"Passport No.::", std::nullopt},
      {"DL #", IdKind::DriverLicense},
      {"dl #", std::nullopt},
      {"Driver's License", IdKind::DriverLicense},
      {"ID No.", IdKind::GenericId},
      {"Id No.", std::nullopt},
      {"id no.", std::nullopt},
      {"Policy Number", IdKind::Policy},
      {"Member ID", IdKind::Policy},
      {"Claim #", IdKind::Policy},
      // Also a GenericId caption; the Medical row comes first.
      {"Patient ID:", IdKind::Medical},
      {"Patient ID", IdKind::Medical},
      {"\xE2\x84\x9E", IdKind::Rx},  // U+211E
      {"Ptin", IdKind::Ptin},
      {"Last 4 digits", IdKind::AcctTail},
      {"SEC File No.", IdKind::Reference},
  };
  for (const Case& c : cases) {
    auto kind = first_caption_kind(c.caption);
    ASSERT_TRUE(kind.has_value()) << c.caption;
    EXPECT_EQ(*kind, c.kind) << c.caption;
  }
  ASSERT_EQ(CAPTIONS().size(), 22u);
  EXPECT_EQ(CAPTIONS()[16].kind, IdKind::Rx);
  EXPECT_EQ(CAPTIONS()[21].kind, IdKind::GenericId);
}

// The rows are compiled wrapped, with every "{}" replaced by the number word.
TEST(IdlabelCaptions, TemplateRowsAreExpandedAtCompileTime) {
  const std::string w = R"(n[u\x{FFFD}]m(?:ber)?\b[.\x{FFFD}]?)";
  EXPECT_EQ(kIdlabelPatternSpecs[19].source,
            R"((?i)(?:\b(?:vchr|voucher|advice|check|cheque)\.?\s*(?:)" + w +
                R"(|no\b\.?|#))\s*[:#.]?\s*$)");
  EXPECT_EQ(kIdlabelPatternSpecs[5].source, R"((?i)(?:\bPTIN\b)\s*[:#.]?\s*$)");
  EXPECT_EQ(kNumberWordSpec.source, "(?i)^(?:" + w + R"(|no\.?|#|id\.?|number)\s*[:#]?$)");
  for (size_t i = 0; i < kCaptionRowCount; ++i)
    EXPECT_EQ(std::string_view(kIdlabelPatternSpecs[i].source).find("{}"), std::string::npos) << i;
}

TEST(IdlabelKinds, DebugNameIsTheVariantName) {
  EXPECT_EQ(kind_name(IdKind::Case), "Case");
  EXPECT_EQ(kind_name(IdKind::AcctTail), "AcctTail");
  EXPECT_EQ(kind_name(IdKind::NationalId), "NationalId");
  EXPECT_EQ(static_cast<int>(IdKind::NationalId), 21);
}

TEST(IdlabelValueOk, ShapesPerKind) {
  struct Case {
    IdKind kind;
    std::string_view value;
    bool ok;
  };
  const Case cases[] = {
      // Masked tail.
      {IdKind::AcctTail, "1234", true},
      {IdKind::AcctTail, "XXXX1234", true},
      {IdKind::AcctTail, "xxxx-1234", true},
      {IdKind::AcctTail,
       "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
       "1234",
       true},
      {IdKind::AcctTail, "****5678", true},
      {IdKind::AcctTail, "1111", false},
      {IdKind::AcctTail, "XXXX1111", false},
      {IdKind::AcctTail, "xx1111", false},
      {IdKind::AcctTail, "X123", true},
      {IdKind::AcctTail, "\xE2\x80\xA2-123", true},
      {IdKind::AcctTail, "123", false},
      {IdKind::AcctTail, "XXXX12345", false},
      // Spaced single characters: read without the spaces; longer pieces read as they are.
      {IdKind::Passport, "A B 4 8 2 9 1 7 3", true},
      {IdKind::Passport, "AB 4829173", false},
      {IdKind::Passport, "AB4829173", true},
      {IdKind::Passport, "X12345678", true},
      {IdKind::Passport, "12345678", false},
      {IdKind::Passport, "k4829173", false},
      // All digits.
      {IdKind::Npi, "1234567893", true},
      {IdKind::Npi, "12345 67893", false},
      {IdKind::Npi, "12345-67893", false},
      {IdKind::Npi, "0123456789", false},
      {IdKind::Voucher, "123987", true},
      {IdKind::Voucher, "12398A7", false},
      {IdKind::Bar, "P123987", true},
      {IdKind::Bar, "123", false},
      // All capitals.
      {IdKind::Accession, "ABCDEFGH", true},
      {IdKind::Accession, "ABCDEFG", false},
      {IdKind::Accession, "ABCDEFGh", false},
      {IdKind::Accession, "S12-390417", true},
      {IdKind::Ptin, "P12345678", true},
      {IdKind::Ptin, "p12345678", true},
      {IdKind::Ptin, "P1234567", false},
      {IdKind::Sevis, "N0012345679", true},
      // Dates, lengths, phone numbers and filler digits.
      {IdKind::GenericId, "05/12/2021", false},
      {IdKind::Reference, "2021-05-12", false},
      {IdKind::Reference, "12 May 2021", false},
      {IdKind::Reference, "A1234567890123456789012345", true},
      {IdKind::Reference, "A12345678901234567890123456", false},
      {IdKind::Policy, "555-123-4567", false},
      {IdKind::Policy, "(555) 123-4567", false},
      {IdKind::Case, "555-123-4567", true},
      {IdKind::Case, "1234567", false},
      {IdKind::Reference, "987654", false},
      {IdKind::Reference, "X987654", true},
      {IdKind::Medical, "   ", false},
  };
  for (const Case& c : cases) {
    auto ok = value_ok(c.kind, c.value);
    ASSERT_TRUE(ok.has_value()) << c.value;
    EXPECT_EQ(*ok, c.ok) << kind_name(c.kind) << " " << c.value;
  }
}

// The regulator look-back orders the spans left of a caption by the IEEE total order of their
// left edges: -NaN first, -0 before +0, +NaN last; equal keys keep their order.
TEST(IdlabelOrdering, LookBackUsesTheTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  GeomPage page;
  const auto at = [&page](std::string_view text, float x0) {
    FlatSpan& s = page.add(text, 0, 0);
    s.bbox.x0 = x0;
  };
  at("plus", 0.0F);
  at("nan", nan);
  at("one", 1.0F);
  at("minus", -0.0F);
  at("negnan", std::copysign(nan, -1.0F));
  at("plus2", 0.0F);
  EXPECT_EQ(join_by_left_edge(page.spans, {0, 1, 2, 3, 4, 5}), "negnan minus plus plus2 one nan");
}

}  // namespace
}  // namespace velmora::engine::idlabel
