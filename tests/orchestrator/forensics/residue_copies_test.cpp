// Locating and judging the copies of one value in a re-read document: the presence test with its
// boundary and hexadecimal rules, copies drawn by forms, bytes an operation holds but does not
// draw, values outside every text string, matches that span two operations, and the
// blank-and-rescan proof that lets kept short numbers stay, and several values judged in one walk.
#include "orchestrator/forensics/residue_copies.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "residue_fixture.h"
#include "support/pdf_builder.h"

namespace velmora::engine::residue {
namespace {

using forensic::RedactedLiteral;
using namespace std::string_literals;

pdf::Document copies_reread(const testkit::PdfBuilder& b) {
  const std::string bytes = b.build();
  auto doc = pdf::load_from_memory(bytes, pdf::LoadOptions{});
  EXPECT_TRUE(doc);
  return doc ? std::move(*doc) : pdf::Document{};
}

LiteralJudgement copies_judge(const pdf::Document& doc, std::string value,
                              const std::vector<PaintedBar>& bars = {},
                              const std::set<uint32_t>& exempt = {}) {
  const std::vector<RedactedLiteral> lits{{std::move(value), "PERSON"}};
  return judge_literal(doc, lits, 0, bars, false, exempt);
}

std::vector<Verdict> copies_verdicts(const LiteralJudgement& j) {
  std::vector<Verdict> out;
  for (const FoundCopy& c : j.copies) out.push_back(c.verdict);
  return out;
}

TEST(ResidueCopiesPresence, BoundaryAndHexRules) {
  const std::vector<std::string> digits = needles("1234");
  EXPECT_TRUE(needle_present("-1234-", digits, true));
  EXPECT_FALSE(needle_present("x1234", digits, true));
  EXPECT_FALSE(needle_present("912345", digits, true));
  EXPECT_TRUE(needle_present("<31323334> Tj", digits, true));  // hex operand, no boundary rule
  EXPECT_FALSE(needle_present("<3132 3334>", digits, true));
  EXPECT_TRUE(
      needle_present("(\0"
                     "1\0"
                     "2\0"
                     "3\0"
                     "4)"s,
                     digits, true));
  EXPECT_FALSE(
      needle_present("\0"
                     "5\0"
                     "1\0"
                     "2\0"
                     "3\0"
                     "4"s,
                     digits, true));
  const std::vector<std::string> name = needles("Jane Doe");
  EXPECT_TRUE(needle_present("(JANE DOE)", name, false));
  EXPECT_FALSE(needle_present("(Jane Does)", name, false));
  EXPECT_TRUE(needle_present("x\0J\0a\0n\0e\0 \0D\0o\0ez"s, name, false));
  EXPECT_TRUE(digits_flag(" 1234 "));
  EXPECT_TRUE(digits_flag("12 34"));
  EXPECT_FALSE(digits_flag("12 3a"));
  EXPECT_FALSE(digits_flag(""));
}

TEST(ResidueCopies, FormCopyIsUncertainOrUnderBar) {
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  b.form_xobject("Fm1", {0, 0, 200, 50}, "BT /F1 12 Tf 10 20 Td (Jane Doe) Tj ET");
  residue_fixture::share_page_fonts(b, "Fm1");
  b.content("q 1 0 0 1 300 300 cm /Fm1 Do Q\n");
  const pdf::Document doc = copies_reread(b);
  const LiteralJudgement free = copies_judge(doc, "Jane Doe");
  ASSERT_EQ(free.copies.size(), 1u);
  EXPECT_EQ(free.copies[0].verdict, Verdict::uncertain(reason::kDrawnByForm));
  EXPECT_TRUE(free.copies[0].op.has_value());
  ASSERT_TRUE(free.copies[0].rect.has_value());
  EXPECT_FALSE(free.left_in_place);
  // The form's text sits near (310, 472) in the page's top-down frame.
  const auto r = *free.copies[0].rect;
  const std::vector<PaintedBar> bars{{0, {r[0], r[1], r[0] + 5, r[3]}}};
  const LiteralJudgement under = copies_judge(doc, "Jane Doe", bars);
  ASSERT_EQ(under.copies.size(), 1u);
  EXPECT_EQ(under.copies[0].verdict.kind, Verdict::Kind::UnderRect);
}

TEST(ResidueCopies, BytesNotDrawnAndNotInTextString) {
  testkit::PdfBuilder b;
  // The second string holds the bytes, but on the page it reads "xJane Doe": no match.
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td [(Jane Doe ) (x) (Jane Doe)] TJ ET");
  b.add_page().font("F1").content("% Jane Doe\nBT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  const pdf::Document doc = copies_reread(b);
  const LiteralJudgement j = copies_judge(doc, "Jane Doe");
  ASSERT_EQ(j.copies.size(), 2u);
  EXPECT_EQ(j.copies[0].verdict, Verdict::uncertain(reason::kBytesNotDrawn));
  EXPECT_EQ(j.copies[0].page, 0u);
  ASSERT_TRUE(j.copies[0].rect.has_value());
  EXPECT_LT((*j.copies[0].rect)[2] - (*j.copies[0].rect)[0], 60.0F) << "the box of the one match";
  EXPECT_EQ(j.copies[1].verdict, Verdict::uncertain(reason::kNotInTextString));
  EXPECT_EQ(j.copies[1].page, 1u);
  EXPECT_FALSE(j.copies[1].op.has_value());
  EXPECT_FALSE(j.left_in_place);
}

TEST(ResidueCopies, SpacedDigitsMatchOnlyWholeAndWithinOneOperation) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(
      "BT /F1 12 Tf 72 700 Td (total 1234 due) Tj ET\n"
      "BT /F1 12 Tf 72 650 Td (see 12 34 ok) Tj ET\n"
      "BT /F1 12 Tf 72 600 Td (912345 A1234) Tj ET\n"
      "BT /F1 12 Tf 72 550 Td (1234 12) Tj (34) Tj ET\n");
  const pdf::Document doc = copies_reread(b);
  const LiteralJudgement j = copies_judge(doc, "12 34");
  // One copy per line of the first, second and fourth operations; the run split over two
  // operations on the last line is not a copy, and the digits inside longer runs are none.
  ASSERT_EQ(j.copies.size(), 3u);
  for (const FoundCopy& c : j.copies)
    EXPECT_EQ(c.verdict, Verdict::allowed()) << verdict_debug(c.verdict);
  EXPECT_TRUE(j.left_in_place);
}

TEST(ResidueCopies, ProofFailsWhenAnotherCopyLivesElsewhere) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(
      "BT /F1 12 Tf 72 700 Td (page 4321) Tj ET\nBT /F1 12 Tf 72 600 Td (item 4321) Tj ET");
  const LiteralJudgement kept = copies_judge(copies_reread(b), "4321");
  EXPECT_EQ(copies_verdicts(kept), (std::vector<Verdict>{Verdict::allowed(), Verdict::allowed()}));
  EXPECT_TRUE(kept.left_in_place);
  b.info("Subject", "order 4321");
  const LiteralJudgement leaked = copies_judge(copies_reread(b), "4321");
  EXPECT_EQ(leaked.copies.size(), 2u);
  EXPECT_FALSE(leaked.left_in_place);
}

TEST(ResidueCopies, MetadataOnlyHasNoCopyAndIsBad) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  b.info("Author", "Jane Doe");
  const LiteralJudgement j = copies_judge(copies_reread(b), "Jane Doe");
  EXPECT_TRUE(j.copies.empty());
  EXPECT_FALSE(j.left_in_place);
}

