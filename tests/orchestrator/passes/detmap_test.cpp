// Detection-to-line-rectangle mapping over flat pages built in code: the direct mapping and the
// three search phases, slanted and oversized spans, non-finite boxes, line banding and segment
// merging, columns of rotated text, OCR words, and the as-written word variants.
#include "orchestrator/passes/detmap.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/forensics/leaksweep_email.h"
#include "orchestrator/passes/crossref_words.h"
#include "orchestrator/passes/geom_fixture.h"

namespace velmora::engine {
namespace {

using geomtest::GeomPage;

DetSpan dm_det_on(const GeomPage& p, std::string_view value, std::string_view type,
                  size_t from = 0) {
  const size_t at = p.text.find(value, from);
  EXPECT_NE(at, std::string::npos) << value;
  return DetSpan{std::string(value), std::string(type), at, at + value.size()};
}

bool dm_rect_on_row(const LineRect& r, float y0) { return std::fabs(r.y0 - y0) < 0.01F; }

TEST(Detmap, DirectMappingAlsoPaintsTheOtherOccurrences) {
  GeomPage p;
  p.add("Name: Jane Roe", 0, 0);
  p.newline();
  p.add("Jane Roe", 0, 20);
  p.newline();
  PageIndex idx(p.text, p.spans);
  auto [rects, via] = detmap::line_rects_for_detection_in(idx, dm_det_on(p, "Jane Roe", "PERSON"));
  EXPECT_EQ(via, MapVia::Direct);
  ASSERT_EQ(rects.size(), 2U);
  // The label before the colon stays outside the bar; the refound own place is dropped, so the
  // second line keeps the occurrence number 2.
  EXPECT_EQ(rects[0], (LineRect{30, 0, 70, 10, 0, 0}));
  EXPECT_EQ(rects[1], (LineRect{0, 20, 40, 30, 2, 0}));
}

TEST(Detmap, DisagreeingTextFallsBackToTheWholeSpansByLine) {
  GeomPage p;
  p.add("Garbled", 0, 0);
  p.newline();
  p.add("glyphs", 10, 20);
  p.gap();
  p.add("here", 60, 20);
  p.newline();
  PageIndex idx(p.text, p.spans);
  const DetSpan det{"Mary Major", "PERSON", 0, p.spans[2].byte_end};
  auto [rects, via] = detmap::line_rects_for_detection_in(idx, det);
  EXPECT_EQ(via, MapVia::Fallback);
  ASSERT_EQ(rects.size(), 2U);
  EXPECT_EQ(rects[0], (LineRect{0, 0, 35, 10, 0, 0}));
  EXPECT_EQ(rects[1], (LineRect{10, 20, 80, 30, 0, 0}));
  // Nothing under the range and nowhere on the page: not placed.
  auto [none, via2] =
      detmap::line_rects_for_detection_in(idx, DetSpan{"Mary Major", "PERSON", 0, 0});
  EXPECT_EQ(via2, MapVia::Unmapped);
  EXPECT_TRUE(none.empty());
}

TEST(Detmap, LiteralLookupOfANameSkipsLongerWordsAndEmailAddresses) {
  GeomPage p;
  p.add("Dear Smith,", 0, 0);
  p.newline();
  p.add("SMITH and Smithson", 0, 20);
  p.newline();
  p.add("write to smith@gmail.com", 0, 40);
  p.newline();
  PageIndex idx(p.text, p.spans);
  EXPECT_EQ(crossref::as_written_word_variants_in(idx, "smith"),
            (std::vector<std::string>{"Smith", "SMITH"}));
  auto [rects, via] = detmap::line_rects_for_detection_in(idx, DetSpan{"Smith", "PERSON", 0, 0});
  EXPECT_EQ(via, MapVia::Refound);
  ASSERT_EQ(rects.size(), 2U);
  EXPECT_TRUE(dm_rect_on_row(rects[0], 0));
  EXPECT_TRUE(dm_rect_on_row(rects[1], 20));
  EXPECT_LT(rects[1].x1, 30.0F);  // SMITH alone, not "Smithson"
  // The address holding the name is no occurrence of the name: the leak sweep paints it whole.
  EXPECT_TRUE(leaksweep::email_would_be_painted("smith@gmail.com"));
}

TEST(Detmap, DedupOfManyRectanglesComparesNeighboursOnly) {
  // A value printed on every line of a long page: each copy is checked against the rectangles
  // near it, and the first of each place is kept.
  constexpr size_t kPlaces = 30000;
  std::vector<LineRect> rects;
  for (size_t i = 0; i < kPlaces; ++i) {
    const float x = static_cast<float>(i % 100) * 10.0F;
    const float y = static_cast<float>(i / 100) * 12.0F;
    rects.push_back(LineRect{x, y, x + 8, y + 10, 0, 0});
  }
  for (size_t i = 0; i < kPlaces; ++i) {
    LineRect r = rects[i];
    const float d = (i % 2 == 0) ? 0.09F : -0.09F;
    r = LineRect{r.x0 + d, r.y0 - d, r.x1 + d, r.y1 - d, 1, 0};
    rects.push_back(r);
  }
  rects.push_back(LineRect{0.11F, 0, 8, 10, 2, 0});  // past the tolerance: a place of its own
  uint64_t probes = 0;
  const std::vector<LineRect> kept = detmap::dedup_rects(rects, probes);
  ASSERT_EQ(kept.size(), kPlaces + 1);
  EXPECT_EQ(kept[0], rects[0]);
  EXPECT_EQ(kept.back().occurrence, 2U);
  EXPECT_LE(probes, 4 * rects.size());
}

TEST(Detmap, NameCopiesWithOtherWordSpacingAreFound) {
  // Text extraction gives a widely set name two spaces, and a name broken at the end of a line
  // a line break: each is the same name printed again.
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> forms;
    size_t rects;  // of the mapping of "Jane Doe"
  };
  const Case cases[] = {
      {{"JANE  DOE signed"}, {"JANE  DOE"}, 1},
      {{"paid to Jane", "Doe on file"}, {"Jane\nDoe"}, 2},
      {{"Jane \t Doe"}, {"Jane \t Doe"}, 1},
      {{"JaneDoe and Jane Doer and Jane Q. Doe"}, {}, 0},
  };
  for (const Case& c : cases) {
    GeomPage p;
    float y = 0;
    for (const std::string& line : c.lines) {
      p.add(line, 0, y);
      p.newline();
      y += 20;
    }
    PageIndex idx(p.text, p.spans);
    EXPECT_EQ(crossref::as_written_word_variants_in(idx, "Jane Doe"), c.forms) << c.lines[0];
    auto [rects, via] =
        detmap::line_rects_for_detection_in(idx, DetSpan{"Jane Doe", "PERSON", 0, 0});
    EXPECT_EQ(rects.size(), c.rects) << c.lines[0];
  }
}

TEST(Detmap, WordVariantsFoldFullUnicodeCase) {
  GeomPage p;
  p.add("JOSÉ MÜLLER signed; José Müller paid; ÉJosé Müller no", 0, 0);
  p.newline();
  PageIndex idx(p.text, p.spans);
  EXPECT_EQ(crossref::as_written_word_variants_in(idx, "José Müller"),
            (std::vector<std::string>{"JOSÉ MÜLLER", "José Müller"}));
}

TEST(Detmap, DigitPhaseFindsCopiesGroupedBySeparatorsOrSingleSpaces) {
  struct Case {
    std::string copy;
    bool found;
  };
  const std::vector<Case> cases = {
      {"231.54.7698", true},   {"231 54 7698", true},   {"ref 231 54 7698.", true},
      {"231/54/7698", true},   {"231  54 7698", false}, {"1231 54 7698", false},
      {"231 54 76981", false}, {"231\t54 7698", false}, {"231 54 7698 1", false},
  };
  for (const Case& c : cases) {
    GeomPage p;
    p.add("SSN 231-54-7698", 0, 0);
    p.newline();
    p.add(c.copy, 0, 20);
    p.newline();
    PageIndex idx(p.text, p.spans);
    auto [rects, via] =
        detmap::line_rects_for_detection_in(idx, dm_det_on(p, "231-54-7698", "US_SSN"));
    EXPECT_EQ(via, MapVia::Direct) << c.copy;
    const bool second = std::any_of(rects.begin(), rects.end(),
                                    [](const LineRect& r) { return dm_rect_on_row(r, 20); });
    EXPECT_EQ(second, c.found) << c.copy;
  }
}

TEST(Detmap, AddressOccurrencesAndZipPlusFour) {
  struct Case {
    std::vector<std::string> lines;
    std::string value;
    size_t rects;
  };
  const std::vector<Case> cases = {
      {{"Jane Doe", "45 Oak Ave", "Springfield, IL 62701-1234"},
       "45 Oak Ave\nSpringfield, IL 62701",
       2},
      // An institution's address keeps its ZIP+4 copy visible.
      {{"Acme Pharmacy, 45 Oak Ave", "Springfield, IL 62701-1234"},
       "45 Oak Ave\nSpringfield, IL 62701",
       0},
      {{"Acme Pharmacy, 45 Oak Ave", "Springfield, IL 62701-1234"}, "62701", 1},
      {{"Ref 1162701", "IL 62701"}, "62701", 1},  // the copy glued to other digits is no ZIP
  };
  for (const Case& c : cases) {
    GeomPage p;
    float y = 0;
    for (const std::string& l : c.lines) {
      p.add(l, 0, y);
      p.newline();
      y += 20;
    }
    PageIndex idx(p.text, p.spans);
    auto [rects, via] =
        detmap::line_rects_for_detection_in(idx, DetSpan{c.value, "US_ADDRESS", 0, 0});
    EXPECT_EQ(rects.size(), c.rects) << c.value << " on " << c.lines[0];
    if (!rects.empty()) {
      EXPECT_TRUE(dm_rect_on_row(rects.back(), y - 20)) << c.value;
    }
  }
}

TEST(Detmap, OddSpansArePaintedWholeSoNoCopyStaysReadable) {
  struct Case {
    std::string value, type;
    bool upright_copy;
    MapVia via;
  };
  const std::vector<Case> cases = {
      {"JOHN SMITH", "PERSON", false, MapVia::Fallback},
      {"JOHN SMITH", "PERSON", true, MapVia::Direct},
      {"231547698", "US_SSN", false, MapVia::Refound},
  };
  for (const Case& c : cases) {
    GeomPage p;
    if (c.upright_copy) {
      p.add(c.value, 0, 0);
      p.newline();
    }
    p.add_slanted(c.value, 100, 100, 20, 20);  // 45 degrees, about 190 pt each way
    p.newline();
    const SpanBox slanted = p.spans.back().bbox;
    PageIndex idx(p.text, p.spans);
    auto [rects, via] = detmap::line_rects_for_detection_in(idx, dm_det_on(p, c.value, c.type));
    EXPECT_EQ(via, c.via) << c.value;
    EXPECT_TRUE(detmap::is_mapped(via, rects.size()));
    const bool whole = std::any_of(rects.begin(), rects.end(), [&](const LineRect& r) {
      return r.x0 == slanted.x0 && r.y0 == slanted.y0 && r.x1 == slanted.x1 && r.y1 == slanted.y1;
    });
    EXPECT_TRUE(whole) << c.value;
    EXPECT_EQ(rects.size(), c.upright_copy ? 2U : 1U) << c.value;
  }
}

TEST(Detmap, ASlantedLineGivesUpOnlyTheValuesCharacters) {
  struct Case {
    const char* what;
    float dy;  // rise per character; every character is 10 wide and 10 high, 10 apart
  };
  const Case cases[] = {{"45 degrees", 10}, {"a slight slant", 1.5F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GeomPage p;
    p.add_slanted("SSN: 231-54-7698 end", 100, 100, 10, c.dy);
    p.newline();
    PageIndex idx(p.text, p.spans);
    auto [rects, via] =
        detmap::line_rects_for_detection_in(idx, dm_det_on(p, "231-54-7698", "US_SSN"));
    EXPECT_TRUE(detmap::is_mapped(via, rects.size()));
    ASSERT_EQ(rects.size(), 1U);
    // Characters 5 to 15 of the line, all of their height, and no narrowing across the line.
    const LineRect& r = rects[0];
    EXPECT_FLOAT_EQ(r.x0, 150);
    EXPECT_FLOAT_EQ(r.x1, 260);
    EXPECT_FLOAT_EQ(r.y0, 100 + 5 * c.dy);
    EXPECT_FLOAT_EQ(r.y1, 110 + 15 * c.dy);
    EXPECT_EQ(r.rotated, 2);
  }
}

TEST(Detmap, NonFiniteBoxesNeverReachARectangle) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  GeomPage p;
  p.add("Jane Roe", 0, 0);
  p.newline();
  p.add("Jane Roe", 0, 20);
  p.newline();
  for (CharBox& c : p.spans[0].chars) c = CharBox{c.byte_offset, nan, nan, nan, nan};
  p.spans[0].bbox = SpanBox{inf, inf, -inf, -inf};
  PageIndex idx(p.text, p.spans);
  auto [rects, via] = detmap::line_rects_for_detection_in(idx, dm_det_on(p, "Jane Roe", "PERSON"));
  ASSERT_EQ(rects.size(), 1U);
  EXPECT_TRUE(dm_rect_on_row(rects[0], 20));

  GeomPage alone;
  alone.add("Jane Roe", 0, 0);
  alone.newline();
  for (CharBox& c : alone.spans[0].chars) c = CharBox{c.byte_offset, nan, nan, nan, nan};
  alone.spans[0].bbox = SpanBox{nan, nan, nan, nan};
  PageIndex idx2(alone.text, alone.spans);
  auto [none, via2] =
      detmap::line_rects_for_detection_in(idx2, dm_det_on(alone, "Jane Roe", "PERSON"));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(via2, MapVia::Refused);
  EXPECT_FALSE(detmap::is_mapped(via2, none.size()));

  // Banding a NaN piece keeps a strict order (no crash) and leaves the finite pieces whole.
  std::vector<ClippedPiece> pieces = {
      {0, 0, 10, 10, false}, {nan, nan, nan, nan, false}, {12, 0, 20, 10, false}};
  const std::vector<LineRect> banded = detmap::group_clipped(pieces);
  EXPECT_TRUE(std::any_of(banded.begin(), banded.end(),
                          [](const LineRect& r) { return r.x0 == 0 && r.x1 == 20; }));
}

TEST(Detmap, SegmentsMergeUpToTheLineThreshold) {
  struct Case {
    float height, gap;
    size_t rects;
  };
  const std::vector<Case> cases = {{20, 30, 1}, {10, 30, 2}, {10, 24, 1}, {20, 30.5F, 2}};
  for (const Case& c : cases) {
    GeomPage p;
    p.add("aa", 0, 0, 5, c.height);
    p.gap();
    p.add("bb", 10 + c.gap, 0, 5, c.height);
    std::vector<const FlatSpan*> refs = {&p.spans[0], &p.spans[1]};
    EXPECT_EQ(detmap::group_spans_to_line_rects(refs).size(), c.rects)
        << c.height << " / " << c.gap;
  }
}

TEST(Detmap, ColumnsLinesAndOcrWords) {
  GeomPage p;
  p.add_column("ABCD", 100, 0);
  p.newline();
  p.add("To Jane ", 0, 100);
  p.add("Roe", 0, 120);  // the span after the line break, one line down
  p.newline();
  p.add_ocr("Jonathan", SpanBox{0, 200, 80, 210});
  p.newline();
  PageIndex idx(p.text, p.spans);
  EXPECT_TRUE(detmap::span_is_rotated(p.spans[0]));
  EXPECT_FALSE(detmap::span_is_rotated(p.spans[2]));
  auto [col, via] = detmap::line_rects_for_detection_in(idx, dm_det_on(p, "ABCD", "PERSON"));
  ASSERT_EQ(col.size(), 1U);
  EXPECT_EQ(col[0].rotated, 1);

  DetSpan two = dm_det_on(p, "Jane ", "PERSON");
  two.text = "Jane Roe";
  two.end = p.spans[2].byte_end;
  auto [lines, via2] = detmap::line_rects_for_detection_in(idx, two);
  EXPECT_EQ(via2, MapVia::Direct);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].occurrence, lines[1].occurrence);
  EXPECT_NE(lines[0].y0, lines[1].y0);

  const FlatSpan& ocr = p.spans[3];
  EXPECT_EQ(detmap::clip_span(ocr, ocr.byte_start + 1, ocr.byte_start + 3), ocr.bbox);
  GeomPage one;
  one.add("x", 0, 0, 5, 30);
  EXPECT_FALSE(detmap::span_is_rotated(one.spans[0]));
}

