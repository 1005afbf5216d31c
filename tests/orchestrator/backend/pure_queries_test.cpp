// PureBackend's page reading queries: words with boxes in the unrotated page space (cut at spaces,
// dashes and U+FFFD runs, mapped back from every rotation, rounded ties-to-even), underline
// candidates, filled rectangles with their colours, the flat text, the wording of a missing page,
// and the whole-file probes, which open an encrypted file with the run's password. pdftotext
// -bbox is the oracle for word boxes.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backend_test_util.h"
#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/query_geometry.h"
#include "orchestrator/entry/docbudget.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

// Every PureDoc in these tests is opened here under the one label "queries". The probe tests at
// the end don't use it, because they hand the backend a path or raw bytes and leave the opening to
// the query.
PureDoc queries_open(std::string_view bytes) {
  return backend_test::open_or_empty(bytes, "queries");
}

// A page (Letter unless `media` says otherwise) with Helvetica as /F1, turned by `rotate`,
// drawing `content`.
std::string queries_page_pdf(std::string_view content, int rotate = 0, testkit::Rect media = {}) {
  // For an upright page rotate() is not called at all, so the default covers a page to which the
  // builder was never asked to add a rotation.
  testkit::PdfBuilder builder;
  builder.add_page(media).font("F1").content(content);
  if (rotate != 0) builder.rotate(rotate);
  return builder.build();
}

// Runs the word query for a document of one page. EXPECT is used because gtest's fatal ASSERT
// needs a function returning void. A failed query is thus recorded and an empty list goes back,
// which the callers' size or text checks then also catch.
std::vector<WordEntry> queries_words(std::string_view pdf_bytes) {
  const PureDoc doc = queries_open(pdf_bytes);
  auto pages = PureBackend().extract_word_rects(doc, 1);
  EXPECT_TRUE(pages.has_value());
  if (!pages || pages->size() != 1) return {};
  return pages->front().words;
}

// The underline twin of queries_words. Many callers expect an empty list, so the EXPECT on the
// result matters: without it a failed query would look the same as a page with no underlines.
std::vector<UnderlineSegment> queries_underlines(std::string_view pdf_bytes) {
  const PureDoc doc = queries_open(pdf_bytes);
  auto pages = PureBackend().extract_underlines(doc, 1);
  EXPECT_TRUE(pages.has_value());
  if (!pages || pages->size() != 1) return {};
  return pages->front().segments;
}

// Keeps order and duplicates, so a comparison with the result also checks the reading order and
// that two equal words stay two.
std::vector<std::string> queries_texts(const std::vector<WordEntry>& words) {
  std::vector<std::string> out;
  for (const WordEntry& w : words) out.push_back(w.text);
  return out;
}

// One character of a hand-made line, one unit wide, at x = `at`, from y = 10 to 20.
pdf::stext::StChar queries_char(char32_t c, double at) {
  pdf::stext::StChar ch;
  ch.ch = c;
  // Corners go in as the pair at y = 10, then the pair at y = 20, left before right in each.
  // Neighbouring characters share an edge: the one at 3 ends at x = 4, where the one at 4 begins.
  ch.quad = {{at, 10}, {at + 1, 10}, {at, 20}, {at + 1, 20}};
  return ch;
}

