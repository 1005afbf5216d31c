// The byte proof in both directions, end to end through the post-save finalize on built files:
// words of the format's own vocabulary, font names, colour profiles and the engine's own bar state
// are no copy of a removed value and the file is accepted untouched; values hidden in names,
// percent-escaped link targets, data compressed twice, PDFs attached inside the file and text
// arrays split over two content streams are found, mended where they can be (renamed, overwritten,
// emptied, painted) and otherwise refused with the object and the kind of place named.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/forensics/forensic.h"
#include "orchestrator/forensics/forensic_places.h"
#include "orchestrator/forensics/residue_finalize.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/loader.h"
#include "residue_fixture.h"
#include "support/pdf_builder.h"

namespace velmora::engine::residue {
namespace {

namespace fx = residue_fixture;
using forensic::RedactedLiteral;
using testkit::dict_of;
using testkit::literal;
using testkit::name;

// Answers with an error on any call, so bytes mended in these tests were mended without a page
// raster.
const PageRender kPlacesNoRender = [](const pdf::Document&,
                                      uint32_t) -> std::expected<std::string, EngineError> {
  return std::unexpected(EngineError::plain("no renderer"));
};

// Finalizes the bytes for a single literal. In the outcome, `bytes` is set only when the file was
// rewritten; left unset, the input stands as it is, which is what the no-copy tests check.
std::expected<FinalizeOutcome, EngineError> places_finalize(std::string_view bytes,
                                                            const RedactedLiteral& lit) {
  return finalize_impl(bytes, std::vector<RedactedLiteral>{lit}, {}, true, kPlacesNoRender);
}

// The data is stored as given and nothing here encodes it, so a caller that sets /Filter must pass
// data already encoded to match.
pdf::Object places_stream(pdf::Dictionary dict, std::string data) {
  return pdf::Object(pdf::Stream{std::move(dict), std::move(data)});
}

// A page with one line of ordinary text.
testkit::PdfBuilder places_page(std::string_view text = "Quarterly summary of the account") {
  testkit::PdfBuilder b;
  // The text goes unescaped between the parentheses of a PDF string, so a backslash or an
  // unbalanced parenthesis in it would change the content's syntax.
  b.add_page().font("F1").content(fmt::format("BT /F1 12 Tf 72 700 Td ({}) Tj ET", text));
  return b;
}

// A content stream's syntax apart from its strings, names and inline images: the string of a show
// is text, an image's data never is, whether the stream has an image or only the letters of its
// operators (a tagged page's /MCID, a string reading "BI").
TEST(ResiduePlaces, ContentSyntaxIsSplitFromItsStringsNamesAndImages) {
  // `strings` is the expected text with line breaks removed, and `names` are listed without their
  // slash in the order the stream has them.
  struct Row {
    std::string stream;
    std::string strings;
    std::vector<std::string> names;
  };
  // The third row hides "(Jane)" in inline image data: it looks like a string but is none, and the
  // image's own keys (/W, /CS, /G) are left out of the names, so only F2 remains. In the fourth,
  // the -150 adjustment counts as a space, giving "Ja ne". The last has "ID" inside /MCID and "BI"
  // inside a string, and neither may start an image.
  const std::vector<Row> rows = {
      {"BT /F1 12 Tf (Jane Doe) Tj ET", "Jane Doe", {"F1"}},
      {"BT /F1 12 Tf (ID 42) Tj ET", "ID 42", {"F1"}},
      {"q BI /W 6 /H 1 /BPC 8 /CS /G ID (Jane)\nEI Q BT /F2 9 Tf (Ann) Tj ET", "Ann", {"F2"}},
      {"BT [(Ja) -150 (ne)] TJ ET", "Ja ne", {}},
      {"/P <</MCID 0>> BDC BT /F1 9 Tf (BI Jane) Tj ET EMC", "BI Jane", {"P", "MCID", "F1"}},
  };
  for (const Row& row : rows) {
    const forensic::SyntaxPieces pieces = forensic::split_syntax(row.stream);
    std::string strings = pieces.strings;  // the line breaks between operators aside
    std::erase(strings, '\n');
    EXPECT_EQ(strings, row.strings) << row.stream;
    EXPECT_EQ(pieces.names, row.names) << row.stream;
    // Masking keeps the length, so an offset in `masked` is the same offset in the stream.
    ASSERT_EQ(pieces.masked.size(), row.stream.size()) << row.stream;
    EXPECT_EQ(pieces.masked.find("Jane"), std::string::npos) << row.stream;
    // The closing ET must survive: a mask that took a stray "BI" or "ID" for an image, or ran on
    // past EI, would swallow the operators after it.
    EXPECT_NE(pieces.masked.find("ET"), std::string::npos) << row.stream;
  }
}

TEST(ResiduePlaces, TheFormatsOwnWordsAreNoCopy) {
  struct Row {
    std::string what;
    std::string value;
    std::string bytes;
  };
  std::vector<Row> rows;
  {
    // The opaque bar state the painter writes, with "normal" taken from a clinical letter.
    testkit::PdfBuilder b = places_page("Findings within limits");
    // /Normal differs from the removed value "normal" only in case, so a scan that ignores case
    // has to know the blend mode as a word of the format.
    b.page_dict()
        .get("Resources")
        ->as_dict()
        ->set("ExtGState",
              pdf::Object(dict_of({{"GSbar", pdf::Object(dict_of({{"BM", name("Normal")},
                                                                  {"CA", pdf::Object(1)},
                                                                  {"ca", pdf::Object(1)}}))}})));
    rows.push_back({"blend mode", "normal", b.build()});
  }
  {
    testkit::PdfBuilder b;
    b.add_page().font("F1", "Times-Roman").content("BT /F1 12 Tf 72 700 Td (A letter) Tj ET");
    rows.push_back({"font name", "Roman", b.build()});
  }
  {
    // A colour profile whose tag table spells "view" (the viewing-conditions tag).
    std::string icc(128, '\0');
    // The length 16 is passed because the bytes begin with a NUL, where a plain C string would end
    // and leave the string empty.
    icc += std::string("\0\0\0\x01view\0\0\0\x90\0\0\0\x24", 16);
    icc += std::string(64, '\x11');
    testkit::PdfBuilder b = places_page();
    // The profile is deflated to match its /Filter, so "view" comes to light in the decoded stream
    // data, not in the raw file bytes.
    const pdf::ObjectId profile = b.add_object(places_stream(
        dict_of({{"N", pdf::Object(1)}, {"Filter", name("FlateDecode")}}), pdf::flate_encode(icc)));
    pdf::Array cs;
    cs.push_back(name("ICCBased"));
    cs.push_back(testkit::ref(profile.num));
    b.page_dict()
        .get("Resources")
        ->as_dict()
        ->set("ColorSpace", pdf::Object(dict_of({{"CS0", pdf::Object(cs)}})));
    rows.push_back({"colour profile", "View", b.build()});
  }
  // These two rows add nothing to the plain page: /Pages and /Kids are in the page tree that a PDF
  // needs anyway.
  rows.push_back({"page tree", "pages", places_page().build()});
  rows.push_back({"page tree kids", "Kids", places_page().build()});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const RedactedLiteral lit{row.value, "PERSON"};
    // Both layers are checked: the scan must report no hit, and the finalize must then accept the
    // file with no repairs and no new bytes.
    EXPECT_TRUE(forensic::scan_output_bytes(row.bytes, std::vector{lit}).hits.empty());
    auto got = places_finalize(row.bytes, lit);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->repairs.empty());
    EXPECT_FALSE(got->bytes.has_value());
    (void)fx::checked_dump(row.bytes);
  }
}

