// The structure proof: the span-recording re-serialisation (layout, spans, refusals, writing the
// document as it was read), the kerning-number ranges of page text arrays, and the proof itself on
// saved fixtures, on bytes that differ from their re-serialisation and on the page-content rules.
#include "orchestrator/forensics/forensic_struct.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/gc.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/writer.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::engine::forensic_struct {
namespace {

using pdf::Array;
using pdf::Dictionary;
using pdf::Document;
using pdf::Object;
using pdf::ObjectId;
using pdf::Stream;
using testkit::dict_of;
using testkit::literal;
using testkit::name;
using testkit::ref;

const std::string kFstMarker = "\xE2\xE3\xCF\xD3";

Document fst_catalog_doc() {
  Document doc;
  doc.version = "1.7";
  doc.header_marker = kFstMarker;
  doc.objects[{1, 0}] = dict_of({{"Type", name("Catalog")}, {"Pages", ref(2)}});
  doc.objects[{2, 0}] =
      dict_of({{"Type", name("Pages")}, {"Kids", Object(Array{})}, {"Count", Object(0)}});
  doc.trailer.set("Root", ref(1));
  return doc;
}

std::optional<SpanWrite> fst_write(const Document& doc) {
  return write_with_spans(doc, reference_counts(doc));
}

std::vector<std::string> fst_span_texts(std::string_view bytes,
                                        const std::vector<ByteRange>& spans) {
  std::vector<std::string> out;
  for (auto [a, b] : spans) out.emplace_back(bytes.substr(a, b - a));
  return out;
}

// The document's save, parsed back: what the byte scan hands the proof.
struct FstSaved {
  std::string bytes;
  Document doc;
};

FstSaved fst_reload(std::string bytes) {
  auto doc = pdf::load_from_memory(bytes, {});
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message);
  return {std::move(bytes), doc ? std::move(*doc) : Document{}};
}

FstSaved fst_save(const Document& doc) {
  auto written = pdf::write_document(doc);
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message);
  return fst_reload(written ? written->bytes : std::string());
}

StructureProof fst_prove_ok(const FstSaved& saved) {
  auto proof = prove(saved.bytes, saved.doc);
  EXPECT_TRUE(proof.has_value()) << (proof ? "" : proof.error());
  return proof ? *proof : StructureProof{};
}

// The range of the first `needle` at or after `from` in `text`.
ByteRange fst_range_of(std::string_view text, std::string_view needle, size_t from = 0) {
  size_t at = text.find(needle, from);
  EXPECT_NE(at, std::string_view::npos) << needle;
  return {at, at + needle.size()};
}

TEST(ForensicStructWrite, WorkedExampleLayoutAndSpans) {
  auto w = fst_write(fst_catalog_doc());
  ASSERT_TRUE(w.has_value());
  const std::string want =
      "%PDF-1.7\n%" + kFstMarker +
      "\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n2 0 obj\n<</Type/Pages/Kids[]/Count "
      "0>>\nendobj\n"
      "xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n0000000060 00000 n \n"
      "trailer\n<</Root 1 0 R/Size 3>>\nstartxref\n106\n%%EOF";
  EXPECT_EQ(w->bytes, want);
  EXPECT_EQ(w->bytes.size(), 225U);
  EXPECT_EQ(w->bytes.substr(106, 5), "xref\n");
  const std::vector<ByteRange> spans = {{15, 16},   {17, 18},   {45, 48},   {60, 61},  {62, 63},
                                        {106, 175}, {191, 194}, {202, 203}, {216, 219}};
  EXPECT_EQ(w->spans, spans) << ::testing::PrintToString(fst_span_texts(w->bytes, w->spans));
  EXPECT_TRUE(w->stream_data.empty());

  // Parsed back, the file proves to be its own serialisation with the same
  // spans (already ascending) and no page content.
  FstSaved saved = fst_reload(w->bytes);
  StructureProof proof = fst_prove_ok(saved);
  EXPECT_EQ(proof.spans, spans);
  EXPECT_TRUE(proof.stream_spans.empty());
}