// Calls the splitter directly on hand-made lines, so neither a font nor a PDF file can affect
// where the cuts fall.
TEST(PureQueriesWordsTest, LineIsCutAtSpacesDashesAndReplacementRuns) {
  struct Case {
    const char* name;
    std::u32string line;
    std::vector<std::string> words;
  };
  // The two kinds of mark differ in how they group: each dash is a word of its own, so two em
  // dashes give two words, while neighbouring U+FFFD characters stay together as one. Separators
  // belong to no word, and leading, trailing or repeated ones give no empty words.
  const std::vector<Case> cases = {
      {"letter, em dash, letter", U"a\u2014b", {"a", "\u2014", "b"}},
      {"two em dashes", U"\u2014\u2014", {"\u2014", "\u2014"}},
      {"horizontal bar inside a word", U"ab\u2015cd", {"ab", "\u2015", "cd"}},
      {"replacement run between letters", U"ab\uFFFD\uFFFDcd", {"ab", "\uFFFD\uFFFD", "cd"}},
      {"dash after replacement", U"\uFFFD\u2014", {"\uFFFD", "\u2014"}},
      {"hyphen stays in the word", U"well-known", {"well-known"}},
      {"no-break space and tab separate", U" a\u00A0b\tc  ", {"a", "b", "c"}},
      {"only spaces", U"   ", {}},
  };
  for (const Case& c : cases) {
    pdf::stext::StLine line;
    for (size_t i = 0; i < c.line.size(); ++i)
      line.chars.push_back(queries_char(c.line[i], static_cast<double>(i)));
    std::vector<std::string> got;
    for (const query::CanonicalWord& w : query::split_line_words(line)) got.push_back(w.text);
    EXPECT_EQ(got, c.words) << c.name;
  }
  // The box holds every corner of the word's characters, NaN corners ignored.
  pdf::stext::StLine line;
  line.chars = {queries_char(U'a', 3), queries_char(U'b', 4), queries_char(U' ', 5)};
  // One corner of 'b' gets a NaN x and a y of 25. The coordinates are judged one by one: the NaN
  // is skipped, yet 25 still raises y1 above the usual 20. x1 stays 5, which another corner of 'b'
  // supplies, and the space at 5 to 6 adds nothing.
  line.chars[1].quad.q3 = {std::nan(""), 25};
  const auto words = query::split_line_words(line);
  ASSERT_EQ(words.size(), 1U);
  EXPECT_EQ(words[0].x0, 3.0F);
  EXPECT_EQ(words[0].x1, 5.0F);
  EXPECT_EQ(words[0].y0, 10.0F);
  EXPECT_EQ(words[0].y1, 25.0F);
}

TEST(PureQueriesWordsTest, RoundingIsToTwoDecimalsTiesToEven) {
  struct Case {
    float in;
    float out;
  };
  // 0.125 and 0.375 are exact in binary, so they are true ties: 12.5 hundredths go down to the
  // even 12 and 37.5 up to the even 38. Rounding half away from zero would give 0.13 for the
  // first. 71.996 and 100.004 are ordinary cases, 7199.6 to 7200 and 10000.4 to 10000.
  const std::vector<Case> cases = {
      {0.125F, 0.12F},  {0.375F, 0.38F},  {-0.125F, -0.12F},  {2.5F, 2.5F},
      {612.0F, 612.0F}, {71.996F, 72.0F}, {100.004F, 100.0F}, {0.0F, 0.0F},
  };
  for (const Case& c : cases) EXPECT_EQ(query::round_two_decimals(c.in), c.out) << c.in;
  // NaN has to come through as NaN. It needs a check of its own because NaN compares unequal even
  // to itself, so a row in the table could not pass.
  EXPECT_TRUE(std::isnan(query::round_two_decimals(std::nanf(""))));
}

