// The edits application over documents made here: what counts as applied and what is skipped (and
// said so), the refusals of boxes that cannot hide what lies under them, the caption and narrowing
// rules, the review copies, and the byte scan that every application runs for the text under its
// boxes (a hidden copy goes, a copy the user left in view stays). Outputs are read back with
// pdftotext and qpdf.
#include "orchestrator/imagetier/apply_rects.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/imagetier/xmp_packet.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine::apply_rects {
namespace {

// Helvetica 12 pt: "Jane Q Sample" spans x 110.7 to 193.4 on the line at y 700 (glyphs from
// about 697 to 709), "078-05-1120" x 100 to 168 on the line at y 680.
constexpr std::array<float, 4> kNameBox{109, 696, 195, 710};
constexpr std::array<float, 4> kSsnBox{99, 676, 169, 690};

std::string art_doc(std::string_view extra_content = {}, int pages = 1) {
  testkit::PdfBuilder b;
  for (int p = 0; p < pages; ++p) {
    b.add_page().font();
    std::string ops =
        "BT /F1 12 Tf 72 700 Td (Name: Jane Q Sample lives here) Tj ET "
        "BT /F1 12 Tf 72 680 Td (SSN 078-05-1120 end) Tj ET ";
    ops += extra_content;
    b.content(ops);
  }
  return b.build();
}

edits::RedactionEntry art_entry(uint64_t page, std::optional<std::array<float, 4>> rect,
                                std::optional<std::string> origin = "user",
                                std::optional<std::string> type = std::nullopt) {
  edits::RedactionEntry e;
  e.page = page;
  e.rect = rect;
  e.origin = std::move(origin);
  e.entity_type = std::move(type);
  return e;
}

struct ArtOut {
  std::string text;   // pdftotext of the output
  std::string bytes;  // qpdf --qdf of the output
};

// Nothing in the sanitizer tree, which replays the engine's code but not the outside tools.
std::optional<ArtOut> art_read(const std::string& pdf) {
  if (!testkit::kOracles) return std::nullopt;
  const auto path = testkit::write_temp_file(pdf);
  ArtOut out;
  out.text = testkit::run_tool("pdftotext " + testkit::shell_quote(path.string()) + " -").output;
  out.bytes = testkit::qdf_dump(path).output;
  EXPECT_EQ(testkit::qpdf_check(path), 0);
  return out;
}

std::string art_coords(const std::string& qdf) {
  return xmp::redact_tag_value(qdf, "coords").value_or("<none>");
}

TEST(ApplyRectsTest, CountsOnlyPaintedBoxesAndListsTheSkippedOnes) {
  edits::EditsCore core;
  core.redactions = {
      art_entry(0, kNameBox),
      art_entry(0, std::nullopt),                                   // no box
      art_entry(4, std::array<float, 4>{1, 1, 20, 20}),             // past the last page
      art_entry(0, std::array<float, 4>{400, 400, 400.005F, 420}),  // too thin for a bar, no text
      art_entry(0, kSsnBox, "engine", "US_SSN"),
  };
  auto applied = apply_rects_bytes_with(art_doc(), core, {.name = "doc.pdf"});
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(applied->applied, 2u);
  ASSERT_EQ(applied->skipped.size(), 3u);
  EXPECT_EQ(applied->skipped[0].index, 1u);
  EXPECT_EQ(applied->skipped[1].index, 2u);
  EXPECT_EQ(applied->skipped[2].index, 3u);
  EXPECT_NE(applied->skipped[2].reason.find("too small"), std::string::npos);

  const auto read = art_read(applied->bytes);
  if (!read) return;
  const ArtOut& out = *read;
  for (std::string_view gone : {"Jane", "Sample", "078-05-1120"}) {
    EXPECT_EQ(out.text.find(gone), std::string::npos) << gone;
    EXPECT_EQ(out.bytes.find(gone), std::string::npos) << gone;
  }
  for (std::string_view kept : {"Name:", "lives here", "SSN", "end"})
    EXPECT_NE(out.text.find(kept), std::string::npos) << kept;
  // Only the two painted boxes are listed, in box coordinates as given.
  EXPECT_EQ(
      art_coords(out.bytes),
      R"([{"page":0,"rect":[109.0,696.0,195.0,710.0],"origin":"user"},)"
      R"({"page":0,"rect":[99.0,676.0,169.0,690.0],"entity_type":"US_SSN","origin":"engine"}])");
}

TEST(ApplyRectsTest, NoBoxStillGivesAScrubbedDocumentWithAnEmptyList) {
  edits::EditsCore core;
  core.redactions = {art_entry(0, std::nullopt)};
  auto applied = apply_rects_bytes_with(art_doc(), core, {.name = "doc.pdf"});
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(applied->applied, 0u);
  const auto read = art_read(applied->bytes);
  if (!read) return;
  const ArtOut& out = *read;
  EXPECT_NE(out.text.find("Jane Q Sample"), std::string::npos);
  EXPECT_EQ(art_coords(out.bytes), "[]");
}

TEST(ApplyRectsTest, BoxesThatCannotHideTheirTextAreRefused) {
  // A thin engine box is the unpaintable-detection refusal, naming its page and size.
  {
    edits::EditsCore core;
    core.redactions = {art_entry(2, std::array<float, 4>{300, 300, 300.005F, 320}, "engine")};
    auto applied = apply_rects_bytes_with(art_doc({}, 3), core, {.name = "doc.pdf"});
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().message().find("CONTENT_UNREADABLE: page 3: unpaintable-detection"),
              std::string::npos)
        << applied.error().message();
    EXPECT_NE(applied.error().message().find("0.0050 x 20.0000 pt"), std::string::npos);
  }
  // A user box too thin for a bar, drawn through the middle of the "J" of "Jane": nothing is
  // painted, the letter still reads under the box, and the application fails with the place
  // instead of reporting a box it never painted.
  {
    edits::EditsCore core;
    core.redactions = {art_entry(0, std::array<float, 4>{113.674F, 696, 113.679F, 710})};
    auto applied = apply_rects_bytes_with(art_doc(), core, {.name = "doc.pdf"});
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().message().find("FORENSIC_RESIDUE: page 1"), std::string::npos)
        << applied.error().message();
    ASSERT_EQ(applied.error().unresolved_items().size(), 1u);
    EXPECT_EQ(applied.error().unresolved_items()[0].tried,
              std::vector<std::string>{"too_small_to_paint"});
  }
}