// What a save mends, the span writer writes back as it stands: it must
// reproduce the very file the document was read from.
TEST(ForensicStructWrite, WritesTheDocumentAsRead) {
  struct Case {
    std::string label;
    Document doc;
    std::string as_read;  // in the span writer's bytes
    std::string mended;   // in the save's bytes instead
  };
  std::vector<Case> cases;
  {
    Document d = fst_catalog_doc();
    d.trailer.set("Prev", Object(50));
    cases.push_back(
        {"trailer /Prev", d, "<</Root 1 0 R/Prev 50/Size 3>>", "<</Root 1 0 R/Size 3>>"});
  }
  {
    Document d = fst_catalog_doc();
    d.objects[{3, 0}] = Object(Stream{dict_of({{"Length", Object(99)}}), "abc"});
    cases.push_back(
        {"stale /Length", d, "<</Length 99>>stream\nabc\nendstream", "<</Length 3>>stream\nabc\n"});
  }
  {
    Document d = fst_catalog_doc();
    d.objects[{3, 0}] = Object(Stream{Dictionary{}, "abc"});
    cases.push_back({"no /Length", d, "3 0 obj\n<<>>stream\nabc", "<</Length 3>>stream\nabc\n"});
  }
  {
    Document d = fst_catalog_doc();
    d.objects[{3, 0}] = dict_of({{"Linearized", Object(1)}, {"L", Object(900)}});
    cases.push_back({"/Linearized key", d, "3 0 obj\n<</Linearized 1/L 900>>", "xref\n0 3\n"});
  }
  for (const Case& c : cases) {
    auto w = fst_write(c.doc);
    ASSERT_TRUE(w.has_value()) << c.label;
    EXPECT_NE(w->bytes.find(c.as_read), std::string::npos) << c.label << "\n" << w->bytes;
    auto save = pdf::write_document(c.doc);
    ASSERT_TRUE(save.has_value()) << c.label;
    EXPECT_EQ(save->bytes.find(c.as_read), std::string::npos) << c.label;
    EXPECT_NE(save->bytes.find(c.mended), std::string::npos) << c.label << "\n" << save->bytes;
  }
  // A stale /Length is still the stream's structural number.
  auto w = fst_write(cases[1].doc);
  ASSERT_TRUE(w.has_value());
  auto texts = fst_span_texts(w->bytes, w->spans);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "99"), texts.end());
}

TEST(ForensicStructWrite, RefusesWhatIsNotAClassicSerialisation) {
  std::vector<std::pair<std::string, Document>> cases;
  {
    Document d = fst_catalog_doc();
    d.xref_form = pdf::XrefForm::kStream;
    cases.emplace_back("xref stream", d);
  }
  {
    Document d = fst_catalog_doc();
    d.header_marker =
        "\xE2\xE3"
        "a";
    cases.emplace_back("marker byte below 0x80", d);
  }
  for (std::string type : {"ObjStm", "XRef", "Linearized"}) {
    Document d = fst_catalog_doc();
    // Referenced by nothing: the refusal is about the file, not the graph.
    d.objects[{9, 0}] = Object(Stream{dict_of({{"Type", name(type)}}), ""});
    cases.emplace_back(type, d);
  }
  for (const auto& [label, doc] : cases) {
    EXPECT_FALSE(fst_write(doc).has_value()) << label;
    auto proof = prove("%PDF-1.7\n", doc);
    ASSERT_FALSE(proof.has_value()) << label;
    EXPECT_EQ(proof.error(), kNotClassicMessage) << label;
  }
  // An empty marker passes, as "%" alone on the second line.
  Document empty = fst_catalog_doc();
  empty.header_marker.clear();
  auto w = fst_write(empty);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->bytes.substr(0, 11), "%PDF-1.7\n%\n");
}

