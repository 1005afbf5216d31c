// Fragment repair over real documents: a bar record over text that was never removed is fixed by
// painting again; text inside a form the painter cannot rewrite climbs the ladder to the region
// raster; what no rung fixes (the renderer gone) fails with the places and the working bytes, and
// so does a final check that fails after the ladder believed every place fixed.
#include "orchestrator/run/fragrepair.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/forensics/residue_fixture.h"
#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

using fragcheck::Box4;
using residue::Repair;
using residue::Unresolved;

PaintedRect frag_bar(uint64_t page, const Box4& r, std::string category) {
  return PaintedRect{"v", std::move(category), std::nullopt, page, r[0], r[1], r[2], r[3], false,
                     0};
}

// The box of characters [first, last] of the page's span `span_text`.
Box4 frag_chars(testkit::PipelineFixture& fx, uint64_t page, std::string_view span_text,
                size_t first, size_t last) {
  auto flat = fx.backend.extract_page_flat(fx.doc, static_cast<uint32_t>(page));
  EXPECT_TRUE(flat.has_value());
  if (flat) {
    for (const FlatSpan& s : flat->spans) {
      if (s.text != span_text || last >= s.chars.size()) continue;
      return {s.chars[first].x0, s.bbox.y0, s.chars[last].x1, s.bbox.y1};
    }
  }
  ADD_FAILURE() << "no span " << span_text;
  return {};
}

// A page placing a form that draws "Jane Doe"; the form's fonts include a Type3 font with
// resources of its own, so the painter cannot rewrite the form and text removal leaves its glyphs
// alone. With `page_value`, the page also draws 98765 on its own, far from the form.
std::string frag_form_pdf(bool page_value) {
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  b.form_xobject("Fm1", {0, 0, 200, 50}, "BT /F1 12 Tf 10 20 Td (Jane Doe) Tj ET");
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
  std::string ops = "BT /F1 12 Tf 72 740 Td (Hello) Tj ET\nq 1 0 0 1 300 300 cm /Fm1 Do Q\n";
  if (page_value) ops += "BT /F1 12 Tf 72 650 Td (98765) Tj ET\n";
  b.content(ops);
  return b.build();
}

// A white page raster at 2 pixels per point, counting its calls.
struct FragRender {
  int calls = 0;
  residue::PageRender fn() {
    return [this](const pdf::Document&, uint32_t) -> std::expected<std::string, EngineError> {
      ++calls;
      return residue_fixture::solid_png(1224, 1584);
    };
  }
};

const residue::PageRender kFragNoRenderer =
    [](const pdf::Document&, uint32_t) -> std::expected<std::string, EngineError> {
  return std::unexpected(EngineError::plain("no helper here"));
};

EngineError frag_failed_check(testkit::PipelineFixture& fx) {
  auto verdict = fragcheck::check_painted(fx.backend, fx.doc, fx.ctx->painted, {});
  EXPECT_FALSE(verdict.has_value());
  return verdict ? EngineError::plain("check passed") : std::move(verdict).error();
}

size_t frag_count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1))
    ++n;
  return n;
}

TEST(RunFragRepair, RepaintingFixesAMissedValue) {
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "Code 98765", 12}}, {{72, 720, "Other", 12}}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ctx.painted = {frag_bar(0, frag_chars(*fx, 0, "Code 98765", 5, 9), "US_ZIP")};
  const std::vector<uint64_t> before = ctx.stale;
  std::vector<Repair> repairs = {{"EARLIER", std::nullopt, "kept"}};

  testing::internal::CaptureStderr();
  auto got = run::repair_fragcheck(ctx, "doc.pdf", frag_failed_check(*fx), repairs);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, 4u);  // "Code" is all that is left on the barred page
  EXPECT_EQ(repairs,
            (std::vector<Repair>{{"EARLIER", std::nullopt, "kept"}, {"US_ZIP", 1, "reredacted"}}));
  EXPECT_EQ(err, "[doc.pdf] fragcheck: repaired by re-redaction\n");
  // Every page's cached text is outdated, the page without bars too.
  ASSERT_EQ(ctx.stale.size(), 2u);
  for (size_t p = 0; p < 2; ++p) EXPECT_GT(ctx.stale[p], before[p]) << p;
  const std::optional<std::string> text = fx->saved_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("98765"), std::string::npos) << *text;
  EXPECT_NE(text->find("Code"), std::string::npos) << *text;
  EXPECT_NE(text->find("Other"), std::string::npos) << *text;
}

