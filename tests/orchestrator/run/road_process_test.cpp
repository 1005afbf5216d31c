// The whole road through the real program: a built document with values on the page, in a form
// field, an annotation, /Info, XMP and the structure tree comes out with every copy gone (checked
// by pdftotext, by qpdf's uncompressed dump and by the picture pdftoppm draws), and documents the
// engine cannot prove clean (a page restored unredacted among them) are refused without touching
// the destination.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pdf/objmodel/filters.h"
#include "support/engine_process.h"
#include "support/pdf_builder.h"
#include "support/pdf_objects.h"
#include "support/pipeline_fixture.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;
using testkit::dict_of;
using testkit::literal;
using testkit::name;

using RoadRun = testkit::EngineChild;

RoadRun road_run(const TempDir& dir, const std::vector<std::string>& args) {
  return testkit::run_engine_in(dir.path(), args);
}

constexpr std::string_view kRoadName = "Margaret Thornbury";
constexpr std::string_view kRoadSsn = "231-54-7698";
constexpr std::string_view kRoadAccount = "4402871993";
constexpr std::string_view kRoadEmail = "m.thornbury@example.com";
constexpr std::string_view kRoadStreet = "1234 Maple Street";

// A statement page with every value once in the page text and again in the hidden places.
std::string road_statement_pdf() {
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  b.content(fmt::format(
      "BT /F1 12 Tf 72 720 Td (Customer name: {}) Tj ET\n"
      "BT /F1 12 Tf 72 700 Td (SSN: {}) Tj ET\n"
      "BT /F1 12 Tf 72 680 Td (Account Number: {}) Tj ET\n"
      "BT /F1 12 Tf 72 660 Td (Email: {}) Tj ET\n"
      "BT /F1 12 Tf 72 640 Td (Address: {}, Springfield, IL 62704) Tj ET\n"
      "/Span <</ActualText (Holder SSN {})>> BDC BT /F1 12 Tf 72 600 Td (Reference copy) Tj ET "
      "EMC\n"
      "BT /F1 12 Tf 72 560 Td (Thank you for banking with us.) Tj ET\n",
      kRoadName, kRoadSsn, kRoadAccount, kRoadEmail, kRoadStreet, kRoadSsn));
  b.text_field("ssn", {300, 400, 450, 420}, kRoadSsn);
  b.annotation("Text", {400, 700, 420, 720}, {}, fmt::format("Checked SSN {}", kRoadSsn));
  b.info("Author", kRoadName);
  b.info("Subject", fmt::format("Statement for account {}", kRoadAccount));
  const pdf::ObjectId xmp = b.add_object(pdf::Object(
      pdf::Stream{dict_of({{"Type", name("Metadata")}, {"Subtype", name("XML")}}),
                  fmt::format("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><dc:creator>{}</dc:creator>"
                              "<dc:rights>{}</dc:rights></x:xmpmeta>",
                              kRoadEmail, kRoadName)}));
  b.catalog().set("Metadata", testkit::ref(xmp.num));
  const pdf::ObjectId elem = b.add_object(
      pdf::Object(dict_of({{"Type", name("StructElem")},
                           {"S", name("Span")},
                           {"ActualText", literal(fmt::format("SSN {}", kRoadSsn))}})));
  const pdf::ObjectId root = b.add_object(
      pdf::Object(dict_of({{"Type", name("StructTreeRoot")}, {"K", pdf::Object(elem)}})));
  b.catalog().set("StructTreeRoot", pdf::Object(root));
  return b.build();
}

// The forms a PDF string of `value` takes in saved bytes: literal, hexadecimal (both cases) and
// UTF-16BE (raw and hexadecimal).
std::vector<std::string> road_encodings(std::string_view value) {
  std::string hex_upper;
  std::string hex_lower;
  std::string utf16;
  std::string utf16_hex;
  for (const char c : value) {
    hex_upper += fmt::format("{:02X}", static_cast<unsigned char>(c));
    hex_lower += fmt::format("{:02x}", static_cast<unsigned char>(c));
    utf16.push_back('\0');
    utf16.push_back(c);
    utf16_hex += fmt::format("00{:02X}", static_cast<unsigned char>(c));
  }
  return {std::string(value), hex_upper, hex_lower, utf16, utf16_hex};
}

