// Loading with repair: the standard-error lines and refusals of the repair
// road (junk before the header, no header, a startxref a few bytes off, a
// broken table rebuilt from the raw scan, validation, an /Encrypt that stops
// the rebuild, an object stream past the section cap), the rebuilt table's
// layout, the root choice, and the object-stream bomb check.
#include "pdf/doc/repair.h"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/bombcheck.h"
#include "pdf/doc/detail/byte_regex.h"
#include "pdf/doc/loadopts.h"
#include "pdf/doc/serialize.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "support/pdf_builder.h"
#include "support/pdf_template.h"
#include "support/tools.h"

namespace velmora::pdf::repair {
namespace {

using testkit::dict_of;

// Catalog 1, pages 2, one page 3 drawing stream 4.
constexpr std::string_view kBody =
    "{{object 1 0}} <</Type/Catalog/Pages 2 0 R>> endobj\n"
    "{{object 2 0}} <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
    "{{object 3 0}} <</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R>> endobj\n"
    "{{object 4 0}} <</Length {{streamlen}}>>stream\n0 0 m 10 10 l S\nendstream\nendobj\n";
// expand_template fills in the placeholders, so a file with this tail has a table that matches its
// objects and passes the strict load without a log line.
constexpr std::string_view kGoodTail = "{{xref}}trailer\n<</Size {{size}}/Root 1 0 R>>\nstartxref\n{{startxref}}\n%%EOF\n";
// Broken: the table is garbage and startxref points past it.
constexpr std::string_view kBrokenTail = "xref\nthis is not a table\ntrailer\n<</Size 5/Root 1 0 R>>\nstartxref\n99999\n%%EOF\n";

// Expansion runs over header, body and tail joined together, so the offsets it writes include the
// header. Junk that a test puts in front afterwards is not counted, which leaves those offsets
// relative to the header. An empty header gives a file that starts straight at "1 0 obj".
std::string file_of(std::string_view header, std::string_view tail) {
  return testkit::expand_template(std::string(header) + std::string(kBody) + std::string(tail));
}

// Runs the loader and returns what it wrote to standard error.
struct Loaded {
  std::expected<Document, ObjError> doc;
  std::string log;
};
// The capture has to start before the load and end after it, and gtest allows one stderr capture
// at a time, so calls to this must not nest. The "test" argument comes back in brackets at the end
// of a log line. An empty log means the strict load succeeded and no repair was tried.
Loaded load_logged(std::string_view bytes) {
  ::testing::internal::CaptureStderr();
  auto doc = load_mem_with_repair(bytes, "test");
  return Loaded{std::move(doc), ::testing::internal::GetCapturedStderr()};
}

// The repair log quotes the strict loader's error, so tests fetch that text here and build the
// expected line from it instead of hard-coding it. EXPECT is used because ASSERT cannot return
// from a function with a value; the conditional below then guards the access to error().
std::string strict_error_text(std::string_view bytes) {
  auto strict = load_from_memory(bytes, loadopts::bounded());
  EXPECT_FALSE(strict.has_value());
  return strict ? std::string() : strict.error().text();
}

// Problems come back as marker strings, so a failed comparison shows what went wrong instead of
// crashing. The stream bytes are returned as stored, without decoding, which is enough here
// because the stream in kBody has no filter. When a page has several content streams, the first is
// the one read.
std::string page_content(const Document& doc) {
  auto pages = page_list(doc);
  if (!pages || pages->size() != 1) return "<no single page>";
  std::vector<ObjectId> contents = page_contents(doc, pages->front());
  const Object* s = contents.empty() ? nullptr : doc.find(contents.front());
  return s != nullptr && s->is_stream() ? s->as_stream()->data : "<no stream>";
}

TEST(LoadWithRepairTest, StrictLoadsWriteNoLine) {
  // The junk is added after expansion, so the table and startxref still count from "%PDF". The
  // strict loader must accept that shift by itself, with no repair line written.
  for (std::string_view junk : {"", "junk before the header, which the strict loader tolerates\n"}) {
    std::string bytes = std::string(junk) + file_of("%PDF-1.7\n", kGoodTail);
    Loaded r = load_logged(bytes);
    ASSERT_TRUE(r.doc.has_value()) << r.doc.error().text();
    EXPECT_EQ(r.log, "");
    EXPECT_EQ(page_content(*r.doc), "0 0 m 10 10 l S");
  }
}

// qpdf's page count of a file, or -1 when qpdf gives none.
int qpdf_pages(std::string_view bytes) {
  testkit::ToolRun run =
      testkit::run_tool("qpdf --show-npages " + testkit::shell_quote(testkit::write_temp_file(bytes).string()));
  // std::stoi reads the leading digits and ignores the newline after them. Output that starts with
  // something other than a number makes it throw, which gtest reports as a failure of the calling
  // test.
  return run.output.empty() ? -1 : std::stoi(run.output);
}

// An update section whose /Prev names itself ends the chain before the
// section that lists the pages: the strict load refuses it and the rebuild
// finds every page, as qpdf does.
TEST(LoadWithRepairTest, PrevLoopIsRebuiltFromTheScan) {
  std::string bytes = file_of("%PDF-1.7\n", kGoodTail);
  // The new section starts exactly where the old file ended. Its offset is used twice below, as
  // /Prev and as startxref, and that closes the loop. The section lists object 0 alone, so objects
  // 1 to 4 can be reached through the table of the first section and not through this one.
  const size_t update = bytes.size();
  bytes += fmt::format("xref\n0 1\n0000000000 65535 f \ntrailer\n<</Size 5/Root 1 0 R/Prev {0}>>\nstartxref\n{0}\n%%EOF\n",
                       update);
  // The strict load must fail for the loop itself. If it failed for another reason, the rebuild
  // checked below would prove nothing about /Prev.
  EXPECT_NE(strict_error_text(bytes).find("leads back to a cross-reference section already read"), std::string::npos);
  Loaded r = load_logged(bytes);
  ASSERT_TRUE(r.doc.has_value()) << r.doc.error().text();
  EXPECT_NE(r.log.find("repaired via xref rebuild"), std::string::npos) << r.log;
  auto pages = page_list(*r.doc);
  ASSERT_TRUE(pages.has_value()) << pages.error().text();
  EXPECT_EQ(static_cast<int>(pages->size()), qpdf_pages(bytes));
  EXPECT_EQ(page_content(*r.doc), "0 0 m 10 10 l S");
}

// A page listed twice in /Kids is two pages (as qpdf counts them), each an
// object of its own after the load, so that changing one leaves the other.
TEST(LoadWithRepairTest, RepeatedPageBecomesACopy) {
  testkit::PdfBuilder b;
  b.content("0 0 m 10 10 l S");
  b.add_page().content("BT (second) Tj ET");
  Document built = b.finish();
  // Follows the trailer's /Root to the catalog and its /Pages to the root of the page tree. The
  // result is a reference into `built`, so the edits below change the document that is serialized.
  Dictionary& tree = *built.find(*built.find(*built.trailer.get("Root")->as_ref())->as_dict()->get("Pages")->as_ref())
                          ->as_dict();
  // This is a copy, since replacing /Kids in the tree would otherwise pull the array away while
  // its entries are still needed here and in the strict check further down.
  Array kids = *tree.get("Kids")->as_array();
  ASSERT_EQ(kids.size(), 2U);
  const ObjectId first = *kids[0].as_ref();
  tree.set("Kids", Object(Array{kids[0], kids[1], kids[0]}));
  tree.set("Count", Object(3));
  auto bytes = serialize::serialize_document(built);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();

  // The strict loader keeps the repeated reference as it is: three entries, with the first and
  // third naming the same object. Making the pages distinct is therefore the work of
  // load_mem_with_repair, even for a file that needs no rebuild.
  auto strict = load_from_memory(*bytes, loadopts::bounded());
  ASSERT_TRUE(strict.has_value()) << strict.error().text();
  auto listed = page_list(*strict);
  ASSERT_TRUE(listed.has_value()) << listed.error().text();
  EXPECT_EQ(*listed, (std::vector<ObjectId>{first, *kids[1].as_ref(), first}));
  EXPECT_EQ(static_cast<int>(listed->size()), qpdf_pages(*bytes));

  Loaded r = load_logged(*bytes);
  ASSERT_TRUE(r.doc.has_value()) << r.doc.error().text();
  auto pages = page_list(*r.doc);
  ASSERT_TRUE(pages.has_value()) << pages.error().text();
  ASSERT_EQ(pages->size(), 3U);
  // The first mention keeps its object number, so references to that page stay right; the repeat
  // is the one that gets a new number.
  EXPECT_EQ((*pages)[0], first);
  EXPECT_NE((*pages)[2], first);
  const Dictionary& copy = *r.doc->find((*pages)[2])->as_dict();
  EXPECT_EQ(*copy.get("Parent"), *r.doc->find((*pages)[0])->as_dict()->get("Parent"));
  // The copy covers the page dictionary and not what it points to: both pages keep the same parent
  // and share the same content stream objects.
  EXPECT_EQ(page_contents(*r.doc, (*pages)[2]), page_contents(*r.doc, first));
  // Changing the first page's dictionary leaves the third as it was.
  r.doc->find(first)->as_dict()->set("Rotate", Object(90));
  // `copy` refers to the third page's dictionary inside r.doc, so this looks at its state after
  // the edit. Had both list entries still led to one object, /Rotate would show up here too.
  EXPECT_FALSE(copy.contains("Rotate"));
  auto saved = serialize::serialize_document(*r.doc);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(qpdf_pages(*saved), 3);
  std::string report;
  EXPECT_EQ(testkit::qpdf_check(testkit::write_temp_file(*saved), &report), 0) << report;
}

// The refusal says what passed its bound: one section past the cap, or the
// sections together past the whole load's budget (none of them past the cap).
TEST(LoadWithRepairTest, DecompressionLimitTextNamesWhatPassed) {
  const ObjError section = make_error(ObjErrorKind::kDecompressionLimit, "couldn't decompress stream", 235);
  // The message for a section is the same one that the overload without an argument gives.
  EXPECT_EQ(loadopts::decompression_limit_error(section), loadopts::decompression_limit_error());
  EXPECT_NE(loadopts::decompression_limit_error().find("a single compressed section to more than 64 MB"),
            std::string::npos);
  // This error has the same kind as `section`, so the kind alone cannot decide which message
  // applies. Its text starts with kExpansionBudgetText, and the message must then speak of the
  // file's total and not of a single section.
  const ObjError whole =
      make_error(ObjErrorKind::kDecompressionLimit, std::string(kExpansionBudgetText) + " (299 MB)", 0);
  const std::string text = loadopts::decompression_limit_error(whole);
  EXPECT_TRUE(text.starts_with("DECOMPRESSION_LIMIT: ")) << text;
  EXPECT_EQ(text.find("single"), std::string::npos) << text;
  EXPECT_NE(text.find("taken together, to more than 256 times the file's size"), std::string::npos) << text;
}

TEST(LoadWithRepairTest, JunkBeforeHeaderAndBrokenTableIsRebuiltFromTheHeader) {
  const std::string junk(100, 'J');
  std::string bytes = junk + file_of("%PDF-1.7\n", kBrokenTail);
  std::string strict = strict_error_text(bytes);
  Loaded r = load_logged(bytes);
  ASSERT_TRUE(r.doc.has_value()) << r.log;
  // The count is the number of objects found by the scan, here objects 1 to 4 of kBody. The whole
  // line is compared, so a second log line would fail the test as well.
  EXPECT_EQ(r.log, fmt::format("pure open: strict parse failed ({}); repaired via xref rebuild (4 objects) [test]\n",
                               strict));
  EXPECT_EQ(page_content(*r.doc), "0 0 m 10 10 l S");

  // The junk is dropped before the scan: offsets count from the header.
  std::string buf = working_buffer(bytes);
  EXPECT_TRUE(buf.starts_with("%PDF-1.7\n"));
  auto headers = scan_object_headers(buf);
  ASSERT_TRUE(headers.has_value());
  // Object 1, for example, sits at byte 109 of the file but at 9 in the working buffer: 100 bytes
  // of junk are gone and the nine bytes of "%PDF-1.7\n" remain.
  EXPECT_EQ(headers->at(3).offset, bytes.find("3 0 obj") - junk.size());
}

TEST(LoadWithRepairTest, MissingHeaderGetsASynthesizedOneAndOffsetsShiftBy15) {
  std::string bytes = file_of("", kBrokenTail);
  std::string buf = working_buffer(bytes);
  // The 15 bytes are 9 for "%PDF-1.4\n", one for the percent sign, four high bytes and a newline.
  // PDF files carry such a comment line so that tools treat them as binary.
  EXPECT_EQ(buf.substr(0, 15), std::string_view("%PDF-1.4\n%\xC0\xC1\xC2\xC3\n"));
  auto headers = scan_object_headers(buf);
  ASSERT_TRUE(headers.has_value());
  for (uint32_t n = 1; n <= 4; ++n) {
    EXPECT_EQ(headers->at(n).offset, bytes.find(fmt::format("{} 0 obj", n)) + 15) << n;
  }
  Loaded r = load_logged(bytes);
  ASSERT_TRUE(r.doc.has_value()) << r.log;
  EXPECT_NE(r.log.find("); repaired via xref rebuild (4 objects) [test]\n"), std::string::npos) << r.log;
  EXPECT_EQ(page_content(*r.doc), "0 0 m 10 10 l S");
}

TEST(LoadWithRepairTest, StartxrefTwoBytesShortIsReaimed) {
  std::string good = file_of("%PDF-1.7\n", kGoodTail);
  // Two spaces before "xref" leave startxref pointing at them.
  std::string bytes = good;
  // Searching for "xref\n0 " finds the table and not the "startxref" after it, whose number is not
  // a 0 followed by a space. The objects lie before the insertion, so their table entries stay
  // correct. Moving startxref forward by two bytes is then a complete repair and no rebuild is
  // needed.
  bytes.insert(bytes.rfind("xref\n0 "), "  ");
  std::string strict = strict_error_text(bytes);
  Loaded r = load_logged(bytes);
  ASSERT_TRUE(r.doc.has_value()) << r.log;
  EXPECT_EQ(r.log, fmt::format("pure open: strict parse failed ({}); repaired via startxref re-aim (+2 bytes) [test]\n",
                               strict));
  EXPECT_EQ(page_content(*r.doc), "0 0 m 10 10 l S");
}

TEST(LoadWithRepairTest, StartxrefAtAWrongKeywordIsRebuiltInstead) {
  std::string good = file_of("%PDF-1.7\n", kGoodTail);
  size_t trailer = good.rfind("trailer");
  // Ten is the length of "startxref\n", so `value` is the position of the number that gets
  // replaced. The new number points at "trailer", which lies behind the intact table, and the
  // expected log shows that the loader rebuilds in this case instead of re-aiming.
  size_t value = good.rfind("startxref\n") + 10;
  std::string bytes = good.substr(0, value) + fmt::format("{}\n%%EOF\n", trailer);
  Loaded r = load_logged(bytes);
  ASSERT_TRUE(r.doc.has_value()) << r.log;
  EXPECT_NE(r.log.find("repaired via xref rebuild (4 objects) [test]\n"), std::string::npos) << r.log;
}

TEST(LoadWithRepairTest, EncryptReferenceRefusesTheRebuildAndReturnsTheStrictError) {
  // Broken: no startxref to re-aim, and the trailer names /Encrypt 9 0 R.
  std::string bytes = testkit::expand_template(std::string("%PDF-1.7\n") + std::string(kBody) +
                                               "trailer\n<</Size 5/Root 1 0 R/Encrypt 9 0 R>>\n%%EOF\n");
  // The caller must get the strict loader's own error back, kind and text, while the reason for
  // refusing the repair goes to the log alone.
  auto strict = load_from_memory(bytes, loadopts::bounded());
  ASSERT_FALSE(strict.has_value());
  Loaded r = load_logged(bytes);
  ASSERT_FALSE(r.doc.has_value());
  EXPECT_EQ(r.doc.error().kind, strict.error().kind);
  EXPECT_EQ(r.doc.error().text(), strict.error().text());
  EXPECT_EQ(r.log, fmt::format("pure open: strict parse failed ({}); repair refused: document appears to carry "
                               "/Encrypt; refusing to repair an encrypted PDF [test]\n",
                               strict.error().text()));
}

TEST(LoadWithRepairTest, RebuildRefusals) {
  struct Case {
    std::string bytes;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"no objects here at all\n", "no `N G obj` headers found in raw scan; not recoverable as a PDF"},
      {"%PDF-1.7\n1 0 obj\n<</Kids[]>>\nendobj\n",
       "no /Root reference and no /Type /Catalog object found; cannot synthesize a trailer"},
      // The only page draws object 12, which is a dictionary.
      {testkit::expand_template("%PDF-1.7\n{{object 1 0}} <</Type/Catalog/Pages 2 0 R>> endobj\n"
                                "{{object 2 0}} <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
                                "{{object 3 0}} <</Type/Page/Parent 2 0 R/Contents 12 0 R>> endobj\n"
                                "{{object 12 0}} <</Not/AStream>> endobj\n"),
       "repaired page 1 /Contents (12, 0) is not a stream"},
      {testkit::expand_template("%PDF-1.7\n{{object 1 0}} <</Type/Catalog/Pages 2 0 R>> endobj\n"
                                "{{object 2 0}} <</Type/Pages/Kids[]/Count 0>> endobj\n"),
       "repaired page tree walk found 0 pages"},
  };
  for (const Case& c : cases) {
    // Calling the rebuild directly skips the strict attempt and the log, so the refusal is
    // compared as plain text. The first two inputs stop before a trailer can be made; the last two
    // get a table but fail the checks on the repaired document.
    auto r = repair_and_reload(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.refusal;
    EXPECT_EQ(r.error(), c.refusal);
  }
}

TEST(LoadWithRepairTest, ScanCapRefusesDigitGarbage) {
  std::string buf = "%PDF-1.7\n";
  // The headers carry different numbers because a repeated number replaces the earlier entry. The
  // input thus passes the cap whether headers or distinct numbers are counted.
  for (uint32_t n = 1; n <= kMaxScannedObjects + 1; ++n) buf += fmt::format("{} 0 obj\n", n);
  auto r = scan_object_headers(buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "object-header scan exceeded 1000000 entries; refusing (stream garbage?)");
}

TEST(RebuiltTableTest, RunsOfNumbersAndSize) {
  std::string buf = "%PDF-1.7\n";
  HeaderMap headers;
  for (uint32_t n : {1U, 2U, 3U, 7U}) {
    // Offsets are noted just before each object is appended. The header takes 9 bytes and each
    // object 20, so the objects start at 9, 29, 49 and 69 and the table at 89.
    headers[n] = ScannedObject{0, buf.size()};
    buf += fmt::format("{} 0 obj\n<<>>\nendobj\n", n);
  }
  std::string file = rebuilt_file(buf, headers, ObjectId{1, 0}, ObjectId{7, 0});
  size_t xref = file.find("xref\r\n");
  ASSERT_EQ(xref, buf.size());
  // Consecutive numbers share one subsection: 1 to 3 form a run and 7 stands alone, with object 0
  // in a subsection of its own. /Size is the highest number plus one, 7 + 1 = 8. Each entry must
  // be exactly 20 bytes including its line end, because readers find entries by multiplying.
  EXPECT_EQ(file.substr(xref), fmt::format("xref\r\n0 1\r\n0000000000 65535 f\r\n"
                                           "1 3\r\n{:010} 00000 n\r\n{:010} 00000 n\r\n{:010} 00000 n\r\n"
                                           "7 1\r\n{:010} 00000 n\r\n"
                                           "trailer\r\n<< /Size 8 /Root 1 0 R /Info 7 0 R >>\r\n"
                                           "startxref\r\n{}\r\n%%EOF\r\n",
                                           headers[1].offset, headers[2].offset, headers[3].offset,
                                           headers[7].offset, xref));
}

TEST(RebuiltTableTest, LaterHeaderOfANumberWins) {
  std::string buf = "%PDF-1.7\n5 0 obj\n(old)\nendobj\n5 0 obj\n(new)\nendobj\n";
  auto headers = scan_object_headers(buf);
  ASSERT_TRUE(headers.has_value());
  // Incremental updates append the newer version of an object, so the last header in the file is
  // the current one. Here the two copies start at 9 and 30, and 30 is kept.
  EXPECT_EQ(headers->at(5).offset, buf.rfind("5 0 obj"));
}

// Loads `body` through the rebuild and returns the trailer's /Root.
ObjectId rebuilt_root(const std::string& body) {
  auto r = repair_and_reload(body);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  // A failed rebuild has already been recorded as a test failure, and the empty id keeps the
  // caller's comparison from reading a missing result.
  if (!r) return {};
  const Object* root = r->doc.trailer.get("Root");
  return root != nullptr && root->is_ref() ? *root->as_ref() : ObjectId{};
}

TEST(RootChoiceTest, LastCatalogCandidateElseLastCandidateElseSmallestCatalog) {
  // The page tree is the same in each case, so the outcome depends on the root choice alone. In
  // the second case object 6 has /Pages but no /Type and still loads as the root: the check after
  // the rebuild accepts less than the catalog test used for choosing.
  const std::string pages =
      "2 0 obj\n<</Type/Pages/Kids[3 0 R]/Count 1>>\nendobj\n"
      "3 0 obj\n<</Type/Page/Parent 2 0 R>>\nendobj\n";
  // Two /Root references; only the first (object 1) is a catalog.
  EXPECT_EQ(rebuilt_root("%PDF-1.7\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n" + pages +
                         "6 0 obj\n<</Pages 2 0 R>>\nendobj\n"
                         "trailer <</Root 1 0 R>>\ntrailer <</Root 6 0 R>>\n"),
            (ObjectId{1, 0}));
  // Neither passes the catalog test (object 6 has /Pages but no /Type): the last is taken.
  EXPECT_EQ(rebuilt_root("%PDF-1.7\n1 0 obj\n<</Pages 2 0 R>>\nendobj\n" + pages +
                         "6 0 obj\n<</Pages 2 0 R>>\nendobj\n"
                         "trailer <</Root 1 0 R>>\ntrailer <</Root 6 0 R>>\n"),
            (ObjectId{6, 0}));
  // No trailer: the smallest catalog wins over the real one (object 4).
  EXPECT_EQ(rebuilt_root("%PDF-1.7\n" + pages + "4 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n" +
                         "1 0 obj\n<</Type /Catalog /Pages 2 0 R>>\nendobj\n"),
            (ObjectId{1, 0}));
}

// The entries of an initializer list are const, so the objects are copied in. The cross-reference
// table stays empty, which is fine here because the validation cases are described by objects and
// trailer alone.
Document doc_with(std::initializer_list<std::pair<ObjectId, Object>> objects, Dictionary trailer) {
  Document doc;
  for (const auto& [id, o] : objects) doc.objects[id] = o;
  doc.trailer = std::move(trailer);
  return doc;
}

TEST(ValidateRepairedTest, RefusalTexts) {
  const Object catalog(dict_of({{"Type", Object(Name{"Catalog"})}, {"Pages", Object(ObjectId{2, 0})}}));
  const Object pages(dict_of({{"Type", Object(Name{"Pages"})}, {"Kids", Object(Array{Object(ObjectId{3, 0})})},
                           {"Count", Object(1)}}));
  auto page_drawing = [](Object contents) {
    return Object(dict_of({{"Type", Object(Name{"Page"})}, {"Parent", Object(ObjectId{2, 0})}, {"Contents", contents}}));
  };
  const Dictionary root_trailer = dict_of({{"Root", Object(ObjectId{1, 0})}});
  struct Case {
    Document doc;
    std::string refusal;
  };
  // The cases follow the chain from the trailer downwards: /Root must be a reference, must resolve
  // to a dictionary and must look like a catalog, then the page's /Contents must resolve and be a
  // stream. Each document is sound up to the link it tests, so an earlier refusal cannot hide the
  // expected one.
  std::vector<Case> cases;
  cases.push_back({doc_with({}, dict_of({{"Root", Object(Name{"x"})}})), "repaired trailer has no /Root reference"});
  cases.push_back({doc_with({}, dict_of({{"Root", Object(ObjectId{9, 0})}})),
                   "repaired /Root does not resolve to a dictionary: object ID 9 0 not found"});
  // This dictionary has neither /Type nor /Pages, so nothing marks it as a catalog.
  cases.push_back({doc_with({{{1, 0}, Object(dict_of({{"Kids", Object(Array{})}}))}}, root_trailer),
                   "repaired /Root object is not a catalog"});
  cases.push_back({doc_with({{{1, 0}, catalog}, {{2, 0}, pages}, {{3, 0}, page_drawing(Object(ObjectId{12, 0}))}},
                            root_trailer),
                   "repaired page 1 /Contents (12, 0) unresolvable: object ID 12 0 not found"});
  cases.push_back({doc_with({{{1, 0}, catalog},
                             {{2, 0}, pages},
                             {{3, 0}, page_drawing(Object(ObjectId{12, 0}))},
                             {{12, 0}, Object(dict_of({}))}},
                            root_trailer),
                   "repaired page 1 /Contents (12, 0) is not a stream"});
  for (const Case& c : cases) {
    auto r = validate_repaired(c.doc);
    ASSERT_FALSE(r.has_value()) << c.refusal;
    EXPECT_EQ(r.error(), c.refusal);
  }
  // The same document as the last case, with object 12 turned into a stream. An empty stream is
  // enough, since the content's type is checked and not its length.
  Document good = doc_with({{{1, 0}, catalog},
                            {{2, 0}, pages},
                            {{3, 0}, page_drawing(Object(ObjectId{12, 0}))},
                            {{12, 0}, Object(Stream{})}},
                           root_trailer);
  EXPECT_TRUE(validate_repaired(good).has_value());
}

TEST(ByteRegexTest, MatchLimitIsACodedError) {
  // The nested repeat can split a run of 30 letters in 2 to the power of 29 ways, and the final
  // "c" keeps "$" from matching after any of them. The search therefore runs into the limit of
  // 1000 long before it could report that nothing matches. That must come back as an error, not as
  // "not found".
  detail::ByteRegex slow("SLOW_RE", "(a+)+$", /*match_limit=*/1000);
  auto r = slow.find(std::string(30, 'a') + "c", 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "limit:repair-regex: SLOW_RE passed its match limit at byte 0");
}

// --- object streams past the section cap ---------------------------------

// Zeros compress about a thousandfold, so these stay small on disk.
const std::string& zlib_zeros(size_t n) {
  // Compressing this much data is slow and several tests need the same size, so results are kept.
  // Adding to a std::map does not move its other elements, so references returned earlier stay
  // valid. The repeated byte is the character '0', not a NUL.
  static std::map<size_t, std::string> cache;
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, flate_encode(std::string(n, '0'), 9)).first;
  return it->second;
}
// Removes the two-byte zlib header and the four-byte checksum at the end, six bytes in total, and
// leaves the bare deflate data.
std::string raw_deflate(const std::string& zlib) { return zlib.substr(2, zlib.size() - 6); }

constexpr size_t kCap = bombcheck::kBombCap;

// An object stream 4 at its offset, and a document whose table says object
// 6 lives in it but does not hold object 6.
struct SwallowedStream {
  std::string bytes;
  Document doc;
};
SwallowedStream swallowed(const std::string& data, std::string_view prefix = "", size_t dict_padding = 0) {
  SwallowedStream s;
  s.bytes = std::string(prefix) + "%PDF-1.5\n";
  // The offset counts from the header, as in a real table: it is 9 with or without a prefix. The
  // check has to allow for the junk itself to find object 4.
  uint64_t offset = s.bytes.size() - prefix.size();
  // The padding goes inside the dictionary, between the object header and the "stream" keyword. It
  // moves the keyword away from the offset in the table without changing what the dictionary says.
  s.bytes += fmt::format("4 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length {}{} >>\nstream\n",
                         data.size(), std::string(dict_padding, ' '));
  s.bytes += data;
  s.bytes += "\nendstream\nendobj\n";
  s.doc.xref[4] = XrefEntry{XrefEntry::Type::kInFile, offset, 0, 0, 0};
  // This entry is what makes stream 4 a suspect: the table places object 6 inside it, yet
  // doc.objects has no object 6, as if the loader had dropped the stream without an error.
  s.doc.xref[6] = XrefEntry{XrefEntry::Type::kInObjectStream, 0, 4, 0, 0};
  return s;
}

TEST(BombCheckTest, CountsUpToTheCapPlusOne) {
  // Exactly the cap is still allowed; one byte more is refused. The content is no valid object
  // stream, which does not matter because the check looks at the expanded size.
  SwallowedStream at_cap = swallowed(zlib_zeros(kCap));
  EXPECT_TRUE(bombcheck::assert_no_swallowed_objstm_bomb(at_cap.bytes, at_cap.doc).has_value());

  SwallowedStream past = swallowed(zlib_zeros(kCap + 1));
  auto r = bombcheck::assert_no_swallowed_objstm_bomb(past.bytes, past.doc);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ObjErrorKind::kDecompressionLimit);
  EXPECT_EQ(r.error().text(), "couldn't decompress stream");
}