TEST(ResidueCopies, RestoredPageIsExemptButNotTheRestOfTheFile) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (SSN 123-45-6789) Tj ET");
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (nothing here) Tj ET");
  const pdf::Document clean = copies_reread(b);
  const LiteralJudgement bare = copies_judge(clean, "123-45-6789");
  EXPECT_EQ(bare.copies.size(), 1u);
  EXPECT_FALSE(bare.left_in_place);
  const LiteralJudgement exempt = copies_judge(clean, "123-45-6789", {}, {0});
  EXPECT_TRUE(exempt.copies.empty());
  EXPECT_TRUE(exempt.left_in_place);
  // The same number in the document information is still found, restored page or not.
  b.info("Subject", "SSN 123-45-6789");
  const LiteralJudgement leaked = copies_judge(copies_reread(b), "123-45-6789", {}, {0});
  EXPECT_TRUE(leaked.copies.empty());
  EXPECT_FALSE(leaked.left_in_place);
}

TEST(ResidueCopies, RestoredPageDoesNotExemptWhatOtherPagesHold) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Jane Doe) Tj ET");
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (nothing here) Tj ET");
  b.annotation("Text", {100, 100, 120, 120}, {}, "Note for Jane Doe");
  pdf::Document doc = copies_reread(b);
  // A link on the restored page to the second page reaches that page and its annotation.
  const auto pages = pdf::page_list(doc).value();
  const pdf::ObjectId link = doc.next_object_id().value();
  doc.objects[link] = pdf::Object(testkit::dict_of(
      {{"Type", testkit::name("Annot")},
       {"Subtype", testkit::name("Link")},
       {"Rect",
        pdf::Object(pdf::Array{pdf::Object(0), pdf::Object(0), pdf::Object(10), pdf::Object(10)})},
       {"Dest", pdf::Object(pdf::Array{testkit::ref(pages[1].num), testkit::name("Fit")})}}));
  doc.find(pages[0])->as_dict()->set("Annots", pdf::Object(pdf::Array{testkit::ref(link.num)}));
  const std::set<pdf::ObjectId> owned = page_owned_objects(doc, {0});
  EXPECT_TRUE(owned.contains(pages[0]));
  EXPECT_TRUE(owned.contains(link));
  EXPECT_FALSE(owned.contains(pages[1]));
  const LiteralJudgement j = copies_judge(doc, "Jane Doe", {}, {0});
  EXPECT_FALSE(j.left_in_place) << "the second page's annotation still holds the value";
}