TEST(ForensicStructProve, BytesThatDifferFromTheirReserialisation) {
  FstSaved saved = fst_save(fst_catalog_doc());
  const size_t n = saved.bytes.size();
  auto longer = prove(saved.bytes + "\n", saved.doc);
  ASSERT_FALSE(longer.has_value());
  EXPECT_EQ(longer.error(),
            fmt::format("re-serialization differs from the saved bytes ({} vs {} bytes, first "
                        "difference at {})",
                        n, n + 1, n));

  // The line end after the first "endobj" is a space instead: the same
  // document reads back, the bytes are not its serialisation.
  std::string changed = saved.bytes;
  const size_t k = changed.find("endobj\n") + 6;
  changed[k] = ' ';
  FstSaved reread = fst_reload(changed);
  auto proof = prove(changed, reread.doc);
  ASSERT_FALSE(proof.has_value());
  EXPECT_EQ(proof.error(),
            fmt::format("re-serialization differs from the saved bytes ({} vs {} bytes, first "
                        "difference at {})",
                        n, n, k));
}

// Offsets of the objects as qpdf reads the file's table, from its lines
// "{num}/{gen}: uncompressed; offset = {offset}".
std::map<uint32_t, size_t> fst_qpdf_offsets(const std::string& bytes) {
  std::map<uint32_t, size_t> out;
  auto path = testkit::write_temp_file(bytes);
  testkit::ToolRun run = testkit::run_tool(fmt::format("qpdf --show-xref '{}'", path.string()));
  std::filesystem::remove(path);
  if (!run.ok()) return out;
  std::istringstream lines(run.output);
  std::string line;
  constexpr std::string_view kAt = ": uncompressed; offset = ";
  while (std::getline(lines, line)) {
    size_t slash = line.find('/');
    size_t at = line.find(kAt);
    if (slash == std::string::npos || at == std::string::npos) continue;
    out[static_cast<uint32_t>(std::stoul(line.substr(0, slash)))] =
        std::stoul(line.substr(at + kAt.size()));
  }
  return out;
}

// A number, a real, or a reference's "num gen".
bool fst_is_number_text(std::string_view t) {
  auto digits = [&t] {
    size_t n = 0;
    while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
    t.remove_prefix(n);
    return n > 0;
  };
  if (t.starts_with('-')) t.remove_prefix(1);
  if (!digits()) return false;
  if (t.starts_with('.') || t.starts_with(' ')) {
    t.remove_prefix(1);
    if (!digits()) return false;
  }
  return t.empty();
}

TEST(ForensicStructProve, SavedFixturesProveWithTheirStructuralRanges) {
  testkit::PdfBuilder b;
  b.add_page()
      .simple_font("F1", "Helvetica", 32, {278, 333, 474})
      .content("BT /F1 12 Tf [(A) -120 (B)] TJ ET",
               /*compress=*/true);
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td [(Wide) -250 (text) 35.5 (x)] TJ ET");
  b.annotation("Text", {10, 10, 40, 40}, "", "note 12345");
  b.text_field("ssn", {100, 100, 300, 120}, "123-45-6789");
  b.info("Title", "Quarterly (draft) 2024");
  Document built = b.finish();
  auto out = pdf::gc::save_gc_bytes(built);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  FstSaved saved = fst_reload(out->bytes);
  StructureProof proof = fst_prove_ok(saved);
  const std::string& bytes = saved.bytes;

  // Sorted, disjoint, and each one a structural number or the whole table.
  for (size_t i = 0; i < proof.spans.size(); ++i) {
    auto [a, c] = proof.spans[i];
    ASSERT_LT(a, c);
    ASSERT_LE(c, bytes.size());
    if (i > 0) {
      EXPECT_LE(proof.spans[i - 1].second, a);
    }
    std::string text = bytes.substr(a, c - a);
    if (!text.starts_with("xref\n")) {
      EXPECT_TRUE(fst_is_number_text(text)) << text;
    }
  }
  auto has = [&](ByteRange r) {
    return std::binary_search(proof.spans.begin(), proof.spans.end(), r);
  };
  // startxref names the table, which is one span.
  size_t startxref = bytes.rfind("startxref\n") + 10;
  const size_t table = std::stoul(bytes.substr(startxref));
  EXPECT_EQ(bytes.substr(table, 5), "xref\n");
  EXPECT_TRUE(has({table, bytes.rfind("trailer\n")}));
  EXPECT_TRUE(has({startxref, bytes.size() - 6}));
  // The widths of the simple font.
  ByteRange widths = fst_range_of(bytes, "/Widths[278 333 474]");
  EXPECT_TRUE(has({widths.first + 8, widths.first + 11}));
  EXPECT_TRUE(has({widths.first + 16, widths.first + 19}));

  // The unfiltered content's kerning numbers are file ranges inside its data;
  // the filtered content's are ranges of its decoded data.
  ByteRange wide = fst_range_of(bytes, "-250");
  EXPECT_TRUE(has(wide));
  EXPECT_TRUE(has(fst_range_of(bytes, "35.5")));
  size_t decoded_lists = 0;
  for (const auto& [id, ranges] : proof.stream_spans) {
    const Object* obj = saved.doc.find(id);
    ASSERT_NE(obj, nullptr);
    auto data = pdf::loadopts::model_decode(*obj->as_stream(), 1 << 20);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(ranges, (std::vector<ByteRange>{fst_range_of(*data, "-120")}));
    ++decoded_lists;
  }
  EXPECT_EQ(decoded_lists, 1U);
  for (const auto& [id, range] : proof.stream_data_ranges) {
    EXPECT_EQ(bytes.substr(range.first, range.second - range.first),
              saved.doc.find(id)->as_stream()->data);
  }

  // An independent reader of the table puts every object where its header
  // number span begins.
  if (!testkit::kOracles) return;
  auto offsets = fst_qpdf_offsets(bytes);
  ASSERT_FALSE(offsets.empty());
  for (const auto& [num, offset] : offsets) {
    EXPECT_TRUE(has({offset, offset + std::to_string(num).size()})) << num;
  }
}

