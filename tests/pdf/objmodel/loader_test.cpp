// The strict loader: each cross-reference form (table, stream, hybrid,
// /Prev updates, object streams), the tolerances it records, the errors it
// must report exactly (header, startxref, decompression cap, unreadable
// objects), decryption of files that qpdf encrypted, the raw header scan and
// loading from a rebuilt table.
#include "pdf/objmodel/loader.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/objmodel/crypt.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/pages.h"
#include "support/pdf_builder.h"
#include "support/corpus.h"

namespace velmora::pdf {
namespace {

using testkit::read_file;

// One cross-reference entry to write: type 0 free, 1 in the file at f2 with
// generation f3, 2 in object stream f2 at index f3.
struct Row {
  uint32_t num = 0;
  int type = 1;
  uint64_t f2 = 0;
  uint64_t f3 = 0;
};

// Writes files object by object for the shapes the builder never makes:
// several sections, cross-reference streams, object streams, broken rows.
class RawPdf {
 public:
  explicit RawPdf(std::string_view header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : bytes_(header) {}

  // "n g obj\n" body "\nendobj\n"; returns the row that points at it.
  Row object(uint32_t num, std::string_view body, uint16_t gen = 0) {
    Row r{num, 1, bytes_.size(), gen};
    bytes_ += fmt::format("{} {} obj\n{}\nendobj\n", num, gen, body);
    return r;
  }

  // A stream object; `entries` go inside the dictionary next to /Length.
  Row stream(uint32_t num, std::string_view entries, std::string_view data) {
    return object(
        num, fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, data.size(), data));
  }

  // An object stream holding `members` (number, body) in order; returns the
  // rows of the members (type 2) followed by the row of the stream itself.
  std::vector<Row> object_stream(uint32_t num,
                                 std::initializer_list<std::pair<uint32_t, std::string>> members) {
    std::string head, body;
    std::vector<Row> rows;
    uint32_t index = 0;
    for (const auto& [n, text] : members) {
      head += fmt::format("{} {} ", n, body.size());
      body += text + "\n";
      rows.push_back({n, 2, num, index++});
    }
    std::string data = flate_encode(head + body);
    rows.push_back(stream(num,
                          fmt::format("/Type /ObjStm /N {} /First {} /Filter /FlateDecode",
                                      members.size(), head.size()),
                          data));
    return rows;
  }

  // A classic section for `rows` with `trailer` entries; returns its offset.
  // Ends the file with startxref pointing at it (plus `startxref_shift`).
  uint64_t table(std::vector<Row> rows, std::string_view trailer, int startxref_shift = 0) {
    uint64_t at = bytes_.size();
    bytes_ += "xref\n";
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.num < b.num; });
    for (size_t i = 0; i < rows.size();) {
      size_t j = i;
      while (j + 1 < rows.size() && rows[j + 1].num == rows[j].num + 1) ++j;
      bytes_ += fmt::format("{} {}\n", rows[i].num, j - i + 1);
      for (size_t k = i; k <= j; ++k) {
        bytes_ += fmt::format("{:010} {:05} {} \n", rows[k].f2, rows[k].f3,
                              rows[k].type == 0 ? 'f' : 'n');
      }
      i = j + 1;
    }
    bytes_ += fmt::format("trailer\n<< {} >>\n", trailer);
    end(at + startxref_shift);
    return at;
  }

  // A cross-reference stream object `num` (W [1 4 2]) for `rows`, whose
  // dictionary also holds `trailer`; returns its offset. Adds its own row.
  uint64_t xref_stream(uint32_t num, std::vector<Row> rows, std::string_view trailer,
                       bool finish = true) {
    uint64_t at = bytes_.size();
    rows.push_back({num, 1, at, 0});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.num < b.num; });
    std::string data, index;
    for (size_t i = 0; i < rows.size();) {
      size_t j = i;
      while (j + 1 < rows.size() && rows[j + 1].num == rows[j].num + 1) ++j;
      index += fmt::format("{} {} ", rows[i].num, j - i + 1);
      i = j + 1;
    }
    for (const Row& r : rows) {
      data += static_cast<char>(r.type);
      for (int s = 24; s >= 0; s -= 8) data += static_cast<char>((r.f2 >> s) & 0xFF);
      data += static_cast<char>((r.f3 >> 8) & 0xFF);
      data += static_cast<char>(r.f3 & 0xFF);
    }
    stream(num,
           fmt::format("/Type /XRef /Size {} /W [1 4 2] /Index [{}] /Filter /FlateDecode {}",
                       rows.back().num + 1, index, trailer),
           flate_encode(data));
    if (finish) end(at);
    return at;
  }

  void end(uint64_t startxref) { bytes_ += fmt::format("startxref\n{}\n%%EOF\n", startxref); }
  void append(std::string_view raw) { bytes_ += raw; }
  [[nodiscard]] uint64_t size() const { return bytes_.size(); }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// The loader's bound on the total expansion of one load, in input sizes.
