// The post-save finalize end to end on built files: a clean save, an earlier revision left behind
// by an incremental update, the locked (encrypted) refusal, the object scrub of annotation strings,
// embedded files and document information, hidden copies, the ladder's first rung and the
// unresolved refusal, and pages restored for review, whose own copies stay while every other copy
// of the same value is still repaired; bytes handed over for the loop to give up after a repair.
#include "orchestrator/forensics/residue_finalize.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/forensics/forensic_revision.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "residue_fixture.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"

namespace velmora::engine::residue {
namespace {

namespace fx = residue_fixture;
using forensic::RedactedLiteral;
using namespace std::string_literals;

// A renderer that must not be needed.
const PageRender kFinalizeNoRender = [](const pdf::Document&,
                                        uint32_t) -> std::expected<std::string, EngineError> {
  return std::unexpected(EngineError::plain("no renderer"));
};

std::expected<FinalizeOutcome, EngineError> finalize_run(std::string_view bytes,
                                                         const std::vector<RedactedLiteral>& lits,
                                                         const std::vector<PaintedBar>& bars = {},
                                                         bool may_rewrite = true,
                                                         const std::set<uint32_t>& restored = {}) {
  return finalize_impl(bytes, lits, bars, may_rewrite, kFinalizeNoRender, restored);
}

// `base` with an incremental update appended that replaces page 1's content stream by `content`:
// the old content, with its value, stays in the file as an earlier revision.
std::string finalize_appended(const std::string& base, std::string_view content) {
  auto doc = pdf::load_from_memory(base, pdf::LoadOptions{});
  EXPECT_TRUE(doc);
  const pdf::ObjectId page = pdf::page_list(*doc).value().at(0);
  const pdf::ObjectId stream = pdf::page_contents(*doc, page).at(0);
  std::string out = base;
  const size_t obj_at = out.size();
  out += fmt::format("{} 0 obj\n<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", stream.num,
                     content.size() + 1, content);
  const size_t xref_at = out.size();
  out += fmt::format("xref\n{} 1\n{:010} 00000 n \ntrailer\n<< /Size {} /Root 1 0 R /Prev {} >>\n",
                     stream.num, obj_at, doc->max_object_number() + 1, doc->startxref);
  out += fmt::format("startxref\n{}\n%%EOF\n", xref_at);
  return out;
}

TEST(ResidueFinalize, CleanSaveAcceptsAtOnce) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Nothing to see) Tj ET");
  auto got = finalize_run(b.build(), {{"Jane Doe", "PERSON"}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->repairs.empty());
  EXPECT_FALSE(got->bytes.has_value());
}

TEST(ResidueFinalize, EarlierRevisionIsDroppedInCycleZero) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Patient Jane Doe) Tj ET");
  const std::string input = finalize_appended(b.build(), "BT /F1 12 Tf 72 700 Td (Patient) Tj ET");
  std::vector<std::string> traces;
  for (const auto& f : forensic::analyze_revisions(input)) traces.push_back(f.text());
  EXPECT_EQ(traces, (std::vector<std::string>{
                        "2 %%EOF revision terminators (expected 1)",
                        "a trailer/xref-stream /Prev chain pointer to an earlier revision"}));
  testing::internal::CaptureStderr();
  auto got = finalize_run(input, {{"Jane Doe", "PERSON"}});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->repairs, (std::vector<Repair>{{"PERSON", std::nullopt, "removed_hidden_copy"}}));
  ASSERT_TRUE(got->bytes.has_value());
  EXPECT_NE(err.find("[residue] 2 %%EOF revision terminators (expected 1); a trailer/xref-stream "
                     "/Prev chain pointer to an earlier revision: saving a single revision"),
            std::string::npos)
      << err;
  EXPECT_TRUE(forensic::analyze_revisions(*got->bytes).empty());
  EXPECT_TRUE(forensic::assert_output_bytes_clean(
      *got->bytes, std::vector<RedactedLiteral>{{"Jane Doe", "PERSON"}}));
  const std::string dump = fx::checked_dump(*got->bytes);
  EXPECT_EQ(dump.find("Jane Doe"), std::string::npos);
  EXPECT_NE(fx::text_of(*got->bytes).find("Patient"), std::string::npos);

  // The same residue in a file that must stay encrypted: refused before any repair.
  auto locked = finalize_run(input, {{"Jane Doe", "PERSON"}}, {}, false);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(),
            "LOCKED_PDF: this PDF is locked against changes (it is encrypted), and a copy of a "
            "redacted value is still in it that Velmora can only remove by rewriting the file — "
            "nothing was written (1 value(s))");
}

