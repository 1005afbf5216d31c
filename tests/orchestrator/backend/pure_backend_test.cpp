// PureBackend over the document layer: opening (repair, passwords, the inline /Encrypt), the page
// queries of the handle, content replacement, the serialized cache, reverting by grafting and the
// garbage-collected save, with qpdf as the oracle for saved files.
#include "orchestrator/backend/pure_backend.h"

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/entry/panic.h"
#include "pdf/objmodel/crypt.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/writer.h"

namespace velmora::engine {
namespace {

// The fixtures are written through the object model directly: the shared
// builder's namespace would shadow gtest's `testing` in the suite's other
// files, which share this file's unity unit.
struct PurePageSpec {
  // Operators stored uncompressed, with no trailing newline added. An empty string still yields a
  // stream object, with /Length 0.
  std::string content;
  // Lower-left then upper-right corner. The values are cast to int64_t when written, so a fraction
  // would be cut off: 612.5 becomes 612.
  std::array<double, 4> media_box = {0, 0, 612, 792};
  // Degrees, copied as given. Zero leaves /Rotate out of the page dictionary instead of writing 0.
  int rotate = 0;
};

// "1 0 obj" the catalog, "2 0 obj" the page tree, then each page and its
// content stream; `shared_content` makes every page draw the first page's
// stream, and `repeat_first_kid` lists the first page a second time at the end. With `user` set the
// file is AES-128 encrypted (owner password "owner"), the /Encrypt dictionary inline in the trailer
// when `inline_encrypt`.
std::string pure_write_pdf(const std::vector<PurePageSpec>& pages,
                           std::optional<std::string_view> user = std::nullopt,
                           bool inline_encrypt = false, bool shared_content = false,
                           bool repeat_first_kid = false) {
  pdf::Document doc;
  // Numbers 1 and 2 are reserved for the catalog and the page tree, so pages start at 3. Two pages
  // take 3 and 5, their contents 4 and 6.
  uint32_t next = 3;
  pdf::Array kids;
  std::optional<pdf::ObjectId> first_content;
  for (const PurePageSpec& spec : pages) {
    const pdf::ObjectId page{next++, 0};
    // A number is taken even when the shared stream replaces it below, so with `shared_content`
    // the second page still uses up 6 and no object 6 is stored. The page numbers thus stay the
    // same in both modes.
    pdf::ObjectId content{next++, 0};
    // The first page finds `first_content` empty and stores its own stream. Later pages then point
    // at that one, and the content in their specs is ignored.
    if (shared_content && first_content) {
      content = *first_content;
    } else {
      pdf::Dictionary stream_dict;
      stream_dict.set("Length", pdf::Object(static_cast<int64_t>(spec.content.size())));
      doc.objects[content] = pdf::Object(pdf::Stream{std::move(stream_dict), spec.content});
      first_content = content;
    }
    pdf::Array box;
    for (const double v : spec.media_box) box.emplace_back(static_cast<int64_t>(v));
    pdf::Dictionary font;
    font.set("Type", pdf::Object(pdf::Name{"Font"}));
    font.set("Subtype", pdf::Object(pdf::Name{"Type1"}));
    font.set("BaseFont", pdf::Object(pdf::Name{"Helvetica"}));
    pdf::Dictionary fonts;
    fonts.set("F1", pdf::Object(std::move(font)));
    pdf::Dictionary resources;
    resources.set("Font", pdf::Object(std::move(fonts)));
    pdf::Dictionary dict;
    dict.set("Type", pdf::Object(pdf::Name{"Page"}));
    dict.set("Parent", pdf::Object(pdf::ObjectId{2, 0}));
    dict.set("MediaBox", pdf::Object(std::move(box)));
    dict.set("Resources", pdf::Object(std::move(resources)));
    dict.set("Contents", pdf::Object(content));
    if (spec.rotate != 0) dict.set("Rotate", pdf::Object(static_cast<int64_t>(spec.rotate)));
    doc.objects[page] = pdf::Object(std::move(dict));
    kids.emplace_back(page);
  }
  // Repeats the reference, not the page object, so one object is listed twice. `pages` must not be
  // empty here, as front() needs an element.
  if (repeat_first_kid) kids.push_back(kids.front());
  pdf::Dictionary tree;
  tree.set("Type", pdf::Object(pdf::Name{"Pages"}));
  // Counted after the repeat, so two pages with the first listed again give 3. It must also come
  // before the next line, which moves `kids` away.
  tree.set("Count", pdf::Object(static_cast<int64_t>(kids.size())));
  tree.set("Kids", pdf::Object(std::move(kids)));
  doc.objects[pdf::ObjectId{2, 0}] = pdf::Object(std::move(tree));
  pdf::Dictionary catalog;
  catalog.set("Type", pdf::Object(pdf::Name{"Catalog"}));
  catalog.set("Pages", pdf::Object(pdf::ObjectId{2, 0}));
  doc.objects[pdf::ObjectId{1, 0}] = pdf::Object(std::move(catalog));
  doc.trailer.set("Root", pdf::Object(pdf::ObjectId{1, 0}));

  // Sixteen bytes that serve twice: the security handler mixes them into the key, and the
  // trailer's /ID carries them. A reader derives the key from /ID, so the two must be the same or
  // no password would fit.
  constexpr std::string_view kPureFileId = "velmora-backend!";
  std::optional<pdf::SecurityHandler> security;
  // This tests for a value, not for text: an empty password still encrypts the file, while nullopt
  // leaves it plain.
  if (user) {
    // A permission value of -4 has all bits set but the lowest two, so nothing is restricted and
    // the tests depend on the passwords alone.
    auto handler = pdf::SecurityHandler::create(4, 4, 128, *user, "owner", -4, kPureFileId);
    EXPECT_TRUE(handler.has_value());
    if (!handler) return {};
    // The handler lives outside this block because the write options further down keep a pointer
    // to it until write_document has run.
    security.emplace(std::move(*handler));
    const pdf::EncryptParams& p = security->params();
    pdf::Dictionary filter;
    filter.set("CFM", pdf::Object(pdf::Name{"AESV2"}));
    filter.set("AuthEvent", pdf::Object(pdf::Name{"DocOpen"}));
    // This length counts bytes, whereas the /Length of the outer dictionary counts bits: 16 bytes
    // are the 128 bits passed to create().
    filter.set("Length", pdf::Object(int64_t{16}));
    pdf::Dictionary filters;
    // The filter names come from the handler's parameters, as do /StmF and /StrF below, so the
    // dictionary describes the same setup that encrypts the data.
    for (const auto& entry : p.crypt_filters) filters.set(entry.first, pdf::Object(filter));
    pdf::Dictionary encrypt;
    encrypt.set("Filter", pdf::Object(pdf::Name{"Standard"}));
    encrypt.set("V", pdf::Object(static_cast<int64_t>(p.v)));
    encrypt.set("R", pdf::Object(static_cast<int64_t>(p.r)));
    encrypt.set("Length", pdf::Object(static_cast<int64_t>(p.length_bits)));
    // /O and /U are the values the handler computed from the two passwords. Readers check a
    // password against them, so they have to be copied unchanged.
    encrypt.set("O", pdf::Object(pdf::String{p.o, true}));
    encrypt.set("U", pdf::Object(pdf::String{p.u, true}));
    encrypt.set("P", pdf::Object(static_cast<int64_t>(p.p)));
    encrypt.set("CF", pdf::Object(std::move(filters)));
    encrypt.set("StmF", pdf::Object(pdf::Name{p.stm_f}));
    encrypt.set("StrF", pdf::Object(pdf::Name{p.str_f}));
    if (inline_encrypt) {
      doc.trailer.set("Encrypt", pdf::Object(std::move(encrypt)));
    } else {
      // Takes the next free number, which is 5 in a one-page file, and so has to run before /Size
      // is written from `next`.
      const pdf::ObjectId id{next++, 0};
      doc.objects[id] = pdf::Object(std::move(encrypt));
      doc.trailer.set("Encrypt", pdf::Object(id));
    }
    const pdf::String file_id{std::string(kPureFileId), true};
    doc.trailer.set("ID", pdf::Object(pdf::Array{pdf::Object(file_id), pdf::Object(file_id)}));
  }
  // `next` is one past the highest number handed out, which is what /Size means. A plain one-page
  // file uses 1 to 4 and gets 5; an indirect /Encrypt makes it 6.
  doc.trailer.set("Size", pdf::Object(static_cast<int64_t>(next)));
  pdf::WriteOptions options;
  options.encrypt = security ? &*security : nullptr;
  auto written = pdf::write_document(doc, options);
  // gtest's ASSERT macros cannot be used in a function that returns a value, so a failure is
  // recorded here and the caller receives an empty string.
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message);
  return written ? written->bytes : std::string();
}

// The words go into a PDF literal string without escaping, so they must not contain backslashes or
// unbalanced parentheses. There is no final newline; tests that compare content read back from a
// page append "\n" themselves.
std::string pure_page_text(std::string_view words) {
  return "BT /F1 12 Tf 72 720 Td (" + std::string(words) + ") Tj ET";
}

// A Letter document whose page i draws the text "(Page i)".
std::string pure_pages_pdf(int pages) {
  std::vector<PurePageSpec> specs;
  // The other spec fields keep their defaults, which gives the Letter box and no rotation.
  for (int i = 0; i < pages; ++i) specs.push_back({pure_page_text("Page " + std::to_string(i))});
  return pure_write_pdf(specs);
}

// Opens with "user" or "owner"; /Encrypt is an object of its own, referenced from the trailer.
std::string pure_encrypted_pdf() {
  return pure_write_pdf({{pure_page_text("Locked words")}}, "user");
}

std::string pure_inline_encrypted_pdf() {
  return pure_write_pdf({{pure_page_text("Inline words")}}, "user", /*inline_encrypt=*/true);
}

// Replaces an existing file of that name. The directory is shared by the tests, so each caller
// needs a name of its own. The stream closes on return, after which the file can be opened by
// path.
std::filesystem::path pure_temp_file(std::string_view name, std::string_view bytes) {
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << path;
  return path;
}

// The exit status of `qpdf --check` on the file (0 clean, 3 warnings), its output in `output`.
int pure_qpdf_check(const std::filesystem::path& file, std::string& output) {
  // Joining stderr to stdout puts qpdf's complaints into the text a failing test prints. The
  // single quotes keep spaces in the path intact, but the path itself must not contain one.
  const std::string command = "qpdf --check '" + file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  // pclose returns a wait status, not an exit code, hence the macros. A child ended by a signal
  // gives -1. If qpdf is not installed the shell exits with 127, so the calling test fails instead
  // of skipping.
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Records a failure and hands back a default PureDoc if the bytes do not open, so the caller's
// test keeps running. Tests that examine the open error itself call the backend directly.
PureDoc pure_open_or_fail(std::string_view bytes,
                          std::optional<std::string_view> password = std::nullopt) {
  auto doc = PureBackend().open_bytes_with_password(bytes, "test", password);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  return doc ? std::move(*doc) : PureDoc{};
}

// Puts the error text where the content would be, so a failed comparison prints the reason and the
// helper never dereferences an empty result.
std::string pure_content_or_error(const PureDoc& doc, uint32_t page) {
  auto content = PureBackend().page_content_bytes(doc, page);
  return content ? *content : "<error: " + content.error().message() + ">";
}

TEST(PureBackendOpenTest, PasswordsAndEncryptionForms) {
  struct Case {
    const char* name;
    std::string bytes;
    // nullopt means that no password was given, which is distinct from giving an empty one; the
    // table has rows for both.
    std::optional<std::string_view> password;
    bool needs_password;
    // Looked for inside the page content, not compared with all of it. Rows that need a password
    // leave it empty, as the loop moves on before using it.
    std::string_view page_text;
  };
  const std::vector<Case> cases = {
      {"plain file, password ignored", pure_pages_pdf(1), "unused", false, "(Page 0)"},
      {"encrypted, no password", pure_encrypted_pdf(), std::nullopt, true, ""},
      {"encrypted, wrong password", pure_encrypted_pdf(), "nope", true, ""},
      {"encrypted, user password", pure_encrypted_pdf(), "user", false, "(Locked words)"},
      {"encrypted, owner password", pure_encrypted_pdf(), "owner", false, "(Locked words)"},
      // A file whose user password is empty opens as readers open it: without asking, also when
      // the password given is not that file's.
      {"empty user password, none given", pure_write_pdf({{pure_page_text("Open words")}}, ""),
       std::nullopt, false, "(Open words)"},
      {"empty user password, another given", pure_write_pdf({{pure_page_text("Open words")}}, ""),
       "nope", false, "(Open words)"},
      {"inline /Encrypt, empty user password, none given",
       pure_write_pdf({{pure_page_text("Inline open")}}, "", /*inline_encrypt=*/true), std::nullopt, false,
       "(Inline open)"},
      {"empty user password given", pure_write_pdf({{pure_page_text("Open words")}}, ""), "", false,
       "(Open words)"},
      {"inline /Encrypt, no password", pure_inline_encrypted_pdf(), std::nullopt, true, ""},
      {"inline /Encrypt, wrong password", pure_inline_encrypted_pdf(), "nope", true, ""},
      {"inline /Encrypt, user password", pure_inline_encrypted_pdf(), "user", false,
       "(Inline words)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = PureBackend().open_bytes_with_password(c.bytes, "case", c.password);
    // A missing and a wrong password must give the same error kind, so a caller can ask for a
    // password in both cases.
    if (c.needs_password) {
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error().kind(), ErrorKind::kNeedsPassword) << doc.error().message();
      continue;
    }
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    // Decrypting while opening does not count as an edit, so encrypted files start at generation 0
    // too.
    EXPECT_EQ(doc->edit_generation, 0U);
    // The handle keeps the password as it was given, even if it played no part in opening: the
    // plain file stores "unused", and the file with the empty user password stores "nope".
    EXPECT_EQ(doc->password,
              c.password ? std::optional<std::string>(std::string(*c.password)) : std::nullopt);
    EXPECT_NE(pure_content_or_error(*doc, 0).find(c.page_text), std::string::npos)
        << pure_content_or_error(*doc, 0);
  }
}

TEST(PureBackendOpenTest, FileErrorsNameTheirCause) {
  const std::filesystem::path missing =
      std::filesystem::path(::testing::TempDir()) / "pure_backend_missing.pdf";
  auto absent = PureBackend().open_with_password(missing, std::nullopt);
  ASSERT_FALSE(absent.has_value());
  // The outer error adds the path to the message, while the I/O kind is looked up on the innermost
  // cause.
  EXPECT_EQ(absent.error().root_cause().kind(), ErrorKind::kIo);
  EXPECT_TRUE(absent.error().message().starts_with("read " + missing.string() + ": "))
      << absent.error().message();

  ::testing::internal::CaptureStderr();
  auto garbage =
      PureBackend().open_bytes_with_password("not a pdf at all", "garbage", std::nullopt);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(garbage.has_value());
  // Bytes that cannot be parsed are told apart from a locked file, which reports kNeedsPassword
  // below.
  EXPECT_EQ(garbage.error().kind(), ErrorKind::kPdf);

  const std::filesystem::path file =
      pure_temp_file("pure_backend_open_locked.pdf", pure_encrypted_pdf());
  auto locked = PureBackend().open_with_password(file, std::nullopt);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().kind(), ErrorKind::kNeedsPassword);
  auto opened = PureBackend().open_with_password(file, "user");
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(opened->password, "user");
}

TEST(PureBackendOpenTest, BrokenCrossReferenceIsRepaired) {
  std::string bytes = pure_pages_pdf(2);
  // Searches from the end because readers start from the last startxref in a file.
  const size_t at = bytes.rfind("startxref\n");
  ASSERT_NE(at, std::string::npos);
  const size_t digits = at + std::string_view("startxref\n").size();
  const size_t end = bytes.find('\n', digits);
  const uint64_t offset = std::stoull(bytes.substr(digits, end - digits));
  // Moves the pointer three bytes past the start of the cross-reference section, so 1200 becomes
  // 1203. The objects come before this number, so their offsets stay right even if it gains a
  // digit. The pointer is the one thing damaged.
  bytes.replace(digits, end - digits, std::to_string(offset + 3));
  ::testing::internal::CaptureStderr();
  auto doc = PureBackend().open_bytes_with_password(bytes, "broken", std::nullopt);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  // The label passed to the open call shows up in the log, which ties a repair message to its
  // document.
  EXPECT_NE(log.find("[broken]"), std::string::npos) << log;
  EXPECT_EQ(pure_content_or_error(*doc, 1), pure_page_text("Page 1") + "\n");
}

TEST(PureBackendPageTest, WriteUnderAnOpenReadIsAProgramFault) {
  PureDoc doc = pure_open_or_fail(pure_pages_pdf(1));
  // This guard has to stay alive through the checks below: it is what makes the write fail, and
  // the last check reads through it.
  auto reading = doc.doc.read();
  const size_t objects = reading->objects.size();
  ::testing::internal::CaptureStderr();
  EXPECT_THROW((void)PureBackend().set_page_content_bytes(doc, 0, "q Q"), Panic);
  (void)::testing::internal::GetCapturedStderr();
  // The refused write stops before the generation is raised. That differs from a write to a page
  // that does not exist, which does raise it.
  EXPECT_EQ(doc.edit_generation, 0U);
  EXPECT_EQ(reading->objects.size(), objects);
}

TEST(PureBackendOpenTest, PageListedTwiceIsTwoPagesAlsoWhenDecrypted) {
  // Both loads give every listing its own page object, so an edit or a
  // revert of one listing leaves the other as it was.
  for (const std::optional<std::string_view> user :
       {std::optional<std::string_view>(), std::optional<std::string_view>("user")}) {
    SCOPED_TRACE(user ? "encrypted" : "plain");
    // The kids are objects 3, 5 and 3 again, so page indexes 0 and 2 come from the same stored
    // object. Without a separate page object for each listing, the edit of page 0 below would show
    // on page 2 as well.
    const std::string bytes = pure_write_pdf({{pure_page_text("Twice")}, {pure_page_text("Once")}},
                                             user, false, false, true);
    PureDoc doc = pure_open_or_fail(bytes, user);
    ASSERT_TRUE(PureBackend().set_page_content_bytes(doc, 0, "q Q").has_value());
    EXPECT_EQ(pure_content_or_error(doc, 0), "q Q\n");
    EXPECT_EQ(pure_content_or_error(doc, 2), pure_page_text("Twice") + "\n");
  }
}

// A one-page file whose resources (object 6) sit in object stream 4, listed
// by the cross-reference stream 5.
std::string pure_objstm_pdf(const std::string& objstm_data) {
  // Written by hand so that the caller decides the exact compressed bytes of the object stream.
  // Offsets are noted while the text grows, so the pieces must be appended in file order.
  std::string f = "%PDF-1.5\n";
  // Indexed by object number; slot 0 stays unused. Object 6 has no slot because it has no file
  // offset of its own.
  std::vector<uint64_t> at(6, 0);
  const auto obj = [&f, &at](uint32_t n, const std::string& body) {
    at[n] = f.size();
    f += "" + std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources 6 0 R >>");
  // /First 4 is the length of the header "6 0 ", which says that object 6 begins at offset 0 of
  // the data after it. Callers must start the uncompressed data with just those four characters.
  obj(4, "<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length " +
             std::to_string(objstm_data.size()) + " >>\nstream\n" + objstm_data + "\nendstream");
  // Noted by hand instead of through obj(), because the cross-reference stream lists itself: its
  // offset must be known before its rows, and so its body, can be built.
  at[5] = f.size();
  std::string rows;
  // One entry laid out as /W [1 4 2] says: a type byte, then four and two bytes, high byte first.
  // An offset of 300 is written as 00 00 01 2C. Seven entries of seven bytes make a /Length of 49.
  const auto row = [&rows](int type, uint64_t f2, uint16_t f3) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((f2 >> shift) & 0xFF);
    rows += static_cast<char>(f3 >> 8);
    rows += static_cast<char>(f3 & 0xFF);
  };
  // Object 0 heads the free list, with generation 65535. The rows carry no object numbers, so they
  // must follow in order from 0 to 6.
  row(0, 0, 0xFFFF);
  for (uint32_t n = 1; n <= 5; ++n) row(1, at[n], 0);
  // Type 2 marks a compressed object: object 6 is found in object stream 4, at index 0.
  row(2, 4, 0);
  f += "5 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length " +
       std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  f += "startxref\n" + std::to_string(at[5]) + "\n%%EOF\n";
  return f;
}

TEST(PureBackendOpenTest, SectionPastTheDecompressionCapIsRefusedWithItsMessage) {
  // The control case: the same file with a small section opens, so the refusal below is due to the
  // size of the section and not to the hand-written structure.
  const std::string fine = pure_objstm_pdf(pdf::flate_encode("6 0 << /ProcSet [/PDF] >>"));
  EXPECT_TRUE(PureBackend().open_bytes_with_password(fine, "objstm", std::nullopt).has_value());

  // 64 MiB and one byte of zeros deflate to about 64 KiB.
  const std::string bomb = pure_objstm_pdf(pdf::flate_encode(std::string(67108864 + 1, '0'), 9));
  ::testing::internal::CaptureStderr();
  auto refused = PureBackend().open_bytes_with_password(bomb, "bomb", std::nullopt);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused.has_value());
  // The limit has a kind of its own, unlike the kPdf of unparsable bytes, so the message reaches
  // the caller as written.
  EXPECT_EQ(refused.error().kind(), ErrorKind::kMessage);
  EXPECT_TRUE(
      refused.error().message().starts_with("DECOMPRESSION_LIMIT: this PDF asks to expand a single "
                                            "compressed section to more than 64 MB"))
      << refused.error().message();
}