TEST(PureQueriesWordsTest, WordsOfADocumentPage) {
  // Tz is text state and outlives ET, so the third block sets it back to 100; otherwise "Outside"
  // would be squeezed too and would no longer test the media box alone. An octal escape takes at
  // most three digits, so \227b is one byte followed by the letter b, where a hex escape would
  // swallow the b.
  const std::string pdf = queries_page_pdf(
      "BT /F1 12 Tf 72 700 Td (Hello world) Tj ET "
      // Squeezed to 1% width: narrower than half a point.
      "BT /F1 12 Tf 1 Tz 72 600 Td (Hello) Tj ET "
      // Wholly right of the media box.
      "BT /F1 12 Tf 100 Tz 700 500 Td (Outside) Tj ET "
      // \227 is the em dash of WinAnsiEncoding, the engine's reading of a bare Helvetica.
      "BT /F1 12 Tf 72 400 Td (a\227b \227\227) Tj ET");
  const auto words = queries_words(pdf);
  // The squeezed "Hello" and "Outside" are missing from the list, so both were dropped. The check
  // is fatal because the code below indexes words[0] and words[1].
  ASSERT_EQ(queries_texts(words),
            (std::vector<std::string>{"Hello", "world", "a", "\u2014", "b", "\u2014", "\u2014"}));
  for (const WordEntry& w : words) {
    const float baseline = w.text == "Hello" || w.text == "world" ? 700.0F : 400.0F;
    EXPECT_GT(w.y0, baseline - 10) << w.text;  // y upwards, around the baseline
    EXPECT_LT(w.y1, baseline + 15) << w.text;
    EXPECT_LT(w.x0, w.x1) << w.text;
    // Two decimals: a hundredth is a whole number.
    for (const float v : {w.x0, w.y0, w.x1, w.y1}) {
      // A float can hold few hundredths exactly, so the scaled value is compared with the nearest
      // whole number within a small tolerance instead of for equality.
      const double hundredths = static_cast<double>(v) * 100.0;
      EXPECT_NEAR(hundredths, std::round(hundredths), 1e-3) << w.text << " " << v;
    }
  }
  // The box starts at the pen position set by Td.
  EXPECT_FLOAT_EQ(words[0].x0, 72.0F);

  // pdftotext -bbox gives the same words at the same places (its y grows downwards, and it
  // measures the glyph heights from the font's own ascent and descent, so only x is close).
  if (!testkit::kOracles) return;
  const auto file = testkit::write_temp_file(pdf);
  const testkit::ToolRun run =
      testkit::run_tool("pdftotext -bbox " + testkit::shell_quote(file.string()) + " -");
  ASSERT_TRUE(run.ok()) << run.output;
  // Groups 1 to 4 are xMin, yMin, xMax and yMax, and group 5 is the word.
  const std::regex word_re(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::vector<std::string> oracle_texts;
  size_t i = 0;
  // The iterator refers back to both the output string and the regex, so both must be named
  // objects that outlive the loop.
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), word_re);
       it != std::sregex_iterator(); ++it, ++i) {
    oracle_texts.push_back((*it)[5]);
    // Further matches are still collected in oracle_texts but not compared: the two tools cut the
    // dash text differently, so the indexes no longer line up from there on.
    if (i >= 2) continue;  // the two plain words; pdftotext keeps "a\u2014b" whole
    EXPECT_NEAR(words[i].x0, std::stod((*it)[1]), 0.5) << words[i].text;
    EXPECT_NEAR(words[i].x1, std::stod((*it)[3]), 0.5) << words[i].text;
    // Flips the middle of our box into pdftotext's downward y on a page 792 high: a middle at 704
    // becomes 88. It only has to fall between the tool's yMin and yMax, since the two box heights
    // differ.
    const double mid_down = 792 - (words[i].y0 + words[i].y1) / 2;
    EXPECT_GT(mid_down, std::stod((*it)[2])) << words[i].text;
    EXPECT_LT(mid_down, std::stod((*it)[4])) << words[i].text;
  }
  // pdftotext keeps words it cannot place on the page; ours drops them.
  ASSERT_GE(oracle_texts.size(), 2U);
  EXPECT_EQ(oracle_texts[0], "Hello");
  EXPECT_EQ(oracle_texts[1], "world");
}