// A hand-made document with page contents wired as the case needs; the
// proof's content ranges are compared per part.
struct FstPages {
  Document doc;
  std::vector<ObjectId> kids;
  uint32_t next = 3;

  FstPages() {
    doc.header_marker = kFstMarker;
    doc.objects[{1, 0}] = dict_of({{"Type", name("Catalog")}, {"Pages", ref(2)}});
    doc.trailer.set("Root", ref(1));
  }
  ObjectId add(Object value) {
    ObjectId id{next++, 0};
    doc.objects[id] = std::move(value);
    return id;
  }
  ObjectId content(std::string_view ops, Dictionary extra = {}) {
    return add(Object(Stream{std::move(extra), std::string(ops)}));
  }
  ObjectId compressed(std::string_view ops) {
    return add(
        Object(Stream{dict_of({{"Filter", name("FlateDecode")}}), pdf::flate_encode(ops, 1)}));
  }
  void page(Object contents) {
    kids.push_back(add(
        dict_of({{"Type", name("Page")}, {"Parent", ref(2)}, {"Contents", std::move(contents)}})));
  }
  Document finish() const {
    Document d = doc;
    Array list;
    for (ObjectId k : kids) list.emplace_back(k);
    d.objects[{2, 0}] = dict_of(
        {{"Type", name("Pages")}, {"Kids", Object(list)}, {"Count", Object(int64_t(kids.size()))}});
    return d;
  }
};

// The content ranges of the proof as text: unfiltered ones from the file,
// filtered ones from the decoded data, each tagged with its part number.
std::multiset<std::string> fst_content_numbers(const FstSaved& saved, const StructureProof& proof) {
  std::multiset<std::string> out;
  for (const auto& [id, data] : proof.stream_data_ranges) {
    for (auto [a, b] : proof.spans) {
      if (a >= data.first && b <= data.second)
        out.insert(fmt::format("{}:{}", id.num, saved.bytes.substr(a, b - a)));
    }
  }
  for (const auto& [id, ranges] : proof.stream_spans) {
    auto data = pdf::loadopts::model_decode(*saved.doc.find(id)->as_stream(), 1 << 20);
    if (!data) continue;
    for (auto [a, b] : ranges) out.insert(fmt::format("{}:{}", id.num, data->substr(a, b - a)));
  }
  return out;
}

