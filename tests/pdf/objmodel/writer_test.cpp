// The classic writer: byte-exact layout and value grammar, the spans of
// structural numbers, refusals, the clean-save behaviour, encryption, and a
// parse -> write -> parse round trip.
#include "pdf/objmodel/writer.h"

#include <sys/wait.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/objmodel/crypt.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/parser.h"
#include "support/pdf_builder.h"

namespace velmora::pdf {
namespace {

using testkit::dict_of;
using testkit::name;

const std::string kMarker = "\xE2\xE3\xCF\xD3";

Document catalog_doc() {
  Document doc;
  doc.version = "1.7";
  doc.header_marker = kMarker;
  doc.objects[{1, 0}] = dict_of({{"Type", name("Catalog")}, {"Pages", Object(ObjectId{2, 0})}});
  doc.objects[{2, 0}] =
      dict_of({{"Type", name("Pages")}, {"Kids", Object(Array{})}, {"Count", Object(0)}});
  doc.trailer.set("Root", Object(ObjectId{1, 0}));
  return doc;
}

WriteResult write_ok(const Document& doc, bool spans) {
  WriteOptions options;
  options.record_spans = spans;
  auto r = write_document(doc, options);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : WriteResult{};
}

std::string value_text(const Object& v) {
  std::string out;
  append_object(out, v);
  return out;
}

// The text of each span, for readable failures.
std::vector<std::string> span_texts(const WriteResult& r) {
  std::vector<std::string> out;
  for (auto [a, b] : r.spans) out.push_back(r.bytes.substr(a, b - a));
  return out;
}

TEST(WriterTest, WorkedExampleBytesAndSpans) {
  WriteResult r = write_ok(catalog_doc(), true);
  std::string want = "%PDF-1.7\n%" + kMarker +
                     "\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n2 0 obj\n<</Type/Pages/Kids[]/Count 0>>"
                     "\nendobj\nxref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n0000000060 00000 n \n"
                     "trailer\n<</Root 1 0 R/Size 3>>\nstartxref\n106\n%%EOF";
  EXPECT_EQ(r.bytes, want);
  EXPECT_EQ(r.bytes.size(), 225U);
  const std::vector<ByteSpan> spans = {{15, 16},   {17, 18},   {45, 48},   {60, 61},  {62, 63},
                                       {106, 175}, {191, 194}, {202, 203}, {216, 219}};
  EXPECT_EQ(r.spans, spans) << ::testing::PrintToString(span_texts(r));
  // Without recording, the same bytes and no spans.
  WriteResult plain = write_ok(catalog_doc(), false);
  EXPECT_EQ(plain.bytes, want);
  EXPECT_TRUE(plain.spans.empty());
}

// Compared as it is written: nothing kept, the same spans and stream ranges, and the first
// differing offset for a changed byte, a missing tail and an extra tail.
TEST(WriterTest, ComparingWriteFindsTheFirstDifferenceAndKeepsNothing) {
  Document doc = catalog_doc();
  doc.objects[{3, 0}] = Object(Stream{Dictionary{}, std::string(3000, 'x')});
  const WriteResult kept = write_ok(doc, true);
  ASSERT_GT(kept.bytes.size(), 3000U);
  std::string changed = kept.bytes;
  changed[2100] = 'y';
  // The stream's data is compared where it lies: its first byte, the byte after it, and an
  // expectation that ends inside it.
  ASSERT_EQ(kept.stream_data.size(), 1U);
  const auto [data_start, data_end] = kept.stream_data.begin()->second;
  std::string first_data = kept.bytes;
  first_data[data_start] = 'y';
  std::string after_data = kept.bytes;
  after_data[data_end] = 'y';
  struct Case {
    const char* name;
    std::string expect;
    std::optional<size_t> first;
  };
  const Case cases[] = {
      {"equal", kept.bytes, std::nullopt},
      {"one byte changed inside a stream", changed, 2100},
      {"header changed", "%PDF-1.6" + kept.bytes.substr(8), 7},
      {"expected ends early", kept.bytes.substr(0, 500), 500},
      {"expected runs on", kept.bytes + "\n", kept.bytes.size()},
      {"nothing expected", "", 0},
      {"first byte of the stream's data changed", first_data, data_start},
      {"byte after the stream's data changed", after_data, data_end},
      {"expected ends inside the stream's data", kept.bytes.substr(0, data_start + 10), data_start + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteOptions options;
    options.record_spans = true;
    options.compare_with = c.expect;
    auto r = write_document(doc, options);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->bytes.empty());
    EXPECT_EQ(r->written, kept.bytes.size());
    EXPECT_EQ(r->first_difference, c.first);
    EXPECT_EQ(r->spans, kept.spans);
    EXPECT_EQ(r->stream_data, kept.stream_data);
  }
}

TEST(WriterTest, SimpleObjectAndStreamLengths) {
  Document doc;
  doc.header_marker = kMarker;
  doc.objects[{5, 0}] = Object(42);
  WriteResult r = write_ok(doc, true);
  EXPECT_NE(r.bytes.find("\n5 0 obj\n 42\nendobj\n"), std::string::npos);
  EXPECT_EQ(span_texts(r), (std::vector<std::string>{"5", "0", r.bytes.substr(r.bytes.find("xref")).substr(
                                                                   0, r.bytes.find("trailer") - r.bytes.find("xref")),
                                                     "6", std::to_string(r.bytes.find("xref"))}));

  Document s;
  s.header_marker = kMarker;
  s.objects[{1, 0}] = Object(Stream{dict_of({{"Length", Object(3)}}), "abc"});
  s.objects[{2, 0}] = Object(Stream{dict_of({{"Length", Object(ObjectId{3, 0})}}), "abcd"});
  s.objects[{3, 0}] = Object(4);
  r = write_ok(s, true);
  EXPECT_NE(r.bytes.find("1 0 obj\n<</Length 3>>stream\nabc\nendstream\nendobj\n"), std::string::npos);
  EXPECT_NE(r.bytes.find("2 0 obj\n<</Length 3 0 R>>stream\nabcd\nendstream\nendobj\n3 0 obj\n 4\nendobj"),
            std::string::npos);
  auto texts = span_texts(r);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 8),
            (std::vector<std::string>{"1", "0", "3", "2", "0", "3 0", "3", "0"}));
  ASSERT_EQ(r.stream_data.size(), 2U);
  auto [a, b] = r.stream_data.at({1, 0});
  EXPECT_EQ(r.bytes.substr(a, b - a), "abc");
  std::tie(a, b) = r.stream_data.at({2, 0});
  EXPECT_EQ(r.bytes.substr(a, b - a), "abcd");
}