TEST(BombCheckTest, RawDeflateJunkPrefixAndFarKeyword) {
  SwallowedStream raw = swallowed(raw_deflate(zlib_zeros(kCap + 1)));
  EXPECT_FALSE(bombcheck::assert_no_swallowed_objstm_bomb(raw.bytes, raw.doc).has_value());

  SwallowedStream junk = swallowed(zlib_zeros(kCap + 1), "junk before the header\n");
  EXPECT_FALSE(bombcheck::assert_no_swallowed_objstm_bomb(junk.bytes, junk.doc).has_value());

  // Padding as long as the window, on top of the dictionary's own text, puts the keyword out of
  // the search range. The data is then not expanded, and the document passes although the same
  // stream is refused above.
  SwallowedStream far = swallowed(zlib_zeros(kCap + 1), "", bombcheck::kStreamKeywordWindow);
  EXPECT_TRUE(bombcheck::assert_no_swallowed_objstm_bomb(far.bytes, far.doc).has_value());

  // Nothing missing: the file is not read at all.
  SwallowedStream loaded = swallowed(zlib_zeros(kCap + 1));
  // With object 6 present, the table and the loaded objects agree, so stream 4 is no longer a
  // suspect even though its data is still past the cap.
  loaded.doc.objects[ObjectId{6, 0}] = Object(1);
  EXPECT_TRUE(bombcheck::assert_no_swallowed_objstm_bomb(loaded.bytes, loaded.doc).has_value());
  EXPECT_TRUE(bombcheck::suspect_object_streams(loaded.doc).empty());
}