constexpr uint64_t kMaxExpansionFactorForTest = 256;

// Catalog 1, page tree 2, page 3 drawing content 4.
const char* const kOnePageCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const char* const kOnePageTree = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char* const kOnePage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";
const char* const kOnePageContent = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET";

// A one-page file with a classic table.
RawPdf one_page_table() {
  RawPdf f;
  std::vector<Row> rows{{0, 0, 0, 65535}};
  rows.push_back(f.object(1, kOnePageCatalog));
  rows.push_back(f.object(2, kOnePageTree));
  rows.push_back(f.object(3, kOnePage));
  rows.push_back(f.stream(4, "", kOnePageContent));
  f.table(rows, "/Size 5 /Root 1 0 R");
  return f;
}

Document load_ok(std::string_view bytes, const LoadOptions& options = {}) {
  auto doc = load_from_memory(bytes, options);
  EXPECT_TRUE(doc.has_value()) << (doc ? ""
                                       : fmt::format("{}: {} @{}", kind_name(doc.error().kind),
                                                     doc.error().message, doc.error().offset));
  return doc ? std::move(*doc) : Document{};
}

std::vector<std::string> warning_codes(const Document& doc) {
  std::vector<std::string> out;
  for (const auto& w : doc.warnings) out.push_back(w.code);
  return out;
}

const std::string& stream_data(const Document& doc, ObjectId id) {
  static const std::string kNone = "<no stream>";
  const Object* o = doc.find(id);
  return o != nullptr && o->is_stream() ? o->as_stream()->data : kNone;
}

TEST(LoaderXrefTest, ClassicTable) {
  Document doc = load_ok(one_page_table().bytes());
  EXPECT_EQ(doc.xref_form, XrefForm::kTable);
  EXPECT_EQ(doc.version, "1.7");
  EXPECT_EQ(doc.header_marker, "\xE2\xE3\xCF\xD3");
  EXPECT_EQ(doc.objects.size(), 4U);
  EXPECT_EQ(doc.declared_size, 5U);
  EXPECT_EQ(stream_data(doc, {4, 0}), kOnePageContent);
  EXPECT_TRUE(doc.warnings.empty()) << ::testing::PrintToString(warning_codes(doc));
  auto pages = page_list(doc);
  ASSERT_TRUE(pages.has_value());
  EXPECT_EQ(*pages, (std::vector<ObjectId>{{3, 0}}));
  EXPECT_EQ(doc.xref.at(3).type, XrefEntry::Type::kInFile);
}

TEST(LoaderXrefTest, CrossReferenceStreamWithObjectStream) {
  RawPdf f;
  std::vector<Row> rows =
      f.object_stream(5, {{1, kOnePageCatalog}, {2, kOnePageTree}, {3, kOnePage}, {6, "(compressed string)"}});
  rows.push_back(f.stream(4, "", kOnePageContent));
  f.xref_stream(7, rows, "/Root 1 0 R");
  Document doc = load_ok(f.bytes());
  EXPECT_EQ(doc.xref_form, XrefForm::kStream);
  // The object stream and the xref stream are taken apart, not kept.
  EXPECT_EQ(doc.find({5, 0}), nullptr);
  EXPECT_EQ(doc.find({7, 0}), nullptr);
  ASSERT_NE(doc.find({6, 0}), nullptr);
  EXPECT_EQ(doc.find({6, 0})->as_string()->bytes, "compressed string");
  EXPECT_EQ(doc.xref.at(6).type, XrefEntry::Type::kInObjectStream);
  EXPECT_EQ(doc.xref.at(6).stream_num, 5U);
  EXPECT_EQ(doc.xref.at(6).index_in_stream, 3U);
  // The trailer is the xref stream's dictionary, as read.
  EXPECT_EQ(doc.trailer.get_name("Type"), "XRef");
  EXPECT_EQ(doc.declared_size, 8U);
  auto pages = page_list(doc);
  ASSERT_TRUE(pages.has_value());
  EXPECT_EQ(pages->size(), 1U);
  EXPECT_TRUE(doc.warnings.empty()) << ::testing::PrintToString(warning_codes(doc));
}

TEST(LoaderXrefTest, ObjectStreamIndexMismatchIsFoundByNumber) {
  RawPdf f;
  std::vector<Row> rows = f.object_stream(5, {{1, kOnePageCatalog}, {2, kOnePageTree}, {3, kOnePage}});
  std::swap(rows[0].f3, rows[1].f3);  // the table names the wrong positions
  rows.push_back(f.stream(4, "", kOnePageContent));
  f.xref_stream(7, rows, "/Root 1 0 R");
  Document doc = load_ok(f.bytes());
  ASSERT_NE(doc.find({1, 0}), nullptr);
  EXPECT_EQ(doc.find({1, 0})->as_dict()->get_name("Type"), "Catalog");
  EXPECT_EQ(warning_codes(doc),
            (std::vector<std::string>{"objstm-index-mismatch", "objstm-index-mismatch"}));
}