TEST(PureBackendPageTest, BoundsMediaAndMissingPages) {
  // The second page is 400 by 300 with a quarter turn. Its bounds are those of the page as shown,
  // 300 by 400, while the media dimensions ignore the rotation and stay 400 by 300.
  PureDoc doc = pure_open_or_fail(pure_write_pdf({{""}, {"", {0, 0, 400, 300}, 90}}));
  const PureBackend backend;
  EXPECT_EQ(backend.page_bounds(doc, 0).value(), (PageBounds{0, 0, 612, 792}));
  EXPECT_EQ(backend.page_bounds(doc, 1).value(), (PageBounds{0, 0, 300, 400}));
  EXPECT_EQ(backend.page_dims_media(doc, 1).value(), (MediaDims{400, 300}));

  // The three queries word the same fault differently: bounds and media box put their name and the
  // index in front, and the content query gives the bare message.
  auto bounds = backend.page_bounds(doc, 5);
  ASSERT_FALSE(bounds.has_value());
  EXPECT_EQ(bounds.error().message(), "bounds 5: page index 5 out of range (page count = 2)");
  auto media = backend.page_dims_media(doc, 2);
  ASSERT_FALSE(media.has_value());
  EXPECT_TRUE(media.error().message().starts_with("media_box 2: ")) << media.error().message();
  auto content = backend.page_content_bytes(doc, 2);
  ASSERT_FALSE(content.has_value());
  EXPECT_EQ(content.error().message(), "page index 2 out of range (page count = 2)");
}