// A whole file: object 6 sits in object stream 4, listed by the
// cross-reference stream 5 (W [1 4 2]).
std::string objstm_file(const std::string& objstm_data) {
  std::string f = "%PDF-1.5\n";
  // Indexed by object number; slot 0 is unused because object 0 is the free entry.
  std::vector<uint64_t> at(6, 0);
  auto obj = [&f, &at](uint32_t n, const std::string& body) {
    at[n] = f.size();
    f += fmt::format("{} 0 obj\n{}\nendobj\n", n, body);
  };
  obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 6 0 R >>");
  obj(4, fmt::format("<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length {} >>\nstream\n{}\nendstream",
                     objstm_data.size(), objstm_data));
  // Object 5 is written by hand because its rows contain its own offset. The offset has to be
  // noted before the rows are built, and the rows must be complete before /Length can be written.
  at[5] = f.size();
  std::string rows;
  // Writes one row of 1 + 4 + 2 bytes, high byte first, as /W says. Object 1 at offset 9 becomes
  // 01 00 00 00 09 00 00.
  auto row = [&rows](int type, uint64_t f2, uint16_t f3) {
    rows += static_cast<char>(type);
    for (int s = 24; s >= 0; s -= 8) rows += static_cast<char>((f2 >> s) & 0xFF);
    rows += static_cast<char>(f3 >> 8);
    rows += static_cast<char>(f3 & 0xFF);
  };
  row(0, 0, 0xFFFF);
  for (uint32_t n = 1; n <= 5; ++n) row(1, at[n], 0);
  // For type 2 the fields mean something else: the number of the object stream, 4, and the index
  // within it, 0. The rows now cover objects 0 to 6, which gives the /Size of 7 below.
  row(2, 4, 0);
  f += fmt::format("5 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length {} >>\nstream\n", rows.size());
  f += rows + "\nendstream\nendobj\n";
  f += fmt::format("startxref\n{}\n%%EOF\n", at[5]);
  return f;
}