TEST(LoaderXrefTest, HybridFileReadsHiddenStream) {
  // Old readers see the table, where the compressed objects are free; the
  // /XRefStm stream places them in an object stream.
  RawPdf f;
  std::vector<Row> table{{0, 0, 0, 65535}};
  table.push_back(f.object(1, kOnePageCatalog));
  table.push_back(f.object(3, kOnePage));
  table.push_back(f.stream(4, "", kOnePageContent));
  std::vector<Row> compressed = f.object_stream(5, {{2, kOnePageTree}, {6, "(hidden)"}});
  table.push_back(compressed.back());
  table.push_back({2, 0, 0, 0});
  table.push_back({6, 0, 0, 0});
  uint64_t hidden = f.xref_stream(7, {compressed[0], compressed[1]}, "", false);
  table.push_back({7, 1, hidden, 0});
  f.table(table, fmt::format("/Size 8 /Root 1 0 R /XRefStm {}", hidden));
  Document doc = load_ok(f.bytes());
  EXPECT_EQ(doc.xref_form, XrefForm::kTable);
  EXPECT_EQ(doc.xref.at(2).type, XrefEntry::Type::kInObjectStream);
  ASSERT_NE(doc.find({6, 0}), nullptr);
  EXPECT_EQ(doc.find({6, 0})->as_string()->bytes, "hidden");
  auto pages = page_list(doc);
  ASSERT_TRUE(pages.has_value());
  EXPECT_EQ(pages->size(), 1U);
}

TEST(LoaderXrefTest, PrevChainNewestRevisionWins) {
  RawPdf f = one_page_table();
  uint64_t first = f.bytes().find("xref\n");
  // Update 1 replaces the content and adds object 5; update 2 deletes 5.
  Row content = f.stream(4, "", "BT (Updated) Tj ET");
  Row extra = f.object(5, "(added)");
  uint64_t second = f.table({content, extra}, fmt::format("/Size 6 /Root 1 0 R /Prev {}", first));
  f.table({{5, 0, 0, 1}}, fmt::format("/Size 6 /Root 1 0 R /Prev {}", second));
  Document doc = load_ok(f.bytes());
  EXPECT_EQ(stream_data(doc, {4, 0}), "BT (Updated) Tj ET");
  EXPECT_EQ(doc.find({5, 0}), nullptr);
  EXPECT_EQ(doc.xref.at(5).type, XrefEntry::Type::kFree);
  EXPECT_EQ(doc.trailer.get("Prev")->as_int() != nullptr, true);
  EXPECT_TRUE(doc.warnings.empty()) << ::testing::PrintToString(warning_codes(doc));
}

// A /Prev chain that comes back to a section already read (to itself, or
// to a newer one) may skip revisions; the strict load refuses it so that the
// repair road rebuilds the table, instead of loading what the loop left.
TEST(LoaderXrefTest, PrevCycleFailsTheStrictLoad) {
  RawPdf f;
  std::vector<Row> rows{{0, 0, 0, 65535}};
  rows.push_back(f.object(1, kOnePageCatalog));
  rows.push_back(f.object(2, kOnePageTree));
  rows.push_back(f.object(3, kOnePage));
  rows.push_back(f.stream(4, "", kOnePageContent));
  // Section A's /Prev names section B and B's names A.
  uint64_t a = f.size();
  uint64_t b_guess = 0;
  for (int pass = 0; pass < 2; ++pass) {
    RawPdf g = f;
    uint64_t at_a = g.table(rows, fmt::format("/Size 5 /Root 1 0 R /Prev {:06}", b_guess));
    EXPECT_EQ(at_a, a);
    b_guess = g.table({rows[4]}, fmt::format("/Size 5 /Root 1 0 R /Prev {:06}", a));
    if (pass == 1) {
      auto doc = load_from_memory(g.bytes(), LoadOptions{});
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error().kind, ObjErrorKind::kCorrupt);
      EXPECT_EQ(doc.error().message,
                fmt::format("/Prev offset {} leads back to a cross-reference section already read",
                            b_guess));
    }
  }
  // A section whose /Prev names itself.
  RawPdf self = f;
  const uint64_t at = self.size();
  self.table(rows, fmt::format("/Size 5 /Root 1 0 R /Prev {}", at));
  auto doc = load_from_memory(self.bytes(), LoadOptions{});
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().kind, ObjErrorKind::kCorrupt);
  EXPECT_EQ(doc.error().offset, at);
}