// A turned page gives its words in the page's own unrotated space, measured from the media box's
// lower-left corner, so the boxes are those of the same text on an upright Letter page.
TEST(PureQueriesWordsTest, TurnedAndShiftedPagesMapBackToTheUprightPage) {
  // The reference boxes come from the same query on a plain page, so this test checks that the
  // cases agree with each other and leaves the absolute positions to the test above.
  const auto upright =
      queries_words(queries_page_pdf("BT /F1 12 Tf 72 700 Td (Hello world) Tj ET"));
  ASSERT_EQ(upright.size(), 2U);
  struct Case {
    int rotate;
    testkit::Rect media;
    const char* origin;  // where the text starts in user space
  };
  // -90 and 450 are the same turns as 270 and 90. Each shifted origin lands on 72, 700 once the
  // lower-left corner is taken off: -92 - (-792) = 700, and 172 - 100 = 72 with 800 - 100 = 700. A
  // new case must keep that sum and the 612 by 792 size.
  const std::vector<Case> cases = {
      {90, {}, "72 700"},
      {180, {}, "72 700"},
      {270, {}, "72 700"},
      {-90, {}, "72 700"},
      {450, {}, "72 700"},
      // Stored corners off the origin: tested against them, every word here was dropped.
      {0, {0, -792, 612, 0}, "72 -92"},
      {0, {100, 100, 712, 892}, "172 800"},
      {90, {0, -792, 612, 0}, "72 -92"},
  };
  for (const Case& c : cases) {
    const std::string content = std::string("BT /F1 12 Tf ") + c.origin + " Td (Hello world) Tj ET";
    const auto turned = queries_words(queries_page_pdf(content, c.rotate, c.media));
    const std::string name = std::to_string(c.rotate) + " " + c.origin;
    ASSERT_EQ(turned.size(), upright.size()) << name;
    for (size_t i = 0; i < upright.size(); ++i) {
      EXPECT_EQ(turned[i].text, upright[i].text) << name;
      // The tolerance is just over one hundredth: mapping back from a rotation can tip a
      // coordinate to the neighbouring hundredth when it is rounded.
      EXPECT_NEAR(turned[i].x0, upright[i].x0, 0.011) << name;
      EXPECT_NEAR(turned[i].y0, upright[i].y0, 0.011) << name;
      EXPECT_NEAR(turned[i].x1, upright[i].x1, 0.011) << name;
      EXPECT_NEAR(turned[i].y1, upright[i].y1, 0.011) << name;
    }
  }
}

TEST(PureQueriesUnderlinesTest, StrokesAndThinDarkBars) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<UnderlineSegment> segments;
  };
  // A stroke counts from 10 pt of length, with ends less than 0.5 apart in y. It is reported left
  // to right at the mean height, so 200 and 200.4 give 200.2. The thin bar grows to 99.5 to 150.5
  // across and 299.5 to 300.9 in height, whose middle is 300.2. The red bar has the same shape as
  // the black one, so colour alone rejects it.
  const std::vector<Case> cases = {
      {"9.99 pt stroke", "1 w 100 100 m 109.99 100 l S", {}},
      {"10 pt stroke, ends 0.4 apart", "1 w 100 200 m 110 200.4 l S", {{100, 110, 200.2F}}},
      {"stroke drawn right to left", "1 w 300 150 m 250 150 l S", {{250, 300, 150}}},
      {"ends 0.5 apart", "1 w 100 200 m 120 200.5 l S", {}},
      {"vertical stroke", "1 w 100 200 m 100 260 l S", {}},
      // A 0.4 pt high rectangle, grown by half a unit on each side.
      {"thin black bar", "0 g 100 300 50 0.4 re f", {{99.5F, 150.5F, 300.2F}}},
      {"thin red bar", "1 0 0 rg 100 300 50 0.4 re f", {}},
      {"bar too high", "0 g 100 300 50 1 re f", {}},
      {"bar too short", "0 g 100 300 8 0.4 re f", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(queries_underlines(queries_page_pdf(c.content)), c.segments) << c.name;
  }
}

