// The refusals before painting: an unreadable drawn stream and a page that does not walk refuse
// with the document label in front, and a bar request no bar can cover refuses with the first
// such request's page and size.
#include "orchestrator/run/gates.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pdf_objects.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine {
namespace {

// The bodies become objects numbered from 1 in list order, which is why a test can write "4 0 R"
// for its fourth body. A failed open is recorded without ending the test, and the caller then goes
// on with an empty PureDoc, so look at this expectation first when a gate result seems odd.
PureDoc gates_open(const std::vector<std::string>& bodies) {
  auto opened = PureBackend().open_bytes_with_password(testkit::pdf_from_objects(bodies), "fixture",
                                                       std::nullopt);
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message());
  return opened ? std::move(*opened) : PureDoc{};
}

TEST(RunGatesTest, ReadableDocumentPassesBothDocumentGates) {
  const PureDoc doc = gates_open(testkit::one_page_bodies(
      "BT /F1 12 Tf 72 720 Td (Ann Lee) Tj ET",
      "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"));
  EXPECT_TRUE(run::refuse_unreadable_drawn_streams(doc, "a.pdf").has_value());
  EXPECT_TRUE(run::refuse_walk_bounds(doc, "a.pdf").has_value());
}

// The fourth body is the page's only content stream. It claims Flate but holds plain words, so the
// document opens and the failure shows only when the gate decodes the stream.
TEST(RunGatesTest, CorruptFlateContentRefusesWithTheCodedMessage) {
  const PureDoc doc = gates_open({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      testkit::stream_body("/Filter /FlateDecode", "this is not zlib data"),
  });
  auto refused = run::refuse_unreadable_drawn_streams(doc, "scan.pdf");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kMessage);
  // The whole text is pinned: label, code, count, then the object number, its class, the page
  // counted from 1 and the decoder's own reason. Rewording the decoder's error therefore breaks
  // this test too.
  EXPECT_EQ(refused.error().message(),
            "[scan.pdf] CONTENT_UNREADABLE: 1 drawn stream(s) cannot be decoded, so their text cannot be "
            "read or removed while a viewer that decodes them still shows it; refusing to redact (4 0 R "
            "class=page-content page=1: objmodel: flate: invalid code lengths set) " +
                std::string(run::kContentUnreadableHint));
}

// Object 6 draws normally and serves page 1, while pages 2 and 3 share object 7 with its zero
// scale. The shared stream must be reported once for each page that shows it, not once for the
// object.
TEST(RunGatesTest, PagesPastTheWalkBoundsAreJoinedInOneError) {
  // Both pages read as streams, but show text at a horizontal scale no viewer draws.
  const PureDoc doc = gates_open({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>",
      "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
      testkit::stream_body("", "BT (Ann Lee) Tj ET"),
      testkit::stream_body("", "BT 0 Tz (Ann Lee) Tj ET"),
  });
  // Passing here proves that the streams decode, so the refusal below can come only from walking
  // the pages.
  EXPECT_TRUE(run::refuse_unreadable_drawn_streams(doc, "two.pdf").has_value());
  auto refused = run::refuse_walk_bounds(doc, "two.pdf");
  ASSERT_FALSE(refused.has_value());
  const std::string message = refused.error().message();
  EXPECT_EQ(refused.error().kind(), ErrorKind::kMessage);
  EXPECT_TRUE(message.starts_with("[two.pdf] CONTENT_UNREADABLE: page 2: degenerate-text: ")) << message;
  // The second page's clause has the code again but no label, so "[two.pdf]" stands only at the
  // front, and the hint is checked at the very end.
  const size_t join = message.find("; refusing to redact; CONTENT_UNREADABLE: page 3: degenerate-text: ");
  EXPECT_NE(join, std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("; refusing to redact " + std::string(run::kContentUnreadableHint))) << message;
  EXPECT_EQ(message.find("page 1:"), std::string::npos) << message;
}

// The page is an index from 0, while the refusal text counts from 1: index 3 is expected as "page
// 4".
BarRequest gates_bar(uint32_t page, float x0, float y0, float x1, float y1) {
  return BarRequest{page, x0, y0, x1, y1, 0};
}

// Width and height are passed as text so that a case can expect "nan" or "inf" as well as four
// decimals.
std::string gates_unpaintable(uint64_t page, std::string_view w, std::string_view h) {
  return fmt::format(
      "CONTENT_UNREADABLE: page {}: unpaintable-detection: a detected value is drawn at a size or "
      "angle no redaction can cover ({} x {} pt); refusing to redact",
      page, w, h);
}