TEST(LoaderXrefTest, IrregularRowsAreReadAndFlagged) {
  // 19-byte rows (a bare LF), 21-byte rows (CR CR LF) and blank lines.
  struct Case {
    const char* name;
    const char* eol;
  } cases[] = {{"19-byte", "\n"}, {"21-byte", " \r\n"}, {"blank lines", " \n\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPdf f;
    Row r1 = f.object(1, kOnePageCatalog), r2 = f.object(2, kOnePageTree), r3 = f.object(3, kOnePage);
    Row r4 = f.stream(4, "", kOnePageContent);
    uint64_t at = f.size();
    std::string t = "xref\n0 5\n0000000000 65535 f";
    t += c.eol;
    for (const Row& r : {r1, r2, r3, r4}) t += fmt::format("{:010} 00000 n{}", r.f2, c.eol);
    f.append(t + "trailer\n<< /Size 5 /Root 1 0 R >>\n");
    f.end(at);
    Document doc = load_ok(f.bytes());
    EXPECT_EQ(doc.objects.size(), 4U);
    EXPECT_EQ(warning_codes(doc), (std::vector<std::string>{"xref-row-length"}));
  }
}

TEST(LoaderErrorTest, HeaderAndStartxref) {
  std::string good = one_page_table().bytes();
  // Junk before the header: offsets count from "%PDF-".
  Document shifted = load_ok(std::string(100, 'J') + good);
  EXPECT_EQ(shifted.header_offset, 100U);
  EXPECT_EQ(warning_codes(shifted), (std::vector<std::string>{"header-offset"}));
  EXPECT_EQ(shifted.objects.size(), 4U);

  uint64_t xref_at = good.find("xref\n");
  std::string two_before = good;
  two_before.replace(good.rfind(std::to_string(xref_at)), std::to_string(xref_at).size(),
                     std::to_string(xref_at - 2));
  struct Case {
    const char* name;
    std::string bytes;
    ObjErrorKind kind;
    std::string message;
    uint64_t offset;
  } cases[] = {
      {"no header", good.substr(9), ObjErrorKind::kSyntax, "missing %PDF- header", 0},
      {"header too late", std::string(kMaxHeaderSearch + 1, ' ') + good, ObjErrorKind::kSyntax,
       "missing %PDF- header", 0},
      {"no startxref", good.substr(0, good.rfind("startxref")), ObjErrorKind::kSyntax,
       "startxref not found", good.rfind("startxref")},
      {"startxref two bytes early", two_before, ObjErrorKind::kCorrupt,
       fmt::format("startxref offset {} does not point at a cross-reference section", xref_at - 2),
       xref_at - 2},
      {"startxref past the end",
       good.substr(0, good.rfind("startxref")) + "startxref\n99999\n%%EOF\n",
       ObjErrorKind::kCorrupt, "startxref offset 99999 is past the end of the file", 99999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = load_from_memory(c.bytes, {});
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().kind, c.kind);
    EXPECT_EQ(doc.error().message, c.message);
    EXPECT_EQ(doc.error().offset, c.offset);
  }
}

TEST(LoaderErrorTest, UnreadableObjectsFailOnlyWhenReachable) {
  // Object 5's row points into the middle of object 4; nothing refers to 5.
  RawPdf f;
  std::vector<Row> rows{{0, 0, 0, 65535}};
  rows.push_back(f.object(1, kOnePageCatalog));
  rows.push_back(f.object(2, kOnePageTree));
  rows.push_back(f.object(3, kOnePage));
  rows.push_back(f.stream(4, "", kOnePageContent));
  RawPdf unreachable = f;
  std::vector<Row> with_orphan = rows;
  with_orphan.push_back({5, 1, rows[4].f2 + 20, 0});
  unreachable.table(with_orphan, "/Size 6 /Root 1 0 R");
  Document doc = load_ok(unreachable.bytes());
  ASSERT_EQ(doc.warnings.size(), 1U);
  EXPECT_EQ(doc.warnings[0].code, "object-unreadable");
  EXPECT_EQ(doc.warnings[0].object, (ObjectId{5, 0}));
  EXPECT_EQ(doc.objects.size(), 4U);

  // The same bad row for the content stream that the page draws fails.
  RawPdf reachable = f;
  std::vector<Row> broken = rows;
  broken[4].f2 += 3;
  reachable.table(broken, "/Size 5 /Root 1 0 R");
  auto failed = load_from_memory(reachable.bytes(), {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ObjErrorKind::kSyntax);
  EXPECT_TRUE(failed.error().message.starts_with("object 4 0: ")) << failed.error().message;
}

TEST(LoaderErrorTest, DecompressionCapOnObjectAndXrefStreams) {
  const std::string zeros(2 << 20, '\0');
  LoadOptions small;
  small.section_decompress_cap = 1 << 20;
  // An object stream whose content inflates past the cap.
  RawPdf f;
  std::vector<Row> rows = f.object_stream(5, {{1, kOnePageCatalog}, {2, kOnePageTree}, {3, kOnePage}});
  Row bomb = f.stream(6, "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode",
                      flate_encode("9 0 (x)" + zeros));
  rows.push_back(f.stream(4, "", kOnePageContent));
  rows.push_back(bomb);
  rows.push_back({9, 2, 6, 0});
  f.xref_stream(7, rows, "/Root 1 0 R");
  // Not reachable from the trailer, and still refused: never worth repairing.
  for (bool parallel : {true, false}) {
    small.parallel = parallel;
    auto doc = load_from_memory(f.bytes(), small);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().kind, ObjErrorKind::kDecompressionLimit);
    EXPECT_EQ(doc.error().message, "couldn't decompress stream");
    EXPECT_EQ(doc.error().offset, bomb.f2);
  }
  // Under the default cap (64 MiB) the same file loads.
  Document doc = load_ok(f.bytes());
  EXPECT_NE(doc.find({9, 0}), nullptr);

  // A cross-reference stream padded past the cap.
  RawPdf g;
  std::vector<Row> grow{g.object(1, kOnePageCatalog), g.object(2, kOnePageTree), g.object(3, kOnePage),
                        g.stream(4, "", kOnePageContent)};
  uint64_t at = g.size();
  g.stream(5, "/Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R /Filter /FlateDecode",
           flate_encode(zeros));
  g.end(at);
  auto x = load_from_memory(g.bytes(), small);
  ASSERT_FALSE(x.has_value());
  EXPECT_EQ(x.error().kind, ObjErrorKind::kDecompressionLimit);
  EXPECT_EQ(x.error().offset, at);
}

TEST(LoaderErrorTest, ManySectionsUnderTheCapExhaustTheLoadBudget) {
  // Each object stream stays under the per-section cap, but together they
  // expand far more than any honest file of this size could.
  LoadOptions options;
  options.section_decompress_cap = 64 << 10;
  RawPdf f;
  std::vector<Row> rows{f.object(1, kOnePageCatalog), f.object(2, kOnePageTree), f.object(3, kOnePage),
                        f.stream(4, "", kOnePageContent)};
  for (uint32_t i = 0; i < 40; ++i) {
    std::string text = fmt::format("{} 0 ", 100 + i);
    text.resize(60 << 10, ' ');
    rows.push_back(f.stream(10 + i, "/Type /ObjStm /N 1 /First 8 /Filter /FlateDecode",
                            flate_encode(text + "null", 9)));
    rows.push_back({100 + i, 2, 10 + i, 0});
  }
  f.xref_stream(9, rows, "/Root 1 0 R");
  ASSERT_LT(f.size() * kMaxExpansionFactorForTest, 40U * (60 << 10));
  auto doc = load_from_memory(f.bytes(), options);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().kind, ObjErrorKind::kDecompressionLimit);
  // Its own text: no single section passed the cap.
  EXPECT_TRUE(is_expansion_budget_error(doc.error())) << doc.error().message;
  EXPECT_NE(doc.error().message, "couldn't decompress stream");
  EXPECT_EQ(doc.error().offset, 0U);
}

