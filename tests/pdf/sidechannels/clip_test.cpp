// The off-clip appearance scrub: the clip rectangles it follows (narrowed by one axis-aligned
// "re W", restored by Q, left wide by anything else), the glyphs it cuts from an appearance
// (only those that do not touch the clip grown by 1.5), and the appearances it must leave alone
// with a reason instead of a silent 0.
#include "pdf/sidechannels/clip.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/doc/decode.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::bake::clip {
namespace {

using testkit::dict_of;
using testkit::name;

constexpr Rect4f kClipTestBox{0, 0, 100, 20};

struct ClipTestDoc {
  Document doc;
  ObjectId ap;
};

// A document holding one appearance stream with Helvetica as /F1 in its
// own resources and the /BBox 0 0 100 20.
ClipTestDoc clip_test_appearance(std::string_view content, std::string_view filter = {}) {
  testkit::PdfBuilder b;
  b.add_page();
  const ObjectId font = b.add_object(Object(dict_of(
      {{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}})));
  Stream s;
  s.dict = dict_of(
      {{"Type", name("XObject")},
       {"Subtype", name("Form")},
       {"BBox", testkit::rect_array({0, 0, 100, 20})},
       {"Resources", Object(dict_of({{"Font", Object(dict_of({{"F1", Object(font)}}))}}))}});
  if (!filter.empty()) s.dict.set("Filter", name(filter));
  s.data = std::string(content);
  const ObjectId ap = b.add_object(Object(std::move(s)));
  return ClipTestDoc{b.finish(), ap};
}

std::string clip_test_decoded(const Document& doc, ObjectId id) {
  const Object* o = doc.find(id);
  EXPECT_TRUE(o != nullptr && o->is_stream());
  if (o == nullptr || !o->is_stream()) return {};
  auto bytes = loadopts::plain_content_bounded(*o->as_stream());
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::string();
}

TEST(ClipSupersetsTest, ClipInForceBeforeTheLastOperation) {
  struct Case {
    std::string_view content;
    std::array<double, 4> clip;
  };
  const std::vector<Case> cases = {
      {"1 1 98 18 re W n", {1, 1, 99, 19}},
      {"0 0 10 10 re W f", {0, 0, 10, 10}},
      {"2 0 0 2 5 0 cm 0 0 10 5 re W n", {5, 0, 25, 10}},
      {"0 1 -1 0 50 0 cm 0 0 10 5 re W* n", {45, 0, 50, 10}},
      // Two rectangles, a mixed path, a rectangle without W, a turned matrix:
      // none narrows the clip.
      {"0 0 10 20 re 50 0 10 20 re W n", {0, 0, 100, 20}},
      {"0 0 10 10 re 0 0 m 5 5 l W n", {0, 0, 100, 20}},
      {"0 0 10 10 re n", {0, 0, 100, 20}},
      {"0.7071 0.7071 -0.7071 0.7071 0 0 cm 0 0 10 10 re W n", {0, 0, 100, 20}},
      // A clip set after q ends at the matching Q; an unmatched Q changes nothing.
      {"q 0 0 10 10 re W n Q", {0, 0, 100, 20}},
      {"Q 0 0 10 10 re W n", {0, 0, 10, 10}},
      // Clips only narrow: a later, wider clip leaves the first one.
      {"10 0 20 20 re W n 0 0 100 20 re W n", {10, 0, 30, 20}},
  };
  for (const Case& c : cases) {
    auto ops = decode_content_hardened(std::string(c.content) + " ET");
    ASSERT_TRUE(ops.has_value()) << c.content;
    const auto clips = clip_supersets_per_op(*ops, {0, 0, 100, 20});
    ASSERT_EQ(clips.size(), ops->size());
    EXPECT_EQ(clips.front(), (std::array<double, 4>{0, 0, 100, 20})) << c.content;
    for (size_t i = 0; i < 4; ++i)
      EXPECT_NEAR(clips.back()[i], c.clip[i], 1e-3) << c.content << " #" << i;
  }
}

// Each appearance clips to the box inset by 1 (1 1 98 18), so glyphs go when
// they lie wholly outside [-0.5, 100.5] x [-0.5, 20.5].
TEST(OffclipScrubTest, RemovesOnlyGlyphsThatDoNotTouchTheGrownClip) {
  struct Case {
    std::string_view content;
    uint64_t removed;
    std::string_view kept;  // a word the rewritten stream still shows
    std::string_view gone;  // a word it no longer shows ("" when nothing went)
  };
  const std::vector<Case> cases = {
      // The second word 100 units further right loses its five glyphs only.
      {"1 1 98 18 re W n BT /F1 10 Tf 2 5 Td (Jane) Tj 100 0 Td (Smith) Tj ET", 5, "(Jane)",
       "Smith"},
      // A glyph overlapping the clip edge stays; one starting 1 unit past it
      // stays within the margin; one starting 2 units past goes.
      {"1 1 98 18 re W n BT /F1 10 Tf 95 5 Td (W) Tj ET", 0, "(W)", ""},
      {"1 1 98 18 re W n BT /F1 10 Tf 100 5 Td (X) Tj ET", 0, "(X)", ""},
      {"1 1 98 18 re W n BT /F1 10 Tf 2 5 Td (Jo) Tj 99 0 Td (Y) Tj ET", 1, "(Jo)", "Y"},
      // Part of one show: the glyphs past the clip go, the rest keep their place.
      {"1 1 98 18 re W n BT /F1 10 Tf 80 5 Td (ABCDEFGH) Tj ET", 5, "(ABC)", "DEFGH"},
      // Below the box, under a clip narrowed by a scaling cm.
      {"q 0.5 0 0 0.5 0 0 cm 2 2 196 36 re W n BT /F1 10 Tf 4 -40 Td (Low) Tj ET Q", 3, "", "Low"},
      // Two rectangles do not narrow the clip: the box limits.
      {"0 0 10 20 re 50 0 10 20 re W n BT /F1 10 Tf 60 5 Td (In) Tj 150 0 Td (Out) Tj ET", 3,
       "(In)", "Out"},
      // A clip popped by Q no longer applies.
      {"q 1 1 10 18 re W n Q BT /F1 10 Tf 50 5 Td (Free) Tj ET", 0, "(Free)", ""},
  };
  for (const Case& c : cases) {
    ClipTestDoc t = clip_test_appearance(c.content);
    auto r = scrub_offclip_appearance_text(t.doc, t.ap, kClipTestBox);
    ASSERT_TRUE(r.has_value()) << c.content << ": " << r.error();
    EXPECT_EQ(*r, c.removed) << c.content;
    const std::string after = clip_test_decoded(t.doc, t.ap);
    if (c.removed == 0) {
      EXPECT_EQ(after, c.content);
      continue;
    }
    EXPECT_TRUE(decode_content_hardened(after).has_value()) << after;
    if (!c.kept.empty()) {
      EXPECT_NE(after.find(c.kept), std::string::npos) << after;
    }
    EXPECT_EQ(after.find(c.gone), std::string::npos) << after;
    EXPECT_TRUE(t.doc.find(t.ap)->as_stream()->dict.get("Filter")->is_name("FlateDecode"));
  }
}

// Text the scrub cannot judge or cut is left as it is, with a reason that
// the bake records: a silent 0 would let hidden text become page text.
TEST(OffclipScrubTest, LeavesUnjudgedAppearancesUnchangedWithAReason) {
  struct Case {
    std::string_view content;
    std::string_view reason_prefix;
  };
  const std::vector<Case> cases = {
      {"1 1 98 18 re W n BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI BT /F1 10 Tf 150 5 Td (Hidden) Tj "
       "ET",
       "AP has inline image; not scrubbed"},
      {"1 1 98 18 re W n BT /F1 10 Tf 0 1 -1 0 50 5 Tm (Turned) Tj ET",
       "AP has turned or unmeasured text past its clip; not scrubbed"},
      {"1 1 98 18 re W n BT /F1 10 Tf 150 5 Td (Hidden) Tj ET (open",
       "AP content not parsed; not scrubbed: "},
  };
  for (const Case& c : cases) {
    ClipTestDoc t = clip_test_appearance(c.content);
    auto r = scrub_offclip_appearance_text(t.doc, t.ap, kClipTestBox);
    ASSERT_FALSE(r.has_value()) << c.content << " gave " << *r;
    EXPECT_TRUE(r.error().starts_with(c.reason_prefix)) << r.error();
    EXPECT_EQ(t.doc.find(t.ap)->as_stream()->data, c.content);
    EXPECT_EQ(t.doc.find(t.ap)->as_stream()->dict.get("Filter"), nullptr);
  }
}

TEST(OffclipScrubTest, TurnedTextWhollyOutsideGoesAndCutsKeepTheirCountBesideAReason) {
  // Turned text that nothing of the clip shows goes whole.
  ClipTestDoc gone =
      clip_test_appearance("1 1 98 18 re W n BT /F1 10 Tf 0 1 -1 0 300 5 Tm (Far) Tj ET");
  auto r = scrub_offclip_appearance(gone.doc, gone.ap, kClipTestBox);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->removed, 3u);
  EXPECT_FALSE(r->skipped.has_value());
  EXPECT_EQ(clip_test_decoded(gone.doc, gone.ap).find("Far"), std::string::npos);