// A half turn leaves the stroke horizontal as displayed, and it comes back with its upright
// coordinates. After a quarter turn it is displayed as vertical, and no segment is returned.
TEST(PureQueriesUnderlinesTest, RotationDecidesWhetherAndHowSegmentsAreKept) {
  const std::string content = "1 w 100 200 m 110 200.4 l S";
  const std::vector<UnderlineSegment> upright = {{100, 110, 200.2F}};
  EXPECT_EQ(queries_underlines(queries_page_pdf(content, 180)), upright);
  EXPECT_TRUE(queries_underlines(queries_page_pdf(content, 90)).empty());
  EXPECT_TRUE(queries_underlines(queries_page_pdf(content, 270)).empty());
  // The same page still gives its words.
  const std::string both = content + " BT /F1 12 Tf 100 203 Td (Signed) Tj ET";
  // Shows that the empty underline lists above come from the rotation rule and not from a page
  // that could not be read.
  EXPECT_EQ(queries_texts(queries_words(queries_page_pdf(both, 90))),
            std::vector<std::string>{"Signed"});
}

// The queries differ in what their number means. The flat text and the fills take a zero-based
// page index, and an index past the end is an error. The words and underlines take a page count,
// and pages past the end come back as empty entries.
TEST(PureQueriesTest, MissingPages) {
  const PureDoc doc = queries_open(queries_page_pdf("BT /F1 12 Tf 72 700 Td (Only) Tj ET"));
  const PureBackend backend;
  auto flat = backend.extract_page_flat(doc, 3);
  ASSERT_FALSE(flat.has_value());
  EXPECT_EQ(flat.error().kind(), ErrorKind::kContext);
  EXPECT_EQ(flat.error().message(), "load_pdf_page 3: page index 3 out of range (page count = 1)");
  auto fills = backend.enumerate_filled_rects(doc, 3);
  ASSERT_FALSE(fills.has_value());
  // The wording starts with load_page here but with load_pdf_page for the flat text; both prefixes
  // are fixed by this test.
  EXPECT_EQ(fills.error().message(), "load_page 3: page index 3 out of range (page count = 1)");

  // Every asked-for page is present; those past the document are empty.
  auto words = backend.extract_word_rects(doc, 3);
  ASSERT_TRUE(words.has_value());
  ASSERT_EQ(words->size(), 3U);
  for (uint32_t p = 0; p < 3; ++p) EXPECT_EQ((*words)[p].page, p);
  EXPECT_EQ(queries_texts((*words)[0].words), std::vector<std::string>{"Only"});
  EXPECT_TRUE((*words)[1].words.empty());
  EXPECT_TRUE((*words)[2].words.empty());
  auto lines = backend.extract_underlines(doc, 2);
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 2U);
  EXPECT_EQ((*lines)[1].page, 1U);
  EXPECT_TRUE((*lines)[1].segments.empty());

  auto text = backend.extract_page_flat(doc, 0);
  ASSERT_TRUE(text.has_value());
  // The flat text ends its line with a newline, which the span's own text does not include.
  EXPECT_EQ(text->text, "Only\n");
  ASSERT_EQ(text->spans.size(), 1U);
  EXPECT_EQ(text->spans[0].text, "Only");
}