TEST(ForensicStructProve, PageContentSelection) {
  struct Case {
    std::string label;
    Document doc;
    std::multiset<std::string> numbers;
  };
  const std::string tj = "BT [(A) -120 (B)] TJ ET";
  std::vector<Case> cases;
  {
    FstPages p;
    p.page(Object(p.compressed(tj)));  // part 3, page 4
    p.page(Object(p.content(tj)));     // part 5, page 6
    cases.push_back({"one stream each, filtered or not", p.finish(), {"3:-120", "5:-120"}});
  }
  {
    // Enough pages for several readers, each page's numbers its own; every third page has its
    // content in two parts.
    FstPages p;
    std::multiset<std::string> numbers;
    for (int i = 0; i < 12; ++i) {
      const std::string own = fmt::format("BT [(A) -{} (B)] TJ ", 100 + i);
      const ObjectId id = i % 2 == 0 ? p.compressed(own + (i % 3 == 2 ? "" : "ET"))
                                     : p.content(own + (i % 3 == 2 ? "" : "ET"));
      if (i % 3 == 2) {
        p.page(Object(Array{Object(id), Object(p.content("ET"))}));
      } else {
        p.page(Object(id));
      }
      numbers.insert(fmt::format("{}:-{}", id.num, 100 + i));
    }
    cases.push_back({"a dozen pages", p.finish(), numbers});
  }
  {
    FstPages p;
    ObjectId shared = p.content(tj);
    p.page(Object(shared));
    p.page(Object(shared));
    cases.push_back({"shared by two pages", p.finish(), {}});
  }
  for (std::string key : {"Type", "Length1"}) {
    FstPages p;
    p.page(Object(p.content(tj, dict_of({{key, Object(1)}}))));
    cases.push_back({"content dictionary with /" + key, p.finish(), {}});
  }
  {
    FstPages p;
    ObjectId a = p.content("BT [(A) -12");
    ObjectId c = p.content("0 (B) 7] TJ ET");
    p.page(Object(Array{Object(a), Object(c)}));
    cases.push_back({"parts split inside a number", p.finish(), {"4:7"}});
  }
  {
    FstPages p;
    ObjectId a = p.content("BT [(A");
    ObjectId c = p.content("B) 5] TJ ET");
    ObjectId arr = p.add(Object(Array{Object(a), Object(c)}));
    p.page(Object(arr));
    cases.push_back({"parts split inside a string, through an array object", p.finish(), {"4:5"}});
  }
  {
    FstPages p;
    ObjectId arr = p.add(Object(Array{Object(p.content(tj))}));
    p.page(Object(arr));
    p.page(Object(arr));
    cases.push_back({"an array object shared by two pages", p.finish(), {}});
  }
  {
    FstPages p;
    p.page(Object(p.content("BT [(A) -5 (B)] TJ BI /W 1 ID x EI ET")));
    cases.push_back({"an inline image", p.finish(), {}});
  }
  {
    FstPages p;
    p.page(Object(p.content(tj)));
    p.kids.push_back({2, 0});  // the tree names itself among its kids
    cases.push_back({"kids that point back", p.finish(), {"3:-120"}});
  }
  for (size_t depth : {64, 65}) {
    // A chain of /Pages nodes with the page at `depth` below the root.
    FstPages p;
    ObjectId part = p.content(tj);
    ObjectId below = p.add(Object(pdf::Null{}));
    p.doc.objects[below] = dict_of({{"Type", name("Page")}, {"Contents", Object(part)}});
    for (size_t level = 1; level < depth; ++level) {
      below = p.add(dict_of({{"Type", name("Pages")}, {"Kids", Object(Array{Object(below)})}}));
    }
    p.kids.push_back(below);
    cases.push_back(
        {fmt::format("a page {} levels down", depth), p.finish(),
         depth == 64 ? std::multiset<std::string>{"3:-120"} : std::multiset<std::string>{}});
  }
  {
    FstPages p;
    p.page(Object(p.content(tj)));
    Document d = p.finish();
    d.trailer.remove("Root");
    cases.push_back({"no /Root", d, {}});
  }
  for (const Case& c : cases) {
    FstSaved saved = fst_save(c.doc);
    auto proof = prove(saved.bytes, saved.doc);
    ASSERT_TRUE(proof.has_value()) << c.label << ": " << proof.error();
    EXPECT_EQ(fst_content_numbers(saved, *proof), c.numbers) << c.label;
  }
}