// Painting cannot reach into the form and text removal leaves it, so the page is only repaired
// by the raster; a value the removal rung did fix on the same page earns that rung no repair.
TEST(RunFragRepair, LadderClimbsToTheRegionRaster) {
  for (const bool page_value : {false, true}) {
    SCOPED_TRACE(page_value ? "with a page value" : "form only");
    auto fx = testkit::PipelineFixture::open(frag_form_pdf(page_value));
    ASSERT_NE(fx, nullptr);
    PipelineCtx& ctx = *fx->ctx;
    ctx.painted = {frag_bar(0, frag_chars(*fx, 0, "Jane Doe", 0, 7), "PERSON")};
    if (page_value) ctx.painted.push_back(frag_bar(0, frag_chars(*fx, 0, "98765", 0, 4), "US_ZIP"));
    FragRender render;
    std::vector<Repair> repairs;
    testing::internal::CaptureStderr();
    auto got = run::repair_fragcheck(ctx, "doc.pdf", frag_failed_check(*fx), repairs,
                                     run::FragRepairTools{render.fn(), {}});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.has_value()) << got.error().message() << err;
    EXPECT_EQ(render.calls, 1);
    EXPECT_EQ(repairs, (std::vector<Repair>{{"PERSON", 1, "rasterized_region"}}));
    EXPECT_NE(err.find("[doc.pdf] fragcheck: repaired by the redaction ladder\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("re-redaction"), std::string::npos) << err;
    const std::optional<std::string> text = fx->saved_text();
    ASSERT_TRUE(text.has_value());
    for (std::string_view gone : {"Jane", "98765"})
      EXPECT_EQ(text->find(gone), std::string::npos) << gone << " in " << *text;
    EXPECT_NE(text->find("Hello"), std::string::npos) << *text;
  }
}

TEST(RunFragRepair, UnrepairableRefusalCarriesPlacesAndBytes) {
  auto fx = testkit::PipelineFixture::open(frag_form_pdf(false));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  const Box4 jane = frag_chars(*fx, 0, "Jane Doe", 0, 3);
  const Box4 doe = frag_chars(*fx, 0, "Jane Doe", 5, 7);
  ctx.painted = {frag_bar(0, jane, "PERSON"), frag_bar(0, doe, "PERSON")};
  EngineError first = frag_failed_check(*fx);
  const std::string shown = first.message();
  std::vector<Repair> repairs;

  testing::internal::CaptureStderr();
  auto got = run::repair_fragcheck(ctx, "doc.pdf", std::move(first), repairs,
                                   run::FragRepairTools{kFragNoRenderer, {}});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(repairs.empty());
  EXPECT_EQ(got.error().message(), shown);
  EXPECT_EQ(got.error().root_cause().kind(), ErrorKind::kFragcheckFailed);
  // Both places tried every rung; the renderer's failure is named once although met twice.
  const std::vector<std::string> tried = {"reredacted", "removed_text", "rasterized_region",
                                          "renderer_unavailable"};
  const std::vector<Unresolved> items(got.error().unresolved_items().begin(),
                                      got.error().unresolved_items().end());
  std::vector<Unresolved> want = {{1, "PERSON", jane, "page", tried},
                                  {1, "PERSON", doe, "page", tried}};
  const auto by_rect = [](const Unresolved& a, const Unresolved& b) { return a.rect < b.rect; };
  std::vector<Unresolved> sorted = items;
  std::sort(sorted.begin(), sorted.end(), by_rect);
  std::sort(want.begin(), want.end(), by_rect);
  EXPECT_EQ(sorted, want);
  EXPECT_EQ(frag_count(err,
                       "ladder: rasterized_region page 1: rasterize region: renderer "
                       "unavailable: no helper here\n"),
            2u)
      << err;
  const auto* working = got.error().get_if<EngineError::WithWorking>();
  ASSERT_NE(working, nullptr);
  ASSERT_TRUE(working->working.has_value());
  EXPECT_TRUE(working->working->starts_with("%PDF-")) << working->working->substr(0, 16);
  EXPECT_NE(residue_fixture::text_of(*working->working).find("Hello"), std::string::npos);
}

// The working bytes of a refusal are saved as the output would be: an object nothing reaches any
// more (here a loose stream holding the value) is not carried into the review copy.
TEST(RunFragRepair, RefusalBytesLeaveUnreachableObjectsOut) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 720 Td (Code 98765) Tj ET\n");
  pdf::Stream loose;
  loose.data = "BT /F1 12 Tf 72 600 Td (Loose 4417123456789113) Tj ET";
  b.add_object(pdf::Object(std::move(loose)));
  auto fx = testkit::PipelineFixture::open(b.build());
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ctx.painted = {frag_bar(0, frag_chars(*fx, 0, "Code 98765", 5, 9), "US_ZIP")};
  const run::FragCheck always_fails =
      [](const PureBackend&, const PureDoc&, std::span<const PaintedRect>,
         std::span<const uint64_t>) -> std::expected<uint64_t, EngineError> {
    return std::unexpected(EngineError::fragcheck_failed({0}, 1));
  };
  std::vector<Repair> repairs;
  testing::internal::CaptureStderr();
  auto got = run::repair_fragcheck(ctx, "doc.pdf", frag_failed_check(*fx), repairs,
                                   run::FragRepairTools{kFragNoRenderer, always_fails});
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.has_value());
  const auto* working = got.error().get_if<EngineError::WithWorking>();
  ASSERT_NE(working, nullptr);
  ASSERT_TRUE(working->working.has_value());
  EXPECT_EQ(working->working->find("4417123456789113"), std::string::npos);
  EXPECT_NE(residue_fixture::text_of(*working->working).find("Code"), std::string::npos);
}