TEST(ApplyRectsTest, ByteScanRemovesAHiddenCopyAndKeepsOneLeftInView) {
  struct Case {
    const char* name;
    const char* extra;  // a second copy of the name, elsewhere on the page
    bool review;
    bool copy_in_text;    // the second copy still in pdftotext's text afterwards
    bool value_in_bytes;  // "Jane Q Sample" still in the saved bytes
    uint64_t applied;
  };
  const Case cases[] = {
      // Invisible text: nothing shows it, so the scan removes it from the content and its words
      // from the packet, review or not.
      {"hidden", "BT 3 Tr /F1 12 Tf 72 500 Td (Jane Q Sample) Tj ET", false, false, false, 1},
      {"hidden-review", "BT 3 Tr /F1 12 Tf 72 500 Td (Jane Q Sample) Tj ET", true, false, false, 2},
      // A copy in view: the user chose to leave it, unless review mode covers it.
      {"visible", "BT /F1 12 Tf 72 500 Td (Also Jane Q Sample here) Tj ET", false, true, true, 1},
      {"visible-review", "BT /F1 12 Tf 72 500 Td (Also Jane Q Sample here) Tj ET", true, false,
       false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edits::EditsCore core;
    core.review = c.review;
    core.redactions = {art_entry(0, kNameBox)};
    auto applied = apply_rects_bytes_with(art_doc(c.extra), core, {.name = "doc.pdf"});
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(applied->applied, c.applied);
    const auto read = art_read(applied->bytes);
    if (!read) continue;
    const ArtOut& out = *read;
    EXPECT_EQ(out.text.find("Jane Q Sample") != std::string::npos, c.copy_in_text);
    EXPECT_EQ(out.bytes.find("Jane Q Sample") != std::string::npos, c.value_in_bytes);
    if (!c.value_in_bytes) {
      // Nor spelled word by word in the packet's words list.
      const std::string words = xmp::redact_tag_value(out.bytes, "words").value_or("");
      EXPECT_EQ(words.find("\"Sample\""), std::string::npos) << words;
    }
    EXPECT_NE(out.text.find("lives here"), std::string::npos);
  }
}

TEST(ApplyRectsTest, TokensAndCaptions) {
  edits::EditsCore core;
  core.tokenize = true;
  auto labelled = art_entry(0, kNameBox, "user", "PERSON");
  labelled.label = "  Client  ";
  auto secret_label = art_entry(0, kSsnBox, "engine", "US_SSN");
  secret_label.label = "id 078-05-1120";  // dropped: the caption itself is personal data
  core.redactions = {labelled, secret_label};
  auto applied = apply_rects_bytes_with(art_doc(), core, {.name = "doc.pdf"});
  ASSERT_TRUE(applied) << applied.error().message();
  const auto read = art_read(applied->bytes);
  if (!read) return;
  const ArtOut& out = *read;
  const std::string coords = art_coords(out.bytes);
  EXPECT_NE(coords.find(R"("token":"[Client]")"), std::string::npos) << coords;
  EXPECT_NE(coords.find(R"("label":"Client")"), std::string::npos) << coords;
  EXPECT_EQ(coords.find("1120"), std::string::npos) << coords;
  EXPECT_NE(out.text.find("[Client]"), std::string::npos) << out.text;
  EXPECT_EQ(out.bytes.find("078-05-1120"), std::string::npos);
}

TEST(ApplyRectsTest, CaptionAndNarrowingRules) {
  EXPECT_EQ(clean_label("   "), std::nullopt);
  EXPECT_EQ(clean_label(" Client "), "Client");
  EXPECT_EQ(clean_label(std::string(45, 'a')), std::string(40, 'a'));
  EXPECT_EQ(clean_label("Cafe\xCC\x81"), "Caf\xC3\xA9");  // composed
  EXPECT_EQ(clean_label("call (555) 123-4567"), std::nullopt);

  struct Narrow {
    std::optional<float> scrub;
    float x1;
  };
  const Narrow table[] = {
      {std::nullopt, 50}, {10.5F, 50}, {50, 50}, {70, 50}, {5, 50}, {30, 30},
  };
  for (const Narrow& n : table) {
    edits::RedactionEntry e = art_entry(0, std::array<float, 4>{10, 0, 50, 10});
    e.scrub_x1 = n.scrub;
    EXPECT_EQ(narrowed_x1(e), n.x1) << (n.scrub ? *n.scrub : -1);
  }
}

}  // namespace
}  // namespace velmora::engine::apply_rects