TEST(ResidueFinalize, ScrubsAnnotationsEmbeddedFilesAndInfo) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  b.annotation("Text", {100, 100, 120, 120}, {}, "Note for Jane Doe");
  b.info("Subject", "about John Roe");
  const pdf::ObjectId file = b.add_object(pdf::Object(pdf::Stream{
      testkit::dict_of({{"Type", testkit::name("EmbeddedFile")}}), "attached: John Roe"}));
  const pdf::ObjectId spec = b.add_object(pdf::Object(
      testkit::dict_of({{"Type", testkit::name("Filespec")},
                        {"F", testkit::literal("a.txt")},
                        {"EF", pdf::Object(testkit::dict_of({{"F", testkit::ref(file.num)}}))}})));
  b.catalog().set("Names",
                  pdf::Object(testkit::dict_of(
                      {{"EmbeddedFiles",
                        pdf::Object(testkit::dict_of(
                            {{"Names", pdf::Object(pdf::Array{testkit::literal("a.txt"),
                                                              testkit::ref(spec.num)})}}))}})));
  auto got = finalize_run(b.build(), {{"Jane Doe", "PERSON"}, {"John Roe", "PERSON"}});
  ASSERT_TRUE(got) << got.error().message();
  // Two literals, the same category and action: one repair.
  EXPECT_EQ(got->repairs, (std::vector<Repair>{{"PERSON", std::nullopt, "removed_hidden_copy"}}));
  ASSERT_TRUE(got->bytes.has_value());
  const std::string dump = fx::checked_dump(*got->bytes);
  EXPECT_EQ(dump.find("Jane Doe"), std::string::npos);
  EXPECT_EQ(dump.find("John Roe"), std::string::npos);
  EXPECT_EQ(dump.find("Note for"), std::string::npos) << "the annotation's contents entry is gone";
  EXPECT_NE(dump.find("about XXXXXXXX"), std::string::npos) << "other strings keep their length";
  EXPECT_EQ(dump.find("attached:"), std::string::npos) << "the embedded file is emptied";
}

TEST(ResidueFinalize, HiddenCopyIsBlankedWithItsPage) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Visible words) Tj ET");
  b.add_page().font("F1").content(
      "BT /F1 12 Tf 72 700 Td (Shown) Tj ET\n1 1 1 rg BT /F1 12 Tf 72 600 Td (Jane Doe) Tj ET");
  auto got = finalize_run(b.build(), {{"Jane Doe", "PERSON"}});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->repairs, (std::vector<Repair>{{"PERSON", 2, "removed_hidden_copy"}}));
  ASSERT_TRUE(got->bytes.has_value());
  EXPECT_EQ(fx::checked_dump(*got->bytes).find("Jane Doe"), std::string::npos);
  const std::string text = fx::text_of(*got->bytes);
  EXPECT_EQ(text.find("Jane"), std::string::npos);
  EXPECT_NE(text.find("Shown"), std::string::npos);
}

TEST(ResidueFinalize, CopyAtABarIsPaintedAgain) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Name: Jane Doe) Tj ET");
  // A bar that ends just before the name: the copy touches it.
  const std::vector<PaintedBar> bars{{0, {60, 80, 100, 96}}};
  auto got = finalize_run(b.build(), {{"Jane Doe", "PERSON"}}, bars);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->repairs, (std::vector<Repair>{{"PERSON", 1, "reredacted"}}));
  ASSERT_TRUE(got->bytes.has_value());
  EXPECT_EQ(fx::checked_dump(*got->bytes).find("Jane Doe"), std::string::npos);
  EXPECT_EQ(fx::text_of(*got->bytes).find("Jane"), std::string::npos);
}