TEST(WriterTest, WrongOrMissingLengthIsCorrected) {
  // A stale /Length would make the output unreadable; the writer states the
  // length of the data it writes.
  Document doc;
  doc.objects[{1, 0}] = Object(Stream{dict_of({{"Length", Object(99)}, {"A", Object(1)}}), "abc"});
  doc.objects[{2, 0}] = Object(Stream{dict_of({{"Length", Object(ObjectId{3, 0})}}), "abcd"});
  doc.objects[{3, 0}] = Object(7);
  doc.objects[{4, 0}] = Object(Stream{Dictionary{}, "xy"});
  WriteResult r = write_ok(doc, false);
  EXPECT_NE(r.bytes.find("<</Length 3/A 1>>stream\nabc\n"), std::string::npos);
  EXPECT_NE(r.bytes.find("<</Length 4>>stream\nabcd\n"), std::string::npos);
  EXPECT_NE(r.bytes.find("<</Length 2>>stream\nxy\n"), std::string::npos);
}

TEST(WriterTest, TrailerSize) {
  Document doc = catalog_doc();
  doc.trailer = dict_of({{"Size", Object(99)}, {"Root", Object(ObjectId{1, 0})}});
  doc.declared_size = 10;  // highest number is then 9
  WriteResult r = write_ok(doc, true);
  EXPECT_NE(r.bytes.find("trailer\n<</Size 10/Root 1 0 R>>\nstartxref"), std::string::npos);
  // A save states the table it wrote: a declared size that still counts
  // left-out xref streams would be one readers warn about.
  r = write_ok(doc, false);
  EXPECT_NE(r.bytes.find("trailer\n<</Size 3/Root 1 0 R>>\nstartxref"), std::string::npos);
  // The caller's trailer is not changed.
  EXPECT_EQ(*doc.trailer.get("Size")->as_int(), 99);
}

