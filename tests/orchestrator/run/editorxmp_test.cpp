// The editor-reload packet of a run: painted rects back in the unrotated media box, the cuts and
// drops at the page edge, the words blanked under the bars, the merge with an earlier packet, and
// the packet surviving the save.
#include "orchestrator/run/editorxmp.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orchestrator/imagetier/stamp_read.h"
#include "pdf/doc/xmp.h"
#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine::run::editorxmp {
namespace {

std::string editorxmp_packet_of(const PureDoc& doc) {
  auto read = doc.doc.read();
  return pdf::xmp::read_metadata_xmp(*read).value_or("");
}

TEST(EditorXmp, PaintedRectsComeBackInTheUnrotatedMediaBox) {
  testkit::PdfBuilder builder;
  for (int r : {0, 90, 180, 270}) {
    builder.add_page();
    if (r != 0) builder.rotate(r);
  }
  auto fx = testkit::PipelineFixture::open(builder.build());
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ctx.painted = {
      {"", "US_SSN", 7, 0, 100, 200, 300, 220},
      {"", "", std::nullopt, 1, 100, 50, 200, 70},
      {"", "", std::nullopt, 2, 10, 20, 50, 30},
      {"", "", std::nullopt, 3, 10, 20, 50, 30},
      {"", "", std::nullopt, 0, 500, 10, 612.5F, 20},       // half a point past the edge: kept
      {"", "", std::nullopt, 0, 500, 10, 613.5F, 20},       // 1.5 past: cut to the edge
      {"", "", std::nullopt, 0, -40, 700, 30, 800},         // past the left and bottom edges: cut
      {"", "", std::nullopt, 0, 620, 10, 700, 20},          // wholly past the right edge: dropped
      {"", "", std::nullopt, 0, 0, 10, 0.01F, 20},          // 0.01 wide: dropped
      {"", "", std::nullopt, 9, 10, 20, 50, 30},            // no such page: skipped, not counted
      {"", "PERSON", std::nullopt, 0, 100, 300, 180, 320},  // widened for its token
  };
  ctx.token_overlays = {{{0, 100, 300, 150.5F, 320, 0}, {0, 100, 300, 180.005F, 320, 0}}};

  ::testing::internal::CaptureStderr();
  const EditorGeometry geometry = build_editor_geometry(ctx, 4, {}, "doc.pdf");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[doc.pdf] editor-xmp: cut 2 painted rect(s) reaching past the page to its edge\n"
            "[doc.pdf] editor-xmp: dropped 2 off-page/degenerate painted rect(s) (kept 8)\n");
  EXPECT_EQ(geometry.coords_json,
            "[{\"page\":0,\"rect\":[100.0,572.0,300.0,592.0],\"entity_type\":\"US_SSN\","
            "\"origin\":\"engine\",\"group\":\"det-7\"},"
            "{\"page\":1,\"rect\":[50.0,100.0,70.0,200.0],\"origin\":\"engine\"},"
            "{\"page\":2,\"rect\":[562.0,20.0,602.0,30.0],\"origin\":\"engine\"},"
            "{\"page\":3,\"rect\":[582.0,742.0,592.0,782.0],\"origin\":\"engine\"},"
            "{\"page\":0,\"rect\":[500.0,772.0,612.5,782.0],\"origin\":\"engine\"},"
            "{\"page\":0,\"rect\":[500.0,772.0,612.0,782.0],\"origin\":\"engine\"},"
            "{\"page\":0,\"rect\":[0.0,0.0,30.0,92.0],\"origin\":\"engine\"},"
            "{\"page\":0,\"rect\":[100.0,472.0,180.0,492.0],\"entity_type\":\"PERSON\","
            "\"origin\":\"engine\",\"scrub_x1\":150.5}]");
  EXPECT_EQ(geometry.coords.size(), 8u);