// Judging several values in one walk over the pages shares each page's text model between them;
// every value must still get what judging it alone gives: its own copies (form, undrawn bytes,
// under a bar, restored page), its own proof, an out-of-range index nothing.
TEST(ResidueCopies, ManyValuesInOneWalkJudgeAsEachAlone) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(
      "BT /F1 12 Tf 72 700 Td (Jane Doe) Tj ET\nBT /F1 12 Tf 72 650 Td (page 4321) Tj ET\n"
      "BT /F1 12 Tf 72 600 Td (item 4321) Tj ET");
  b.add_page().font("F1");
  b.form_xobject("Fm1", {0, 0, 200, 50}, "BT /F1 12 Tf 10 20 Td (Jane Doe) Tj ET");
  residue_fixture::share_page_fonts(b, "Fm1");
  b.content("q 1 0 0 1 300 300 cm /Fm1 Do Q\nBT /F1 12 Tf 72 700 Td (Griffin Office) Tj ET");
  b.add_page().font("F1").content("% Jane Doe\nBT /F1 12 Tf 72 700 Td (SSN 123-45-6789) Tj ET");
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (123-45-6789 Griffin) Tj ET");
  const pdf::Document doc = copies_reread(b);
  const std::vector<RedactedLiteral> lits{{"Jane Doe", "PERSON"},
                                          {"4321", "ACCOUNT"},
                                          {"123-45-6789", "SSN"},
                                          {"Griffin", "PERSON"},
                                          {"Nobody Here", "PERSON"}};
  const std::set<uint32_t> exempt{3};
  // A bar over the first page's "Jane Doe".
  const std::vector<PaintedBar> bars{{0, {60, 80, 130, 100}}, {2, {0, 0, 1, 1}}};
  const std::vector<JudgeAsk> asks{{0, false}, {1, false}, {2, false}, {3, true},
                                   {0, true},  {4, true},  {9, false}, {1, false}};
  const std::vector<LiteralJudgement> together =
      judge_literals(doc, lits, asks, bars, false, exempt);
  ASSERT_EQ(together.size(), asks.size());
  for (size_t i = 0; i < asks.size(); ++i) {
    const LiteralJudgement alone =
        judge_literal(doc, lits, asks[i].index, bars, false, exempt, asks[i].by_text);
    EXPECT_EQ(together[i].copies, alone.copies) << "ask " << i;
    EXPECT_EQ(together[i].left_in_place, alone.left_in_place) << "ask " << i;
  }
  // The fixture gives the values different answers, so a mix-up between them shows.
  EXPECT_GE(together[0].copies.size(), 3u);  // page text, form, comment
  EXPECT_TRUE(together[1].left_in_place);    // two kept short numbers
  EXPECT_FALSE(together[2].left_in_place);   // page 3 is exempt, page 2 is not
  EXPECT_FALSE(together[3].copies.empty());
  EXPECT_TRUE(together[5].copies.empty());
  EXPECT_TRUE(together[6].copies.empty());
  EXPECT_FALSE(together[6].left_in_place);
}