TEST(WriterTest, WidthArrays) {
  struct Case {
    Dictionary font;
    std::vector<std::string> spans;  // between the object header and the xref
  };
  Array cid_w{Object(1), Object(Array{Object(500), Object(600)}), Object(3), Object(5), Object(250)};
  const Case cases[] = {
      {dict_of({{"Type", name("Font")}, {"Subtype", name("CIDFontType2")}, {"W", Object(cid_w)}}),
       {"1", "500", "600", "3", "5", "250"}},
      {dict_of({{"Type", name("Font")}, {"Subtype", name("TrueType")}, {"W", Object(cid_w)}}), {}},
      {dict_of({{"Type", name("Font")}, {"Widths", Object(Array{Object(250), Object(500.5F)})}}),
       {"250", "500.5"}},
      {dict_of({{"Widths", Object(Array{Object(250)})}}), {}},  // not a font
  };
  for (const auto& c : cases) {
    Document doc;
    doc.header_marker = kMarker;
    doc.objects[{1, 0}] = Object(c.font);
    WriteResult r = write_ok(doc, true);
    auto texts = span_texts(r);
    ASSERT_GE(texts.size(), 2U + c.spans.size() + 3U);
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 2, texts.end() - 3), c.spans) << r.bytes;
  }
  Document cid;
  cid.objects[{1, 0}] = Object(cases[0].font);
  std::string cid_bytes = write_ok(cid, false).bytes;
  EXPECT_NE(cid_bytes.find("/W[1[500 600] 3 5 250]"), std::string::npos) << cid_bytes;
}

TEST(WriterTest, IndirectWidthArrayReferencedOnce) {
  Document doc;
  doc.header_marker = kMarker;
  auto font = dict_of({{"Type", name("Font")}, {"Widths", Object(ObjectId{9, 0})}});
  doc.objects[{1, 0}] = Object(font);
  doc.objects[{9, 0}] = Object(Array{Object(250), Object(333)});
  auto texts = span_texts(write_ok(doc, true));
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 7),
            (std::vector<std::string>{"1", "0", "9 0", "9", "0", "250", "333"}));

  doc.objects[{2, 0}] = Object(font);  // now referenced twice: plain
  texts = span_texts(write_ok(doc, true));
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 8),
            (std::vector<std::string>{"1", "0", "9 0", "2", "0", "9 0", "9", "0"}));
  EXPECT_EQ(texts[8].substr(0, 4), "xref");
}

TEST(WriterTest, XrefSubsections) {
  Document doc;
  doc.header_marker = kMarker;
  doc.objects[{1, 0}] = Object(Null{});
  doc.objects[{2, 0}] = Object(Null{});
  doc.objects[{4, 1}] = Object(Null{});
  WriteResult r = write_ok(doc, true);
  size_t x = r.bytes.find("xref\n");
  EXPECT_EQ(r.bytes.substr(x, r.bytes.find("trailer") - x),
            "xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n0000000036 00000 n \n"
            "4 1\n0000000057 00001 n \n");
  EXPECT_NE(r.bytes.find("<</Size 5>>"), std::string::npos);

  Document empty;
  r = write_ok(empty, true);
  EXPECT_EQ(r.bytes, "%PDF-1.7\n%\nxref\n0 1\n0000000000 65535 f \ntrailer\n<</Size 1>>\nstartxref\n11\n%%EOF");
}