TEST(RoadProcessTest, EveryCopyOfEveryValueIsGoneAndBarsStandWhereTheyWere) {
  TempDir dir;
  write_file(dir.file("in.pdf"), road_statement_pdf());
  const RoadRun run = road_run(dir, {"in.pdf", "out.pdf", "--no-ocr"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto status = nlohmann::json::parse(run.out);
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["doc"], "in.pdf");
  EXPECT_EQ(status["n_pages"], 1);
  EXPECT_GE(status["n_painted"].get<int>(), 5) << run.out;
  const std::string out = dir.file("out.pdf");
  const std::string saved = read_file(out);
  ASSERT_FALSE(saved.empty());
  // One revision: a single cross-reference section and end marker.
  size_t eofs = 0;
  for (size_t at = saved.find("%%EOF"); at != std::string::npos; at = saved.find("%%EOF", at + 1))
    ++eofs;
  EXPECT_EQ(eofs, 1U);

  const std::vector<std::string_view> values = {
      kRoadName, kRoadSsn, kRoadAccount, kRoadEmail, kRoadStreet, "Thornbury", "7698", "thornbury"};
  for (std::string_view v : values) {
    for (const std::string& form : road_encodings(v)) {
      EXPECT_EQ(saved.find(form), std::string::npos) << "saved bytes hold " << v;
    }
  }
  if (!testkit::kOracles) return;
  EXPECT_EQ(testkit::run_tool("qpdf --check " + testkit::shell_quote(out)).status, 0);
  const testkit::ToolRun text =
      testkit::run_tool("pdftotext -enc UTF-8 " + testkit::shell_quote(out) + " -");
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text.output.find("Thank you for banking"), std::string::npos) << text.output;
  const testkit::ToolRun qdf = testkit::qdf_dump(out);
  ASSERT_TRUE(qdf.ok());
  for (std::string_view v : values) {
    EXPECT_EQ(text.output.find(v), std::string::npos) << "pdftotext shows " << v;
    for (const std::string& form : road_encodings(v)) {
      EXPECT_EQ(qdf.output.find(form), std::string::npos) << "the qdf dump holds " << v;
    }
  }
  // Bars: a solid black run across the middle of each value's place (72 dpi, one pixel a point),
  // none across a line that holds no value, whose glyphs leave gaps.
  const auto raster = testkit::render_pdftoppm(out, "-r 72 -gray");
  ASSERT_TRUE(raster.has_value());
  const auto solid = [&](int x0, int x1, double baseline) {
    const int y = static_cast<int>(792 - baseline - 4);
    for (int x = x0; x <= x1; ++x) {
      if (raster->at(x, y) >= 64) return false;
    }
    return true;
  };
  EXPECT_TRUE(solid(110, 165, 700)) << "no bar over the SSN";
  EXPECT_TRUE(solid(175, 230, 680)) << "no bar over the account number";
  EXPECT_TRUE(solid(170, 260, 720)) << "no bar over the name";
  EXPECT_TRUE(solid(130, 330, 640)) << "no bar over the address";
  EXPECT_FALSE(solid(72, 200, 560)) << "a bar over text that holds no value";
}