TEST(Detmap, InsideEmailToken) {
  struct Case {
    std::string text, name;  // the test asks about the first occurrence of `name`
    bool want;
  };
  const std::vector<Case> cases = {
      {"@smith.com", "smith", false},
      {"smith@mail", "smith", false},
      {"smith@mail.com", "smith", true},
      {"(smith@mail.com),", "smith", true},
      {"write to jane.smith@mail.com today", "smith", true},
      {"name@example.com", "name", false},  // placeholder domain
      {"support@acme-widgets.com acme-widgets.com", "support",
       false},  // role mailbox, domain alone
      {"support@acme-widgets.com", "support", true},
      {"support@gmail.com gmail.com", "support",
       true},  // a consumer mail service: a person's own       // domain printed nowhere else
      {"For assistance, smith@mail.com", "smith", false},  // institutional context
      {"see smith@irs.gov", "smith", false},               // government domain, contact word
      {"Agent smith@irs.gov", "smith", true},
  };
  for (const Case& c : cases) {
    const size_t at = c.text.find(c.name);
    EXPECT_EQ(detmap::inside_email_token(c.text, at, at + c.name.size()), c.want) << c.text;
  }
  EXPECT_FALSE(detmap::inside_email_token("a@b.cd", 4, 2));
  EXPECT_FALSE(detmap::inside_email_token("a@b.cd", 0, 99));
}

}  // namespace
}  // namespace velmora::engine