TEST(WriterTest, ValueGrammar) {
  struct Case {
    Object value;
    std::string text;
  };
  const Case cases[] = {
      {Object(Array{Object(1), name("A"), Object(String{"s", false}), Object(ObjectId{2, 0})}),
       "[1/A(s) 2 0 R]"},
      {name("A B"), "/A#20B"},
      {name("a#b"), "/a#23b"},
      {name(std::string("\x00\x7F\xFF(/%", 6)), "/#00#7F#FF#28#2F#25"},
      {name("~!*"), "/~!*"},
      {Object(String{"a(b", false}), "(a\\(b)"},
      {Object(String{"(x)", false}), "((x))"},
      {Object(String{"a)b", false}), "(a\\)b)"},
      {Object(String{"a\rb", false}), "(a\\rb)"},
      {Object(String{"\\", false}), "(\\\\)"},
      {Object(String{")(", false}), "(\\)\\()"},
      {Object(String{"a\nb\t", false}), "(a\nb\t)"},
      {Object(String{std::string("\x00\xAB", 2), true}), "<00AB>"},
      {Object(int64_t{-17}), "-17"},
      {Object(Null{}), "null"},
      {Object(dict_of({{"A", Object(true)}, {"B", Object(Array{})}, {"C", Object(Null{})}})),
       "<</A true/B[]/C null>>"},
      {Object(Array{Object(false), Object(1.5F), Object(Dictionary{}), Object(2)}), "[false 1.5<<>> 2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_text(c.value), c.text);
}

TEST(WriterTest, Reals) {
  struct Case {
    float value;
    std::string text;
  };
  const Case cases[] = {
      {2.0F, "2"},       {0.5F, "0.5"},         {-0.5F, "-0.5"},   {0.1F, "0.1"},
      {-0.002F, "-0.002"}, {1e20F, "100000000000000000000"}, {1.5e-7F, "0.00000015"},
      {123.456F, "123.456"}, {0.0F, "0"},       {-0.0F, "0"},
      {3.4028235e38F, "340282350000000000000000000000000000000"},
      {std::numeric_limits<float>::quiet_NaN(), "0"},
      {std::numeric_limits<float>::infinity(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_real(c.value), c.text) << c.value;

  // Every text reads back as the same float (or, when integral, as an
  // integer of the same value).
  for (float f : {0.1F, 1.0F / 3.0F, 1e-30F, 7e15F, 16777217.0F, -2.5e-12F, 1.17549435e-38F}) {
    std::string text = format_real(f);
    size_t pos = 0;
    auto v = parse_object(text, pos);
    ASSERT_TRUE(v.has_value()) << text;
    double back = 0;
    ASSERT_TRUE(v->number(back)) << text;
    EXPECT_EQ(static_cast<float>(back), f) << text;
  }
}

TEST(WriterTest, Refusals) {
  struct Case {
    std::string name;
    Document doc;
    std::string message;
  };
  std::vector<Case> cases;
  {
    Document d = catalog_doc();
    d.xref_form = XrefForm::kStream;
    cases.push_back({"xref stream", d, "not a classic serialisation: cross-reference stream"});
  }
  {
    Document d = catalog_doc();
    d.header_marker = "\xE2" "a";
    cases.push_back({"marker", d, "not a classic serialisation: header marker is not binary"});
  }
  for (std::string type : {"ObjStm", "XRef", "Linearized"}) {
    Document d = catalog_doc();
    d.objects[{7, 0}] = Object(Stream{dict_of({{"Type", name(type)}}), ""});
    cases.push_back({type, d,
                     "not a classic serialisation: object 7 0 is an xref, object or linearization stream"});
  }
  for (const auto& c : cases) {
    WriteOptions spans;
    spans.record_spans = true;
    auto r = write_document(c.doc, spans);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, ObjErrorKind::kUnsupported) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    // A save writes the same documents cleanly.
    EXPECT_TRUE(write_document(c.doc).has_value()) << c.name;
  }
  Document bad = catalog_doc();
  bad.version = "1.7\n";
  auto r = write_document(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ObjErrorKind::kUnsupported);
}

TEST(WriterTest, SaveSkipsStructuralObjectsAndWritesBinaryMarker) {
  Document doc = catalog_doc();
  doc.header_marker.clear();
  doc.objects[{3, 0}] = Object(Stream{dict_of({{"Type", name("ObjStm")}, {"N", Object(1)}}), "1 0 5"});
  doc.objects[{4, 0}] = Object(dict_of({{"Linearized", Object(1)}, {"L", Object(1000)}}));
  WriteResult r = write_ok(doc, false);
  EXPECT_EQ(r.bytes.substr(0, 15), "%PDF-1.7\n%" + kMarker + "\n");
  EXPECT_EQ(r.bytes.find("3 0 obj"), std::string::npos);
  EXPECT_EQ(r.bytes.find("4 0 obj"), std::string::npos);
  EXPECT_NE(r.bytes.find("xref\n0 3\n"), std::string::npos);
  EXPECT_NE(r.bytes.find("/Size 3>>"), std::string::npos);

  // Dictionaries that only borrow those names are ordinary objects and stay.
  Document borrowed = catalog_doc();
  borrowed.objects[{3, 0}] = Object(dict_of({{"Type", name("XRef")}, {"Parent", Object(ObjectId{2, 0})}}));
  borrowed.objects[{4, 0}] = Object(dict_of({{"Type", name("ObjStm")}}));
  borrowed.objects[{5, 0}] = Object(dict_of({{"Type", name("Page")}, {"Linearized", Object(1)}}));
  WriteResult kept = write_ok(borrowed, false);
  for (const char* id : {"3 0 obj", "4 0 obj", "5 0 obj"}) {
    EXPECT_NE(kept.bytes.find(id), std::string::npos) << id;
  }

  // The empty marker of the span writer is "%\n".
  Document spans = catalog_doc();
  spans.header_marker.clear();
  EXPECT_EQ(write_ok(spans, true).bytes.substr(0, 11), "%PDF-1.7\n%\n");
}

TEST(WriterTest, DeepValuesAreRefused) {
  Object deep = Object(Array{});
  for (int i = 0; i < 300; ++i) deep = Object(Array{deep});
  Document doc;
  doc.objects[{1, 0}] = deep;
  auto r = write_document(doc);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ObjErrorKind::kLimit);
  EXPECT_EQ(r.error().message, "limit:parser-max-nesting: value nested too deeply");
}

// Parses the bytes back object by object through the xref table the writer
// produced (the loader is not needed for that).
Document reparse(const std::string& bytes, const Document& like) {
  Document out;
  out.header_marker = like.header_marker;
  for (const auto& [id, value] : like.objects) {
    std::string header = fmt::format("\n{} {} obj\n", id.num, id.gen);
    size_t at = bytes.find(header);
    EXPECT_NE(at, std::string::npos);
    auto r = parse_indirect_object(bytes, at + 1, nullptr);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (r) out.objects[r->first] = r->second;
  }
  size_t t = bytes.rfind("trailer\n");
  size_t pos = t + 8;
  auto trailer = parse_object(bytes, pos);
  EXPECT_TRUE(trailer.has_value());
  if (trailer && trailer->is_dict()) out.trailer = *trailer->as_dict();
  return out;
}

TEST(WriterTest, RoundTripParseWriteParse) {
  std::string source =
      "1 0 obj <</Type /Catalog /Pages 2 0 R /Names [(a\\)b) <FF00> (x\\r\\ny) /N#20ame 3.25 -0.001 12 true null]"
      " /D <</Nested [[1 2] [3 [4]]]>> >> endobj";
  auto parsed = parse_indirect_object(source, 0, nullptr);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  Document doc;
  doc.header_marker = kMarker;
  doc.objects[parsed->first] = parsed->second;
  doc.objects[{2, 0}] = Object(Stream{dict_of({{"Length", Object(6)}}), std::string("a\r\nb)\0", 6)});
  doc.trailer.set("Root", Object(ObjectId{1, 0}));
  doc.trailer.set("ID", Object(Array{Object(String{"\x01\x02", true}), Object(String{"\x01\x02", true})}));

  WriteResult first = write_ok(doc, true);
  Document back = reparse(first.bytes, doc);
  EXPECT_EQ(back.objects, doc.objects);
  Dictionary want_trailer = doc.trailer;
  want_trailer.set("Size", Object(3));
  EXPECT_EQ(back.trailer, want_trailer);
  EXPECT_EQ(write_ok(back, true).bytes, first.bytes);
}

TEST(WriterTest, EncryptsStringsAndStreamsButNotTheEncryptDictionary) {
  auto handler = SecurityHandler::create(4, 4, 128, "user", "owner", -4, "0123456789abcdef");
  ASSERT_TRUE(handler.has_value()) << handler.error().message;
  Document doc = catalog_doc();
  doc.objects[{3, 0}] = Object(dict_of({{"Title", Object(String{"secret title", false})}}));
  doc.objects[{4, 0}] = Object(Stream{dict_of({{"Length", Object(11)}}), "BT (hi) Tj ET"});
  doc.objects[{5, 0}] = Object(dict_of({{"Filter", name("Standard")}, {"O", Object(String{"owner-bytes", true})}}));
  doc.trailer.set("Encrypt", Object(ObjectId{5, 0}));
  WriteOptions options;
  options.encrypt = &*handler;
  auto r = write_document(doc, options);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->bytes.find("secret title"), std::string::npos);
  EXPECT_EQ(r->bytes.find("BT (hi)"), std::string::npos);
  EXPECT_NE(r->bytes.find("<6F776E65722D6279746573>"), std::string::npos);  // "owner-bytes", plain

  // The stream decrypts back, and its /Length is the ciphertext's.
  auto [a, b] = r->stream_data.at({4, 0});
  std::string cipher = r->bytes.substr(a, b - a);
  EXPECT_NE(r->bytes.find(fmt::format("<</Length {}>>stream", cipher.size())), std::string::npos);
  auto plain = handler->decrypt(handler->stream_method(), 4, 0, cipher);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, "BT (hi) Tj ET");
}

}  // namespace
}  // namespace velmora::pdf