TEST(PureBackendPageTest, ContentReplacementRaisesTheGenerationAndLeavesSharedStreams) {
  // Two pages drawing one shared content stream: replacing the first page's
  // content must not change what the second page draws.
  PureDoc doc = pure_open_or_fail(
      pure_write_pdf({{pure_page_text("Shared")}, {""}}, std::nullopt, false, true));
  const PureBackend backend;

  ASSERT_TRUE(backend.set_page_content_bytes(doc, 0, "0 0 1 1 re f").has_value());
  // One successful replacement raises the counter by one. The content is read back with a newline
  // that the caller did not pass.
  EXPECT_EQ(doc.edit_generation, 1U);
  EXPECT_EQ(pure_content_or_error(doc, 0), "0 0 1 1 re f\n");
  EXPECT_EQ(pure_content_or_error(doc, 1), pure_page_text("Shared") + "\n");

  auto missing = backend.set_page_content_bytes(doc, 9, "q Q");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "page index 9 out of range (page count = 2)");
  EXPECT_EQ(doc.edit_generation, 2U);  // a failed write has raised it all the same
}

TEST(PureBackendCacheTest, RasterizationsSerializeOncePerGeneration) {
  PureDoc doc = pure_open_or_fail(pure_pages_pdf(2));
  const PureBackend backend;
  // Fills the cache at generation 0. The two rasterizations that follow draw different pages but
  // need the same bytes, so the counter must still be 1 after them.
  auto first = pure::serialized_bytes(doc);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(first->starts_with("%PDF-"));
  (void)backend.rasterize_page_png(doc, 0, 150);
  (void)backend.rasterize_page_png(doc, 1, 150);
  EXPECT_EQ(doc.serializations, 1U);

  ASSERT_TRUE(backend.set_page_content_bytes(doc, 1, "q Q").has_value());
  EXPECT_FALSE(doc.serialized_cache.read()->has_value());  // the edit emptied it
  (void)backend.rasterize_page_png(doc, 0, 150);
  (void)backend.rasterize_page_png(doc, 0, 150);
  // Two more rasterizations after the edit cost one serialization between them: the first refills
  // the emptied cache and the second reuses it.
  EXPECT_EQ(doc.serializations, 2U);
  ASSERT_TRUE(doc.serialized_cache.read()->has_value());
  // The cache records the generation its bytes were made from, here 1 after the single edit.
  EXPECT_EQ((*doc.serialized_cache.read())->generation, 1U);
  // The cached bytes are the edited document.
  auto reopened = PureBackend().open_bytes_with_password((*doc.serialized_cache.read())->bytes,
                                                         "cache", std::nullopt);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(pure_content_or_error(*reopened, 1), "q Q\n");
}