TEST(ResidueFinalize, UnjudgeableCopyRefusesInTheSameCycle) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("% Jane Doe\nBT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  const std::string input = b.build();
  testing::internal::CaptureStderr();
  auto got = finalize_run(input, {{"Jane Doe", "PERSON"}});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got);
  EXPECT_NE(err.find("[residue] unresolved [PERSON] page 1: not-in-a-text-string\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(got.error().unresolved_items().size(), 1u);
  EXPECT_EQ(got.error().unresolved_items()[0], (Unresolved{1, "PERSON", std::nullopt, "page", {}}));
  EXPECT_TRUE(got.error().message().starts_with("FORENSIC_RESIDUE: 1 removed literal(s)"))
      << got.error().message();
  const auto* working = got.error().get_if<EngineError::WithWorking>();
  ASSERT_NE(working, nullptr);
  EXPECT_EQ(working->working, std::optional<std::string>(input));
}

TEST(ResidueFinalize, RestoredPageKeepsItsValueWhileOtherCopiesAreRepaired) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (SSN 123-45-6789) Tj ET");
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Second page) Tj ET");
  b.info("Subject", "SSN 123-45-6789");
  const std::vector<RedactedLiteral> lits{{"123-45-6789", "US_SSN"}};
  auto got = finalize_run(b.build(), lits, {}, true, {0});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->repairs, (std::vector<Repair>{{"US_SSN", std::nullopt, "removed_hidden_copy"}}));
  ASSERT_TRUE(got->bytes.has_value());
  const std::string dump = fx::checked_dump(*got->bytes);
  EXPECT_NE(dump.find("SSN XXXXXXXXXXX"), std::string::npos) << "the information entry is masked";
  EXPECT_NE(fx::text_of(*got->bytes).find("SSN 123-45-6789"), std::string::npos)
      << "the restored page stays as it was, for review";
}

TEST(ResidueFinalize, KeptShortNumbersStayWithoutRepair) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Page 4321 of the report) Tj ET");
  const std::string input = b.build();
  testing_util::ScopedEnv debug("REDACT_NER_DEBUG", "1");
  testing::internal::CaptureStderr();
  auto got = finalize_run(input, {{"4321", "US_BANK_NUMBER"}});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->repairs.empty());
  EXPECT_FALSE(got->bytes.has_value());
  EXPECT_NE(
      err.find("[residue] [US_BANK_NUMBER] (4 chars): every remaining copy is a visible, kept, "
               "unrelated value; left in place\n"),
      std::string::npos)
      << err;
  // The debug line names the value, its operation, its box and the verdict.
  EXPECT_NE(err.find("[residue] \"4321\" [US_BANK_NUMBER] p1 op Some("), std::string::npos) << err;
  EXPECT_NE(err.find(") Allowed\n"), std::string::npos) << err;
}

