// Needles, masking, the short-number allowance with its token and label test, and the verdict on
// one copy: bars before glyphs, and a fully visible copy allowed only as a whole, unlabelled
// short number.
#include "orchestrator/forensics/residue.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/text/textvis.h"
#include "support/pdf_builder.h"
#include "types/unicode.h"

namespace velmora::engine::residue {
namespace {

using namespace std::string_literals;

TEST(ResidueNeedles, FormsOfTrimmedValue) {
  struct Case {
    std::string value;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {" 123 45 6789 ",
       {"123 45 6789", "123456789",
        "\0"
        "1\0"
        "2\0"
        "3\0 \0"
        "4\0"
        "5\0 \0"
        "6\0"
        "7\0"
        "8\0"
        "9"s}},
      // A name keeps its spaces: never the name run together.
      {"Jane Q Doe", {"Jane Q Doe", "\0J\0a\0n\0e\0 \0Q\0 \0D\0o\0e"s}},
      {"1234",
       {"1234",
        "\0"
        "1\0"
        "2\0"
        "3\0"
        "4"s}},
      // Above U+FFFF: a surrogate pair, high byte first.
      {"\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80", "\xD8\x3D\xDE\x00"s}},
      {"  ", {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(needles(c.value), c.want) << c.value;
}

TEST(ResidueMask, OverwritesEveryFormInPlace) {
  std::string hay = "acct ab12cd and AB12CD end";
  const std::vector<std::string> lower{"ab12cd"};
  EXPECT_EQ(mask(hay, lower), 2u);
  EXPECT_EQ(hay, "acct XXXXXX and XXXXXX end");

  std::string utf16 = "\xFE\xFF\0A\0B\0C"s;
  EXPECT_EQ(mask(utf16, needles("AB")), 1u);
  EXPECT_EQ(utf16, "\xFE\xFF\0X\0X\0C"s);

  // Non-overlapping, and later needles see what earlier ones wrote.
  std::string runs = "aaaa";
  const std::vector<std::string> aa{"aa", "XXa"};
  EXPECT_EQ(mask(runs, aa), 2u);
  EXPECT_EQ(runs, "XXXX");

  std::string short_hay = "ab";
  const std::vector<std::string> skip{"", "abc"};
  EXPECT_EQ(mask(short_hay, skip), 0u);
  EXPECT_EQ(short_hay, "ab");
}

TEST(ResidueShape, FourToSixDigits) {
  for (std::string_view yes : {"1234", "12 34 56", "123456", "\t98765\n"}) {
    EXPECT_TRUE(allowable_shape(yes)) << yes;
  }
  for (std::string_view no :
       {"123", "1234567", "12a4", "", "   ", "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4"}) {
    EXPECT_FALSE(allowable_shape(no)) << no;
  }
}

TEST(ResidueTokenLabel, WholeTokenAndLabelRules) {
  struct Case {
    std::string line;
    std::optional<std::string_view> want;
  };
  const auto nwt = std::optional<std::string_view>(reason::kNotWholeToken);
  const auto lab = std::optional<std::string_view>(reason::kLabelled);
  const std::vector<Case> cases = {
      {"Acct # 4321 due", lab},      // the prefix ends with '#'
      {"Invoice 4321", lab},         // a label word
      {"Page 4 of 4321", {}},        // page, 4 and of are no labels
      {"ID:4321", nwt},              // glued to the colon
      {"total 4321.", {}},           // a full stop ending the line
      {"total 4321.5", nwt},         // a decimal continues it
      {"total 4321. Next", {}},      // a full stop before a space
      {"x4321", nwt},                // a letter before it
      {"4321", {}},                  // alone on the line
      {"(4321)", {}},                // in parentheses
      {"ref no. 4321", lab},         // "no." form
      {"Card ending in 4321", lab},  // label three words back
      {"ending in a b 4321", {}},    // four words back is too far
      {"Phone: 4321", lab},          // a colon
      {"total 4321?", nwt},          // a question mark is not a token end here
      {"total 4321;", {}},
      {"# 12 4321", lab},  // "#" is a label word of its own
  };
  for (const Case& c : cases) {
    const std::vector<char32_t> line = types::utf8_scalars(c.line);
    const std::string chars = "4321";
    const size_t at = c.line.rfind(chars);
    ASSERT_NE(at, std::string::npos) << c.line;
    EXPECT_EQ(token_and_label_ok(line, at, at + 4), c.want) << c.line;
  }
  // Indexes past the line are held to it rather than read out of bounds.
  const std::vector<char32_t> line = types::utf8_scalars("Acct 4321");
  EXPECT_EQ(token_and_label_ok(line, 5, 99), lab);
}

TEST(ResidueTokenLabel, LabelWordTable) {
  for (std::string_view w : {"acct", "iban", "x", "acct#", "#", "sevis", "licence"}) {
    EXPECT_TRUE(is_label_word(w)) << w;
  }
  for (std::string_view w : {"page", "of", "Acct", "total", ""})
    EXPECT_FALSE(is_label_word(w)) << w;
}

TEST(ResidueVerdict, DebugForm) {
  EXPECT_EQ(verdict_debug(Verdict::allowed()), "Allowed");
  EXPECT_EQ(verdict_debug(Verdict::hidden()), "Hidden");
  EXPECT_EQ(verdict_debug(Verdict::under_rect({71.0F, 699.5F, 120.25F, 712.0F})),
            "UnderRect([71.0, 699.5, 120.25, 712.0])");
  EXPECT_EQ(verdict_debug(Verdict::visible_bad(reason::kLabelled)), "VisibleBad(\"labelled\")");
  EXPECT_EQ(verdict_debug(Verdict::uncertain(reason::kDrawnByForm)),
            "Uncertain(\"drawn-by-a-form\")");
}

// One visible text operation on a US Letter page; the glyph boxes handed to the judge are placed
// by each case, so the visibility judge sees on-page, off-page and straddling glyphs.
class ResidueJudge : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::PdfBuilder b;
    b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (total 4321 due) Tj ET");
    doc_ = b.finish();
    auto vis = pdf::textvis::page_text_vis(doc_, 0);
    ASSERT_TRUE(vis) << vis.error().text();
    vis_ = std::move(*vis);
    ASSERT_FALSE(vis_.ops.empty());
    op_ = vis_.ops.begin()->first;
  }
  [[nodiscard]] JudgedCopy judge(std::string_view value, const std::vector<CopyGlyph>& glyphs,
                                 const std::vector<Rect4>& bars,
                                 std::string_view line = "4321") const {
    const std::vector<char32_t> chars = types::utf8_scalars(line);
    return judge_page_copy(value, glyphs, op_, bars, vis_, chars, 0, chars.size());
  }
  pdf::Document doc_;
  pdf::textvis::PageTextVis vis_;
  uint64_t op_ = 0;
};

CopyGlyph residue_glyph(double x0, double y0) { return {{x0, y0, x0 + 7, y0 + 10}, 12}; }

TEST_F(ResidueJudge, GlyphVerdicts) {
  const CopyGlyph on = residue_glyph(100, 90);
  const CopyGlyph off = residue_glyph(700, 90);     // wholly right of the 612 pt page
  const CopyGlyph across = residue_glyph(608, 90);  // straddles the right edge
  EXPECT_EQ(judge("4321", {on, on}, {}).verdict, Verdict::allowed());
  EXPECT_EQ(judge("Jane Doe", {on}, {}).verdict, Verdict::visible_bad(reason::kVisibleCopy));
  EXPECT_EQ(judge("4321", {off, off}, {}).verdict, Verdict::hidden());
  EXPECT_EQ(judge("4321", {on, off}, {}).verdict, Verdict::uncertain(reason::kPartlyVisible));
  const Verdict mixed = judge("4321", {on, across, off}, {}).verdict;
  EXPECT_EQ(mixed.kind, Verdict::Kind::Uncertain);
  EXPECT_EQ(mixed.reason, "partly-off-page");
  // No glyph: judged as fully visible.
  EXPECT_EQ(judge("Jane Doe", {}, {}).verdict, Verdict::visible_bad(reason::kVisibleCopy));
}

TEST_F(ResidueJudge, LabelledAndPartialTokensAreBad) {
  const std::vector<char32_t> line = types::utf8_scalars("Acct 4321");
  const CopyGlyph on = residue_glyph(100, 90);
  const JudgedCopy got = judge_page_copy("4321", {{on}}, op_, {}, vis_, line, 5, 9);
  EXPECT_EQ(got.verdict, Verdict::visible_bad(reason::kLabelled));
  const std::vector<char32_t> glued = types::utf8_scalars("A4321");
  EXPECT_EQ(judge_page_copy("4321", {{on}}, op_, {}, vis_, glued, 1, 5).verdict,
            Verdict::visible_bad(reason::kNotWholeToken));
}

TEST_F(ResidueJudge, BarsDecideFirstWithOnePointSlack) {
  const CopyGlyph a = residue_glyph(100, 90);  // 100..107 x 90..100
  const CopyGlyph b = residue_glyph(107, 90);  // 107..114
  // The bar ends 0.9 pt left of glyph a: still touching.
  const std::vector<Rect4> bars{{50, 80, 99.1F, 95}, {0, 0, 612, 792}};
  const JudgedCopy got = judge("Jane Doe", {a, b}, bars);
  EXPECT_EQ(got.verdict, Verdict::under_rect({49, 79, 115, 101})) << verdict_debug(got.verdict);
  EXPECT_EQ(got.box, (pdf::textvis::Rect{100, 90, 114, 100}));
  // 1.1 pt away: no bar touches, so the glyphs decide.
  const std::vector<Rect4> far{{50, 80, 98.9F, 95}};
  EXPECT_EQ(judge("Jane Doe", {a, b}, far).verdict, Verdict::visible_bad(reason::kVisibleCopy));
  // Even a hidden copy under a bar is a bar's job.
  EXPECT_EQ(judge("4321", {residue_glyph(700, 90)}, {{690, 80, 720, 110}}).verdict.kind,
            Verdict::Kind::UnderRect);
}

TEST(ResidueJudgeForm, UnderBarOrDrawnByForm) {
  const std::vector<CopyGlyph> glyphs{residue_glyph(10, 10), residue_glyph(17, 10)};
  EXPECT_EQ(judge_form_copy(glyphs, {}).verdict, Verdict::uncertain(reason::kDrawnByForm));
  const JudgedCopy under = judge_form_copy(glyphs, std::vector<Rect4>{{12, 12, 14, 14}});
  EXPECT_EQ(under.verdict, Verdict::under_rect({9, 9, 25, 21}));
}

TEST(ResidueCopyBox, NanCoordinatesGiveWay) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<CopyGlyph> glyphs{{{nan, 5, 8, nan}, 12}, {{1, nan, nan, 9}, 12}};
  EXPECT_EQ(copy_box(glyphs), (pdf::textvis::Rect{1, 5, 8, 9}));
  EXPECT_EQ(copy_box({}), (pdf::textvis::Rect{}));
}

}  // namespace
}  // namespace velmora::engine::residue