TEST(PureBackendRevertTest, GraftsEachPageOnceInOrder) {
  const std::string original = pure_pages_pdf(4);
  const std::filesystem::path file = pure_temp_file("pure_backend_revert.pdf", original);
  struct Case {
    const char* name;
    std::vector<uint32_t> pages;
    // Counts pages put back, not list entries: {3, 1, 3} gives 2 because the repeat is skipped,
    // and {7, 0} gives 1 because page 7 does not exist.
    size_t reverted;
    std::vector<bool> original_after;  // per page: shows the original content again
    uint64_t generation;  // four content changes, then the revert's own unless it did nothing
  };
  const std::vector<Case> cases = {
      {"3, 1, 3", {3, 1, 3}, 2, {false, true, false, true}, 5},
      {"beyond the document", {7, 0}, 1, {true, false, false, false}, 5},
      {"empty list", {}, 0, {false, false, false, false}, 4},
  };
  // Both ways of supplying the original, a file or its bytes, must give the same results for the
  // whole table.
  for (const bool from_bytes : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (from_bytes ? " (bytes)" : " (file)"));
      // Opened afresh for each case, since the expected generations count from 0: four edits plus
      // one for a revert that does something make 5.
      PureDoc doc = pure_open_or_fail(original);
      const PureBackend backend;
      for (uint32_t p = 0; p < 4; ++p)
        ASSERT_TRUE(backend.set_page_content_bytes(doc, p, "q Q").has_value());
      auto reverted = from_bytes ? backend.revert_pages_to_original_bytes(doc, original, c.pages)
                                 : backend.revert_pages_to_original(doc, file, c.pages);
      ASSERT_TRUE(reverted.has_value()) << reverted.error().message();
      EXPECT_EQ(*reverted, c.reverted);
      EXPECT_EQ(doc.edit_generation, c.generation);
      for (uint32_t p = 0; p < 4; ++p) {
        const std::string expected =
            c.original_after[p] ? "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(p) + ") Tj ET\n"
                                : std::string("q Q\n");
        EXPECT_EQ(pure_content_or_error(doc, p), expected) << "page " << p;
      }
    }
  }
}