TEST(ResidueFinalize, RefusalAfterARepairCarriesWhatWasTried) {
  testkit::PdfBuilder b;
  // The visible copy at the bar is painted away in cycle 0; a number operand of the content keeps
  // the digits, and no repair reaches those.
  b.add_page().font("F1").content(
      "BT /F1 12 Tf 72 700 Td (SSN 123456789) Tj ET\n"
      "123456789 0 m\n");
  const std::vector<PaintedBar> bars{{0, {60, 80, 140, 96}}};
  testing::internal::CaptureStderr();
  auto got = finalize_run(b.build(), {{"123456789", "US_SSN"}}, bars);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got);
  EXPECT_EQ(std::vector<Unresolved>(got.error().unresolved_items().begin(),
                                    got.error().unresolved_items().end()),
            (std::vector<Unresolved>{{1, "US_SSN", std::nullopt, "page", {"reredacted"}}}));
  EXPECT_NE(err.find("[residue] unresolved [US_SSN] page 1: not-in-a-text-string\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(got.error().root_cause().kind(), ErrorKind::kForensicResidue);
  // The working bytes are the repaired document, whose text no longer shows the number.
  const auto* working = got.error().get_if<EngineError::WithWorking>();
  ASSERT_NE(working, nullptr);
  ASSERT_TRUE(working->working.has_value());
  EXPECT_EQ(fx::text_of(*working->working).find("123456789"), std::string::npos);
}

// A page that places a form drawing "Jane Doe" at (310, 462.76)-(361.36, 474.76) in the page's
// frame, with a bar beside it. The form's fonts include a Type3 font with resources of its own,
// which the painter cannot prove a rewrite safe for, so painting the form's text refuses; text
// removal leaves form glyphs alone; only rasterizing the region can take the copy out.
std::string finalize_unpaintable_form(testkit::Rect bbox) {
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  b.form_xobject("Fm1", bbox, "BT /F1 12 Tf 10 20 Td (Jane Doe) Tj ET");
  const pdf::Dictionary* res = b.page_dict().get("Resources")->as_dict();
  pdf::Dictionary fonts = *res->get("Font")->as_dict();
  fonts.set(
      "T3",
      pdf::Object(testkit::dict_of(
          {{"Type", testkit::name("Font")},
           {"Subtype", testkit::name("Type3")},
           {"Resources", pdf::Object(testkit::dict_of(
                             {{"ProcSet", pdf::Object(pdf::Array{testkit::name("PDF")})}}))}})));
  pdf::Dictionary form_res;
  form_res.set("Font", pdf::Object(std::move(fonts)));
  for (auto& [id, obj] : b.document().objects) {
    if (pdf::Stream* s = obj.as_stream(); s != nullptr && s->dict.get_name("Subtype") == "Form")
      s->dict.set("Resources", pdf::Object(form_res));
  }
  b.content("BT /F1 12 Tf 72 700 Td (Hello) Tj ET\nq 1 0 0 1 300 300 cm /Fm1 Do Q\n");
  return b.build();
}

TEST(ResidueFinalize, LadderClimbsToTextRemovalThenRasterizing) {
  const std::vector<PaintedBar> bars{{0, {300, 455, 309.5F, 475}}};
  int calls = 0;
  const PageRender render = [&calls](const pdf::Document&,
                                     uint32_t) -> std::expected<std::string, EngineError> {
    ++calls;
    return fx::solid_png(612, 792);
  };
  const std::vector<RedactedLiteral> lits{{"Jane Doe", "PERSON"}};

  // Cycle 0 paints in vain, cycle 1 removes nothing, cycle 2 rasterizes; cycle 3 scans clean.
  auto got = finalize_impl(finalize_unpaintable_form({0, 0, 200, 50}), lits, bars, true, render);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got->repairs, (std::vector<Repair>{{"PERSON", 1, "rasterized_region"}}));
  ASSERT_TRUE(got->bytes.has_value());
  EXPECT_EQ(fx::checked_dump(*got->bytes).find("Jane Doe"), std::string::npos);
  const std::string text = fx::text_of(*got->bytes);
  EXPECT_EQ(text.find("Jane"), std::string::npos) << text;
  EXPECT_NE(text.find("Hello"), std::string::npos) << text;

  // The same form spread over the whole page: the region is refused, and with no rung left the
  // refusal names the copy at the bar and every step tried.
  calls = 0;
  const std::string big = finalize_unpaintable_form({-300, -300, 612, 500});
  testing::internal::CaptureStderr();
  auto refused = finalize_impl(big, lits, bars, true, render);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  EXPECT_EQ(calls, 0);
  const std::vector<Unresolved> items(refused.error().unresolved_items().begin(),
                                      refused.error().unresolved_items().end());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].page, std::optional<uint64_t>(1));
  EXPECT_EQ(items[0].where, "page");
  ASSERT_TRUE(items[0].rect.has_value());
  EXPECT_NEAR((*items[0].rect)[0], 310.0, 0.01);
  EXPECT_EQ(items[0].tried, (std::vector<std::string>{"reredacted", "removed_text",
                                                      "rasterized_region", "region_too_large"}));
  EXPECT_NE(err.find("[residue] rasterize region p1: rasterize region: the region would cover "
                     "100% of page 1 — refusing a page flatten\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[residue] unresolved [PERSON] page 1: at-a-redaction\n"), std::string::npos)
      << err;
  EXPECT_EQ(refused.error().root_cause().kind(), ErrorKind::kForensicResidue);
  const auto* working = refused.error().get_if<EngineError::WithWorking>();
  ASSERT_NE(working, nullptr);
  EXPECT_EQ(working->working, std::optional<std::string>(big)) << "nothing changed the bytes";
}

TEST(ResidueFinalize, PageTextOverAnUnpaintableFormGoesAtTheSecondRung) {
  // The page draws the name where the form draws its own words: painting the place would have to
  // rewrite the form and refuses, so cycle 1 removes the page's text under the bar.
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  b.form_xobject("Fm1", {0, 0, 200, 50}, "BT /F1 12 Tf 10 20 Td (Other words) Tj ET");
  const pdf::Dictionary* res = b.page_dict().get("Resources")->as_dict();
  pdf::Dictionary fonts = *res->get("Font")->as_dict();
  fonts.set(
      "T3",
      pdf::Object(testkit::dict_of(
          {{"Type", testkit::name("Font")},
           {"Subtype", testkit::name("Type3")},
           {"Resources", pdf::Object(testkit::dict_of(
                             {{"ProcSet", pdf::Object(pdf::Array{testkit::name("PDF")})}}))}})));
  pdf::Dictionary form_res;
  form_res.set("Font", pdf::Object(std::move(fonts)));
  for (auto& [id, obj] : b.document().objects) {
    if (pdf::Stream* s = obj.as_stream(); s != nullptr && s->dict.get_name("Subtype") == "Form")
      s->dict.set("Resources", pdf::Object(form_res));
  }
  b.content(
      "BT /F1 12 Tf 72 700 Td (Hello) Tj ET\nq 1 0 0 1 300 300 cm /Fm1 Do Q\n"
      "BT /F1 12 Tf 310 320 Td (Jane Doe) Tj ET\n");
  const std::vector<PaintedBar> bars{{0, {300, 455, 309.5F, 475}}};
  auto got = finalize_run(b.build(), {{"Jane Doe", "PERSON"}}, bars);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->repairs, (std::vector<Repair>{{"PERSON", 1, "removed_text"}}));
  ASSERT_TRUE(got->bytes.has_value());
  EXPECT_EQ(fx::checked_dump(*got->bytes).find("Jane Doe"), std::string::npos);
  const std::string text = fx::text_of(*got->bytes);
  EXPECT_EQ(text.find("Jane"), std::string::npos) << text;
  EXPECT_NE(text.find("Other words"), std::string::npos) << text;
}

