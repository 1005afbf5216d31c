// The save road over real contexts: what is painted is gone from the written file by every outside
// oracle, a restored page that holds a value of the run is refused while one that holds none
// leaves the other copies to the scan's repairs, an encrypted output is scanned through its plain
// twin, and every refusal leaves the destination as it was, with no temporary file beside it. The
// one-revision rewrite says what stood in its way.
#include "orchestrator/run/finish.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/forensics/autofix.h"
#include "orchestrator/forensics/forensic_revision.h"
#include "pdf/objmodel/crypt.h"
#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine::run::finish {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;

// Eleven characters long, a length the masking check further down relies on.
constexpr std::string_view kSsn = "231-54-7698";

// Writes two lower-case digits per byte, so "231" becomes "323331". Looping over unsigned char
// keeps bytes from 0x80 up from turning negative and printing with a sign.
std::string finish_hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Valid for ASCII only: each character gets a zero byte in front, so "23" becomes 00 32 00 33. No
// byte order mark is added, which lets the result match in the middle of a longer string.
std::string finish_utf16be(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// PDF hex strings may use either letter case, so the dump is lowered before hex forms are looked
// for. The cast to unsigned char is needed because tolower is undefined for negative values other
// than EOF.
std::string finish_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The forms in which a value could still be read out of the uncompressed object dump.
void expect_value_absent_from_dump(std::string_view dump, std::string_view value) {
  // Only the hex searches use the lowered copy; the literal and UTF-16BE searches need the bytes
  // unchanged.
  const std::string lowered = finish_lower(std::string(dump));
  EXPECT_EQ(dump.find(value), std::string::npos) << "literal";
  EXPECT_EQ(lowered.find(finish_hex(value)), std::string::npos) << "hex";
  EXPECT_EQ(dump.find(finish_utf16be(value)), std::string::npos) << "UTF-16BE";
  EXPECT_EQ(lowered.find(finish_hex(finish_utf16be(value))), std::string::npos) << "UTF-16BE hex";
}

// Gives no password, so an encrypted file can be read only if its user password is empty. A failed
// tool run is recorded as a test failure here, so its output cannot quietly satisfy a caller that
// checks for a value's absence.
std::string finish_text_of(const fs::path& pdf) {
  testkit::ToolRun run =
      testkit::run_tool("pdftotext -enc UTF-8 " + testkit::shell_quote(pdf.string()) + " -", 60);
  EXPECT_TRUE(run.ok()) << run.output;
  return run.output;
}

// qpdf ends with 0 for a file without complaints and 3 when it met warnings only; any other status
// fails the test. The uncompressed dump is returned even then, because the expectations do not
// stop the helper.
std::string finish_dump_checked(const fs::path& pdf) {
  std::string check;
  const int status = testkit::qpdf_check(pdf, &check);
  EXPECT_TRUE(status == 0 || status == 3) << check;
  testkit::ToolRun dump = testkit::qdf_dump(pdf);
  EXPECT_TRUE(dump.ok()) << dump.output;
  return dump.output;
}

// Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
// Hidden files are listed too, which lets a leftover temporary file show up whatever its name.
std::vector<std::string> finish_dir_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Makes the fixture's document save encrypted (empty user password), as a document decrypted on
// open is saved.
void finish_lock(testkit::PipelineFixture& fx) {
  // This builder serves only to produce a security handler; its page never reaches the fixture's
  // document.
  testkit::PdfBuilder keys;
  keys.add_page();
  keys.encrypt(4, 4, 128, "", "owner");
  // A fatal assertion leaves just this helper: the calling test is marked as failed but goes on
  // running.
  ASSERT_NE(keys.security(), nullptr);
  auto write = fx.doc.doc.write();
  // The document gets its own shared copy, so the handler outlives the local builder.
  write->security = std::make_shared<const pdf::SecurityHandler>(*keys.security());
}

TEST(RunFinishSave, PaintedValueIsGoneFromTheWrittenFileInEveryForm) {
  auto fx = testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines(
      {{{72, 720, "Account Summary"}, {72, 690, fmt::format("SSN {}", kSsn)}},
       {{72, 720, fmt::format("Your SSN {} again", kSsn)}}}));
  ASSERT_TRUE(fx);
  auto painted = fx->seed();
  ASSERT_TRUE(painted) << painted.error().message();
  // One painted place for each page that shows the number.
  ASSERT_EQ(*painted, 2u);
  TempDir dir;
  const std::string out = dir.file("out.pdf");
  testing_util::write_file(out, "an older file");  // replaced only by a verified output

  auto repairs = save_and_assert(*fx->ctx, out, "doc.pdf");
  ASSERT_TRUE(repairs) << repairs.error().message();
  // An empty list means the painting alone was enough and the scan of the saved file had nothing
  // left to mend.
  EXPECT_TRUE(repairs->empty());
  const std::string text = finish_text_of(out);
  EXPECT_EQ(text.find(kSsn), std::string::npos) << text;
  // Text outside the bar must survive; otherwise a blank page would pass the absence checks too.
  EXPECT_NE(text.find("Account Summary"), std::string::npos) << text;
  expect_value_absent_from_dump(finish_dump_checked(out), kSsn);
  const std::string bytes = testing_util::read_file(out);
  // An earlier revision kept inside the file could still hold the unredacted page, so there must
  // be none, and just one end marker.
  EXPECT_TRUE(forensic::analyze_revisions(bytes).empty());
  EXPECT_EQ(forensic::count_eof_markers(bytes), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The output must be private even though a file already stood at this path.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(finish_dir_names(dir.path()), std::vector<std::string>{"out.pdf"});
}

TEST(RunFinishSave, RestoredPageWithoutAValueLeavesTheRunToTheScan) {
  // The page put back unredacted holds none of the run's values: the document is written, and
  // the value's copy in the information dictionary is still found and masked.
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Hello reviewer) Tj ET");
  b.add_page().font("F1").content(fmt::format("BT /F1 12 Tf 72 700 Td (SSN {}) Tj ET", kSsn));
  b.info("Subject", fmt::format("SSN {}", kSsn));
  auto fx = testkit::PipelineFixture::open(b.build());
  ASSERT_TRUE(fx);
  // A failed seed counts as 0 and so fails here as well. The one painted place is on the second
  // page; the copy in the information dictionary is not painted and is left for the scan.
  ASSERT_EQ(fx->seed().value_or(0), 1u);
  // Page indices start at 0, so this marks the "Hello reviewer" page. Setting the list by hand
  // stands in for the autofix pass.
  fx->ctx->reverted_pages = {0};
  TempDir dir;
  const std::string out = dir.file("out.pdf");
  testing::internal::CaptureStderr();
  auto repairs = save_and_assert(*fx->ctx, out, "doc.pdf");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(repairs) << repairs.error().message();
  // The repair has no page because the information dictionary belongs to the whole document; the
  // log line prints that as "None".
  EXPECT_EQ(*repairs,
            (std::vector<residue::Repair>{{"US_SSN", std::nullopt, "removed_hidden_copy"}}));
  EXPECT_NE(err.find("[doc.pdf] repair: [US_SSN] page None: removed_hidden_copy\n"),
            std::string::npos)
      << err;
  const std::string text = finish_text_of(out);
  EXPECT_NE(text.find("Hello reviewer"), std::string::npos) << text;
  EXPECT_EQ(text.find(kSsn), std::string::npos) << text;
  const std::string dump = finish_dump_checked(out);
  expect_value_absent_from_dump(dump, kSsn);
  // The mask has one X for each of the value's eleven characters, and the text before it stays.
  EXPECT_NE(dump.find("SSN XXXXXXXXXXX"), std::string::npos) << "the /Info copy is masked";
}

