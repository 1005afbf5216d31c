// Structured text: where lines, blocks and synthetic spaces fall, overprint drops, ligature
// splitting, continuation characters, flat spans with their counters, plain text, the debug lines,
// page extraction and the line order against pdftotext -raw.
#include "pdf/text/stext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pdf/content/fonts.h"
#include "support/pdf_builder.h"
#include "support/tools.h"
#include "types/unicode.h"

namespace velmora::pdf::stext {
namespace {

// Used below as a size, a coordinate and a quad corner, to pin what the assembler, the boxes and
// the debug lines do with input that has no number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An upright glyph of the canonical frame (y down) at (x, y), `width` wide.
GlyphPos glyph(char32_t ch, double x, double y, double size = 10, double width = 5) {
  GlyphPos g;
  g.font_name = "Helvetica";
  // The origin lies on the baseline and the end is where the pen stands afterwards, so with the
  // default width a glyph at x = 0 leaves the pen at 5.
  g.origin = {x, y};
  g.end = {x + width, y};
  // Ascent and descent are offsets from the baseline and y grows downwards, so the ascent is
  // negative. At size 10 and y = 100 the box runs from 93 to 102, the numbers the quad checks
  // below rely on.
  g.ascent = {0, -0.7 * size};
  g.descent = {0, 0.2 * size};
  g.size = size;
  // A full width ratio keeps the default glyph out of the thin-copy rule; the overprint cases
  // lower it on purpose.
  g.width_ratio = 1;
  g.dir = {1, 0};
  g.ch = ch;
  return g;
}

// Expected texts are written in UTF-32 so that a case can name a single code point;
// page_plain_text gives bytes, so they are encoded before comparing.
std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) types::append_utf8(out, c);
  return out;
}

// The glyphs go in drawing order, and that order matters: a glyph is measured from the pen its
// predecessors left. The blocks are taken as the assembler leaves them, without order_rows, and
// the page keeps its default frame.
StextPage page_of(const std::vector<GlyphPos>& glyphs) {
  Assembler a;
  for (const GlyphPos& g : glyphs) a.add_glyph(g);
  StextPage p;
  p.blocks = std::move(a.blocks);
  return p;
}

// ---- line decisions ----

struct JoinCase {
  const char* name;
  char32_t first;
  double along_em;   // from the first glyph's end
  double across_em;  // downwards
  // A line ends in one line feed and a block adds another, so "a\nb\n\n" means two lines in one
  // block and "a\n\nb\n\n" means two blocks.
  std::u32string plain;
};

// The cases bracket each limit from both sides. Along the line, 0.1 em joins, 0.15 em gives a
// space and 0.8 em opens a line; across it, 0.5 em stays, 0.8 em opens a line and 2 em opens a
// block. Whether a gap becomes a space also depends on the character before it, hence the
// neighbours U+06FF and U+0700, and U+20CF and U+20D0.
TEST(StextLines, OffsetsFromThePenDecideSpacesLinesAndBlocks) {
  const std::vector<JoinCase> cases = {
      {"close join", U'a', 0.1, 0, U"ab\n\n"},
      {"gap gives a space", U'a', 0.3, 0, U"a b\n\n"},
      {"gap at the join limit gives a space", U'a', 0.15, 0, U"a b\n\n"},
      {"gap far along opens a line", U'a', 0.9, 0, U"a\nb\n\n"},
      {"gap at the line limit opens a line", U'a', 0.8, 0, U"a\nb\n\n"},
      {"small step back joins", U'a', -0.5, 0, U"ab\n\n"},
      {"far step back opens a line", U'a', -0.9, 0, U"a\nb\n\n"},
      {"no space after CJK", U'\u4E2D', 0.3, 0, U"\u4E2Db\n\n"},
      {"no space after U+0700", U'\u0700', 0.3, 0, U"\u0700b\n\n"},
      {"space after U+06FF", U'\u06FF', 0.3, 0, U"\u06FF b\n\n"},
      {"space after an em dash", U'\u2014', 0.3, 0, U"\u2014 b\n\n"},
      {"space after U+20CF", U'\u20CF', 0.3, 0, U"\u20CF b\n\n"},
      {"no space after U+20D0", U'\u20D0', 0.3, 0, U"\u20D0b\n\n"},
      {"no second space", U' ', 0.3, 0, U" b\n\n"},
      {"half a line across stays on the line", U'a', 0, 0.5, U"ab\n\n"},
      {"at the across limit opens a line", U'a', 0, 0.8, U"a\nb\n\n"},
      {"a line below opens a line", U'a', 0, 1.2, U"a\nb\n\n"},
      {"one and a half lines still a line", U'a', 0, 1.5, U"a\nb\n\n"},
      {"two lines below opens a block", U'a', 0, 2, U"a\n\nb\n\n"},
      {"two lines above opens a block", U'a', 0, -2, U"a\n\nb\n\n"},
  };
  for (const JoinCase& c : cases) {
    const GlyphPos first = glyph(c.first, 0, 0);
    // The first glyph ends at x = 5 and the size is 10, so 0.3 em along puts the second at x = 8,
    // and 0.5 em across puts it at y = 5.
    const GlyphPos second = glyph(U'b', 5 + c.along_em * 10, c.across_em * 10);
    EXPECT_EQ(page_plain_text(page_of({first, second})), utf8(c.plain)) << c.name;
  }
}

TEST(StextLines, SyntheticSpaceSpansTheGap) {
  // The first glyph ends at 5 and the second starts at 8, a gap of 3 at size 10, or 0.3 em: enough
  // for a space and too little for a new line.
  const StextPage p = page_of({glyph(U'a', 0, 100), glyph(U'b', 8, 100)});
  ASSERT_EQ(p.blocks.size(), 1u);
  ASSERT_EQ(p.blocks[0].lines.size(), 1u);
  const auto& chars = p.blocks[0].lines[0].chars;
  ASSERT_EQ(chars.size(), 3u);
  const StChar& space = chars[1];
  EXPECT_EQ(space.ch, U' ');
  EXPECT_TRUE(space.synthetic);
  EXPECT_FALSE(chars[0].synthetic);
  EXPECT_FALSE(chars[2].synthetic);
  // The space starts at the pen and reaches to the next glyph's origin, taking the height of the
  // text, so the three boxes meet without a hole.
  EXPECT_EQ(space.origin, (Point{5, 100}));
  // Corners are given top left, top right, bottom left, bottom right.
  EXPECT_EQ(space.quad, (Quad{{5, 93}, {8, 93}, {5, 102}, {8, 102}}));
  EXPECT_EQ(space.bbox(), (CharBox{5, 93, 8, 102}));
  EXPECT_EQ(chars[2].quad, (Quad{{8, 93}, {13, 93}, {8, 102}, {13, 102}}));
}