// The pages are read several at a time: each page's words and segments must still be its own, in
// page order.
TEST(PureQueriesTest, ManyPagesKeepTheirOwnWordsAndSegments) {
  // The bars climb from y = 300 to 490 and stay below the text at 700. The exact float comparison
  // at the end relies on heights under 512: from 256 to 512 floats are evenly spaced, so adding 10
  // * p to 300.2F adds no rounding. With more than 22 pages that no longer holds.
  constexpr uint32_t kPages = 20;
  testkit::PdfBuilder builder;
  for (uint32_t p = 0; p < kPages; ++p) {
    builder.add_page().font("F1").content(fmt::format(
        "BT /F1 12 Tf 72 700 Td (Page{}) Tj ET 0 g 100 {} 50 0.4 re f", p, 300 + 10 * p));
  }
  const PureDoc doc = queries_open(builder.build());
  const PureBackend backend;
  auto words = backend.extract_word_rects(doc, kPages);
  auto lines = backend.extract_underlines(doc, kPages);
  ASSERT_TRUE(words.has_value());
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(words->size(), kPages);
  ASSERT_EQ(lines->size(), kPages);
  // Both the word and the bar height depend on p, so results swapped between pages, or a page read
  // twice, would show up here.
  for (uint32_t p = 0; p < kPages; ++p) {
    EXPECT_EQ((*words)[p].page, p);
    EXPECT_EQ(queries_texts((*words)[p].words), std::vector<std::string>{fmt::format("Page{}", p)});
    EXPECT_EQ((*lines)[p].page, p);
    const std::vector<UnderlineSegment> one = {
        {99.5F, 150.5F, 300.2F + 10.0F * static_cast<float>(p)}};
    EXPECT_EQ((*lines)[p].segments, one) << "page " << p;
  }
}

// These boxes measure y downwards from the top of the page, unlike the word boxes.
TEST(PureQueriesTest, FilledRectanglesWithTheirColours) {
  const PureDoc doc =
      queries_open(queries_page_pdf("1 0 0 rg 10 20 30 40 re f "
                                    "0.5 g 100 100 10 10 re f "
                                    "0 0 1 RG 5 w 200 200 m 300 200 l S "  // a stroke is no fill
                                    "0 0 0 1 k 50 700 100 50 re f"));
  auto fills = PureBackend().enumerate_filled_rects(doc, 0);
  ASSERT_TRUE(fills.has_value()) << fills.error().message();
  // In drawing order, each as left, top, right, bottom and then red, green, blue. The first has
  // its top at 792 - (20 + 40) = 732 and its bottom at 792 - 20 = 772. Grey 0.5 becomes three
  // equal parts, and CMYK with full black becomes 0, 0, 0.
  const std::vector<FilledRect> want = {
      {10, 732, 40, 772, 1, 0, 0},
      {100, 682, 110, 692, 0.5F, 0.5F, 0.5F},
      {50, 42, 150, 92, 0, 0, 0},
  };
  EXPECT_EQ(*fills, want);
}

TEST(PureQueriesTest, FilledRectanglesOfAnUnwalkablePageDegradeToEmpty) {
  testkit::PdfBuilder builder;
  // This drawing is valid, but the Contents entry set below takes its place, so the rectangle must
  // not turn up in the result.
  builder.add_page().content("0 g 10 10 50 50 re f");
  // A content stream that claims Flate but holds no deflate data.
  builder.page_dict().set(
      "Contents", pdf::Object(builder.add_object(pdf::Object(
                      pdf::Stream{testkit::dict_of({{"Filter", testkit::name("FlateDecode")},
                                                    {"Length", pdf::Object(int64_t{9})}}),
                                  "not flate"}))));
  const PureDoc doc = queries_open(builder.build());
  ::testing::internal::CaptureStderr();
  auto fills = PureBackend().enumerate_filled_rects(doc, 0);
  // Ends the capture before any assertion runs: an ASSERT that left the test earlier would leave
  // stderr captured.
  const std::string err = ::testing::internal::GetCapturedStderr();
  // An unreadable content stream counts as success with no fills, plus a note on stderr, whereas a
  // page index out of range is an error. The message after << is evaluated only when the assertion
  // fails, so error() is not called on a good result.
  ASSERT_TRUE(fills.has_value()) << fills.error().message();
  EXPECT_TRUE(fills->empty());
  // The two checks cover the text before and after the parentheses and leave the reason inside
  // them open.
  EXPECT_NE(err.find("[getdrawings] enumerate_filled_rects: page walk failed ("), std::string::npos)
      << err;
  EXPECT_NE(err.find("); degrading to empty (no fills read back for this page)\n"),
            std::string::npos)
      << err;
}