TEST(RunGatesTest, UnpaintableRequestsRefuseAtTheFirstOne) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<BarRequest> requests;
    std::optional<std::string> refusal;
  };
  // A bar must be more than 0.01 pt wide and high. From 10 to 10.0101 leaves about 0.0101 and
  // passes, while exactly 0.01 refuses. Sizes are far edge minus near edge, so x from 20 to 10
  // gives -10.0000, and a NaN edge gives a NaN width that has to refuse too.
  const std::vector<Case> cases = {
      {"empty list", {}, std::nullopt},
      {"just over the threshold", {gates_bar(0, 10, 10, 10.0101F, 10.0101F)}, std::nullopt},
      {"ordinary bars", {gates_bar(0, 72, 700, 140, 712), gates_bar(5, 0, 0, 612, 792)}, std::nullopt},
      {"hair-thin on page index 3",
       {gates_bar(0, 72, 700, 140, 712), gates_bar(3, 10, 10, 10.005F, 20)},
       gates_unpaintable(4, "0.0050", "10.0000")},
      {"exactly the threshold wide", {gates_bar(0, 0, 0, 0.01F, 5)}, gates_unpaintable(1, "0.0100", "5.0000")},
      {"flat", {gates_bar(1, 0, 5, 8, 5)}, gates_unpaintable(2, "8.0000", "0.0000")},
      {"inverted", {gates_bar(0, 20, 0, 10, 5)}, gates_unpaintable(1, "-10.0000", "5.0000")},
      {"NaN edge", {gates_bar(0, kNaN, 0, 10, 5)}, gates_unpaintable(1, "nan", "5.0000")},
      // An infinite edge makes an infinite width that would pass the size test alone; no bar can
      // be drawn there, so it refuses as well.
      {"infinite edge", {gates_bar(0, 0, 0, kInf, 5)}, gates_unpaintable(1, "inf", "5.0000")},
      {"only the first of two is named",
       {gates_bar(2, 0, 0, 0.001F, 5), gates_bar(7, 0, 0, 5, 0.002F)},
       gates_unpaintable(3, "0.0010", "5.0000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto gate = paint::refuse_unpaintable_detections(c.requests);
    if (!c.refusal) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a gate that passed.
      EXPECT_TRUE(gate.has_value()) << gate.error().text();
      continue;
    }
    ASSERT_FALSE(gate.has_value());
    EXPECT_FALSE(gate.error().page().has_value());  // the plain case
    EXPECT_EQ(gate.error().text(), *c.refusal);
  }
}

// Four letters at 12 pt take at most about 48 pt, one em each. Scaled by 0.0001 that is at most
// 0.0048 pt, under the 0.01 pt a bar needs, while the height stays normal.
TEST(RunGatesTest, TextSquashedBelowAnyBarRefusesBeforePainting) {
  // A name drawn with a horizontal scale of a ten-thousandth: its bar has no width a bar can use.
  auto squashed = testkit::PipelineFixture::open([] {
    testkit::PdfBuilder builder;
    builder.add_page().font("F1");
    builder.content("BT /F1 12 Tf 0.0001 0 0 1 72 720 Tm (Signed Jane Roe) Tj ET\n");
    return builder.build();
  }());
  ASSERT_NE(squashed, nullptr);
  PipelineCtx& ctx = *squashed->ctx;
  auto flat = ctx.extract_page(0);
  ASSERT_TRUE(flat.has_value());
  // The value's place in the page text, mapped to bars the way the spine maps a detection.
  const std::string value = "Jane";
  const size_t at = flat->text.find(value);
  ASSERT_NE(at, std::string::npos) << flat->text;
  // The index has to come from the same text and spans that the offset was found in, since the
  // detection is placed by its offsets, here from the start of "Jane" to just past its last
  // letter.
  PageIndex index(flat->text, flat->spans);
  const DetSpan det{value, "PERSON", at, at + value.size()};
  std::vector<BarRequest> requests;
  for (const LineRect& r : detmap::line_rects_for_detection_in(index, det).first) {
    requests.push_back(BarRequest{0, r.x0, r.y0, r.x1, r.y1, 0});
  }
  // An empty list passes the gate, so without this check a mapping that gave no bars would look
  // like a gate that failed to refuse.
  ASSERT_FALSE(requests.empty());
  auto gate = paint::refuse_unpaintable_detections(requests);
  ASSERT_FALSE(gate.has_value());
  // The gate knows nothing of the document. The label in front and the hint behind are added by
  // this later step, around unchanged gate text.
  EXPECT_EQ(run::labelled_paint_refusal("squash.pdf", gate.error()).message(),
            "[squash.pdf] " + gate.error().text() + " " + std::string(run::kContentUnreadableHint));
  EXPECT_TRUE(gate.error().text().starts_with("CONTENT_UNREADABLE: page 1: unpaintable-detection: "))
      << gate.error().text();
}

}  // namespace
}  // namespace velmora::engine