// Sections each just under the cap, many more than the budget holds: the
// load stops decoding once the budget is spent (each decode is bounded by
// what is left, and only a few run at once), instead of decoding every
// section on every worker before it looks. Parallel and sequential loads
// refuse alike, with the whole-load text.
TEST(LoaderErrorTest, LoadBudgetBoundsWhatIsDecodedBeforeTheRefusal) {
  LoadOptions options;
  options.section_decompress_cap = 4 << 20;
  constexpr uint32_t kSections = 32;
  constexpr size_t kSectionText = (4 << 20) - 4096;
  RawPdf f;
  std::vector<Row> rows{f.object(1, kOnePageCatalog), f.object(2, kOnePageTree), f.object(3, kOnePage),
                        f.stream(4, "", kOnePageContent)};
  std::string text(kSectionText, ' ');
  for (uint32_t i = 0; i < kSections; ++i) {
    std::string head = fmt::format("{} 0 ", 100 + i);
    rows.push_back(f.stream(10 + i, "/Type /ObjStm /N 1 /First 8 /Filter /FlateDecode",
                            flate_encode(head + text.substr(head.size()) + "null", 9)));
    rows.push_back({100 + i, 2, 10 + i, 0});
  }
  f.xref_stream(9, rows, "/Root 1 0 R");
  const uint64_t budget =
      std::max<uint64_t>(f.size() * kMaxExpansionFactorForTest, 2 * options.section_decompress_cap);
  ASSERT_LT(budget * 2, uint64_t{kSections} * kSectionText);
  for (bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "parallel" : "sequential");
    LoadStats stats;
    options.parallel = parallel;
    options.stats = &stats;
    auto doc = load_from_memory(f.bytes(), options);
    ASSERT_FALSE(doc.has_value());
    EXPECT_TRUE(is_expansion_budget_error(doc.error())) << doc.error().message;
    // The budget, plus what the (at most two) sections in flight when it ran
    // out decoded.
    EXPECT_LE(stats.bytes_decoded.load(), budget + 2 * options.section_decompress_cap);
    EXPECT_LT(stats.sections_decoded.load(), kSections);
  }
}