// A page whose image carries a text layer of more than ten characters: an OCR region and a probe
// that counts one image draw.
testkit::PdfBuilder queries_scan_builder() {
  testkit::PdfBuilder builder;
  // The cm matrix stretches the unit square of the image to 300 by 200 with its lower-left corner
  // at 100, 400. The text starts at 120, 500, inside that area. The image data is four bytes for 2
  // by 2 pixels.
  builder.add_page()
      .font("F1")
      .image("Im1", 2, 2, std::string(4, '\x80'))
      .content(
          "q 300 0 0 200 100 400 cm /Im1 Do Q "
          "BT /F1 12 Tf 120 500 Td (Scanned letter text) Tj ET");
  // Returns the builder and not the finished bytes, so that a caller can still add encryption
  // before build().
  return builder;
}

// The results for the unencrypted file serve as the reference: the same page, once unlocked, must
// give equal regions and probes.
TEST(PureQueriesProbesTest, EncryptedFileIsProbedWithThePassword) {
  const auto plain_file = testkit::write_temp_file(queries_scan_builder().build());
  const PureBackend backend;
  auto plain_regions = backend.image_regions(plain_file, std::nullopt);
  auto plain_probes = backend.scanned_probes(plain_file, std::nullopt);
  ASSERT_TRUE(plain_regions.has_value()) << plain_regions.error().message();
  ASSERT_TRUE(plain_probes.has_value()) << plain_probes.error().message();
  ASSERT_EQ(plain_regions->size(), 1U);
  EXPECT_EQ((*plain_regions)[0].page, 0U);
  // "Scanned letter text" has 17 letters and 2 spaces, so spaces are counted.
  EXPECT_EQ((*plain_regions)[0].page_chars, 19U);
  EXPECT_FLOAT_EQ((*plain_regions)[0].x0, 100.0F);
  // y runs downwards here: the image covers 400 to 600 from the bottom, so its top is 792 - 600 =
  // 192 and its bottom 792 - 400 = 392.
  EXPECT_FLOAT_EQ((*plain_regions)[0].y0, 192.0F);
  EXPECT_FLOAT_EQ((*plain_regions)[0].x1, 400.0F);
  EXPECT_FLOAT_EQ((*plain_regions)[0].y1, 392.0F);
  ASSERT_EQ(plain_probes->size(), 1U);
  EXPECT_EQ((*plain_probes)[0].image_draws, 1U);

  testkit::PdfBuilder locked = queries_scan_builder();
  locked.encrypt(4, 4, 128, "user", "owner");
  const auto locked_file = testkit::write_temp_file(locked.build());
  struct Case {
    const char* name;
    std::optional<std::string_view> password;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"user password", "user", true},
      {"owner password", "owner", true},
      {"no password", std::nullopt, false},
      {"wrong password", "guess", false},
  };
  for (const Case& c : cases) {
    auto regions = backend.image_regions(locked_file, c.password);
    auto probes = backend.scanned_probes(locked_file, c.password);
    ASSERT_TRUE(regions.has_value()) << c.name << ": " << regions.error().message();
    ASSERT_TRUE(probes.has_value()) << c.name << ": " << probes.error().message();
    // Either password opens the file. With none or a wrong one the query still succeeds and
    // returns an empty list, so a caller cannot tell a locked file from one with nothing to report
    // by the result alone.
    if (c.opens) {
      EXPECT_EQ(*regions, *plain_regions) << c.name;
      EXPECT_EQ(*probes, *plain_probes) << c.name;
    } else {
      EXPECT_TRUE(regions->empty()) << c.name;
      EXPECT_TRUE(probes->empty()) << c.name;
    }
  }
}