// Builder-made files checked by an independent reader, and by the loader:
// a saved file parsed back and written again with spans must be the same
// bytes (the structure proof depends on it).
namespace velmora::pdf {
namespace {

testkit::PdfBuilder rich_builder() {
  testkit::PdfBuilder b;
  b.add_page({0, 0, 595.5, 842})
      .rotate(90)
      .crop_box({10, 10, 500, 800})
      .font("F1")
      .simple_font("F2", "Times-Roman", 32, {250, 333, 408})
      .content("BT /F1 12 Tf 72 720 Td (Hello \\(world\\)) Tj ET")
      .content("q 1 0 0 1 0 0 cm /Im1 Do Q", true)
      .image("Im1", 2, 2, std::string("\x00\xFF\xFF\x00", 4))
      .form_xobject("Fm1", {0, 0, 100, 50}, "0 0 1 rg 0 0 100 50 re f")
      .annotation("Square", {100, 100, 200, 150}, "1 0 0 RG 0 0 100 50 re S", "a note")
      .text_field("name", {72, 600, 300, 620}, "Jane Doe")
      .add_page()
      .content("BT /F1 10 Tf 72 700 Td (page two) Tj ET")
      .font("F1")
      .info("Title", "Fixture")
      .info("Author", "velmora tests");
  return b;
}

TEST(BuilderTest, QpdfAcceptsBuiltFiles) {
  std::string bytes = rich_builder().build();
  ASSERT_FALSE(bytes.empty());
  std::string output;
  auto path = testkit::write_temp_file(bytes);
  EXPECT_EQ(testkit::qpdf_check(path, &output), 0) << output;
  EXPECT_NE(output.find("No syntax or stream encoding errors found"), std::string::npos) << output;
}

TEST(BuilderTest, QpdfOpensEncryptedFilesWithTheirPassword) {
  struct Case {
    int v, r, bits;
  };
  for (Case c : {Case{2, 3, 128}, Case{4, 4, 128}, Case{5, 6, 256}}) {
    testkit::PdfBuilder b = rich_builder();
    b.encrypt(c.v, c.r, c.bits, "user", "owner");
    std::string bytes = b.build();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("Jane Doe"), std::string::npos) << "V" << c.v;
    EXPECT_EQ(bytes.find("page two"), std::string::npos) << "V" << c.v;
    auto path = testkit::write_temp_file(bytes);
    std::string command = "qpdf --password=user --check '" + path.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "V" << c.v << ": " << output;
    EXPECT_NE(output.find("No syntax or stream encoding errors found"), std::string::npos) << output;
    // qpdf decrypts to the text we wrote.
    std::string text_cmd = "qpdf --password=user --qdf --object-streams=disable '" + path.string() + "' -";
    pipe = ::popen(text_cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string qdf;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) qdf.append(buf, n);
    ::pclose(pipe);
    EXPECT_NE(qdf.find("page two"), std::string::npos) << "V" << c.v;
    EXPECT_NE(qdf.find("Jane Doe"), std::string::npos) << "V" << c.v;
  }
}

TEST(BuilderTest, EncryptedFileDecryptsToWhatWasWritten) {
  for (int v : {2, 4, 5}) {
    testkit::PdfBuilder b = rich_builder();
    b.encrypt(v, v == 2 ? 3 : (v == 4 ? 4 : 6), v == 5 ? 256 : 128, "user", "owner");
    Document plain = b.finish();
    LoadOptions options;
    options.password = "user";
    options.parallel = false;
    auto doc = load_from_memory(b.build(), options);
    ASSERT_TRUE(doc.has_value()) << "V" << v << ": " << doc.error().message;
    ObjectId encrypt_id = *plain.trailer.get("Encrypt")->as_ref();
    for (const auto& [id, value] : plain.objects) {
      if (id == encrypt_id) continue;
      const Object* back = doc->find(id);
      ASSERT_NE(back, nullptr) << "V" << v << " object " << id.num;
      if (value.is_stream() && back->is_stream()) {
        // /Length states the stored (encrypted) size; the rest must match.
        Stream want = *value.as_stream();
        Stream got = *back->as_stream();
        want.dict.remove("Length");
        got.dict.remove("Length");
        EXPECT_EQ(got, want) << "V" << v << " object " << id.num;
      } else {
        EXPECT_EQ(*back, value) << "V" << v << " object " << id.num;
      }
    }
  }
}

TEST(BuilderTest, SavedFileReserialisesToTheSameBytes) {
  std::string bytes = rich_builder().build();
  LoadOptions options;
  options.parallel = false;
  auto doc = load_from_memory(bytes, options);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  WriteOptions spans;
  spans.record_spans = true;
  auto again = write_document(*doc, spans);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->bytes, bytes);
  // Every span is inside the file, and the last one is the startxref value.
  ASSERT_FALSE(again->spans.empty());
  for (auto [a, b] : again->spans) EXPECT_TRUE(a < b && b <= bytes.size());
  auto [a, b] = again->spans.back();
  EXPECT_EQ(bytes.substr(b), "\n%%EOF");
  EXPECT_EQ(bytes.substr(bytes.rfind("startxref\n") + 10, b - a), bytes.substr(a, b - a));
}

}  // namespace
}  // namespace velmora::pdf