TEST(ResiduePlaces, AValueInsideALongerWordOfAnyScriptIsNoCopy) {
  // WinAnsi 0xE4 is "ä": the page reads "Homotopieäquivalenz", and "Homotopie" alone elsewhere.
  struct Row {
    std::string content;
    bool copy;
  };
  // Octal \344 is 0xE4, a letter outside ASCII, so the word runs on past "Homotopie". In the
  // second row the 20 moves the next string by 20/1000 of 12 pt, or 0.24 pt, far too little for a
  // word gap, so the page reads "Homotopieklasse". The comma in the third ends the word, which
  // makes it a copy.
  const std::vector<Row> rows = {
      {"BT /F1 12 Tf 72 700 Td (Eine Homotopie\344quivalenz) Tj ET", false},
      {"BT /F1 12 Tf 72 700 Td [(Eine Homotopie)20(klasse)] TJ ET", false},
      {"BT /F1 12 Tf 72 700 Td (Eine Homotopie, sagt man) Tj ET", true},
  };
  const RedactedLiteral lit{"Homotopie", "PERSON"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    testkit::PdfBuilder b;
    b.add_page().font("F1").content(row.content);
    const std::string bytes = b.build();
    EXPECT_EQ(!forensic::scan_output_bytes(bytes, std::vector{lit}).hits.empty(), row.copy);
    // The row that is a copy is checked by the scan alone; what the finalize makes of it is left
    // to other tests.
    if (!row.copy) {
      auto got = places_finalize(bytes, lit);
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_FALSE(got->bytes.has_value());
    }
  }
}