TEST(PureQueriesProbesTest, OpenFailuresAndThePageBudget) {
  const PureBackend backend;
  const std::filesystem::path missing =
      std::filesystem::path(::testing::TempDir()) / "queries-no-such-file.pdf";
  auto regions = backend.image_regions(missing, std::nullopt);
  ASSERT_FALSE(regions.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message, after "read ", is left open. The regions query labels its failure open(regions), the
  // probes query open(probe).
  EXPECT_EQ(regions.error().message().rfind("open(regions) " + missing.string() + ": read ", 0), 0U)
      << regions.error().message();
  auto probes = backend.scanned_probes(missing, std::nullopt);
  ASSERT_FALSE(probes.has_value());
  EXPECT_EQ(probes.error().message().rfind("open(probe) " + missing.string() + ": read ", 0), 0U)
      << probes.error().message();

  testkit::PdfBuilder three;
  for (int i = 0; i < 3; ++i) three.add_page().content("0 g 10 10 5 5 re f");
  const auto file = testkit::write_temp_file(three.build());
  BudgetLimits limits;
  limits.pages = 2;
  // Must be a named object: a temporary would be destroyed at the end of this statement, before
  // the queries run. The missing-file checks come first so that they run without these limits.
  const docbudget::Armed armed(limits);
  auto over_regions = backend.image_regions(file, std::nullopt);
  // Three pages against a limit of two make the whole query fail; it does not return the first two
  // pages.
  ASSERT_FALSE(over_regions.has_value());
  EXPECT_EQ(over_regions.error().kind(), ErrorKind::kBudgetExceeded);
  auto over_probes = backend.scanned_probes(file, std::nullopt);
  ASSERT_FALSE(over_probes.has_value());
  EXPECT_EQ(over_probes.error().kind(), ErrorKind::kBudgetExceeded);
}

// Holds the in-memory entry point to the same rules as the file one: equal probes, the same
// treatment of passwords, the same error prefix and the same page budget.
TEST(PureQueriesProbesTest, ProbesOfBytesMatchTheProbesOfTheFile) {
  const PureBackend backend;
  const std::string plain = queries_scan_builder().build();
  auto from_file = backend.scanned_probes(testkit::write_temp_file(plain), std::nullopt);
  auto from_bytes = backend.scanned_probes_bytes(plain, "scan", std::nullopt);
  ASSERT_TRUE(from_file.has_value()) << from_file.error().message();
  ASSERT_TRUE(from_bytes.has_value()) << from_bytes.error().message();
  // The label "scan" leaves no trace in the probes, since they equal those read from a file with
  // another name.
  EXPECT_EQ(*from_bytes, *from_file);

  testkit::PdfBuilder locked = queries_scan_builder();
  locked.encrypt(4, 4, 128, "user", "owner");
  const std::string locked_bytes = locked.build();
  auto opened = backend.scanned_probes_bytes(locked_bytes, "scan", "user");
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(*opened, *from_file);
  auto shut = backend.scanned_probes_bytes(locked_bytes, "scan", std::nullopt);
  ASSERT_TRUE(shut.has_value()) << shut.error().message();
  EXPECT_TRUE(shut->empty());

  // Bytes that are no PDF give an error, unlike the locked file above, which gives an empty list.
  // The label passed in stands where the path would be in the message.
  auto garbage = backend.scanned_probes_bytes("no pdf here", "junk", std::nullopt);
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().message().rfind("open(probe) junk: ", 0), 0U)
      << garbage.error().message();

  testkit::PdfBuilder three;
  for (int i = 0; i < 3; ++i) three.add_page().content("0 g 10 10 5 5 re f");
  BudgetLimits limits;
  limits.pages = 2;
  // Armed only now because the limits are meant for the last call; the probes above run without
  // them.
  const docbudget::Armed armed(limits);
  auto over = backend.scanned_probes_bytes(three.build(), "three", std::nullopt);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind(), ErrorKind::kBudgetExceeded);
}

}  // namespace
}  // namespace velmora::engine
