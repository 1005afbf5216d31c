// The inline /Encrypt hoist: an encrypted file whose trailer holds its
// encryption dictionary inline is rewritten with an incremental update and
// read back with its password (qpdf agrees); the update's exact bytes, the
// refusals, the object writer's grammar, and the new object's number staying
// clear of live objects when the trailer's /Size is too small.
#include "pdf/doc/encrypt_compat.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/loadopts.h"
#include "pdf/doc/repair.h"
#include "pdf/objmodel/limits.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/writer.h"
#include "support/pdf_builder.h"
#include "doc_test_util.h"

namespace velmora::pdf::encrypt_compat {
namespace {

using testkit::dict_of;

// Returns the bare message of a SurgeryFailed error, without the prefix that `text()` puts before
// it. An error of another kind yields a marked string instead, so a comparison fails and shows
// what came back rather than dereferencing null.
std::string surgery_text(const PdfRsError& e) {
  const auto* s = e.get_if<PdfRsError::SurgeryFailed>();
  return s == nullptr ? "<not SurgeryFailed: " + e.text() + ">" : s->message;
}

// An AES-128 file whose trailer carries /Encrypt inline, and its page text.
constexpr std::string_view kText = "BT /F1 12 Tf 72 720 Td (inline encrypt) Tj ET";
// Builds a document whose trailer refers to the encryption dictionary as an object, moves that
// dictionary into the trailer, then writes the file. A failed write is recorded with EXPECT, since
// ASSERT cannot be used in a function that returns a value, and the caller gets an empty string.
std::string inline_encrypted_file() {
  testkit::PdfBuilder b;
  b.font("F1").content(kText).encrypt(4, 4, 128, "user", "owner");
  Document doc = b.finish();
  ObjectId encrypt = *doc.trailer.get("Encrypt")->as_ref();
  // Copied before the erase below, which destroys the stored object. With the object gone, the
  // trailer holds the only copy of the dictionary.
  Object dict = doc.objects.at(encrypt);
  doc.objects.erase(encrypt);
  doc.trailer.set("Encrypt", dict);
  WriteOptions options;
  // The writer must encrypt with the same security data the builder made the dictionary from;
  // otherwise "user" would not open the result.
  options.encrypt = b.security();
  auto written = write_document(doc, options);
  EXPECT_TRUE(written.has_value());
  return written ? written->bytes : std::string();
}

TEST(HoistTest, InlineEncryptFileReadsBackWithItsPassword) {
  std::string bytes = inline_encrypted_file();
  ::testing::internal::CaptureStderr();
  auto first = repair::load_mem_with_repair(bytes, "hoist");
  // Reading the captured text also ends the capture, so it comes before the first ASSERT that
  // could leave the test; GoogleTest allows one stderr capture at a time.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(first->trailer.get("Encrypt")->is_dict());
  EXPECT_EQ(first->security, nullptr);  // not the empty password: loaded as stored

  auto hoisted = hoist_inline_encrypt(bytes, *first);
  ASSERT_TRUE(hoisted.has_value()) << hoisted.error().text();
  // The old bytes must stay as an unchanged prefix, because the cross-reference offsets already in
  // the file count from its start.
  ASSERT_TRUE(hoisted->starts_with(bytes));
  auto reread = load_from_memory(*hoisted, loadopts::bounded_with_password("user"));
  ASSERT_TRUE(reread.has_value()) << reread.error().text();
  EXPECT_NE(reread->security, nullptr);
  EXPECT_TRUE(reread->trailer.get("Encrypt")->is_ref());
  // Matching the plain text shows that the moved dictionary still gives the right key, not just
  // that the file parses.
  EXPECT_EQ(doctest::page_content(*reread), kText);

  doctest::QpdfRun qpdf = doctest::qpdf_check_bytes(*hoisted, "user");
  EXPECT_EQ(qpdf.status, 0) << qpdf.output;
  // A password that is given but does not fit is an error of its own kind, unlike the load of
  // `first` above, which succeeds with the content still encrypted.
  auto wrong = load_from_memory(*hoisted, loadopts::bounded_with_password("nope"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, ObjErrorKind::kPassword);
}

TEST(HoistTest, SmallSizeDoesNotOverwriteALiveObject) {
  std::string bytes = inline_encrypted_file();
  // No password is needed to learn the object numbers, since PDF encryption covers strings and
  // streams, not the numbering.
  auto first = load_from_memory(bytes, loadopts::bounded());
  ASSERT_TRUE(first.has_value());
  // The objects are ordered by id, so the last entry has the highest number and the new object is
  // expected one above it.
  uint32_t highest = first->objects.rbegin()->first.num;
  // A /Size of 2 would put the encryption dictionary over the page tree.
  Dictionary trailer = first->trailer;
  trailer.set("Size", Object(2));
  // The call sees just the bytes and a trailer whose /Size is too low, so the highest number in
  // use has to be found from the bytes.
  auto hoisted = hoist_inline_encrypt(bytes, trailer);
  ASSERT_TRUE(hoisted.has_value()) << hoisted.error().text();
  std::string tail = hoisted->substr(bytes.size());
  EXPECT_TRUE(tail.starts_with(fmt::format("\n{} 0 obj\n", highest + 1))) << tail;
  auto reread = load_from_memory(*hoisted, loadopts::bounded_with_password("user"));
  ASSERT_TRUE(reread.has_value()) << reread.error().text();
  EXPECT_EQ(reread->find(ObjectId{2, 0})->as_dict()->get_name("Type"), "Pages");
  EXPECT_EQ(doctest::page_content(*reread), kText);
}

// A /Size the loader's object-number bound refuses (up to the 2^32 - 1 the
// trailer may hold) does not number the new object: the update stays one our
// own loader reads back.
TEST(HoistTest, SizePastTheObjectNumberBoundIsNotUsed) {
  std::string bytes = inline_encrypted_file();
  auto first = load_from_memory(bytes, loadopts::bounded());
  ASSERT_TRUE(first.has_value());
  const uint32_t highest = first->objects.rbegin()->first.num;
  // A usable /Size of N numbers the new object N, so the first value would give a number one past
  // the bound. The second is the largest that passes the /Size check itself: 4294967296 is refused
  // as a bad /Size in the Refusals test.
  for (int64_t size : {int64_t{limits::kMaxObjectNumber} + 1, int64_t{4294967295}}) {
    Dictionary trailer = first->trailer;
    trailer.set("Size", Object(size));
    auto hoisted = hoist_inline_encrypt(bytes, trailer);
    ASSERT_TRUE(hoisted.has_value()) << hoisted.error().text();
    std::string tail = hoisted->substr(bytes.size());
    EXPECT_TRUE(tail.starts_with(fmt::format("\n{} 0 obj\n", highest + 1))) << size << ": " << tail;
    auto reread = load_from_memory(*hoisted, loadopts::bounded_with_password("user"));
    ASSERT_TRUE(reread.has_value()) << size << ": " << reread.error().text();
    EXPECT_EQ(doctest::page_content(*reread), kText);
  }
}

const Dictionary kEncrypt = dict_of({{"Filter", Object(Name{"Standard"})}, {"V", Object(1)}});

TEST(HoistTest, AppendsOneUpdateInExactBytes) {
  // A trailer read from a cross-reference stream: its stream keys go.
  Dictionary trailer = dict_of({{"Type", Object(Name{"XRef"})}, {"Root", Object(ObjectId{1, 0})},
                             {"W", Object(Array{Object(1)})}, {"Info", Object(ObjectId{2, 0})},
                             {"Index", Object(Array{})}, {"ID", Object(Array{Object(String{"ab", false})})},
                             {"Size", Object(12)}, {"Filter", Object(Name{"FlateDecode"})},
                             {"XRefStm", Object(7)}, {"Encrypt", Object(kEncrypt)}});
  // The last startxref counts, so /Prev becomes 42 and not 9. Its value is found past a CR LF, a
  // tab and a space, and the leading zeros are dropped.
  std::string input = "%PDF-1.7\nstartxref\n9\n%%EOF\nstartxref\r\n\t 0042\n%%EOF";
  auto out = hoist_inline_encrypt(input, trailer);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  // The input is 50 bytes long and does not end in a line feed, so one is inserted and the object
  // starts at offset 51.
  size_t object_at = input.size() + 1;
  std::string update = fmt::format("12 0 obj\n<< /Filter /Standard /V 1 >>\nendobj\n");
  // The object takes 45 bytes, which puts the xref keyword at 51 + 45 = 96.
  size_t xref_at = object_at + update.size();
  // /Root, /Info and /ID keep their order, and the new /Size, /Prev and /Encrypt follow. Object 12
  // is now in use, so /Size rises to 13. The table entry ends in CR LF because a cross-reference
  // entry must be exactly 20 bytes long.
  EXPECT_EQ(*out, input + "\n" + update +
                      fmt::format("xref\n12 1\n{:010} 00000 n\r\ntrailer\n"
                                  "<< /Root 1 0 R /Info 2 0 R /ID [<6162>] /Size 13 /Prev 42 /Encrypt 12 0 R >>\n"
                                  "startxref\n{}\n%%EOF\n",
                                  object_at, xref_at));
  // Input that already ends in a line feed gets none.
  auto lf = hoist_inline_encrypt(input + "\n", trailer);
  ASSERT_TRUE(lf.has_value());
  EXPECT_EQ(lf->substr(input.size() + 1, 9), "12 0 obj\n");
}

TEST(HoistTest, Refusals) {
  struct Case {
    std::string input;
    Object size;
    Object encrypt;
    std::string message;
  };
  const Object ok_size(12);
  // Each case spoils one thing, so its message points to one check. The twenty nines overflow 64
  // bits, 12.0F is refused for being a real although its value is whole, and the stream under /CF
  // is found while the dictionary is being written.
  const std::vector<Case> cases = {
      {"startxref 1", ok_size, Object(ObjectId{5, 0}), "inline /Encrypt compat: trailer /Encrypt is not an inline dictionary"},
      {"no keyword here", ok_size, Object(kEncrypt), "inline /Encrypt compat: no startxref"},
      {"startxref   \n ", ok_size, Object(kEncrypt), "inline /Encrypt compat: unparsable startxref"},
      {"startxref\nx12", ok_size, Object(kEncrypt), "inline /Encrypt compat: unparsable startxref"},
      {"startxref\n99999999999999999999", ok_size, Object(kEncrypt), "inline /Encrypt compat: unparsable startxref"},
      {"startxref 1", Object(0), Object(kEncrypt), "inline /Encrypt compat: bad trailer /Size"},
      {"startxref 1", Object(-3), Object(kEncrypt), "inline /Encrypt compat: bad trailer /Size"},
      {"startxref 1", Object(12.0F), Object(kEncrypt), "inline /Encrypt compat: bad trailer /Size"},
      {"startxref 1", Object(int64_t{4294967296}), Object(kEncrypt), "inline /Encrypt compat: bad trailer /Size"},
      {"startxref 1", ok_size, Object(dict_of({{"CF", Object(Stream{})}})),
       "inline /Encrypt compat: stream object inside encryption dictionary"},
  };
  for (const Case& c : cases) {
    Dictionary trailer = dict_of({{"Size", c.size}, {"Encrypt", c.encrypt}});
    auto r = hoist_inline_encrypt(c.input, trailer);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(surgery_text(r.error()), c.message);
    EXPECT_EQ(r.error().text(), "content-stream surgery failed: " + c.message);
  }
  // A stream among the copied trailer values is refused the same way.
  Dictionary trailer = dict_of({{"Size", ok_size}, {"Encrypt", Object(kEncrypt)}, {"X", Object(Stream{})}});
  auto r = hoist_inline_encrypt("startxref 1", trailer);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(surgery_text(r.error()), "inline /Encrypt compat: stream object inside encryption dictionary");
}

TEST(HoistTest, ObjectWriterGrammar) {
  // Strings come out in hex even when their flag is false, so no byte in them needs escaping. In
  // names, the space, delimiters, # and bytes such as E9 become # and two hex digits, and a whole
  // real loses its decimal point.
  const std::vector<std::pair<Object, std::string>> cases = {
      {Object(Null{}), "null"},
      {Object(true), "true"},
      {Object(false), "false"},
      {Object(-5), "-5"},
      {Object(1.0F), "1"},
      {Object(0.5F), "0.5"},
      {Object(Name{"A B"}), "/A#20B"},
      {Object(Name{"\xE9#"}), "/#E9#23"},
      {Object(Name{"a(b)/<>[]{}%"}), "/a#28b#29#2F#3C#3E#5B#5D#7B#7D#25"},
      {Object(String{"AB\n", false}), "<41420A>"},
      {Object(String{"", true}), "<>"},
      {Object(Array{}), "[]"},
      {Object(Array{Object(1), Object(ObjectId{3, 0}), Object(Name{"N"})}), "[1 3 0 R /N]"},
      {Object(Dictionary{}), "<< >>"},
      {Object(dict_of({{"CF", Object(dict_of({{"StdCF", Object(dict_of({{"CFM", Object(Name{"AESV2"})}}))}}))}})),
       "<< /CF << /StdCF << /CFM /AESV2 >> >> >>"},
  };
  for (const auto& [object, text] : cases) {
    // A new string for each case, so the comparison covers the text of one object alone.
    std::string out;
    ASSERT_TRUE(write_object(object, out).has_value()) << text;
    EXPECT_EQ(out, text);
  }
}

}  // namespace
}  // namespace velmora::pdf::encrypt_compat