TEST(StextLines, DirectionsAndDegenerateMeasures) {
  struct Case {
    const char* name;
    GlyphPos second;
    std::string plain;
  };
  // The second glyphs from here on sit at the pen (5, 0) unless their position is what is tested,
  // so a break in the direction cases can come from the direction alone.
  GlyphPos turned = glyph(U'b', 5, 0);
  turned.dir = {0, 1};  // on the line, but a quarter turn away
  GlyphPos no_dir = glyph(U'b', 5, 0);
  no_dir.dir = {0, 0};
  GlyphPos slight = glyph(U'b', 5, 0);
  slight.dir = {std::cos(0.03), std::sin(0.03)};  // cosine 0.99955
  GlyphPos tilted = glyph(U'b', 5, 0);
  tilted.dir = {std::cos(0.05), std::sin(0.05)};  // cosine 0.99875
  // At size 10 an offset of 0.001 would be a ten-thousandth of an em and join. With size 0 there
  // is no em to measure by, and the smallest offset counts as a large one: along the line it opens
  // a line, across it a block.
  GlyphPos zero_along = glyph(U'b', 5.001, 0, 0);
  GlyphPos zero_across = glyph(U'b', 5, 0.001, 0);
  // The counterpart of the two above: with no offset at all, size 0 must still join rather than
  // turn 0 / 0 into a break.
  GlyphPos zero_at_pen = glyph(U'b', 5, 0, 0);
  // Same position as the size 0 case along the line, so the same result shows that a NaN size
  // takes the same path.
  GlyphPos nan_size = glyph(U'b', 5.001, 0, kNaN);
  // An offset that is NaN or infinite fits no line, and the outcome is a new block, not a join.
  GlyphPos nan_origin = glyph(U'b', kNaN, 0);
  GlyphPos nan_along = glyph(U'b', kInf, 0);
  const std::vector<Case> cases = {
      {"quarter turn opens a block", turned, "a\n\nb\n\n"},
      {"no direction counts as upright", no_dir, "ab\n\n"},
      {"slight tilt joins", slight, "ab\n\n"},
      {"tilt past the limit opens a block", tilted, "a\n\nb\n\n"},
      {"size 0 along opens a line", zero_along, "a\nb\n\n"},
      {"size 0 across opens a block", zero_across, "a\n\nb\n\n"},
      {"size 0 at the pen joins", zero_at_pen, "ab\n\n"},
      {"NaN size measures as size 0", nan_size, "a\nb\n\n"},
      {"NaN origin opens a block", nan_origin, "a\n\nb\n\n"},
      {"infinite along opens a block", nan_along, "a\n\nb\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_plain_text(page_of({glyph(U'a', 0, 0), c.second})), c.plain) << c.name;
  }
}

TEST(StextLines, LineKeepsTheDirectionOfItsFirstGlyph) {
  // Text running up the page (y down): the pen moves towards smaller y.
  GlyphPos up = glyph(U'a', 0, 0);
  up.dir = {0, -1};
  up.end = {0, -5};
  // Starts exactly where the first glyph ended, so along the direction (0, -1) the offset is zero
  // and the two share a line.
  GlyphPos next = glyph(U'b', 0, -5);
  next.dir = {0, -1};
  next.end = {0, -10};
  // The last glyph is upright, a quarter turn from the others, and so opens a block whose line
  // takes its own direction.
  const StextPage p = page_of({up, next, glyph(U'c', 50, 50)});
  ASSERT_EQ(p.blocks.size(), 2u);
  EXPECT_EQ(p.blocks[0].lines[0].dir_cos, 0);
  EXPECT_EQ(p.blocks[0].lines[0].dir_sin, -1);
  EXPECT_EQ(p.blocks[0].lines[0].chars.size(), 2u);
  EXPECT_EQ(p.blocks[1].lines[0].dir_cos, 1);
  EXPECT_EQ(p.blocks[1].lines[0].dir_sin, 0);
}

// ---- rows in position order ----

// The glyphs through the assembler, then the rows put in order.
StextPage ordered_page_of(const std::vector<GlyphPos>& glyphs) {
  StextPage p = page_of(glyphs);
  // Works in place on finished blocks. Lines were already cut in drawing order, so this step has
  // to merge what was drawn out of order as well as sort it.
  order_rows(p.blocks);
  return p;
}

// The glyphs of `text` on one baseline from x, each `width` wide, drawn in the order `order`.
std::vector<GlyphPos> drawn(std::u32string_view text, const std::vector<size_t>& order,
                            double x = 100, double width = 5) {
  std::vector<GlyphPos> out;
  // The position follows from the index in the text, not from the drawing order: with the
  // defaults, index 4 lands at x = 120 whenever it is drawn. An index left out of the order leaves
  // a hole of one width.
  for (size_t k : order) out.push_back(glyph(text[k], x + width * static_cast<double>(k), 50));
  return out;
}

// The glyphs of `text` one per cell, `pitch` apart, each its own show.
std::vector<GlyphPos> cells(std::u32string_view text, const std::vector<double>& at) {
  std::vector<GlyphPos> out;
  // `at` needs an entry for every character of the text; the positions are free, so a case can
  // make steps uneven.
  for (size_t k = 0; k < text.size(); ++k) out.push_back(glyph(text[k], at[k], 50));
  return out;
}

TEST(StextRows, GlyphsDrawnOutOfOrderReadInPositionOrder) {
  struct Case {
    const char* name;
    std::vector<GlyphPos> glyphs;
    std::u32string plain;
  };
  // Index 4, the space, is not drawn. "Jane" ends at 120 and "Doe" starts at 125, so the space in
  // the expected text has to come from that gap of 0.5 em after the rows are put in order.
  std::vector<GlyphPos> words = drawn(U"Jane Doe", {5, 6, 7, 0, 1, 2, 3});
  std::vector<GlyphPos> bold = drawn(U"Hello", {0, 1, 2, 3, 4});
  // The second pass lies 0.3 pt to the right. Its "H" comes after the "o" of the first pass, so it
  // does not repeat the glyph just before it, and the duplicates have to go when the row is
  // ordered.
  for (GlyphPos g : drawn(U"Hello", {0, 1, 2, 3, 4})) {
    g.origin.x += 0.3;
    g.end.x += 0.3;
    bold.push_back(g);
  }
  // A value printed over the underscores of a blank: the glyphs overlap, the row stays as drawn.
  std::vector<GlyphPos> blank = drawn(U"______", {0, 1, 2, 3, 4, 5});
  // The letters start at 102, 107 and 112 while the underscores start at multiples of 5 from 100,
  // so sorting by position would interleave the two texts.
  for (GlyphPos g : drawn(U"Ann", {0, 1, 2}, 102)) blank.push_back(g);
  // Hebrew shown letter by letter from the right: logical order runs against the position, and
  // the letters keep it.
  std::vector<GlyphPos> hebrew;
  // Origins at 200, 191 and 182. From the pen at 205 the second letter is 14 pt back, or 1.4 em,
  // so every letter opens a line of its own; sorting them left to right would reverse the word.
  for (size_t k = 0; k < 3; ++k)
    hebrew.push_back(glyph(U"\u05E9\u05DC\u05DD"[k], 200 - 9.0 * k, 50));
  // A column running down the page, in order and out of order.
  std::vector<GlyphPos> column;
  // Drawn a, c, b at y = 100, 120, 110. The direction (0, 1) makes y the axis along the line, so
  // the order has to be taken along the text and not along x.
  for (size_t k : {0, 2, 1}) {
    GlyphPos g = glyph(U"abc"[k], 100, 100 + 10.0 * k);
    g.dir = {0, 1};
    g.end = {100, 110 + 10.0 * k};
    column.push_back(g);
  }
  const std::vector<Case> cases = {
      {"shuffled digits", drawn(U"529-44-7391", {4, 0, 9, 2, 7, 1, 10, 5, 3, 8, 6}),
       U"529-44-7391\n\n"},
      {"in order stays", drawn(U"529-44-7391", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
       U"529-44-7391\n\n"},
      {"words drawn last first keep their space", words, U"Jane Doe\n\n"},
      {"a fake-bold second pass reads once", bold, U"Hello\n\n"},
      {"overlapping glyphs stay as drawn", blank, U"______\nAnn\n\n"},
      {"right-to-left stays as drawn", hebrew, U"\u05E9\n\u05DC\n\u05DD\n\n"},
      {"a column reads downwards", column, U"abc\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_plain_text(ordered_page_of(c.glyphs)), utf8(c.plain)) << c.name;
  }
}

TEST(StextRows, CombCellsJoinIntoOneLine) {
  struct Case {
    const char* name;
    std::vector<GlyphPos> glyphs;
    std::u32string plain;
  };
  // A pitch of 18 with digits 5 wide leaves gaps of 13, or 1.3 em. That is past the line limit, so
  // the assembler gives every digit its own line and order_rows has to join them.
  const std::vector<double> even = {100, 118, 136, 154, 172, 190, 208, 226, 244};
  std::vector<double> uneven = even;
  // Moves the last four digits by 12, so one step, from 172 to 202, is 30 while the others stay
  // 18. Both parts, of five and four cells, are still long enough to be joined.
  for (size_t k = 5; k < uneven.size(); ++k) uneven[k] += 12;
  std::vector<GlyphPos> mixed = cells(U"5294", {100, 118, 136, 154});
  // The third of four digits changes size, which leaves no run of four alike; as the three-cell
  // case shows, shorter runs stay apart.
  mixed[2].size = 12;
  const std::vector<Case> cases = {
      {"nine evenly spaced digits", cells(U"529447391", even), U"529447391\n\n"},
      {"three cells are no comb", cells(U"529", {100, 118, 136}), U"5\n2\n9\n\n"},
      {"a wider step parts two runs", cells(U"529447391", uneven), U"52944\n7391\n\n"},
      {"letters are no comb", cells(U"abcd", {100, 118, 136, 154}), U"a\nb\nc\nd\n\n"},
      {"a digit of another size breaks the run", mixed, U"5\n2\n9\n4\n\n"},
      {"digits far apart are columns", cells(U"1234", {100, 200, 300, 400}), U"1\n2\n3\n4\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_plain_text(ordered_page_of(c.glyphs)), utf8(c.plain)) << c.name;
  }
}

// ---- overprint ----

TEST(StextOverprint, RepeatedGlyphAtTheSameOriginIsDropped) {
  struct Case {
    const char* name;
    GlyphPos second;
    std::string plain;
  };
  // The thin cases share origin and character with the first glyph, so the width ratio decides:
  // 0.2 is kept as a glyph of its own, 0.25 is dropped as a repeat.
  GlyphPos thin = glyph(U'a', 0, 0);
  thin.width_ratio = 0.2;
  GlyphPos thin_zero = glyph(U'a', 0, 0, 0);
  thin_zero.width_ratio = 0.2;
  GlyphPos at_quarter = glyph(U'a', 0, 0);
  at_quarter.width_ratio = 0.25;
  // The distance limit lies between the second and fourth case: 0.5 pt on both axes at size 10 is
  // still the same place, 2 pt is not. Glyphs that are kept join because they start at most 0.5 em
  // behind the pen.
  const std::vector<Case> cases = {
      {"fake bold", glyph(U'a', 0, 0), "a\n\n"},
      {"nearly the same origin", glyph(U'a', 0.5, 0.5), "a\n\n"},
      {"another character", glyph(U'b', 0, 0), "ab\n\n"},
      {"0.2 em away", glyph(U'a', 2, 0), "aa\n\n"},
      {"thin copy kept", thin, "aa\n\n"},
      {"ratio 0.25 is not thin", at_quarter, "a\n\n"},
      {"thin at size 0 dropped", thin_zero, "a\n\n"},
  };
  for (const Case& c : cases) {
    // The size 0 case needs both copies at size 0, so that they differ in the width ratio alone.
    const GlyphPos first = c.second.size == 0 ? glyph(U'a', 0, 0, 0) : glyph(U'a', 0, 0);
    EXPECT_EQ(page_plain_text(page_of({first, c.second})), c.plain) << c.name;
  }
}

TEST(StextOverprint, DropLeavesPenAndPreviousUntouched) {
  // The dropped copy ends further right; the next glyph is measured from the
  // first copy's end and joins without a space.
  GlyphPos copy = glyph(U'a', 0, 0, 10, 40);
  // The pen has to stay at 5, which puts "b" 0.05 em further on. Had the dropped copy moved it to
  // 40, "b" would lie 3.45 em back and open a new line.
  const StextPage p = page_of({glyph(U'a', 0, 0), copy, glyph(U'b', 5.5, 0)});
  EXPECT_EQ(page_plain_text(p), "ab\n\n");
}

TEST(StextOverprint, RedrawnLigatureIsDroppedWhole) {
  struct Case {
    const char* name;
    std::vector<GlyphPos> glyphs;
    std::string plain;
  };
  // Both ligatures are 10 wide and leave the pen at 10, so a kept copy at x = 0 lies a full em
  // back and opens a line. That is where the line feeds in the expected texts come from.
  const GlyphPos fi = glyph(0xFB01, 0, 0, 10, 10);
  const GlyphPos fl = glyph(0xFB02, 0, 0, 10, 10);
  // A ligature is compared as a whole with the glyph placed just before it. Another ligature, a
  // letter drawn in between, or the same letters drawn singly make it a new glyph, and it is kept
  // even at the same origin.
  const std::vector<Case> cases = {
      {"fake bold ligature",
       {glyph(U'o', -5, 0), fi, fi, glyph(U'n', 10, 0), glyph(U'n', 10, 0)},
       "ofin\n\n"},
      {"another ligature at the origin", {fi, fl}, "fi\nfl\n\n"},
      {"same ligature further on", {fi, glyph(0xFB01, 10, 0, 10, 10)}, "fifi\n\n"},
      {"ligature over the next letter",
       {fi, glyph(U'x', 10, 0), glyph(0xFB01, 10, 0, 10, 10)},
       "fixfi\n\n"},
      {"ligature after its own letters", {glyph(U'f', 0, 0), glyph(U'i', 5, 0), fi}, "fi\nfi\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_plain_text(page_of(c.glyphs)), c.plain) << c.name;
}

// ---- ligatures and continuations ----

TEST(StextLigatures, SplitIntoLetterAndZeroWidthFollowers) {
  struct Case {
    char32_t ligature;
    std::u32string letters;
  };
  // U+FB05 and U+FB06 both read as "st", so the mapping cannot be turned back from the letters.
  const std::vector<Case> cases = {
      {0xFB00, U"ff"},  {0xFB01, U"fi"}, {0xFB02, U"fl"}, {0xFB03, U"ffi"},
      {0xFB04, U"ffl"}, {0xFB05, U"st"}, {0xFB06, U"st"},
  };
  for (const Case& c : cases) {
    // The box runs from 20 to 30 and from 43 to 52. The first letter takes all of it, and the
    // followers sit at the end, x = 30, with no width, so the letters together cover the glyph
    // once.
    GlyphPos lig = glyph(c.ligature, 20, 50, 10, 10);
    // A value other than the default, so the check on every letter shows that the index is copied
    // to the followers too.
    lig.op_index = 7;
    const StextPage p = page_of({lig});
    ASSERT_EQ(p.blocks.size(), 1u);
    const auto& chars = p.blocks[0].lines.at(0).chars;
    ASSERT_EQ(chars.size(), c.letters.size()) << static_cast<uint32_t>(c.ligature);
    EXPECT_EQ(chars[0].quad, (Quad{{20, 43}, {30, 43}, {20, 52}, {30, 52}}));
    EXPECT_EQ(chars[0].origin, (Point{20, 50}));
    for (size_t i = 0; i < chars.size(); ++i) {
      EXPECT_EQ(chars[i].ch, c.letters[i]);
      EXPECT_EQ(chars[i].op_index, 7u);
      EXPECT_FALSE(chars[i].synthetic);
      if (i > 0) {
        EXPECT_EQ(chars[i].origin, (Point{30, 50}));
        EXPECT_EQ(chars[i].quad, (Quad{{30, 43}, {30, 43}, {30, 52}, {30, 52}}));
      }
    }
  }
}

TEST(StextLigatures, FlatTextShowsTheLetters) {
  // The glyphs cover 0 to 5, 5 to 20 and 20 to 25 without gaps, so any space in the result would
  // come from the split.
  const StextPage p = page_of({glyph(U'o', 0, 0), glyph(0xFB03, 5, 0, 10, 15), glyph(U'c', 20, 0)});
  const FlatText flat = flatten_stext(p);
  EXPECT_EQ(flat.text, "offic\n");
  ASSERT_EQ(flat.spans.size(), 1u);
  const auto& chars = flat.spans[0].chars;
  ASSERT_EQ(chars.size(), 5u);
  // The first "f" spans the whole ligature, 5 to 20; the second "f" and the "i" are empty at 20,
  // where "c" begins.
  const std::vector<float> x0 = {0, 5, 20, 20, 20};
  const std::vector<float> x1 = {5, 20, 20, 20, 25};
  for (size_t i = 0; i < chars.size(); ++i) {
    // All letters are ASCII and the span starts the page, so the byte offset equals the index.
    EXPECT_EQ(chars[i].byte_offset, i);
    EXPECT_EQ(chars[i].x0, x0[i]) << i;
    EXPECT_EQ(chars[i].x1, x1[i]) << i;
  }
}

TEST(StextLigatures, ContinuationIsNeverSplitAndNeedsALine) {
  // A continuation with a line lands at the pen whole.
  GlyphPos cont = glyph(0xFB01, 90, 90);
  // The far origin (90, 90) shows whether the glyph's own position is used: with an open line it
  // is ignored for the pen at (5, 0), and without one it counts.
  cont.continuation = true;
  StextPage p = page_of({glyph(U'a', 0, 0), cont});
  ASSERT_EQ(p.blocks.size(), 1u);
  ASSERT_EQ(p.blocks[0].lines.size(), 1u);
  const auto& chars = p.blocks[0].lines[0].chars;
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[1].ch, 0xFB01u);
  EXPECT_EQ(chars[1].origin, (Point{5, 0}));
  EXPECT_EQ(chars[1].quad, (Quad{{5, -7}, {5, -7}, {5, 2}, {5, 2}}));

  // Without a line it is placed as a glyph of its own, still unsplit.
  p = page_of({cont});
  ASSERT_EQ(p.blocks.size(), 1u);
  ASSERT_EQ(p.blocks[0].lines.at(0).chars.size(), 1u);
  EXPECT_EQ(p.blocks[0].lines[0].chars[0].ch, 0xFB01u);
  EXPECT_EQ(p.blocks[0].lines[0].chars[0].origin, (Point{90, 90}));
}

TEST(StextLigatures, ContinuationSetsThePreviousCharacterOnly) {
  // "é" as e + U+0301: the combining mark becomes the previous character, so
  // a gap after it gives a space, and a redrawn "e" at the same origin is no
  // longer a repeat.
  GlyphPos mark = glyph(0x0301, 0, 0);
  mark.continuation = true;
  EXPECT_EQ(page_plain_text(page_of({glyph(U'e', 0, 0), mark, glyph(U'e', 0, 0)})), "e\u0301e\n\n");
  // The gap of 3 is measured from the end of the "e" at 5, so the mark has changed the previous
  // character and left the pen alone.
  EXPECT_EQ(page_plain_text(page_of({glyph(U'e', 0, 0), mark, glyph(U'x', 8, 0)})),
            "e\u0301 x\n\n");
}

// ---- push_char ----

TEST(StextAssembler, PushCharCreatesBlockAndLineOnlyWhenMissing) {
  Assembler a;
  StChar c;
  c.ch = U'x';
  // The two numbers are the cosine and the sine of the line's direction, in that order; they are
  // used when the call has to create a line.
  a.push_char(c, 0, 1);
  ASSERT_EQ(a.blocks.size(), 1u);
  ASSERT_EQ(a.blocks[0].lines.size(), 1u);
  EXPECT_EQ(a.blocks[0].lines[0].dir_sin, 1);
  a.push_char(c, 1, 0);  // the existing line keeps its direction
  EXPECT_EQ(a.blocks[0].lines[0].chars.size(), 2u);
  EXPECT_EQ(a.blocks[0].lines[0].dir_sin, 1);
  // An empty block at the end is filled with a line rather than passed over, so a caller can open
  // a block first and push into it.
  a.blocks.emplace_back();
  a.push_char(c, 1, 0);
  ASSERT_EQ(a.blocks.size(), 2u);
  EXPECT_EQ(a.blocks[1].lines.at(0).dir_cos, 1);
  // Pushing a character directly leaves the state about the previous glyph at its initial values,
  // so no later glyph is judged a repeat of it.
  EXPECT_FALSE(a.has_prev);
  EXPECT_EQ(a.prev_ch, U' ');
}

TEST(StextAssembler, BboxIgnoresNaN) {
  StChar c;
  // The corners give x values 4, 1, 2 and y values 3, 9, -1 once NaN is skipped, hence the box 1,
  // -1, 4, 9.
  c.quad = Quad{{kNaN, 3}, {4, kNaN}, {1, 9}, {2, -1}};
  EXPECT_EQ(c.bbox(), (CharBox{1, -1, 4, 9}));
  c.quad = Quad{{kNaN, 1}, {kNaN, 2}, {kNaN, 3}, {kNaN, 4}};
  // With no usable x the range stays at its starting values, infinity down to minus infinity,
  // while y is still measured. A caller can recognise such an empty range by its left edge lying
  // right of its right edge.
  EXPECT_EQ(c.bbox(), (CharBox{kInf, 1, -kInf, 4}));
}

// ---- flat text and plain text ----

StChar schar(char32_t ch, std::string font, double size, double x) {
  StChar c;
  c.ch = ch;
  c.font = std::move(font);
  c.size = size;
  c.origin = {x, 10};
  c.quad = Quad{{x, 2}, {x + 4, 2}, {x, 12}, {x + 4, 12}};
  return c;
}

// The nesting is blocks, lines, characters. Lines are stored upright and unchecked, which also
// allows a line without characters, something add_glyph has no reason to make.
StextPage page_of_lines(const std::vector<std::vector<std::vector<StChar>>>& blocks) {
  StextPage p;
  for (const auto& b : blocks) {
    StBlock& block = p.blocks.emplace_back();
    for (const auto& l : b) block.lines.push_back(StLine{l, 1, 0});
  }
  return p;
}

TEST(StextFlat, TwoBlocksGiveFlatAndPlainText) {
  const StextPage p = page_of_lines({{{schar(U'a', "F", 10, 0), schar(U'b', "F", 10, 4)}},
                                     {{schar(U'c', "F", 10, 0), schar(U'd', "F", 10, 4)}}});
  const FlatText flat = flatten_stext(p);
  // Flat text ends each line with one line feed and does not mark the end of a block; plain text
  // adds the empty line.
  EXPECT_EQ(flat.text, "ab\ncd\n");
  EXPECT_EQ(page_plain_text(p), "ab\n\ncd\n\n");
  ASSERT_EQ(flat.spans.size(), 2u);
  const PureFlatSpan& s = flat.spans[1];
  EXPECT_EQ(s.text, "cd");
  EXPECT_EQ(s.font, "F");
  // "ab" and its line feed come first, so the second span starts at 3. Line feeds count in the
  // offsets but belong to no span.
  EXPECT_EQ(s.char_start, 3u);
  EXPECT_EQ(s.char_end, 5u);
  EXPECT_EQ(s.byte_start, 3u);
  EXPECT_EQ(s.byte_end, 5u);
  EXPECT_EQ(s.bbox, (SpanBox{0, 2, 8, 12}));
  EXPECT_EQ(s.size, 10.0F);
  ASSERT_EQ(s.chars.size(), 2u);
  // Offsets of characters are positions in the text of the whole page, not in the span: "d" is the
  // second character of its span but byte 4 of the page.
  EXPECT_EQ(s.chars[1].byte_offset, 4u);
  EXPECT_EQ(s.chars[1].x0, 4.0F);
  EXPECT_EQ(s.chars[1].x1, 8.0F);
  EXPECT_EQ(s.chars[1].y0, 2.0F);
  EXPECT_EQ(s.chars[1].y1, 12.0F);
}

TEST(StextFlat, EmptyPageAndEmptyLines) {
  EXPECT_EQ(flatten_stext(StextPage{}).text, "");
  EXPECT_TRUE(flatten_stext(StextPage{}).spans.empty());
  EXPECT_EQ(page_plain_text(StextPage{}), "");
  // A line without characters still ends with a line feed.
  const StextPage p = page_of_lines({{{}, {schar(U'x', "F", 10, 0)}}});
  const FlatText flat = flatten_stext(p);
  EXPECT_EQ(flat.text, "\nx\n");
  ASSERT_EQ(flat.spans.size(), 1u);
  // The empty line yields no span, yet its line feed moves the start of the next one to 1.
  EXPECT_EQ(flat.spans[0].char_start, 1u);
  EXPECT_EQ(page_plain_text(p), "\nx\n\n");
}

TEST(StextFlat, SpansBreakOnFontNameAndThirtyTwoBitSize) {
  struct Case {
    const char* name;
    std::vector<StChar> line;
    std::vector<std::string> spans;
  };
  // Sizes are compared after rounding to 32 bits. Near 10 neighbouring floats are about 0.00000095
  // apart, so 10.0000001 rounds to 10 and continues the span, while 10.000001 rounds to the next
  // float and breaks it. NaN is unequal to itself, so it breaks at every character.
  const std::vector<Case> cases = {
      {"two fonts", {schar(U'a', "F1", 10, 0), schar(U'b', "F2", 10, 4)}, {"a", "b"}},
      {"font names compared as bytes",
       {schar(U'a', "F1", 10, 0), schar(U'b', "f1", 10, 4)},
       {"a", "b"}},
      {"sizes equal as floats", {schar(U'a', "F", 10, 0), schar(U'b', "F", 10.0000001, 4)}, {"ab"}},
      {"sizes different as floats",
       {schar(U'a', "F", 10, 0), schar(U'b', "F", 10.000001, 4)},
       {"a", "b"}},
      {"NaN size never continues",
       {schar(U'a', "F", kNaN, 0), schar(U'b', "F", kNaN, 4)},
       {"a", "b"}},
      {"back to the first font",
       {schar(U'a', "F1", 10, 0), schar(U'b', "F2", 10, 4), schar(U'c', "F1", 10, 8)},
       {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    const FlatText flat = flatten_stext(page_of_lines({{c.line}}));
    std::vector<std::string> texts;
    for (const PureFlatSpan& s : flat.spans) texts.push_back(s.text);
    EXPECT_EQ(texts, c.spans) << c.name;
  }
}

TEST(StextFlat, CountersInScalarsAndBytes) {
  // U+00E9 is two bytes, U+4E2D three, U+1F600 four; each is one character.
  const StextPage p =
      page_of_lines({{{schar(U'\u00E9', "F", 10, 0), schar(U'\u4E2D', "F", 10, 4)},
                      {schar(U'\U0001F600', "F", 10, 0), schar(U'z', "G", 10, 4)}}});
  const FlatText flat = flatten_stext(p);
  EXPECT_EQ(flat.text, "\u00E9\u4E2D\n\U0001F600z\n");
  ASSERT_EQ(flat.spans.size(), 3u);
  struct Want {
    uint64_t char_start, char_end, byte_start, byte_end;
    std::vector<uint64_t> offsets;
  };
  // Characters: two, a line feed, then the emoji at 3 and "z" at 4. Bytes: 2 + 3 = 5, the line
  // feed makes 6, the emoji fills 6 to 10 and "z" is byte 10. "z" gets a span of its own because
  // its font differs.
  const std::vector<Want> want = {{0, 2, 0, 5, {0, 2}}, {3, 4, 6, 10, {6}}, {4, 5, 10, 11, {10}}};
  for (size_t i = 0; i < want.size(); ++i) {
    const PureFlatSpan& s = flat.spans[i];
    EXPECT_EQ(s.char_start, want[i].char_start) << i;
    EXPECT_EQ(s.char_end, want[i].char_end) << i;
    EXPECT_EQ(s.byte_start, want[i].byte_start) << i;
    EXPECT_EQ(s.byte_end, want[i].byte_end) << i;
    std::vector<uint64_t> offsets;
    for (const FlatChar& c : s.chars) offsets.push_back(c.byte_offset);
    EXPECT_EQ(offsets, want[i].offsets) << i;
    // The rule the byte counters keep for callers: cutting the page text at a span's byte range
    // gives exactly the span's text.
    EXPECT_EQ(flat.text.substr(s.byte_start, s.byte_end - s.byte_start), s.text) << i;
  }
}

TEST(StextFlat, SpanBoxSkipsNaNAndSyntheticSpacesAreText) {
  StChar odd = schar(U'b', "F", 10, 4);
  odd.quad.q1.x = kNaN;
  odd.quad.q3.x = kNaN;  // x range 4..4 from the left points
  StChar space = schar(U' ', "F", 10, 8);
  space.synthetic = true;
  const FlatText flat = flatten_stext(page_of_lines({{{schar(U'a', "F", 10, 0), odd, space}}}));
  EXPECT_EQ(flat.text, "ab \n");
  ASSERT_EQ(flat.spans.size(), 1u);
  // The right edge 12 comes from the synthetic space at 8 to 12, so such spaces count in the box
  // as well as in the text; the NaN corners have not spread to it.
  EXPECT_EQ(flat.spans[0].bbox, (SpanBox{0, 2, 12, 12}));
  EXPECT_EQ(flat.spans[0].chars.at(1).x1, 4.0F);
}

// ---- debug lines ----

std::vector<std::string> debug_lines(const std::vector<GlyphPos>& glyphs) {
  ::testing::internal::CaptureStderr();
  // The flag switches the lines on for this assembler directly, so these tests do not depend on
  // the environment variable.
  Assembler a(true);
  for (const GlyphPos& g : glyphs) a.add_glyph(g);
  std::istringstream in(::testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(StextDebug, OneLinePerPlacedGlyph) {
  // The first glyph has no pen to be measured from, so its own origin is printed as the pen and
  // both offsets are 0. For "d" the pen is (18, 12), the end of "c": (13 - 18) / 10 = -0.5 along
  // and (40 - 12) / 10 = 2.8 across, which opens a block.
  const std::vector<std::string> want = {
      "[stext] c='a' p=(0.0000,0.0000) pen=(0.0000,0.0000) size=10.0000 spacing=0.000000 "
      "base_off=0.000000 "
      "new_line=true new_para=true add_space=false",
      "[stext] c='b' p=(8.0000,0.0000) pen=(5.0000,0.0000) size=10.0000 spacing=0.300000 "
      "base_off=0.000000 "
      "new_line=false new_para=false add_space=true",
      "[stext] c='c' p=(13.0000,12.0000) pen=(13.0000,0.0000) size=10.0000 spacing=0.000000 "
      "base_off=1.200000 "
      "new_line=true new_para=false add_space=false",
      "[stext] c='d' p=(13.0000,40.0000) pen=(18.0000,12.0000) size=10.0000 spacing=-0.500000 "
      "base_off=2.800000 "
      "new_line=true new_para=true add_space=false",
  };
  // The repeated "d" is dropped and prints nothing.
  EXPECT_EQ(debug_lines({glyph(U'a', 0, 0), glyph(U'b', 8, 0), glyph(U'c', 13, 12),
                         glyph(U'd', 13, 40), glyph(U'd', 13, 40)}),
            want);
}

TEST(StextDebug, CharactersAreQuotedAndEscaped) {
  struct Case {
    char32_t ch;
    const char* quoted;
  };
  // Visible characters print as they are, even beyond ASCII; the quote, the backslash and common
  // controls get short escapes, and invisible or combining ones their code point in hex. The
  // double quote needs no escape inside single quotes.
  const std::vector<Case> cases = {
      {U'\'', "'\\''"},       {U'\\', "'\\\\'"},     {U'\n', "'\\n'"},
      {U'\t', "'\\t'"},       {U'\0', "'\\0'"},      {U'"', "'\"'"},
      {U' ', "' '"},          {0x00E9, "'\u00E9'"},  {0x200B, "'\\u{200b}'"},
      {0x0301, "'\\u{301}'"}, {0x00A0, "'\\u{a0}'"}, {0x1F600, "'\U0001F600'"},
  };
  for (const Case& c : cases) {
    const auto lines = debug_lines({glyph(c.ch, 0, 0)});
    ASSERT_EQ(lines.size(), 1u);
    // Cuts the line before the position, so the comparison covers the quoted character alone.
    EXPECT_EQ(lines[0].substr(0, lines[0].find(" p=")), std::string("[stext] c=") + c.quoted)
        << static_cast<uint32_t>(c.ch);
  }
}

TEST(StextDebug, NotANumberPrintsAsNaN) {
  // The y of the second glyph is a plain 0, yet both offsets come out as NaN: one bad coordinate
  // spoils the measure across the line as well as the one along it.
  const auto lines = debug_lines({glyph(U'a', 0, 0), glyph(U'b', kNaN, 0)});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[1],
      "[stext] c='b' p=(NaN,0.0000) pen=(5.0000,0.0000) size=10.0000 spacing=NaN base_off=NaN "
      "new_line=true new_para=true add_space=false");
}

// Sets or clears the variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* value) {
    // A null pointer and an empty string are different cases: the first removes the variable, the
    // second sets it to nothing.
    if (value != nullptr) {
      ::setenv(kDebugEnvVar, value, 1);
    } else {
      ::unsetenv(kDebugEnvVar);
    }
  }
  // Leaves the variable unset, whatever it held before the scope, so the next case starts without
  // it.
  ~ScopedEnv() { ::unsetenv(kDebugEnvVar); }
  // A copy would clear the variable when it is destroyed, while the first object's scope is still
  // running.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

Document one_line_page() {
  // The page shows two characters, so a run with debug lines on prints two of them.
  testkit::PdfBuilder b;
  b.add_page(testkit::Rect{0, 0, 300, 200}).font("F1").content("BT /F1 10 Tf 20 150 Td (Hi) Tj ET");
  return b.finish();
}

TEST(StextDebug, OnlyTheValueOneSwitchesLinesOn) {
  const Document doc = one_line_page();
  struct Case {
    const char* value;
    size_t lines;
  };
  for (const Case& c : std::vector<Case>{{"1", 2}, {"true", 0}, {"", 0}, {"11", 0}, {nullptr, 0}}) {
    // Has to be in place before the page is extracted, since the variable is read in the course of
    // the calls below; it lasts for one round of the loop.
    ScopedEnv env(c.value);
    EXPECT_EQ(debug_from_env(), c.lines > 0) << (c.value ? c.value : "(unset)");
    ::testing::internal::CaptureStderr();
    auto page = extract_page_stext(doc, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(page) << page.error().text();
    // Counts the marker rather than line feeds, so other output on the error stream does not
    // disturb the result.
    size_t count = 0;
    for (size_t at = err.find("[stext] c="); at != std::string::npos;
         at = err.find("[stext] c=", at + 1))
      ++count;
    EXPECT_EQ(count, c.lines) << (c.value ? c.value : "(unset)");
  }
}

// ---- pages ----

TEST(StextPages, ExtractGivesFrameAndText) {
  testkit::PdfBuilder b;
  // The quarter turn swaps the sides: a box of 300 by 200 gives a frame 200 wide and 300 high. The
  // -400 in the array moves the pen by 0.4 em and gives a space; the steps of 12 and 60 at size 10
  // are 1.2 and 6 em, a new line and a new block.
  b.add_page(testkit::Rect{0, 0, 300, 200})
      .rotate(90)
      .font("F1")
      .content(
          "BT /F1 10 Tf 20 150 Td (Hello) Tj [(wor) -400 (ld)] TJ 0 -12 Td (next) Tj 0 -60 Td "
          "(far) Tj ET");
  const Document doc = b.finish();
  auto page = extract_page_stext(doc, 0);
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(page->width, 200);
  EXPECT_EQ(page->height, 300);
  EXPECT_EQ(page->rotation, 90u);
  EXPECT_EQ(page_plain_text(*page), "Hellowor ld\nnext\n\nfar\n\n");
  const FlatText flat = flatten_stext(*page);
  EXPECT_EQ(flat.text, "Hellowor ld\nnext\nfar\n");
  ASSERT_EQ(flat.spans.size(), 3u);
  EXPECT_EQ(flat.spans[0].font, "Helvetica");
  EXPECT_EQ(flat.spans[0].size, 10.0F);
  // Every character keeps the index of the operator that drew it.
  const auto& chars = page->blocks.at(0).lines.at(0).chars;
  // Operators are counted from 0 and include those that draw nothing: BT, Tf and Td come first, so
  // the first Tj is 3 and the TJ after it is 4.
  EXPECT_EQ(chars.at(0).op_index, 3u);
  EXPECT_EQ(chars.at(5).op_index, 4u);
  EXPECT_TRUE(chars.at(8).synthetic);
  // The space was not drawn by any operator; it carries the index of the array operator whose text
  // it separates.
  EXPECT_EQ(chars.at(8).op_index, 4u);
}

TEST(StextPages, FailuresStrictAndLenient) {
  const Document doc = one_line_page();
  auto strict = extract_page_stext(doc, 3);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind(), PdfRsError::Kind::kPageOutOfRange);
  EXPECT_EQ(strict.error().text(), "page index 3 out of range (page count = 1)");
  // The lenient call turns the same failure into an empty page. With no such page there is no
  // frame either, so the sizes are 0 and a caller sees no error.
  const StextPage lenient = extract_page_stext_lenient(doc, 3);
  EXPECT_TRUE(lenient.blocks.empty());
  EXPECT_EQ(lenient.width, 0);
  EXPECT_EQ(lenient.height, 0);
  EXPECT_EQ(lenient.rotation, 0u);

  const StextPage ok = extract_page_stext_lenient(doc, 0);
  EXPECT_EQ(page_plain_text(ok), "Hi\n\n");
  EXPECT_EQ(ok.width, 300);
}

TEST(StextPages, LenientKeepsTheFrameWhenTheWalkRefuses) {
  testkit::PdfBuilder b;
  b.add_page(testkit::Rect{0, 0, 400, 500}).rotate(270).font("F1");
  // A show operator with two different strings: viewers disagree, the walk refuses.
  b.content("BT /F1 10 Tf 20 150 Td (A) (B) Tj ET");
  const Document doc = b.finish();
  auto strict = extract_page_stext(doc, 0);
  // The message reads the page through `strict`, which is fine because it is built only when the
  // assertion fails, that is, when there is a page.
  ASSERT_FALSE(strict) << page_plain_text(*strict);
  EXPECT_EQ(strict.error().text(),
            "content-stream surgery failed: CONTENT_UNREADABLE: a `Tj` operator carries 2 "
            "different text operands "
            "(viewers disagree on which one they show); refusing to redact");
  const StextPage lenient = extract_page_stext_lenient(doc, 0);
  EXPECT_TRUE(lenient.blocks.empty());
  // The frame does not depend on the content stream, so it survives the refusal, with the sides of
  // 400 by 500 swapped by the turn of 270.
  EXPECT_EQ(lenient.width, 500);
  EXPECT_EQ(lenient.height, 400);
  EXPECT_EQ(lenient.rotation, 270u);
}

// Lines in content order, as pdftotext -raw reads them from the same file.
TEST(StextPages, LineOrderMatchesPdftotextRaw) {
  testkit::PdfBuilder b;
  // The header is the highest text on the page but is drawn after the account lines, so sorting by
  // position would give another order. The -600 steps are 0.6 em, wide enough for a space and
  // short of the line limit.
  b.add_page().font("F1").content(
      "BT /F1 12 Tf 72 700 Td (Account holder) Tj 0 -16 Td (Jane Q. Example) Tj "
      "ET BT /F1 12 Tf 72 400 Td (IBAN) Tj [(DE44) -600 (5001) -600 (0517)] TJ ET "
      "BT /F1 12 Tf 300 720 Td (Page header) Tj ET "
      "BT /F1 9 Tf 72 100 Td (Footer line one) Tj T* 0 -11 Td (Footer line two) Tj ET");
  const auto path = testkit::write_temp_file(b.build());
  ASSERT_FALSE(path.empty());
  const auto oracle =
      testkit::run_tool("pdftotext -raw -enc UTF-8 " + testkit::shell_quote(path.string()) + " -");
  ASSERT_TRUE(oracle.ok()) << oracle.status;
  std::vector<std::string> want;
  std::istringstream in(oracle.output);
  for (std::string l; std::getline(in, l);) {
    // The tool's output can hold blank lines and a form feed at the page end; neither is a line of
    // text, so both are left out.
    if (!l.empty() && l != "\f") want.push_back(l);
  }

  auto page = extract_page_stext(b.finish(), 0);
  ASSERT_TRUE(page) << page.error().text();
  std::vector<std::string> got;
  // Flat text fits here because it puts nothing between blocks; plain text would add empty lines
  // that were removed from the other side.
  std::istringstream ours(flatten_stext(*page).text);
  for (std::string l; std::getline(ours, l);) got.push_back(l);
  EXPECT_EQ(got, want);
  // Two empty lists would also compare equal, so the count makes sure that the six shown lines
  // were really read.
  EXPECT_EQ(got.size(), 6u);
}

}  // namespace
}  // namespace velmora::pdf::stext