  ctx.painted.clear();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(build_editor_geometry(ctx, 4, {}, "doc.pdf").coords_json, "[]");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(EditorXmp, PacketSurvivesTheSaveWithBarsWordsAndTurns) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines(
      {{{72, 720, "SSN 231-54-7698"}, {72, 600, "Plain words"}}, {}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  auto seeded = fx->seed();
  ASSERT_TRUE(seeded.has_value()) << seeded.error().message();
  ASSERT_GE(*seeded, 1u);
  // Page 1 is scanned: its words come from OCR, one of them under a bar (y 700..710 upwards is
  // 82..92 downwards on the 792-point page), one spelling the detected number away from any bar.
  ctx.painted.push_back({"", "PERSON", std::nullopt, 1, 100, 82, 150, 92});
  const wordindex::OcrWordIndex ocr_words = {{1,
                                              {{"ocrsecret", 100, 700, 150, 710},
                                               {"visible", 300, 100, 350, 110},
                                               {"(231-54-7698)", 300, 300, 380, 310}}}};
  write_editor_xmp(ctx, 2, true, ocr_words, {{1, {90, false}}}, "fixture");

  const std::filesystem::path out = fx->save();
  ASSERT_FALSE(out.empty());
  std::string qpdf;
  EXPECT_EQ(testkit::qpdf_check(out, &qpdf), 0) << qpdf;
  auto reopened = PureBackend().open_with_password(out, std::nullopt);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  const std::string packet = editorxmp_packet_of(*reopened);

  EXPECT_EQ(xmp::redact_tag_value(packet, "engineVersion"), "1.0.8");
  EXPECT_EQ(xmp::redact_tag_value(packet, "ocr"), "true");
  EXPECT_EQ(xmp::redact_tag_value(packet, "pageOrientation"), "[{\"page\":1,\"rotation\":90}]");
  EXPECT_TRUE(xmp::redact_tag_value(packet, "underlines").has_value());
  const auto coords = nlohmann::ordered_json::parse(
      xmp::redact_tag_value(packet, "coords").value_or(""), nullptr, false);
  ASSERT_TRUE(coords.is_array());
  ASSERT_EQ(coords.size(), ctx.painted.size());
  EXPECT_EQ(coords.front()["entity_type"], "US_SSN");
  EXPECT_EQ(
      coords.back().dump(),
      R"({"page":1,"rect":[100.0,700.0,150.0,710.0],"entity_type":"PERSON","origin":"engine"})");

  std::vector<std::string> texts;
  for (const xmp::PageWords& page :
       xmp::words_from_json(xmp::redact_tag_value(packet, "words").value_or(""))) {
    for (const xmp::WordEntry& w : page.words) texts.push_back(w.text);
  }
  // The painting took the number out of the text layer; the OCR word under the bar keeps its box.
  EXPECT_EQ(texts, (std::vector<std::string>{"SSN", "Plain", "words", "", "visible", ""}));
}

TEST(EditorXmp, EarlierPacketsBarsComeFirstAndStandInForTheirRepeats) {
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, "SSN 231-54-7698"}}}));
  ASSERT_NE(fx, nullptr);
  PipelineCtx& ctx = *fx->ctx;
  ASSERT_TRUE(fx->seed().has_value());
  const EditorGeometry geometry = build_editor_geometry(ctx, 1, {}, "fixture");
  ASSERT_EQ(geometry.coords.size(), 1u);
  const std::array<float, 4> r = geometry.coords[0].rect;

  // The bar an earlier output already listed, a little off, and a bar the user drew.
  const std::string earlier =
      fmt::format(R"([{{"page":0,"rect":[{},{},{},{}],"entity_type":"US_SSN","token":"[SSN]"}},)"
                  R"({{"page":0,"rect":[1,1,20,20],"origin":"user"}}])",
                  r[0] + 0.03, r[1] - 0.03, r[2] + 0.03, r[3]);
  ASSERT_TRUE(
      ctx.backend
          .embed_redaction_xmp(ctx.doc, xmp::build_redact_xmp("1.0.8", earlier, false, {}, {}, {}))
          .has_value());
  const auto arrivals = stamp::read_arrival_bars(ctx.backend, ctx.doc);
  ASSERT_TRUE(arrivals);
  ASSERT_EQ(arrivals->size(), 2u);

  write_editor_xmp(ctx, 1, false, {}, {}, "fixture");
  const std::string packet = editorxmp_packet_of(ctx.doc);
  EXPECT_EQ(xmp::redact_tag_value(packet, "coords"),
            "[" + (*arrivals)[0].item.dump() + "," + (*arrivals)[1].item.dump() + "]");
  EXPECT_FALSE(xmp::redact_tag_value(packet, "ocr"));
  EXPECT_FALSE(xmp::redact_tag_value(packet, "pageOrientation"));
  EXPECT_EQ(xmp::redact_tag_value(packet, "underlines"), "[{\"page\":0,\"lines\":[]}]");
}

}  // namespace
}  // namespace velmora::engine::run::editorxmp
