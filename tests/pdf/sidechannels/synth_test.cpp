// Synthesised widget appearances: the content stream of the one-line, comb and multiline layouts,
// the /MK rotation and background, the choice of value and font, the widgets left without an
// appearance (no room inside the border, a size that is not positive, no usable value or box),
// a hostile /DA that must not reach the stream as operators, and a synthesised and stamped field
// read back by qpdf and pdftotext.
#include "pdf/sidechannels/synth.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/writer.h"
#include "pdf/sidechannels/stamp.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::bake::appearance {
namespace {

using testkit::dict_of;
using testkit::literal;
using testkit::name;
using testkit::number;

// Builds one-widget PDF documents in memory, has an appearance synthesised for the widget, and
// compares the resulting content stream, form dictionary and report with expected values. Most
// tests go through synth_test_run, which returns the document, the widget's id and the report
// together, and then read the stream through synth_test_stream or the stricter synth_test_content.
// Table-driven cases state only the entries in which they differ from a default text field. The
// last test builds its own document and goes further: it synthesises, stamps the widget onto the
// page, writes the file and lets external tools read it back, in that order.
constexpr int64_t kSynthTestMultiline = 4096;
// Both constants are bits of the field flags entry /Ff: Multiline is 1 << 12 and Comb is 1 << 24.
// They are powers of two, so a case can set both with a bitwise or.
constexpr int64_t kSynthTestComb = 16777216;

// Keeps the document alive next to the id and report, because the stream pointers handed out by
// synth_test_stream point into doc and are valid only while this object lives.
struct SynthTestRun {
  Document doc;
  ObjectId widget;
  BakeReport report;
};

// A text widget with the value Jane on a 100 x 20 rectangle, changed by
// `entries` (a null value removes the entry), synthesised.
SynthTestRun synth_test_run(std::vector<std::pair<std::string, Object>> entries,
                            std::optional<Dictionary> acroform = std::nullopt) {
  testkit::PdfBuilder b;
  b.add_page();
  Dictionary w = dict_of({{"Type", name("Annot")},
                          {"Subtype", name("Widget")},
                          {"FT", name("Tx")},
                          {"V", literal("Jane")},
                          {"Rect", testkit::rect_array({0, 0, 100, 20})}});
  // Overrides are applied after the defaults, so an entry with the same key replaces the default,
  // and a null one can take away /V to test a missing value.
  for (auto& [key, value] : entries) {
    if (value.is_null()) {
      w.remove(key);
    } else {
      w.set(key, std::move(value));
    }
  }
  // The form dictionary has to be in the catalog before finish() produces the document, since the
  // synthesis reads its /DA and /DR from there.
  if (acroform) b.catalog().set("AcroForm", Object(std::move(*acroform)));
  const ObjectId id = b.add_object(Object(std::move(w)));
  SynthTestRun r{b.finish(), id, {}};
  // The widget is looked up again in the finished document, because the local dictionary was moved
  // into the builder.
  synthesize_widget_appearance(r.doc, id, *r.doc.find(id)->as_dict(), r.report);
  return r;
}

// The synthesised stream, or null when the widget got no /AP.
const Stream* synth_test_stream(const SynthTestRun& r) {
  const Object* ap = r.doc.find(r.widget)->as_dict()->get("AP");
  if (ap == nullptr) return nullptr;
  const Object* n = ap->as_dict()->get("N");
  // /N must be an indirect reference; a direct object there leaves s null and fails the check
  // below.
  const Object* s = n != nullptr && n->is_ref() ? r.doc.find(*n->as_ref()) : nullptr;
  // A non-fatal check, as gtest's ASSERT macros cannot be used in a function that returns a value;
  // the null case is therefore handled again in the return.
  EXPECT_TRUE(s != nullptr && s->is_stream());
  return s != nullptr ? s->as_stream() : nullptr;
}

// Returns the stream's bytes after checks that hold for every synthesised appearance: it exists,
// no number was printed as nan or inf, and it parses as content.
std::string synth_test_content(const SynthTestRun& r) {
  const Stream* s = synth_test_stream(r);
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return {};
  // This is a plain substring search that also covers the shown text and font name, so a test
  // value such as "info" would fail the checks without any bad number.
  EXPECT_EQ(s->data.find("nan"), std::string::npos) << s->data;
  EXPECT_EQ(s->data.find("inf"), std::string::npos) << s->data;
  EXPECT_TRUE(decode_content_hardened(s->data).has_value()) << s->data;
  return s->data;
}

Array synth_test_numbers(std::initializer_list<double> v) {
  Array a;
  for (double x : v) a.push_back(number(x));
  return a;
}

// With a border of 1 on a 100 x 20 box the clip is 98 x 18, the text starts at x = 2, and the
// automatic size is 20 - 2 x 2 x 1 = 16. The baseline agrees with (20 - 16) / 2 + 0.2 x 16 = 5.2;
// at size 10, as in later cases, the same sum gives 7.
TEST(SynthAppearanceTest, DefaultTextFieldContentIsExact) {
  SynthTestRun r = synth_test_run({});
  EXPECT_EQ(
      synth_test_content(r),
      "/Tx BMC\nq\n1 1 98 18 re\nW\nn\nBT\n0 g\n/Helv 16 Tf\n2 5.2 Td\n(Jane) Tj\nET\nQ\nEMC\n");
  EXPECT_EQ(r.report.appearances_synthesized, 1u);
  EXPECT_TRUE(r.report.notes.empty());
  const Dictionary& d = synth_test_stream(r)->dict;
  EXPECT_TRUE(d.get("Type")->is_name("XObject"));
  EXPECT_TRUE(d.get("Subtype")->is_name("Form"));
  EXPECT_EQ(*d.get("BBox"), Object(Array{Object(0), Object(0), Object(100.0F), Object(20.0F)}));
  // An unrotated widget gets no /Matrix at all, not an identity one.
  EXPECT_EQ(d.get("Matrix"), nullptr);
  // /Helv is in no /DR: a Helvetica WinAnsi font is added for it.
  const Object* helv = d.get("Resources")->as_dict()->get("Font")->as_dict()->get("Helv");
  ASSERT_TRUE(helv != nullptr && helv->is_ref());
  const Dictionary& font = *r.doc.find(*helv->as_ref())->as_dict();
  EXPECT_TRUE(font.get("BaseFont")->is_name("Helvetica"));
  EXPECT_TRUE(font.get("Encoding")->is_name("WinAnsiEncoding"));
  // The new /AP holds only /N.
  EXPECT_EQ(r.doc.find(r.widget)->as_dict()->get("AP")->as_dict()->size(), 1u);
}

TEST(SynthAppearanceTest, LayoutsWriteTheirText) {
  struct Case {
    std::string_view what;
    std::vector<std::pair<std::string, Object>> entries;
    std::string_view expected;  // a stretch of the content
    // The default lets a case leave out the form dictionary; only the last case supplies one.
    std::optional<Dictionary> acroform = std::nullopt;
  };
  // In the comb case each cell is 100 / 5 = 20 wide, or 2000 thousandths at size 10. A is 667
  // wide, so it is centred by (2000 - 667) / 2 = 666.5. The move from A to B adds both margins,
  // 666.5 + 666.5 = 1333, and from B to C it is 666.5 + 639 = 1305.5, as C is 722 wide. The
  // numbers are negative because TJ subtracts them, which moves right. F and G exceed /MaxLen and
  // are dropped.
  const std::vector<Case> cases = {
      {"comb: five cells of seven characters, no inset, clip inset by the border",
       {{"Ff", Object(kSynthTestComb)},
        {"MaxLen", Object(5)},
        {"V", literal("ABCDEFG")},
        {"DA", literal("/Helv 10 Tf 0 g")}},
       "1 1 98 18 re\nW\nn\nBT\n0 g\n/Helv 10 Tf\n0 7 Td\n"
       "[-666.5 (A) -1333 (B) -1305.5 (C) -1278 (D) -1305.5 (E) ] TJ\nET\n"},
      {"multiline at size 12",
       {{"Ff", Object(kSynthTestMultiline)},
        {"V", literal("one two")},
        {"Rect", testkit::rect_array({0, 0, 100, 40})}},
       "/Helv 12 Tf\n2 38 Td\n0 -13.392 Td\n(one two) Tj\nET\n"},
      {"multiline and comb: multiline with no inset",
       {{"Ff", Object(kSynthTestMultiline | kSynthTestComb)},
        {"MaxLen", Object(5)},
        {"V", literal("one\ntwo")},
        {"Rect", testkit::rect_array({0, 0, 100, 40})}},
       "/Helv 12 Tf\n0 40 Td\n0 -13.392 Td\n(one) Tj\n0 -13.392 Td\n(two) Tj\nET\n"},
      {"centred",
       {{"Q", Object(1)}, {"DA", literal("/Helv 10 Tf 0 0 1 rg")}},
       "0 0 1 rg\n/Helv 10 Tf\n39.16 7 Td\n(Jane) Tj\n"},
      {"right-aligned, quadding inherited",
       {{"Parent", Object(dict_of({{"Q", Object(2)}}))}, {"DA", literal("/Helv 10 Tf 0 g")}},
       "76.32 7 Td\n(Jane) Tj\n"},
      {"choice with an array value",
       {{"FT", name("Ch")}, {"V", Object(Array{literal("First"), literal("Second")})}},
       "(First) Tj\n"},
      {"value from the parent when the widget's is null",
       {{"V", Object(Null{})}, {"Parent", Object(dict_of({{"V", literal("Kid")}}))}},
       "(Kid) Tj\n"},
      {"DA of the form", {}, "/Helv 9 Tf\n", dict_of({{"DA", literal("/Helv 9 Tf 0 g")}})},
  };
  for (const Case& c : cases) {
    SynthTestRun r = synth_test_run(c.entries, c.acroform);
    const std::string content = synth_test_content(r);
    // Only a stretch is compared, so a case pins down the part it is about and the exact-content
    // test covers the frame around it.
    EXPECT_NE(content.find(c.expected), std::string::npos) << c.what << ":\n" << content;
  }
}

TEST(SynthAppearanceTest, RotationAndBackgroundFromMk) {
  struct Case {
    std::string_view what;
    Dictionary mk;
    std::optional<Array> bbox;  // nullopt: 0 0 100 20
    // nullopt means that /Matrix must be absent.
    std::optional<Array> matrix;
    // Holds the complete painting operators with their final newline, since it is spliced into the
    // expected start of the stream.
    std::string_view background;
  };
  // A quarter turn swaps the sides of the 100 x 20 box, so that the text is laid out along the
  // turned width.
  const Array turned_box{Object(0), Object(0), Object(20.0F), Object(100.0F)};
  // -270 is the same turn as 90, and 45 is ignored because it is not a multiple of 90. For the
  // background, the count of numeric elements picks the operator: one gives g, three rg, four k,
  // and zero or two paint nothing. Non-numbers are skipped before counting, so [1 (x) 0.5 0] is
  // the RGB colour 1 0.5 0.
  const std::vector<Case> cases = {
      {"R 90", dict_of({{"R", Object(90)}}), turned_box,
       Array{Object(0), Object(1), Object(-1.0F), Object(0), Object(0), Object(0)}, ""},
      {"R -270", dict_of({{"R", Object(-270)}}), turned_box,
       Array{Object(0), Object(1), Object(-1.0F), Object(0), Object(0), Object(0)}, ""},
      {"R 180", dict_of({{"R", Object(180)}}), std::nullopt,
       Array{Object(-1.0F), Object(0), Object(0), Object(-1.0F), Object(0), Object(0)}, ""},
      {"R 45", dict_of({{"R", Object(45)}}), std::nullopt, std::nullopt, ""},
      {"BG []", dict_of({{"BG", Object(Array{})}}), std::nullopt, std::nullopt, ""},
      {"BG [1]", dict_of({{"BG", Object(synth_test_numbers({1}))}}), std::nullopt, std::nullopt,
       "1 g\n0 0 100 20 re\nf\n"},
      {"BG [1 0]", dict_of({{"BG", Object(synth_test_numbers({1, 0}))}}), std::nullopt,
       std::nullopt, ""},
      {"BG [1 (x) 0.5 0]",
       dict_of({{"BG", Object(Array{number(1), literal("x"), number(0.5), number(0)})}}),
       std::nullopt, std::nullopt, "1 0.5 0 rg\n0 0 100 20 re\nf\n"},
      {"BG cmyk", dict_of({{"BG", Object(synth_test_numbers({0, 0, 0, 0.25}))}}), std::nullopt,
       std::nullopt, "0 0 0 0.25 k\n0 0 100 20 re\nf\n"},
  };
  for (const Case& c : cases) {
    SynthTestRun r = synth_test_run({{"MK", Object(c.mk)}});
    const std::string content = synth_test_content(r);
    const Dictionary& d = synth_test_stream(r)->dict;
    EXPECT_EQ(*d.get("BBox"),
              Object(c.bbox.value_or(Array{Object(0), Object(0), Object(100.0F), Object(20.0F)})))
        << c.what;
    if (c.matrix) {
      ASSERT_NE(d.get("Matrix"), nullptr) << c.what;
      EXPECT_EQ(*d.get("Matrix"), Object(*c.matrix)) << c.what;
    } else {
      EXPECT_EQ(d.get("Matrix"), nullptr) << c.what;
    }
    // The prefix stops after the clip's origin because its width and height differ for a turned
    // box. With an empty background it also proves that nothing is painted between q and the clip.
    EXPECT_TRUE(content.starts_with(fmt::format("/Tx BMC\nq\n{}1 1 ", c.background)))
        << c.what << ":\n"
        << content;
  }
}

// A widget that is passed over must leave no trace: no /AP, no count and no note in the report.
TEST(SynthAppearanceTest, WidgetsWithoutRoomOrValueGetNoAppearance) {
  struct Case {
    std::string_view what;
    std::vector<std::pair<std::string, Object>> entries;
  };
  const std::vector<Case> cases = {
      {"zero-width rect", {{"Rect", testkit::rect_array({10, 0, 10, 20})}}},
      {"rect of no numbers",
       {{"Rect", Object(Array{number(0), number(0), literal("a"), number(20)})}}},
      {"no value", {{"V", Object(Null{})}}},
      {"blank value", {{"V", literal(" \t ")}}},
      {"name value", {{"FT", name("Ch")}, {"V", name("Opt")}}},
      {"button", {{"FT", name("Btn")}}},
      // The border leaves no height (15 - 2 x 2 x 10 < 0): auto size would
      // come out negative.
      {"border wider than the box",
       {{"Rect", testkit::rect_array({0, 0, 100, 15})},
        {"BS", Object(dict_of({{"W", Object(10)}}))}}},
      {"negative comb size",
       {{"Ff", Object(kSynthTestComb)}, {"MaxLen", Object(4)}, {"DA", literal("/Helv -4 Tf 0 g")}}},
  };
  for (const Case& c : cases) {
    SynthTestRun r = synth_test_run(c.entries);
    // The streamed message is evaluated only on failure, so the stream helper is not called for a
    // widget that rightly has no /AP.
    EXPECT_EQ(r.doc.find(r.widget)->as_dict()->get("AP"), nullptr)
        << c.what << ":\n"
        << (synth_test_stream(r) != nullptr ? synth_test_stream(r)->data : std::string());
    EXPECT_EQ(r.report.appearances_synthesized, 0u) << c.what;
    EXPECT_TRUE(r.report.notes.empty()) << c.what;
  }
}

// The string needs its explicit length of 12 because it contains zero bytes. A hex escape also
// runs on through any following hex digit, so putting a letter from A to F directly after \x00
// would change the bytes. The e-diaeresis is U+00EB and keeps the byte EB in WinAnsi, while the
// arrow U+2192 has no code there and becomes a question mark.
TEST(SynthAppearanceTest, CharactersOutsideWinAnsiAreReplacedAndNoted) {
  // Z o e-diaeresis rightwards-arrow x, as UTF-16BE.
  SynthTestRun r =
      synth_test_run({{"V", literal(std::string("\xFE\xFF\x00Z\x00o\x00\xEB\x21\x92\x00x", 12))},
                      {"DA", literal("/Helv 10 Tf 0 g")}});
  EXPECT_NE(synth_test_content(r).find("(Zo\xEB?x) Tj"), std::string::npos)
      << synth_test_content(r);
  ASSERT_EQ(r.report.notes.size(), 1u);
  EXPECT_EQ(r.report.notes.front(),
            fmt::format(
                "widget {}: 1 char(s) outside WinAnsi replaced with '?' in synthesized appearance",
                fmt_id(r.widget)));
}

// The form has a /DR whose /Font is empty, so F9 cannot be resolved there. The fallback font must
// be stored under the name that Tf uses, or the stream would refer to a missing resource.
TEST(SynthAppearanceTest, FontMissingFromTheResourcesIsAddedUnderItsName) {
  SynthTestRun r =
      synth_test_run({{"DA", literal("/F9 10 Tf 0 g")}},
                     dict_of({{"DR", Object(dict_of({{"Font", Object(dict_of({}))}}))}}));
  const std::string content = synth_test_content(r);
  EXPECT_NE(content.find("/F9 10 Tf\n"), std::string::npos) << content;
  const Object* f9 =
      synth_test_stream(r)->dict.get("Resources")->as_dict()->get("Font")->as_dict()->get("F9");
  ASSERT_TRUE(f9 != nullptr && f9->is_ref());
  const Dictionary& font = *r.doc.find(*f9->as_ref())->as_dict();
  EXPECT_TRUE(font.get("BaseFont")->is_name("Helvetica"));
  EXPECT_TRUE(font.get("Encoding")->is_name("WinAnsiEncoding"));
}

// A /DA written to smuggle operators: the font name comes out as one name
// token (its key in the resources the same bytes) and the colour as 0 g.
TEST(SynthAppearanceTest, HostileDefaultAppearanceStaysOneFontNameAndAColour) {
  // The value puts delimiters inside the font name and an array end, a TJ and an open string
  // between the size and the colour operator.
  SynthTestRun r = synth_test_run({{"DA", literal("/A(b)/BT 10 Tf 1]TJ(x g")}});
  const std::string content = synth_test_content(r);
  auto ops = decode_content_hardened(content);
  ASSERT_TRUE(ops.has_value());
  std::vector<std::string> names;
  for (const ContentOp& op : *ops) names.push_back(op.op);
  // These are the thirteen operators of an ordinary one-line field, in order; anything smuggled in
  // would lengthen or reorder the list.
  EXPECT_EQ(names, (std::vector<std::string>{"BMC", "q", "re", "W", "n", "BT", "g", "Tf", "Td",
                                             "Tj", "ET", "Q", "EMC"}))
      << content;
  // Index 7 is the place of Tf in the list above, so the two have to change together.
  const ContentOp& tf = (*ops)[7];
  ASSERT_TRUE(tf.operands.front().is_name());
  const std::string key = tf.operands.front().as_name()->bytes;
  // The operand is compared after decoding, so the resource key must equal the name's real bytes,
  // not its escaped spelling in the stream.
  EXPECT_NE(
      synth_test_stream(r)->dict.get("Resources")->as_dict()->get("Font")->as_dict()->get(key),
      nullptr)
      << key;
  EXPECT_NE(content.find("\n0 g\n"), std::string::npos) << content;
}

TEST(SynthAppearanceTest, SynthesisedAndStampedFieldReadsBackInItsRect) {
  // The rest runs qpdf and pdftotext, so it is skipped where these external tools are turned off.
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off";
  testkit::PdfBuilder b;
  b.add_page();
  const ObjectId id =
      b.add_object(Object(dict_of({{"Type", name("Annot")},
                                   {"Subtype", name("Widget")},
                                   {"FT", name("Tx")},
                                   {"V", literal("Jane")},
                                   {"Rect", testkit::rect_array({100, 600, 300, 620})}})));
  Document doc = b.finish();
  BakeReport report;
  synthesize_widget_appearance(doc, id, *doc.find(id)->as_dict(), report);
  const ObjectId page = page_list(doc)->front();
  // Stamping comes after synthesis and fetches the widget again, as it needs the /AP that was just
  // added.
  auto snippet = page::stamp_annot(doc, page, id, *doc.find(id)->as_dict(), report);
  ASSERT_TRUE(snippet.has_value()) << snippet.error();
  Stream content;
  content.data = *snippet;
  // One above the highest number in use cannot collide with an existing object, including those
  // the synthesis added.
  const ObjectId cid{doc.max_object_number() + 1, 0};
  doc.objects[cid] = Object(std::move(content));
  doc.find(page)->as_dict()->set("Contents", Object(cid));
  auto written = write_document(doc);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  const auto file = testkit::write_temp_file(written->bytes);
  std::string check;
  EXPECT_EQ(testkit::qpdf_check(file, &check), 0) << check;
  const testkit::ToolRun run =
      testkit::run_tool("pdftotext -bbox " + testkit::shell_quote(file.string()) + " -", 60);
  ASSERT_TRUE(run.ok());
  // Finds the word by its text first and then searches backwards for its opening tag, which
  // carries the coordinates.
  const size_t at = run.output.find(">Jane</word>");
  ASSERT_NE(at, std::string::npos) << run.output;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const size_t start = run.output.rfind("<word ", at);
  ASSERT_EQ(
      std::sscanf(run.output.c_str() + start,
                  "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0, &x1, &y1),
      4);
  // The rectangle from the top: x 100..300, y 172..192.
  EXPECT_GE(x0, 100);
  EXPECT_LE(x1, 300);
  // pdftotext measures y from the top of the page, so the rectangle's 600..620 becomes 792 - 620 =
  // 172 to 792 - 600 = 192. Half a unit of slack is allowed vertically only.
  EXPECT_GE(y0, 172 - 0.5);
  EXPECT_LE(y1, 192 + 0.5);
}

}  // namespace
}  // namespace velmora::pdf::bake::appearance