// Bytes handed over are given up only when a repair replaced them: a clean file keeps them (the
// caller writes them), a repaired one gives the same outcome as the bytes only lent.
TEST(ResidueFinalize, HandedBytesStayUnlessARepairReplacesThem) {
  testkit::PdfBuilder clean;
  clean.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Nothing to see) Tj ET");
  testkit::PdfBuilder hidden;
  hidden.add_page().font("F1").content(
      "BT /F1 12 Tf 72 700 Td (Shown) Tj ET\n1 1 1 rg BT /F1 12 Tf 72 600 Td (Jane Doe) Tj ET");
  struct Case {
    const char* name;
    std::string bytes;
    bool repaired;
  };
  const std::vector<Case> cases{{"clean", clean.build(), false}, {"hidden", hidden.build(), true}};
  const std::vector<RedactedLiteral> lits{{"Jane Doe", "PERSON"}};
  for (const Case& c : cases) {
    auto lent = finalize_run(c.bytes, lits);
    std::string handed = c.bytes;
    auto got = finalize_handed(handed, lits, {}, true, kFinalizeNoRender);
    ASSERT_TRUE(lent && got) << c.name;
    EXPECT_EQ(got->repairs, lent->repairs) << c.name;
    EXPECT_EQ(got->bytes, lent->bytes) << c.name;
    EXPECT_EQ(got->bytes.has_value(), c.repaired) << c.name;
    EXPECT_EQ(handed, c.repaired ? std::string() : c.bytes) << c.name;
  }
}

TEST(ResidueScrub, WholeValueKeysGoOtherStringsAreMasked) {
  const std::vector<std::string> forms = needles("Jane Doe");
  pdf::Dictionary field = testkit::dict_of({
      {"T", testkit::literal("owner Jane Doe")},
      {"V", testkit::literal("Jane Doe")},
      {"DV", testkit::literal("JANE DOE")},
      {"RV", testkit::literal("<p>Jane Doe</p>")},
      {"TU", testkit::literal("nothing")},
      {"Contents", testkit::literal("unrelated")},
      {"Kids", pdf::Object(pdf::Array{testkit::literal("Jane Doe"), testkit::ref(9)})},
      {"MK", pdf::Object(testkit::dict_of({{"RC", testkit::literal("Jane Doe")}}))},
  });
  // T masked (1), V, DV, RV removed (3), the array's string masked (1), the nested RC removed (1).
  EXPECT_EQ(scrub_dict(field, forms), 6u);
  EXPECT_EQ(*field.get("T")->as_string(), (pdf::String{"owner XXXXXXXX", false}));
  EXPECT_FALSE(field.contains("V"));
  EXPECT_FALSE(field.contains("DV"));
  EXPECT_FALSE(field.contains("RV"));
  EXPECT_TRUE(field.contains("Contents"));
  EXPECT_EQ(*field.get("Kids")->as_array()->at(0).as_string(), (pdf::String{"XXXXXXXX", false}));
  EXPECT_FALSE(field.get("MK")->as_dict()->contains("RC"));

  pdf::Object text = testkit::literal("\xFE\xFF\0J\0a\0n\0e\0 \0D\0o\0e"s);
  EXPECT_EQ(scrub_obj(text, forms), 1u);
  EXPECT_EQ(text.as_string()->bytes, "\xFE\xFF\0X\0X\0X\0X\0X\0X\0X\0X"s);
  pdf::Object name = testkit::name("JaneDoe");
  EXPECT_EQ(scrub_obj(name, forms), 0u);
}

}  // namespace
}  // namespace velmora::engine::residue