  // Turned text across the clip stays; the upright off-clip word still goes.
  ClipTestDoc both = clip_test_appearance(
      "1 1 98 18 re W n BT /F1 10 Tf 0 1 -1 0 50 5 Tm (Turned) Tj 1 0 0 1 150 5 Tm (Gone) Tj ET");
  auto m = scrub_offclip_appearance(both.doc, both.ap, kClipTestBox);
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->removed, 4u);
  ASSERT_TRUE(m->skipped.has_value());
  const std::string after = clip_test_decoded(both.doc, both.ap);
  EXPECT_NE(after.find("Turned"), std::string::npos);
  EXPECT_EQ(after.find("Gone"), std::string::npos);
}

TEST(OffclipScrubTest, FailuresNameTheirCause) {
  ClipTestDoc undecodable = clip_test_appearance("not flate at all", "FlateDecode");
  auto r = scrub_offclip_appearance_text(undecodable.doc, undecodable.ap, kClipTestBox);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("AP content: ")) << r.error();

  ClipTestDoc not_stream = clip_test_appearance("");
  not_stream.doc.objects[not_stream.ap] = Object(dict_of({}));
  r = scrub_offclip_appearance_text(not_stream.doc, not_stream.ap, kClipTestBox);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "AP target not a stream");

  r = scrub_offclip_appearance_text(not_stream.doc, ObjectId{999, 0}, kClipTestBox);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "objmodel: object ID 999 0 not found");
}

}  // namespace
}  // namespace velmora::pdf::bake::clip