TEST(PureBackendRevertTest, EncryptedOriginals) {
  const std::string locked = pure_encrypted_pdf();
  const std::filesystem::path file = pure_temp_file("pure_backend_revert_locked.pdf", locked);
  const PureBackend backend;
  auto doc = backend.open_with_password(file, "user");
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  // Changes the page first, so that the revert further down has something to undo and its result
  // can be told from the starting state.
  ASSERT_TRUE(backend.set_page_content_bytes(*doc, 0, "q Q").has_value());

  const std::vector<uint32_t> first = {0};
  auto bytes_lane = backend.revert_pages_to_original_bytes(*doc, locked, first);
  ASSERT_FALSE(bytes_lane.has_value());
  EXPECT_EQ(bytes_lane.error().message(),
            "revert: encrypted original bytes are not supported in the bytes lane");

  // The file lane opens the original with the handle's password.
  auto file_lane = backend.revert_pages_to_original(*doc, file, first);
  ASSERT_TRUE(file_lane.has_value()) << file_lane.error().message();
  EXPECT_EQ(*file_lane, 1U);
  EXPECT_EQ(pure_content_or_error(*doc, 0), "BT /F1 12 Tf 72 720 Td (Locked words) Tj ET\n");

  // The file on disk has not changed, so the failure that follows shows that the password is taken
  // from the handle at the time of the call.
  doc->password = std::nullopt;
  auto no_password = backend.revert_pages_to_original(*doc, file, first);
  ASSERT_FALSE(no_password.has_value());
  // As with a missing file, the kind sits on the innermost cause while the outer message names the
  // step that failed.
  EXPECT_EQ(no_password.error().root_cause().kind(), ErrorKind::kNeedsPassword);
  EXPECT_TRUE(no_password.error().message().starts_with("revert: open original: "))
      << no_password.error().message();
}