TEST(LoaderErrorTest, ObjectStreamAtTheRealCap) {
  // One byte past 64 MiB is refused with the default options.
  std::string big = "9 0 ";
  big.resize(LoadOptions{}.section_decompress_cap + 1, ' ');
  RawPdf f;
  std::vector<Row> rows{
      f.object(1, kOnePageCatalog),
      f.object(2, kOnePageTree),
      f.object(3, kOnePage),
      f.stream(4, "", kOnePageContent),
      f.stream(6, "/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", flate_encode(big, 9)),
      {9, 2, 6, 0}};
  f.xref_stream(7, rows, "/Root 1 0 R");
  auto doc = load_from_memory(f.bytes(), {});
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().kind, ObjErrorKind::kDecompressionLimit);
}

TEST(LoaderTest, ParallelAndSequentialLoadsAgree) {
  // Enough objects for many chunks, one of them unreadable and unreachable,
  // and a stream with an indirect /Length.
  RawPdf f;
  std::vector<Row> rows{f.object(1, kOnePageCatalog), f.object(2, kOnePageTree), f.object(3, kOnePage)};
  rows.push_back(f.object(4, fmt::format("<< /Length 5 0 R >>\nstream\n{}\nendstream", kOnePageContent)));
  rows.push_back(f.object(5, std::to_string(std::string_view(kOnePageContent).size())));
  for (uint32_t n = 6; n < 3000; ++n) rows.push_back(f.object(n, fmt::format("[{} (s{})]", n, n)));
  rows.push_back({3000, 1, 12, 0});
  f.table(rows, "/Size 3001 /Root 1 0 R");
  LoadOptions seq;
  seq.parallel = false;
  Document a = load_ok(f.bytes());
  Document b = load_ok(f.bytes(), seq);
  EXPECT_EQ(a.objects.size(), 2999U);
  EXPECT_TRUE(a.objects == b.objects);
  EXPECT_EQ(warning_codes(a), warning_codes(b));
  EXPECT_EQ(warning_codes(a), (std::vector<std::string>{"object-unreadable"}));
  EXPECT_EQ(stream_data(a, {4, 0}), kOnePageContent);
}

TEST(LoaderTest, IndirectLengthThatIsNotAnIntegerIsRecovered) {
  RawPdf f;
  std::vector<Row> rows{
      {0, 0, 0, 65535}, f.object(1, kOnePageCatalog), f.object(2, kOnePageTree), f.object(3, kOnePage)};
  rows.push_back(f.object(4, fmt::format("<< /Length 5 0 R >>\nstream\n{}\nendstream", kOnePageContent)));
  rows.push_back(f.object(5, "[1 2 3]"));
  f.table(rows, "/Size 6 /Root 1 0 R");
  Document doc = load_ok(f.bytes());
  EXPECT_EQ(stream_data(doc, {4, 0}), kOnePageContent);
  EXPECT_EQ(warning_codes(doc), (std::vector<std::string>{"stream-length-recovered"}));
}

TEST(DocumentTest, GetNamesMissingObject) {
  Document doc = load_ok(one_page_table().bytes());
  auto found = doc.get({3, 0});
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE((*found)->is_dict());
  auto missing = doc.get({42, 1});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ObjErrorKind::kNotFound);
  EXPECT_EQ(missing.error().message, "object ID 42 1 not found");
}