TEST(RoadProcessTest, RefusalsWriteNothingAndKeepTheDestination) {
  const std::string font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
  // A drawn content stream that does not decode: what it draws cannot be proven gone.
  const std::string broken = testkit::pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      testkit::stream_body("/Filter /FlateDecode", "this is not zlib data"),
  });
  // The SSN on the page and, compressed twice, in private data the page carries: no repair of
  // text, bars or the document's own channels reaches that, so the saved file still holds the
  // value.
  const std::string in_private = testkit::pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + font +
          " >> /Contents 4 0 R /VelmoraTestData 5 0 R >>",
      testkit::stream_body("", "BT /F1 12 Tf 72 700 Td (SSN 231-54-7698) Tj ET"),
      testkit::stream_body("/Filter /FlateDecode",
                           pdf::flate_encode(pdf::flate_encode("231-54-7698"))),
  });
  struct Case {
    const char* name;
    std::string pdf;
    std::vector<std::string> args;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"unreadable drawn stream", broken, {"--no-ocr"}, "[in.pdf] CONTENT_UNREADABLE: "},
      // With OCR on, the probes meet the stream first; the refusal still decides.
      {"unreadable drawn stream, probes on", broken, {}, "[in.pdf] CONTENT_UNREADABLE: "},
      {"value left in private data", in_private, {"--no-ocr"}, "[in.pdf] FORENSIC_RESIDUE: "},
      {"flatten past the end",
       testkit::fixture_pdf_with_lines({{{72, 700, "SSN 231-54-7698"}}}),
       {"--no-ocr", "--flatten-pages", "3"},
       "[in.pdf] flatten_pages: page 3 is past the end (1 page(s))"},
      {"not a PDF", "%PDF-1.4\nnothing here\n", {"--no-ocr"}, "OPEN_FAILED: open in.pdf: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("in.pdf"), c.pdf);
    write_file(dir.file("out.pdf"), "an earlier, unrelated file");
    std::vector<std::string> args = {"in.pdf", "out.pdf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RoadRun run = road_run(dir, args);
    EXPECT_EQ(run.exit, 1) << run.out << run.err;
    const auto status = nlohmann::json::parse(run.out);
    EXPECT_EQ(status["ok"], false);
    EXPECT_TRUE(status["error"].get<std::string>().starts_with(c.error_start)) << run.out;
    EXPECT_EQ(read_file(dir.file("out.pdf")), "an earlier, unrelated file");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string leaf = entry.path().filename().string();
      EXPECT_TRUE(leaf == "in.pdf" || leaf == "out.pdf" || leaf.starts_with(".std")) << leaf;
    }
  }

  // The refusal that keeps the working document leaves it as the review copy when asked, and
  // still writes no output.
  TempDir dir;
  write_file(dir.file("in.pdf"), in_private);
  const RoadRun run = road_run(dir, {"in.pdf", "out.pdf", "--no-ocr", "--review-work-root", "rev"});
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
  std::vector<std::filesystem::path> copies;
  if (std::filesystem::exists(dir.file("rev"))) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file("rev")))
      if (entry.is_regular_file()) copies.push_back(entry.path());
  }
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_EQ(copies[0].filename(), "review.pdf");
  const auto status = nlohmann::json::parse(run.out);
  EXPECT_TRUE(status.contains("review_pdf")) << run.out;
  // The refusal says where the copy lies: the private stream, by object.
  bool named = false;
  for (const auto& u : status.value("unresolved", nlohmann::json::array())) {
    named = named || (u.value("where", "") == "stream-data" && u.contains("object"));
  }
  EXPECT_TRUE(named) << run.out;
  EXPECT_NE(status["error"].get<std::string>().find("stream-data "), std::string::npos) << run.out;
  if (testkit::kOracles) {
    EXPECT_EQ(testkit::run_tool("qpdf --check " + testkit::shell_quote(copies[0].string())).status,
              0);
  }
}

// A page whose bars would cover it almost entirely: 13 lines of six SSNs each, set edge to edge
// on a page cut to the block, then a Letter page with ordinary text.
std::string road_blackout_pdf() {
  testkit::PdfBuilder b;
  b.add_page({0, 0, 392, 158}).font("F1");
  std::string ops;
  for (int row = 0; row < 13; ++row) {
    std::string line;
    for (int col = 0; col < 6; ++col) {
      line += fmt::format("{}{:03d}-{:02d}-{:04d}", col == 0 ? "" : " ", 231 + row, 54 + col,
                          7698 + (row * 6) + col);
    }
    ops +=
        fmt::format("BT /F1 12 Tf 1 0 0 1 1 {} Tm ({}) Tj ET\n", 158 - (12 * (row + 1)) + 3, line);
  }
  b.content(ops);
  b.add_page().font("F1").content("BT /F1 12 Tf 72 720 Td (Thank you for banking with us.) Tj ET");
  return b.build();
}

// The autofix pass puts the blacked-out page back as it was, with all its values: the run is
// refused, writes no output, names the page and each value's place, and keeps the review copy.
TEST(RoadProcessTest, PageRestoredAfterABlackoutIsRefused) {
  TempDir dir;
  write_file(dir.file("in.pdf"), road_blackout_pdf());
  const RoadRun run = road_run(dir, {"in.pdf", "out.pdf", "--no-ocr", "--review-work-root", "rev"});
  EXPECT_EQ(run.exit, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("[autofix] page 0: CATASTROPHIC-REVERT applied"), std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
  const auto status = nlohmann::json::parse(run.out);
  EXPECT_EQ(status["ok"], false);
  EXPECT_EQ(status["error"],
            "[in.pdf] CATASTROPHIC_REVERT: redaction blacked out page 1 almost entirely, so it "
            "was restored to the original; the 78 detected value(s) there could not be removed "
            "safely — nothing was written. Redact that page manually.")
      << run.out;
  ASSERT_EQ(status["unresolved"].size(), 78U) << run.out;
  for (const auto& item : status["unresolved"]) {
    EXPECT_EQ(item["page"], 1);
    EXPECT_EQ(item["category"], "US_SSN");
    EXPECT_EQ(item["where"], "page");
    EXPECT_EQ(item["rect"].size(), 4U);
  }
  ASSERT_TRUE(status.contains("review_pdf")) << run.out;
  const std::string review = status["review_pdf"].get<std::string>();
  EXPECT_TRUE(review.ends_with("/review.pdf")) << review;
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.path()) / review)) << review;
}