TEST(ResiduePlaces, AValueDrawnWithALigatureIsFoundByItsText) {
  // Code 12 draws the "fi" ligature: the page reads "Definieren Sie", the bytes never hold it.
  testkit::PdfBuilder b;
  b.add_page().simple_font("F1", "Helvetica", 12, std::vector<int>(120, 500));
  pdf::Dictionary& fonts = *b.page_dict().get("Resources")->as_dict()->get("Font")->as_dict();
  pdf::Dictionary* font = fonts.get("F1")->as_dict();
  // The font entry may be a dictionary in place or a reference; as_dict() gives null for a
  // reference, which is then looked up in the document.
  if (font == nullptr) font = b.document().find(*fonts.get("F1")->as_ref())->as_dict();
  ASSERT_NE(font, nullptr);
  pdf::Array diffs;
  // In /Differences a number sets the code that the next name applies to, so code 12 becomes the
  // glyph "fi".
  diffs.push_back(pdf::Object(12));
  diffs.push_back(name("fi"));
  font->set("Encoding", pdf::Object(dict_of({{"Type", name("Encoding")},
                                             {"BaseEncoding", name("WinAnsiEncoding")},
                                             {"Differences", pdf::Object(diffs)}})));
  // Octal \014 is byte 12, so the stream holds "De", that byte and "nieren".
  b.content("BT /F1 12 Tf 72 700 Td (Bitte De\014nieren Sie alles) Tj ET");
  const std::string bytes = b.build();
  ASSERT_NE(fx::text_of(bytes).find("Definieren Sie"), std::string::npos);
  const RedactedLiteral lit{"Definieren Sie", "PERSON"};
  // The byte scan is expected to miss this copy. The finalize below must still rewrite the file,
  // which shows that it also goes by the text the page reads as.
  EXPECT_TRUE(forensic::scan_output_bytes(bytes, std::vector{lit}).hits.empty());
  auto got = places_finalize(bytes, lit);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->bytes.has_value());
  const std::string text = fx::text_of(*got->bytes);
  // Searching for "nieren" and not the whole phrase also catches a repair that removed just the
  // ligature and left the rest legible.
  EXPECT_EQ(text.find("nieren"), std::string::npos) << text;
  EXPECT_NE(text.find("Bitte"), std::string::npos) << text;
}