TEST(ScanObjectsTest, FindsHeadersAtLineStarts) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::pair<ObjectId, uint64_t>> want;
  } cases[] = {
      {"first byte and after LF", "1 0 obj\n<<>>\nendobj\n  2 3 obj", {{{1, 0}, 0}, {{2, 3}, 22}}},
      {"after CR, tabs", "x\r\t7\t0\tobj<<", {{{7, 0}, 3}}},
      {"not at a line start", "x 1 0 obj", {}},
      {"obj followed by a word byte", "1 0 objx\n2 0 obj_\n3 0 obj1", {}},
      {"eleven digits", "12345678901 0 obj", {}},
      {"object 0 and oversize numbers", "0 0 obj\n4294967296 0 obj\n5 65536 obj\n", {}},
      {"largest numbers", "4294967295 65535 obj", {{{4294967295U, 65535}, 0}}},
      {"inside a stream", "stream\n9 0 obj\nendstream", {{{9, 0}, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<ObjectId, uint64_t>> got;
    for (const ScannedHeader& h : scan_objects(c.bytes)) got.emplace_back(h.id, h.offset);
    EXPECT_EQ(got, c.want);
  }
}

TEST(LoadWithXrefTest, LoadsFromRebuiltTable) {
  // Every row of the table is wrong; a table rebuilt from the scan loads.
  std::string bytes = one_page_table().bytes();
  size_t rows = bytes.find("0000000000 65535 f");
  for (size_t p = rows + 20; p < bytes.find("trailer"); p += 20) bytes[p + 9] = '1';
  ASSERT_FALSE(load_from_memory(bytes, {}).has_value());
  std::map<uint32_t, XrefEntry> xref;
  for (const ScannedHeader& h : scan_objects(bytes)) {
    XrefEntry e;
    e.type = XrefEntry::Type::kInFile;
    e.offset = h.offset;
    e.gen = h.id.gen;
    xref[h.id.num] = e;
  }
  Dictionary trailer;
  trailer.set("Root", Object(ObjectId{1, 0}));
  trailer.set("Size", Object(5));
  auto doc = load_with_xref(bytes, xref, trailer, {});
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_EQ(doc->objects.size(), 4U);
  EXPECT_EQ(doc->version, "1.7");
  EXPECT_EQ(stream_data(*doc, {4, 0}), kOnePageContent);
}

// ---- Encryption --------------------------------------------------------

struct CommandRun {
  int status = -1;
  std::string output;
};

CommandRun run_command(const std::string& command) {
  CommandRun r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

const char* const kSecretText = "BT /F1 12 Tf 72 720 Td (Account 12345678) Tj ET";
const char* const kSecretTitle = "Private title";
const char* const kMetadata = "<x:xmpmeta>plain metadata</x:xmpmeta>";

// The plain file that qpdf encrypts: a page, a title and a metadata stream.
std::string plain_source() {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(kSecretText).info("Title", kSecretTitle);
  Dictionary md;
  md.set("Type", Object(Name{"Metadata"}));
  md.set("Subtype", Object(Name{"XML"}));
  ObjectId meta = b.add_object(Object(Stream{md, kMetadata}));
  b.catalog().set("Metadata", Object(meta));
  return b.build();
}

// The decoded bytes of a stream object (qpdf may compress what it rewrites).
std::string decoded(const Document& doc, const Object* o) {
  if (o == nullptr || !o->is_stream()) return "<no stream>";
  const Stream& s = *o->as_stream();
  if (!s.dict.contains("Filter")) return s.data;
  auto out = decode_filter(FilterId::kFlate, s.data, {}, 1 << 20);
  (void)doc;
  return out ? *out : "<undecodable>";
}

void expect_plain_content(const Document& doc) {
  auto pages = page_list(doc);
  ASSERT_TRUE(pages.has_value()) << pages.error().message;
  ASSERT_EQ(pages->size(), 1U);
  std::vector<ObjectId> contents = page_contents(doc, pages->front());
  ASSERT_EQ(contents.size(), 1U);
  EXPECT_EQ(decoded(doc, doc.find(contents[0])), kSecretText);
  const Object& info = doc.resolve(*doc.trailer.get("Info"));
  ASSERT_TRUE(info.is_dict());
  EXPECT_EQ(info.as_dict()->get("Title")->as_string()->bytes, kSecretTitle);
}

// qpdf's encryption options, and options for the rest of the file.
struct QpdfEncryption {
  const char* name;
  const char* encrypt;
  const char* extra;
};

class QpdfEncryptedTest : public ::testing::TestWithParam<QpdfEncryption> {};

TEST_P(QpdfEncryptedTest, OpensWithEitherPasswordAndDecrypts) {
  auto source = testkit::write_temp_file(plain_source());
  auto target = testkit::write_temp_file("");
  CommandRun r =
      run_command(fmt::format("qpdf --allow-weak-crypto {} --encrypt user owner {} -- '{}' '{}'",
                      GetParam().extra, GetParam().encrypt, source.string(), target.string()));
  ASSERT_EQ(r.status, 0) << r.output;
  std::string bytes = read_file(target);

  for (const char* password : {"user", "owner"}) {
    SCOPED_TRACE(password);
    LoadOptions options;
    options.password = password;
    Document doc = load_ok(bytes, options);
    ASSERT_NE(doc.security, nullptr);
    EXPECT_NE(doc.trailer.get("Encrypt"), nullptr);
    expect_plain_content(doc);
    EXPECT_EQ(doc.security->owner_authenticated(), std::string_view(password) == "owner");
  }

  auto none = load_from_memory(bytes, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, ObjErrorKind::kPassword);
  EXPECT_EQ(none.error().message, "the document is encrypted and needs a password");
  LoadOptions wrong;
  wrong.password = "guess";
  auto bad = load_from_memory(bytes, wrong);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ObjErrorKind::kPassword);
  EXPECT_EQ(bad.error().message,
            "invalid password: it opens the document neither as user nor as owner");

  // Asked for, the stored document comes back undecrypted and marked.
  wrong.allow_undecrypted = true;
  Document raw = load_ok(bytes, wrong);
  EXPECT_EQ(raw.security, nullptr);
  EXPECT_EQ(warning_codes(raw), (std::vector<std::string>{"encrypted-not-decrypted"}));
}

INSTANTIATE_TEST_SUITE_P(
    Qpdf, QpdfEncryptedTest,
    ::testing::Values(QpdfEncryption{"Rc4_40", "40", ""},
                      QpdfEncryption{"Rc4_128", "128 --use-aes=n", ""},
                      QpdfEncryption{"Aes128", "128 --use-aes=y", ""},
                      QpdfEncryption{"Aes128ObjectStreams", "128 --use-aes=y",
                                     "--object-streams=generate"},
                      QpdfEncryption{"Aes256", "256", ""},
                      QpdfEncryption{"Aes256ObjectStreams", "256", "--object-streams=generate"}),
    [](const ::testing::TestParamInfo<QpdfEncryption>& info) { return info.param.name; });

TEST(LoaderCryptTest, CleartextMetadataStaysAsStored) {
  auto source = testkit::write_temp_file(plain_source());
  auto target = testkit::write_temp_file("");
  CommandRun r = run_command(fmt::format(
      "qpdf --compress-streams=n --encrypt user owner 256 --cleartext-metadata -- '{}' '{}'",
      source.string(), target.string()));
  ASSERT_EQ(r.status, 0) << r.output;
  LoadOptions options;
  options.password = "user";
  Document doc = load_ok(read_file(target), options);
  ASSERT_NE(doc.security, nullptr);
  EXPECT_FALSE(doc.security->encrypt_metadata());
  const Object* catalog = doc.find(*doc.trailer.get("Root")->as_ref());
  const Object* meta = doc.find(*catalog->as_dict()->get("Metadata")->as_ref());
  EXPECT_EQ(decoded(doc, meta), kMetadata);
  expect_plain_content(doc);
}

TEST(LoaderCryptTest, NamedCryptFilterAndSignatureContents) {
  // A V4 file written by hand: one stream through the default AES filter,
  // one through /Crypt << /Name /Identity >>, and a signature dictionary
  // whose /Contents is stored in the clear, as signing tools write it.
  const std::string id0 = "0123456789abcdef";
  auto h = SecurityHandler::create(4, 4, 128, "", "owner", -4, id0);
  ASSERT_TRUE(h.has_value()) << h.error().message;
  const EncryptParams& p = h->params();
  auto hex = [](std::string_view s) {
    std::string out = "<";
    for (unsigned char c : s) out += fmt::format("{:02X}", c);
    return out + ">";
  };
  auto enc = [&](uint32_t num, std::string_view data) {
    auto e = h->encrypt(CryptMethod::kAesV2, num, 0, data);
    EXPECT_TRUE(e.has_value());
    return e ? *e : std::string();
  };
  RawPdf f;
  std::vector<Row> rows{{0, 0, 0, 65535}};
  rows.push_back(f.object(1, kOnePageCatalog));
  rows.push_back(f.object(2, kOnePageTree));
  rows.push_back(f.object(3, kOnePage));
  rows.push_back(f.stream(4, "", enc(4, kOnePageContent)));
  rows.push_back(f.stream(5, "/Filter /Crypt /DecodeParms << /Name /Identity >>", "as stored"));
  rows.push_back(
      f.object(6, fmt::format("<< /Type /Sig /ByteRange [0 1 2 3] /Contents <3082ABCD> /Name {} >>",
                              hex(enc(6, "Signer")))));
  rows.push_back(f.object(
      7, fmt::format("<< /Filter /Standard /V 4 /R 4 /Length 128 /P -4 /O {} /U {} "
                     "/CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF >>",
                     hex(p.o), hex(p.u))));
  f.table(rows, fmt::format("/Size 8 /Root 1 0 R /Encrypt 7 0 R /ID [{} {}]", hex(id0), hex(id0)));
  Document doc = load_ok(f.bytes());
  ASSERT_NE(doc.security, nullptr);
  EXPECT_EQ(stream_data(doc, {4, 0}), kOnePageContent);
  EXPECT_EQ(stream_data(doc, {5, 0}), "as stored");
  const Dictionary* sig = doc.find({6, 0})->as_dict();
  EXPECT_EQ(sig->get("Contents")->as_string()->bytes, "\x30\x82\xAB\xCD");
  EXPECT_EQ(sig->get("Name")->as_string()->bytes, "Signer");
  // The encryption dictionary itself is left as stored.
  EXPECT_EQ(doc.find({7, 0})->as_dict()->get("O")->as_string()->bytes, p.o);
}

}  // namespace
}  // namespace velmora::pdf