TEST(LoadWithRepairTest, ObjectStreamPastTheCapIsRefusedAndNeverRepaired) {
  // The "6 0 " at the front is the stream's index, object 6 at relative offset 0. It is four bytes
  // long, which matches /First 4 in the dictionary.
  std::string small = objstm_file(flate_encode("6 0 << /ProcSet [/PDF] >>"));
  Loaded ok = load_logged(small);
  ASSERT_TRUE(ok.doc.has_value()) << ok.log;
  EXPECT_EQ(ok.log, "");
  // Object 6 exists nowhere but in the object stream, so finding it shows that the stream was
  // expanded and read.
  EXPECT_NE(ok.doc->find(ObjectId{6, 0}), nullptr);

  Loaded r = load_logged(objstm_file(zlib_zeros(kCap + 1)));
  ASSERT_FALSE(r.doc.has_value());
  EXPECT_EQ(r.doc.error().kind, ObjErrorKind::kDecompressionLimit);
  // The line contains neither "strict parse failed" nor "repaired": going past the limit ends the
  // load at once and the rebuild is not tried.
  EXPECT_EQ(r.log,
            "pure open: refusing document, DECOMPRESSION_LIMIT: this PDF asks to expand a single compressed section "
            "to more than 64 MB, far past anything a real document needs. It is corrupt or deliberately malformed, "
            "so Velmora will not open it. [test]\n");
}

}  // namespace
}  // namespace velmora::pdf::repair