TEST(ResiduePlaces, NamesAreJudgedWhole) {
  struct Row {
    std::string name;
    std::string value;
    bool copy;
  };
  // A value counts when it stands as whole words in the name, in any case. A space or underscore
  // ends a word, so "Acct_123456789" holds the number, but "F123456789" and "Quillfeathers" are
  // longer words. Roman, Normal and Pages belong to the format's vocabulary and are no copy even
  // when they match entirely.
  const std::vector<Row> rows = {
      {"Grant Long", "Grant Long", true},
      {"grant long", "Grant Long", true},
      {"Grant Long Notes", "Grant Long", true},
      {"GrantLongNotes", "Grant Long", false},
      {"Times-Roman", "Roman", false},
      {"Roman", "Roman", false},
      {"Normal", "normal", false},
      {"Pages", "pages", false},
      {"Quillfeather", "Quillfeather", true},
      {"Quillfeathers", "Quillfeather", false},
      {"Acct_123456789", "123456789", true},
      {"F123456789", "123456789", false},
      {"SSN 123 45 6789", "123 45 6789", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(forensic::name_holds_value(row.name, row.value), row.copy)
        << row.name << " / " << row.value;
    // The quick test on content bytes never misses a name that is a copy.
    std::string token = "/";
    // A plain space would end the name token, so it is written as #20.
    for (char c : row.name) token += c == ' ' ? std::string("#20") : std::string(1, c);
    // Only one direction is checked: the quick test may say yes to a name that is no copy, but a
    // no for a real copy would let it slip through.
    if (row.copy) {
      EXPECT_TRUE(forensic::bytes_may_name_value("q " + token + " gs Q", row.value)) << token;
    }
  }
  EXPECT_FALSE(forensic::bytes_may_name_value("q /GrantLongNotes gs Q", "Grant Long"));
  EXPECT_FALSE(forensic::bytes_may_name_value("/F1 12 Tf (Grant) Tj", "Grant Long"));
  // Without its spaces the value is 12345678, and the name has only 12345; the full run of digits
  // two lines below is a match.
  EXPECT_FALSE(forensic::bytes_may_name_value("/Acct_12345 gs", "123 45 678"));
  EXPECT_FALSE(forensic::bytes_may_name_value("/Grant gs", "  "));
  EXPECT_TRUE(forensic::bytes_may_name_value("/Acct_12345678 gs", "123 45 678"));
  EXPECT_TRUE(forensic::bytes_may_name_value("/QUILLFEATHER gs", "Quillfeather"));
  // An escape alone is enough for a yes: #31 stands for "1", so the name is Im1, which has nothing
  // of "Grant Long".
  EXPECT_TRUE(forensic::bytes_may_name_value("/Im#31 Do", "Grant Long"));
}

// The value the leak rows hide, and the page word beside it that must stay.
constexpr std::string_view kPlacesName = "Grant Long";

// One built file with one hidden copy of `lit`.
struct LeakRow {
  std::string what;
  RedactedLiteral lit;
  std::string bytes;
  std::string where;  // the kind of place the scan names
};

// Builds the files for the mending test. Each page also draws "Quarterly summary" or "Prepared
// for", which that test looks for to show that the repair spared the other text; a new row needs
// one of them too.
std::vector<LeakRow> places_leaks() {
  std::vector<LeakRow> rows;
  const RedactedLiteral person{std::string(kPlacesName), "PERSON"};
  {
    testkit::PdfBuilder b = places_page();
    pdf::Array dest;
    dest.push_back(testkit::ref(3));
    dest.push_back(name("Fit"));
    // The value is a dictionary key here, so a scan that looked only at the values of entries
    // would miss it.
    b.catalog().set("Dests", pdf::Object(dict_of({{std::string(kPlacesName), pdf::Object(dest)}})));
    rows.push_back({"destination key", person, b.build(), "name"});
  }
  {
    testkit::PdfBuilder b;
    b.add_page().font("F1").content(
        "BT /F1 12 Tf 72 700 Td (Quarterly summary) Tj ET q 10 0 0 10 300 300 cm /Grant#20Long Do "
        "Q");
    // The resource key has a plain space and the content spells it #20, yet both are the same
    // name. A repair must rename the two together, or Do would no longer find its form.
    b.form_xobject("Grant Long", {0, 0, 10, 10}, "0 0 m 10 10 l S");
    rows.push_back({"resource name", person, b.build(), "name"});
  }
  {
    testkit::PdfBuilder b;
    // The tag stands only in the content stream, with no resource entry of that name to lead to
    // it.
    b.add_page().font("F1").content(
        "/Grant#20Long BMC BT /F1 12 Tf 72 700 Td (Quarterly summary) Tj ET EMC");
    rows.push_back({"marked-content tag", person, b.build(), "name"});
  }
  {
    // Tags spelled with no escape, which only the content's own names hold.
    testkit::PdfBuilder b;
    b.add_page().font("F1").content(
        "/Quillfeather BMC BT /F1 12 Tf 72 700 Td (Quarterly summary) Tj ET EMC");
    rows.push_back({"marked-content tag of one word", {"Quillfeather", "PERSON"}, b.build(), "name"});
  }
  {
    testkit::PdfBuilder b;
    b.add_page().font("F1").content(
        "/Acct_123456789 BMC BT /F1 12 Tf 72 700 Td (Quarterly summary) Tj ET EMC");
    rows.push_back({"marked-content tag of a spaced number",
                    {"123 456 789", "ACCOUNT"},
                    b.build(),
                    "name"});
  }
  {
    testkit::PdfBuilder b = places_page();
    // %2D is an escaped hyphen, so the link holds 123-45-6789 only once its escapes are decoded.
    const pdf::ObjectId link = b.add_object(pdf::Object(
        dict_of({{"Type", name("Annot")},
                 {"Subtype", name("Link")},
                 {"Rect", testkit::rect_array({72, 600, 200, 620})},
                 {"A", pdf::Object(dict_of(
                           {{"S", name("URI")},
                            {"URI", literal("https://example.test/a?id=123%2D45%2D6789")}}))}})));
    pdf::Array annots;
    annots.push_back(pdf::Object(link));
    b.page_dict().set("Annots", pdf::Object(annots));
    rows.push_back(
        {"percent-escaped link", {"123-45-6789", "US_SSN"}, b.build(), "annotation-string"});
  }
  {
    testkit::PdfBuilder b = places_page();
    // One /Filter stands over two rounds of compression, so decoding the stream as declared gives
    // data that is still deflated; the name shows only after a second inflate.
    const pdf::ObjectId file = b.add_object(
        places_stream(dict_of({{"Type", name("EmbeddedFile")}, {"Filter", name("FlateDecode")}}),
                      pdf::flate_encode(pdf::flate_encode("Client: Grant Long\n"))));
    b.catalog().set(
        "Names",
        pdf::Object(dict_of(
            {{"EmbeddedFiles",
              pdf::Object(dict_of({{"Names", [&] {
                                      pdf::Array a;
                                      a.push_back(literal("notes.txt"));
                                      a.push_back(pdf::Object(dict_of(
                                          {{"Type", name("Filespec")},
                                           {"F", literal("notes.txt")},
                                           {"EF",
                                            pdf::Object(dict_of({{"F", pdf::Object(file)}}))}})));
                                      return pdf::Object(a);
                                    }()}}))}})));
    rows.push_back({"data deflated twice", person, b.build(), "embedded-file"});
  }
  {
    testkit::PdfBuilder inner;
    inner.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Prepared for Grant Long) Tj ET",
                                        true);
    testkit::PdfBuilder b = places_page();
    // No /Type on the attachment: its filespec says what it is.
    const pdf::ObjectId file = b.add_object(places_stream(
        dict_of({{"Filter", name("FlateDecode")}}), pdf::flate_encode(inner.build())));
    // The attachment hangs from the page's /AF and not from the catalog's name tree, so the two
    // attachment rows reach their files by different paths.
    pdf::Array af;
    af.push_back(pdf::Object(dict_of({{"Type", name("Filespec")},
                                      {"F", literal("inner.pdf")},
                                      {"EF", pdf::Object(dict_of({{"F", pdf::Object(file)}}))}})));
    b.page_dict().set("AF", pdf::Object(af));
    rows.push_back({"PDF attached to a page", person, b.build(), "embedded-file"});
  }
  {
    testkit::PdfBuilder b;
    // The array opens in one stream and closes in the next, so neither holds the full name or
    // parses on its own. The -250 opens a gap of 250/1000 of 12 pt, or 3 pt, which reads as the
    // space between the words.
    b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td [(Prepared for Grant) -250");
    b.content("(Long)] TJ ET");
    rows.push_back({"text array over two content streams", person, b.build(), "content-stream"});
  }
  return rows;
}