TEST(RoadProcessTest, DetectOnlyReportsAndWritesNothingWhileARunWritesPrivateDumps) {
  TempDir dir;
  write_file(dir.file("in.pdf"), road_statement_pdf());
  const RoadRun preview = road_run(dir, {"in.pdf", "--detect-only", "--no-ocr", "--dump-rects",
                                         "rects.json", "--dump-verify", "verify.json"});
  ASSERT_EQ(preview.exit, 0) << preview.out << preview.err;
  const auto report = nlohmann::json::parse(preview.out);
  EXPECT_EQ(report["doc"], "in.pdf");
  EXPECT_EQ(report["n_pages"], 1);
  EXPECT_GE(report["findings"].size(), 5U);
  EXPECT_FALSE(std::filesystem::exists(dir.file("rects.json")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("verify.json")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("in-redacted.pdf")));

  const RoadRun run =
      road_run(dir, {"in.pdf", "out.pdf", "--no-ocr", "--dump-rects", "rects.json"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const auto dump = nlohmann::json::parse(read_file(dir.file("rects.json")));
  EXPECT_EQ(dump["doc"], "in.pdf");
  EXPECT_FALSE(dump["painted_rects"].empty());
  // The dump holds the values it hid: only its owner may read it.
  const auto perms = std::filesystem::status(dir.file("rects.json")).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);

  // A dump that cannot be written is reported; the proven output stands.
  const RoadRun unwritable =
      road_run(dir, {"in.pdf", "out2.pdf", "--no-ocr", "--dump-rects", "no/such/dir/rects.json"});
  EXPECT_EQ(unwritable.exit, 0) << unwritable.out << unwritable.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("out2.pdf")));
  EXPECT_NE(unwritable.err.find("[in.pdf] warning: "), std::string::npos) << unwritable.err;
}

TEST(RoadProcessTest, EncryptedInputOpensWithItsPasswordAndStaysLocked) {
  TempDir dir;
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(
      fmt::format("BT /F1 12 Tf 72 700 Td (SSN: {}) Tj ET BT /F1 12 Tf 72 680 Td (Thank you for "
                  "banking with us.) Tj ET",
                  kRoadSsn));
  b.encrypt(4, 4, 128, "user-pw", "owner-pw");
  write_file(dir.file("in.pdf"), b.build());
  const RoadRun refused = road_run(dir, {"in.pdf", "out.pdf", "--no-ocr"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.out.find("NEEDS_PASSWORD: "), std::string::npos) << refused.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));

  const RoadRun run = road_run(dir, {"in.pdf", "out.pdf", "--no-ocr", "--password", "user-pw"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  if (!testkit::kOracles) return;
  const std::string out = testkit::shell_quote(dir.file("out.pdf"));
  EXPECT_EQ(testkit::run_tool("qpdf --check --password=user-pw " + out).status, 0);
  EXPECT_NE(testkit::run_tool("qpdf --check " + out).status, 0) << "the output lost its lock";
  const testkit::ToolRun text = testkit::run_tool("pdftotext -upw user-pw " + out + " -");
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text.output.find("Thank you for banking"), std::string::npos) << text.output;
  EXPECT_EQ(text.output.find("7698"), std::string::npos) << text.output;
}