TEST(PureBackendSaveTest, SavedFileDropsReplacedContentAndPassesQpdf) {
  PureDoc doc = pure_open_or_fail(pure_pages_pdf(2));
  const PureBackend backend;
  ASSERT_TRUE(backend.set_page_content_bytes(doc, 1, "0 0 10 10 re f").has_value());
  // Noted before saving because a save must not count as an edit; otherwise the handle would look
  // changed after being written out.
  const uint64_t generation = doc.edit_generation;
  const std::filesystem::path out =
      std::filesystem::path(::testing::TempDir()) / "pure_backend_saved.pdf";
  auto saved = backend.save_gc(doc, out);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(doc.edit_generation, generation);
  EXPECT_FALSE(saved->saved_bytes.has_value());  // a plain output is read back from the file

  std::string output;
  EXPECT_EQ(pure_qpdf_check(out, output), 0) << output;
  // Opening the result again checks both pages: the untouched one keeps its text and the edited
  // one has its new content.
  auto reopened = backend.open_with_password(out, std::nullopt);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  EXPECT_EQ(pure_content_or_error(*reopened, 0), "BT /F1 12 Tf 72 720 Td (Page 0) Tj ET\n");
  EXPECT_EQ(pure_content_or_error(*reopened, 1), "0 0 10 10 re f\n");
  // The replaced stream is unreachable and must not survive in the file.
  auto file_text = pure::load_pdf_document(out, std::nullopt);
  ASSERT_TRUE(file_text.has_value());
  for (const auto& [id, object] : file_text->objects) {
    if (const pdf::Stream* s = object.as_stream()) {
      EXPECT_EQ(s->data.find("(Page 1)"), std::string::npos) << id.num;
    }
  }

  // The parent directory is absent, and the save must report an error instead of creating it.
  auto bad =
      backend.save_gc(doc, std::filesystem::path(::testing::TempDir()) / "no-such-dir" / "x.pdf");
  EXPECT_FALSE(bad.has_value());
}

TEST(PureBackendSaveTest, EncryptedDocumentSavesEncryptedWithPlainTwin) {
  PureDoc doc = pure_open_or_fail(pure_encrypted_pdf(), "user");
  const std::filesystem::path out =
      std::filesystem::path(::testing::TempDir()) / "pure_backend_locked.pdf";
  auto saved = PureBackend().save_gc(doc, out);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  // The file written to disk is encrypted, so the result also carries a plain copy in memory. The
  // text is found in that copy, while opening the file without a password is still refused.
  ASSERT_TRUE(saved->saved_bytes.has_value());
  EXPECT_NE(saved->saved_bytes->find("(Locked words)"), std::string::npos);
  auto locked = PureBackend().open_with_password(out, std::nullopt);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().kind(), ErrorKind::kNeedsPassword);
}

}  // namespace
}  // namespace velmora::engine