TEST(ResiduePlaces, HiddenCopiesAreFoundAndMended) {
  for (const LeakRow& row : places_leaks()) {
    SCOPED_TRACE(row.what);
    const std::vector<RedactedLiteral> lits{row.lit};
    const forensic::ForensicReport before = forensic::scan_output_bytes(row.bytes, lits);
    ASSERT_FALSE(before.hits.empty());
    bool named = false;
    // One hit must have both the expected kind of place and an object; the two found in separate
    // hits would not do.
    for (const auto& h : before.hits) named = named || (h.where == row.where && h.object);
    EXPECT_TRUE(named) << "no hit names a " << row.where << " object";
    auto got = places_finalize(row.bytes, row.lit);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_TRUE(got->bytes.has_value());
    const std::string& out = *got->bytes;
    EXPECT_TRUE(forensic::scan_output_bytes(out, lits).hits.empty());
    const std::string dump = fx::checked_dump(out);
    // These spellings cover the rows with "Grant Long" and the link; for the two one-word tags,
    // the rescan above is the check.
    EXPECT_EQ(dump.find("Grant#20Long"), std::string::npos);
    EXPECT_EQ(dump.find("Grant Long"), std::string::npos);
    EXPECT_EQ(dump.find("123%2D45"), std::string::npos);
    const std::string text = fx::text_of(out);
    EXPECT_EQ(text.find("Long"), std::string::npos);
    EXPECT_TRUE(text.find("Quarterly summary") != std::string::npos ||
                text.find("Prepared for") != std::string::npos)
        << text;
  }
}