// A file whose user password is empty only restricts permissions: it is redacted without a
// password, with an empty line on standard input, and with a password that is not its own.
TEST(RoadProcessTest, EmptyUserPasswordInputIsRedactedWithoutAPassword) {
  TempDir dir;
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(
      fmt::format("BT /F1 12 Tf 72 700 Td (SSN: {}) Tj ET BT /F1 12 Tf 72 680 Td (Thank you for "
                  "banking with us.) Tj ET",
                  kRoadSsn));
  b.encrypt(4, 4, 128, "", "owner-pw");
  write_file(dir.file("in.pdf"), b.build());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"no password", {"in.pdf", "out.pdf", "--no-ocr"}, ""},
      {"an empty line on standard input", {"in.pdf", "out.pdf", "--no-ocr", "--password-stdin"}, "\n"},
      {"another file's password", {"in.pdf", "out.pdf", "--no-ocr", "--password", "nope"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir.file("out.pdf"));
    const RoadRun run = testkit::run_engine_with_input(dir.path(), c.args, c.input);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("NEEDS_PASSWORD"), std::string::npos) << run.out;
    ASSERT_TRUE(std::filesystem::exists(dir.file("out.pdf")));
    if (!testkit::kOracles) continue;
    const testkit::ToolRun text =
        testkit::run_tool("pdftotext " + testkit::shell_quote(dir.file("out.pdf")) + " -");
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text.output.find("Thank you for banking"), std::string::npos) << text.output;
    EXPECT_EQ(text.output.find("7698"), std::string::npos) << text.output;
  }
}

// A name the run removes from the page leaves no copy where its links point: in a web link's
// path or query, percent-encoded, nor (the surname alone) in the path of a file a link opens.
TEST(RoadProcessTest, LinksThatNameARemovedPersonLoseTheirActions) {
  TempDir dir;
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(
      "BT /F1 12 Tf 72 720 Td (Settlement summary) Tj ET\n"
      "BT /F1 12 Tf 72 700 Td (Prepared for Grant Long) Tj ET\n"
      "BT /F1 12 Tf 72 680 Td (Thank you for your business.) Tj ET\n");
  const auto uri = [](std::string_view target) {
    return pdf::Object(dict_of({{"S", name("URI")}, {"URI", literal(target)}}));
  };
  const pdf::Object spec(dict_of({{"Type", name("Filespec")},
                                  {"F", literal("C:/cases/Long/notes.pdf")},
                                  {"UF", literal("C:/cases/Long/notes.pdf")}}));
  const std::vector<pdf::Object> actions = {
      uri("https://example.com/clients/Grant%20Long/file"),
      uri("https://example.com/view?name=Grant%20Long"),
      pdf::Object(dict_of({{"S", name("GoToR")},
                           {"F", literal("C:/cases/Long/settlement.pdf")},
                           {"D", pdf::Object(pdf::Array{pdf::Object(int64_t{0}), name("Fit")})}})),
      pdf::Object(dict_of({{"S", name("Launch")}, {"F", spec}})),
  };
  pdf::Array annots;
  for (const pdf::Object& action : actions) {
    annots.emplace_back(
        b.add_object(pdf::Object(dict_of({{"Type", name("Annot")},
                                          {"Subtype", name("Link")},
                                          {"Rect", testkit::rect_array({72, 100, 200, 112})},
                                          {"A", action}}))));
  }
  b.page_dict().set("Annots", pdf::Object(std::move(annots)));
  write_file(dir.file("in.pdf"), b.build());

  const RoadRun run = road_run(dir, {"in.pdf", "out.pdf", "--no-ocr"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["ok"], true);
  EXPECT_NE(run.err.find("4 annotation string(s), 4 with PII (file path, uri): 4 removed"),
            std::string::npos)
      << run.err;
  if (!testkit::kOracles) return;
  const std::string out = testkit::shell_quote(dir.file("out.pdf"));
  EXPECT_EQ(testkit::run_tool("qpdf --check " + out).status, 0);
  const testkit::ToolRun qdf = testkit::qdf_dump(dir.file("out.pdf"));
  ASSERT_TRUE(qdf.ok());
  const testkit::ToolRun text = testkit::run_tool("pdftotext -enc UTF-8 " + out + " -");
  ASSERT_TRUE(text.ok());
  for (const std::string_view gone : {"Grant", "Long", "/URI", "/GoToR", "/Launch"}) {
    EXPECT_EQ(qdf.output.find(gone), std::string::npos) << "the qdf dump holds " << gone;
    EXPECT_EQ(text.output.find(gone), std::string::npos) << "pdftotext shows " << gone;
  }
  for (const std::string_view kept :
       {"Settlement summary", "Prepared for", "Thank you for your business."}) {
    EXPECT_NE(text.output.find(kept), std::string::npos) << text.output;
  }
}

}  // namespace
}  // namespace velmora::engine