// The ladder finds every place fixed, yet the final check fails: the refusal still names the
// pages it reports and carries the document, so that a review copy can be written.
TEST(RunFragRepair, FinalCheckFailureAfterTheLadderCarriesPlacesAndBytes) {
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "Code 98765", 12}}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ctx.painted = {frag_bar(0, frag_chars(*fx, 0, "Code 98765", 5, 9), "US_ZIP")};
  int checks = 0;
  const run::FragCheck always_fails =
      [&checks](const PureBackend&, const PureDoc&, std::span<const PaintedRect>,
                std::span<const uint64_t>) -> std::expected<uint64_t, EngineError> {
    ++checks;
    return std::unexpected(EngineError::fragcheck_failed({0}, 1));
  };
  std::vector<Repair> repairs;
  testing::internal::CaptureStderr();
  auto got = run::repair_fragcheck(ctx, "doc.pdf", frag_failed_check(*fx), repairs,
                                   run::FragRepairTools{kFragNoRenderer, always_fails});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(checks, 2);  // after the repaint, and the final one
  EXPECT_NE(err.find("[doc.pdf] fragcheck: repaired by the redaction ladder\n"), std::string::npos);
  EXPECT_EQ(got.error().root_cause().kind(), ErrorKind::kFragcheckFailed);
  const std::vector<Unresolved> items(got.error().unresolved_items().begin(),
                                      got.error().unresolved_items().end());
  EXPECT_EQ(items, (std::vector<Unresolved>{{1, "US_ZIP", std::nullopt, "page", {"reredacted"}}}));
  const auto* working = got.error().get_if<EngineError::WithWorking>();
  ASSERT_NE(working, nullptr);
  ASSERT_TRUE(working->working.has_value());
  // The bytes are the working document: the repaint already took the value out.
  const std::string text = residue_fixture::text_of(*working->working);
  EXPECT_EQ(text.find("98765"), std::string::npos) << text;
  EXPECT_NE(text.find("Code"), std::string::npos) << text;
}

TEST(RunFragRepair, LadderOnItsOwnSortsItsRepairs) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines(
      {{{72, 720, "Code", 12}, {150, 720, "98765", 12}}, {{150, 720, "55555", 12}}}));
  ASSERT_NE(fx, nullptr);
  const Box4 ssn = frag_chars(*fx, 0, "98765", 0, 4);
  const Box4 name = frag_chars(*fx, 1, "55555", 0, 4);
  const std::vector<PaintedRect> painted = {frag_bar(0, ssn, "US_SSN"),
                                            frag_bar(1, name, "PERSON")};
  std::vector<std::string> tried = {"earlier"};

  auto none = run::redaction_ladder_cd(fx->backend, fx->doc, {}, painted, tried, kFragNoRenderer);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(tried, (std::vector<std::string>{"earlier"}));

  const std::vector<fragcheck::ViolatingRect> violations = {{0, ssn, "US_SSN"},
                                                            {1, name, "PERSON"}};
  auto got =
      run::redaction_ladder_cd(fx->backend, fx->doc, violations, painted, tried, kFragNoRenderer);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got,
            (std::vector<Repair>{{"PERSON", 2, "removed_text"}, {"US_SSN", 1, "removed_text"}}));
  EXPECT_EQ(tried, (std::vector<std::string>{"earlier", "removed_text"}));
  EXPECT_TRUE(fragcheck::violating_rects(fx->backend, fx->doc, painted, {}).empty());
}

}  // namespace
}  // namespace velmora::engine