TEST(ResiduePlaces, ACopyNoRepairReachesIsRefusedWithItsPlace) {
  // Private data compressed twice: neither an attachment nor metadata, so nothing empties it.
  testkit::PdfBuilder b = places_page();
  const pdf::ObjectId data =
      b.add_object(places_stream(dict_of({{"Filter", name("FlateDecode")}}),
                                 pdf::flate_encode(pdf::flate_encode("Grant Long"))));
  // The page refers to the data under a key of its own, so the stream is part of the document but
  // has no role that a repair knows.
  b.page_dict().set("VelmoraTestData", pdf::Object(data));
  const std::string bytes = b.build();
  const RedactedLiteral lit{std::string(kPlacesName), "PERSON"};
  testing::internal::CaptureStderr();
  auto got = places_finalize(bytes, lit);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got);
  const auto items = got.error().unresolved_items();
  ASSERT_FALSE(items.empty());
  // The expected place uses the object number from the built file, so a refusal must name the
  // object as the input numbers it.
  const std::string object = fmt::format("{} 0 R", data.num);
  bool named = false;
  for (const Unresolved& u : items) {
    // The data is not tied to a page, so the item must come without a page number.
    named = named || (u.where == "stream-data" && u.object == object && !u.page);
  }
  EXPECT_TRUE(named) << err;
  EXPECT_NE(got.error().message().find(fmt::format("stream-data {} 0 R", data.num)),
            std::string::npos)
      << got.error().message();
}

}  // namespace
}  // namespace velmora::engine::residue