TEST(ForensicStructProve, APartThatDoesNotDecodeSkipsItsPageOnly) {
  FstPages p;
  ObjectId unknown =
      p.add(Object(Stream{dict_of({{"Filter", name("NoSuchDecode")}}), "BT [(A) -120 (B)] TJ ET"}));
  p.page(Object(unknown));
  p.page(Object(p.content("BT [(C) 42 (D)] TJ ET")));
  FstSaved saved = fst_save(p.finish());
  StructureProof proof = fst_prove_ok(saved);
  EXPECT_EQ(fst_content_numbers(saved, proof), (std::multiset<std::string>{"5:42"}));
}

std::optional<std::set<UnitSpan>> fst_units(std::vector<std::string> parts,
                                            std::string_view separator) {
  std::vector<ContentUnit> units;
  for (uint32_t i = 0; i < parts.size(); ++i)
    units.push_back({ObjectId{i + 1, 0}, false, parts[i]});
  return unit_spans(units, separator);
}

TEST(ForensicStructUnitSpans, TextArrayNumbers) {
  using Spans = std::set<UnitSpan>;
  struct Case {
    std::vector<std::string> parts;
    std::optional<Spans> want;  // the same under both joinings unless `tight` says otherwise
    std::optional<std::optional<Spans>> tight = std::nullopt;
  };
  const std::string shown = "BT /F1 12 Tf [(A) -120 (B) 35.5 (C)] TJ ET";
  const Case cases[] = {
      {{shown}, Spans{{0, {18, 22}}, {0, {27, 31}}}},
      {{"[(A) -120 (B)] TJ"}, Spans{}},                // outside BT...ET
      {{"BT [(A) 5 (B)] 2 TJ ET"}, Spans{}},           // two operands
      {{"BT [(A) [7] (B)] TJ ET"}, Spans{}},           // an inner array's number
      {{"BT [(A12) 3] TJ ET"}, Spans{{0, {10, 11}}}},  // a number inside a string is not one
      {{"BT [1.2.3 (A)] TJ ET"}, std::nullopt},        // an operator inside the array
      {{"BT [+ (A)] TJ ET"}, std::nullopt},
      {{"BT [--5] TJ ET"}, std::nullopt},
      {{"BT [12a] TJ ET"}, std::nullopt},
      {{"BT [+.5 -7 007] TJ ET"}, Spans{{0, {4, 7}}, {0, {8, 10}}, {0, {11, 14}}}},
      {{"BT [(A) -5] TJ BI /W 1 ID x EI ET"}, std::nullopt},  // inline image
      {{"BT BT ET"}, std::nullopt},
      {{"ET BT [(A) 1] TJ"}, Spans{{0, {11, 12}}}},  // ET first; an unclosed BT
      {{"BT [<4 1> 9] TJ ET"}, Spans{{0, {10, 11}}}},
      {{"BT [<4G> 9] TJ ET"}, std::nullopt},
      {{"BT [(a) 9)] TJ ET"}, std::nullopt},   // unmatched ")"
      {{"BT [(a\\"}, std::nullopt},            // backslash at the end
      {{"BT [(A) 1] TJ ET ["}, std::nullopt},  // unclosed array
      {{"BT [(A) 1 >>] TJ ET"}, std::nullopt},
      {{"<< /A [1] >> BT [(A) 1] TJ ET"}, Spans{{0, {21, 22}}}},
      {{"BT [(A) 1] TJ ET % [(x) 2] TJ\n"}, Spans{{0, {8, 9}}}},
      {{"BT [(A) -12", "0 (B)] TJ ET"}, Spans{{0, {8, 11}}, {1, {0, 1}}}, Spans{}},
      {{"BT [(A", "B) 5] TJ ET"}, Spans{{1, {3, 4}}}},
      {{}, Spans{}},
      {{"", ""}, Spans{}},
  };
  for (const Case& c : cases) {
    std::string label = ::testing::PrintToString(c.parts);
    EXPECT_EQ(fst_units(c.parts, "\n"), c.want) << label;
    EXPECT_EQ(fst_units(c.parts, ""), c.tight ? *c.tight : c.want) << label;
  }
}

}  // namespace
}  // namespace velmora::engine::forensic_struct