// A page the autofix pass restored goes out as the original: when it still holds a value of the
// run (detected there, or shown by its text), nothing is written, and the refusal names the page
// and every place of the value with the saved document kept for the review copy.
TEST(RunFinishRestored, RestoredPageThatHoldsAValueIsRefused) {
  // One expected unresolved place. The page counts from 1, as in the messages, while the context's
  // page lists count from 0.
  struct Item {
    uint64_t page;
    bool placed;  // a rectangle where the page's text shows the value
  };
  // An empty list of reverted pages selects the full route through seeding, painting and autofix;
  // otherwise both lists are copied into the context as they stand.
  struct Case {
    const char* name;
    std::vector<std::vector<testkit::FixtureLine>> pages;
    std::vector<PipelineDetection> detections;  // empty: the stand-in spine detects and paints
    std::vector<uint64_t> reverted;             // empty: the autofix pass restores page 0
    std::string message;
    std::vector<Item> items;
  };
  const std::string ssn(kSsn);
  // Shared by the first and last case, which both end with one value on page index 0, reported as
  // page 1.
  const std::string one_page =
      "[doc.pdf] CATASTROPHIC_REVERT: redaction blacked out page 1 almost entirely, so it was "
      "restored to the original; the 1 detected value(s) there could not be removed safely — "
      "nothing was written. Redact that page manually.";
  // In the second case the restored list {2, 0, 2} is unsorted and has a repeat, yet the message
  // must name pages 1 and 3 once each. The detection itself sits on index 1, which was not
  // restored, so that page is not reported. In the last case two detections share one text and
  // count as a single value, and the missing text layer leaves it without a rectangle.
  const Case cases[] = {
      {"blacked out by the run and restored by the autofix pass",
       {{{72, 720, "Account Summary"}, {72, 690, "SSN " + ssn}}, {{72, 720, "Closing words"}}},
       {},
       {},
       one_page,
       {{1, true}}},
      {"detected on another page, shown by the restored pages",
       {{{72, 720, "Reference " + ssn}}, {{72, 720, "SSN " + ssn}}, {{72, 720, "Copy " + ssn}}},
       {{ssn, "US_SSN", 1, 4, 15}},
       {2, 0, 2},
       "[doc.pdf] CATASTROPHIC_REVERT: redaction blacked out pages 1, 3 almost entirely, so they "
       "were restored to the original; the 2 detected value(s) there could not be removed safely "
       "— nothing was written. Redact those pages manually.",
       {{1, true}, {3, true}}},
      {"detected on the restored page, not in its text layer",
       {{{72, 720, "Scanned statement"}}},
       {{ssn, "US_SSN", 0, 0, 0}, {ssn, "PERSON", 0, 0, 0}},
       {0},
       one_page,
       {{1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = testkit::fixture_pdf_with_lines(c.pages);
    auto fx = testkit::PipelineFixture::open(original);
    ASSERT_TRUE(fx);
    PipelineCtx& ctx = *fx->ctx;
    if (c.reverted.empty()) {
      ASSERT_EQ(fx->seed().value_or(0), 1u);
      // Covers the whole 612 by 792 page, which is what makes the autofix pass treat it as blacked
      // out.
      const PaintItem blackout[] = {{0, LineRect{0, 0, 612, 792, 0, 2}, ssn, "US_SSN"}};
      ASSERT_EQ(ctx.paint(blackout).value_or(0), 1u);
      // The bytes from before any painting must be in place before the pass runs, as the page goes
      // back to its original form.
      ctx.source_bytes = original;
      testing::internal::CaptureStderr();
      auto pass = autofix::run(ctx);
      (void)testing::internal::GetCapturedStderr();
      ASSERT_TRUE(pass) << pass.error().message();
      // Without this check the save below could be refused or accepted for some other reason.
      ASSERT_EQ(ctx.reverted_pages, (std::vector<uint64_t>{0}));
    } else {
      ctx.detections = c.detections;
      ctx.reverted_pages = c.reverted;
    }
    TempDir dir;
    const std::string out = dir.file("out.pdf");
    testing_util::write_file(out, "the file the user had");
    auto repairs = save_and_assert(ctx, out, "doc.pdf");
    ASSERT_FALSE(repairs);
    EXPECT_EQ(repairs.error().message(), c.message);
    // The span only views the items held by the error, so the result must stay alive while it is
    // read.
    const std::span<const residue::Unresolved> got = repairs.error().unresolved_items();
    // Fatal, because the loop indexes both lists with the same counter.
    ASSERT_EQ(got.size(), c.items.size());
    for (size_t n = 0; n < got.size(); ++n) {
      EXPECT_EQ(got[n].page, c.items[n].page);
      // Holds for the last case too, where the same text was also detected as PERSON: the first
      // category given for a text wins.
      EXPECT_EQ(got[n].category, "US_SSN");
      ASSERT_EQ(got[n].rect.has_value(), c.items[n].placed);
      if (got[n].rect) {
        // Only a positive width is required, since the exact edges depend on the font's metrics.
        EXPECT_LT((*got[n].rect)[0], (*got[n].rect)[2]);
      }
      EXPECT_EQ(got[n].where, "page");
      EXPECT_EQ(got[n].tried, std::vector<std::string>{"catastrophic_revert"});
    }
    const auto* working = repairs.error().get_if<EngineError::WithWorking>();
    ASSERT_NE(working, nullptr);
    EXPECT_TRUE(working->working.has_value());
    EXPECT_EQ(testing_util::read_file(out), "the file the user had");
    EXPECT_EQ(finish_dir_names(dir.path()), std::vector<std::string>{"out.pdf"});
  }
}

TEST(RunFinishSave, EncryptedOutputIsScannedThroughItsPlainTwin) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(fmt::format("BT /F1 12 Tf 72 700 Td (SSN {}) Tj ET", kSsn));
  auto fx = testkit::PipelineFixture::open(b.build());
  ASSERT_TRUE(fx);
  // The lock must be in place before the save, which is where the output becomes encrypted.
  finish_lock(*fx);
  ASSERT_TRUE(fx->seed());
  TempDir dir;
  const std::string out = dir.file("out.pdf");
  auto repairs = save_and_assert(*fx->ctx, out, "doc.pdf");
  ASSERT_TRUE(repairs) << repairs.error().message();
  // Shows that the output really is encrypted; the trailer entry stays readable because the
  // trailer itself is not encrypted.
  EXPECT_NE(testing_util::read_file(out).find("/Encrypt"), std::string::npos);
  // The empty user password lets pdftotext open the file, so this looks at the decrypted text.
  EXPECT_EQ(finish_text_of(out).find(kSsn), std::string::npos);
}

// A refusal writes nothing: a destination that held a file keeps it byte for byte, one that held
// none stays empty, and no temporary file is left beside it.
TEST(RunFinishRefusal, ResidueNoRepairRemovesLeavesTheDestinationAlone) {
  // The count of unresolved items also tells whether the error should carry the working document:
  // it does when the count is above 0.
  struct Case {
    const char* name;
    bool encrypted;
    bool existing;
    const char* message_start;
    size_t unresolved;
  };
  // The same leftover value leads to different refusals. A plain file reports the residue with its
  // one place, while an encrypted one reports the lock and lists nothing.
  const Case cases[] = {
      {"plain, no file yet", false, false, "[doc.pdf] FORENSIC_RESIDUE", 1},
      {"plain, older file", false, true, "[doc.pdf] FORENSIC_RESIDUE", 1},
      {"encrypted, older file", true, true,
       "[doc.pdf] LOCKED_PDF: this PDF is locked against changes (it is encrypted)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A content-stream comment is no text any repair can reach.
    testkit::PdfBuilder b;
    // A percent sign starts a comment that runs to the line's end, so the number is never drawn,
    // while the text after the line feed still is.
    b.add_page().font("F1").content(
        fmt::format("% SSN {}\nBT /F1 12 Tf 72 700 Td (Hello) Tj ET", kSsn));
    auto fx = testkit::PipelineFixture::open(b.build());
    ASSERT_TRUE(fx);
    if (c.encrypted) finish_lock(*fx);
    // The value is entered by hand and nothing is painted; the scan knows what to look for from
    // the detections alone.
    fx->ctx->detections.push_back({std::string(kSsn), "US_SSN", 0, 0, 0});
    TempDir dir;
    const std::string out = dir.file("out.pdf");
    if (c.existing) testing_util::write_file(out, "the file the user had");
    testing::internal::CaptureStderr();
    auto repairs = save_and_assert(*fx->ctx, out, "doc.pdf");
    (void)testing::internal::GetCapturedStderr();
    ASSERT_FALSE(repairs);
    EXPECT_TRUE(repairs.error().message().starts_with(c.message_start))
        << repairs.error().message();
    EXPECT_EQ(repairs.error().unresolved_items().size(), c.unresolved);
    const auto* working = repairs.error().get_if<EngineError::WithWorking>();
    // One comparison covers both directions: the working document must be there when places are
    // unresolved and absent otherwise.
    EXPECT_EQ(working != nullptr && working->working.has_value(), c.unresolved > 0);
    if (c.existing) {
      EXPECT_EQ(testing_util::read_file(out), "the file the user had");
      EXPECT_EQ(finish_dir_names(dir.path()), std::vector<std::string>{"out.pdf"});
    } else {
      // Neither an output nor a temporary file may exist.
      EXPECT_TRUE(finish_dir_names(dir.path()).empty());
    }
  }
}

TEST(RunFinishRefusal, SymlinkedOrUnwritableDestinationIsASaveError) {
  auto fx = testkit::PipelineFixture::open(
      testkit::fixture_pdf_with_lines({{{72, 720, fmt::format("SSN {}", kSsn)}}}));
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx->seed());
  TempDir dir;
  const std::string target = dir.file("target.pdf");
  testing_util::write_file(target, "kept");
  const std::string link = dir.file("link.pdf");
  fs::create_symlink(target, link);
  // The first path is a link to an existing file, the second lies in a directory that does not
  // exist. Both saves use the same context, so a refused save must not keep the next one from
  // reaching its own error.
  for (const std::string& out : {link, dir.file("missing/out.pdf")}) {
    SCOPED_TRACE(out);
    auto repairs = save_and_assert(*fx->ctx, out, "doc.pdf");
    ASSERT_FALSE(repairs);
    EXPECT_TRUE(repairs.error().message().starts_with(fmt::format("save {}: ", out)))
        << repairs.error().message();
  }
  // The save must not have written through the link. The listing below also shows that the link is
  // still there and that the missing directory was not created.
  EXPECT_EQ(testing_util::read_file(target), "kept");
  EXPECT_EQ(finish_dir_names(dir.path()), (std::vector<std::string>{"link.pdf", "target.pdf"}));
}

TEST(RunFinishRevision, RewriteOnceOrSayWhatStoodInTheWay) {
  testkit::PdfBuilder plain;
  plain.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  const std::string one = plain.build();
  testkit::PdfBuilder locked;
  locked.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  // This document needs a password to open, while the next one opens with the empty password. Both
  // must be refused in the same words, so being able to open the file does not permit the rewrite.
  locked.encrypt(4, 4, 128, "user", "owner");
  testkit::PdfBuilder open_locked;
  open_locked.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
  open_locked.encrypt(4, 4, 128, "", "owner");
  const std::string kEncrypted =
      "[doc.pdf] LOCKED_PDF: this PDF is locked against changes (it is encrypted), and it keeps "
      "an older revision that Velmora can only remove by rewriting the file — nothing was written";
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> error_start;  // none: accepted as one revision
  };
  // Appending a second end marker makes a file look as if it held an older revision, which forces
  // the rewrite. The expected text of the last case stops at a colon, because the parser's own
  // reason follows it.
  const Case cases[] = {
      {"one revision", one, std::nullopt},
      {"plain with a second end marker", one + "\n%%EOF\n", std::nullopt},
      {"encrypted, password needed", locked.build() + "\n%%EOF\n", kEncrypted},
      {"encrypted, empty password", open_locked.build() + "\n%%EOF\n", kEncrypted},
      {"not a PDF", "junk\n%%EOF\n%%EOF\n",
       "[doc.pdf] LOCKED_PDF: the saved PDF keeps an older revision that Velmora can only remove "
       "by rewriting the file, and the rewrite failed: the saved bytes do not parse: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = single_revision_bytes(c.bytes, "doc.pdf");
    if (!c.error_start) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(forensic::analyze_revisions(*got).empty());
      // Input that already is a single revision must come back byte for byte; only the others may
      // be rewritten.
      if (forensic::analyze_revisions(c.bytes).empty()) {
        EXPECT_EQ(*got, c.bytes);
      }
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with(*c.error_start)) << got.error().message();
  }
}

TEST(RunFinishNeedles, OneNeedlePerTextFirstCategoryWinsBarsInRecordOrder) {
  // The empty text must yield no needle, and the second "Jane Doe" must neither add one nor change
  // the category to ORG.
  const std::vector<PipelineDetection> detections{{"Jane Doe", "PERSON", 0, 0, 8},
                                                  {"", "PERSON", 0, 0, 0},
                                                  {"Jane Doe", "ORG", 1, 0, 8},
                                                  {"123-45-6789", "US_SSN", 1, 9, 20}};
  EXPECT_EQ(collect_needles(detections), (std::vector<forensic::RedactedLiteral>{
                                             {"Jane Doe", "PERSON"}, {"123-45-6789", "US_SSN"}}));
  PaintedRect a;
  a.page = 1;
  a.x0 = 1;
  a.y0 = 2;
  a.x1 = 3;
  a.y1 = 4;
  PaintedRect far = a;
  // Widening before the addition gives 4294967296; in 32 bits the sum would wrap to 0. Such a page
  // does not fit a 32-bit number, and its bar must be left out, not land on page 0.
  far.page = uint64_t{UINT32_MAX} + 1;
  // The page index and the four edges pass through unchanged, in the order x0, y0, x1, y1.
  EXPECT_EQ(collect_painted(std::vector<PaintedRect>{a, far}),
            (std::vector<residue::PaintedBar>{{1, {1, 2, 3, 4}}}));
}

}  // namespace
}  // namespace velmora::engine::run::finish