// Pages are judged several at a time; what they give must still come in page order, each copy
// with its own page's place, as one page after another would give it.
TEST(ResidueCopies, ManyPagesGiveTheirCopiesInPageOrder) {
  constexpr uint32_t kPages = 24;
  testkit::PdfBuilder b;
  for (uint32_t p = 0; p < kPages; ++p) {
    // The value's place moves with the page, and every third page shows it twice.
    std::string ops = fmt::format("BT /F1 12 Tf 72 {} Td (Jane Doe) Tj ET", 700 - 20 * p);
    if (p % 3 == 0) ops += "\nBT /F1 12 Tf 300 100 Td (Jane Doe) Tj ET";
    b.add_page().font("F1").content(ops);
  }
  const pdf::Document doc = copies_reread(b);
  const std::vector<RedactedLiteral> lits{{"Jane Doe", "PERSON"}, {"Griffin", "PERSON"}};
  const std::vector<JudgeAsk> asks{{0, false}, {1, true}, {0, true}};
  const std::vector<LiteralJudgement> judged = judge_literals(doc, lits, asks, {}, false, {});
  ASSERT_EQ(judged.size(), asks.size());
  for (size_t k : {size_t{0}, size_t{2}}) {
    const std::vector<FoundCopy>& copies = judged[k].copies;
    ASSERT_EQ(copies.size(), kPages + kPages / 3) << "ask " << k;
    size_t at = 0;
    ASSERT_TRUE(copies[0].rect);
    const double top = (*copies[0].rect)[1];
    for (uint32_t p = 0; p < kPages; ++p) {
      ASSERT_LT(at, copies.size());
      EXPECT_EQ(copies[at].page, p);
      ASSERT_TRUE(copies[at].rect);
      // The first copy of a page is its moving one, 20 points lower on each page (boxes are
      // measured down from the top).
      EXPECT_NEAR((*copies[at].rect)[1], top + 20.0 * p, 0.5) << "page " << p;
      ++at;
      if (p % 3 == 0) {
        ASSERT_LT(at, copies.size());
        EXPECT_EQ(copies[at].page, p);
        ++at;
      }
    }
  }
  EXPECT_TRUE(judged[1].copies.empty());
}

TEST(ResidueCopies, DebugQuoting) {
  EXPECT_EQ(debug_quoted("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
}

}  // namespace
}  // namespace velmora::engine::residue
