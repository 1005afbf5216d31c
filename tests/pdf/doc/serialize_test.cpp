// serialize_document: one classic revision that qpdf accepts, the stale cross-reference-stream
// and revision keys gone from the trailer, the caller's document untouched, encrypted trailers refused.
#include "pdf/doc/serialize.h"

#include <string>

#include <gtest/gtest.h>

#include "pdf/objmodel/loader.h"
#include "support/pdf_builder.h"

namespace velmora::pdf {
namespace {

// The search resumes one byte after each hit, so overlapping matches are counted too.
size_t count_of(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// A document as a load of an incrementally updated file with a
// cross-reference stream leaves it: the stream's keys and /Prev in the trailer.
Document xref_stream_style_doc() {
  testkit::PdfBuilder b;
  b.font("F1").content("BT /F1 12 Tf 72 720 Td (Serialized text) Tj ET", /*compress=*/true);
  b.info("Producer", "p");
  Document doc = b.finish();
  // The form and the trailer keys are set by hand on a document that was built in memory, so no
  // real cross-reference stream has to be parsed to reach this state.
  doc.xref_form = XrefForm::kStream;
  doc.trailer.set("Type", Object(Name{"XRef"}));
  doc.trailer.set("W", Object(Array{Object(1), Object(2), Object(1)}));
  doc.trailer.set("Index", Object(Array{Object(0), Object(7)}));
  doc.trailer.set("Filter", Object(Name{"FlateDecode"}));
  doc.trailer.set("DecodeParms", Object(Dictionary{}));
  doc.trailer.set("Length", Object(99));
  // /Prev and /XRefStm hold byte offsets into an earlier file. Copied into a new one, they would
  // send a reader to positions that mean nothing there.
  doc.trailer.set("Prev", Object(1234));
  doc.trailer.set("XRefStm", Object(567));
  return doc;
}

TEST(SerializeDocument, WritesOneClassicRevisionWithACleanTrailer) {
  const Document doc = xref_stream_style_doc();
  // A full copy taken before the call, so that the trailer can be compared afterwards.
  const Document before = doc;
  auto bytes = serialize::serialize_document(doc);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();

  EXPECT_EQ(count_of(*bytes, "startxref"), 1u);
  // The leading line feed matters: without it the search would also hit the tail of "startxref"
  // and count 2 for a single table.
  EXPECT_EQ(count_of(*bytes, "\nxref\n"), 1u);
  EXPECT_EQ(count_of(*bytes, "%%EOF"), 1u);
  EXPECT_TRUE(bytes->starts_with("%PDF-1.7\n"));

  auto loaded = load_from_memory(*bytes, LoadOptions{});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->xref_form, XrefForm::kTable);
  // The list is the serializer's own constant, so a key added there is checked here without
  // changing the test.
  for (std::string_view key : serialize::kStaleTrailerKeys) {
    EXPECT_FALSE(loaded->trailer.contains(key)) << key;
  }
  // /Info shows that the cleaning is selective: keys that still describe the document must survive
  // it.
  EXPECT_TRUE(loaded->trailer.contains("Info"));
  // An equal object count means the writer neither dropped an object nor left an extra one, such
  // as a cross-reference stream.
  EXPECT_EQ(loaded->objects.size(), doc.objects.size());

  const auto path = testkit::write_temp_file(*bytes);
  std::string report;
  EXPECT_EQ(testkit::qpdf_check(path, &report), 0) << report;

  // The caller's document keeps its trailer and form.
  EXPECT_EQ(doc.trailer, before.trailer);
  EXPECT_EQ(doc.xref_form, XrefForm::kStream);
}

TEST(SerializeDocument, PlainDocumentRoundTripsUnchanged) {
  testkit::PdfBuilder b;
  b.font("F1").content("BT /F1 12 Tf 72 720 Td (Plain) Tj ET");
  const Document doc = b.finish();
  auto bytes = serialize::serialize_document(doc);
  ASSERT_TRUE(bytes.has_value());
  auto loaded = load_from_memory(*bytes, LoadOptions{});
  ASSERT_TRUE(loaded.has_value());
  // Whole object tables are compared, so ids must survive as well as values; renumbering on write
  // would fail here.
  EXPECT_EQ(loaded->objects, doc.objects);
}

TEST(SerializeDocument, RefusesATrailerThatIsStillEncrypted) {
  testkit::PdfBuilder b;
  b.content("BT ET");
  Document doc = b.finish();
  // No object 99 is stored by this test, so the refusal cannot depend on reading the encryption
  // dictionary.
  doc.trailer.set("Encrypt", Object(ObjectId{99, 0}));
  auto bytes = serialize::serialize_document(doc);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().kind(), PdfRsError::Kind::kSurgeryFailed);
  EXPECT_EQ(bytes.error().text(),
            "content-stream surgery failed: serialize_document: encrypted documents are not supported");
}

TEST(SerializeDocument, DocumentDecryptedOnLoadIsWrittenPlain) {
  testkit::PdfBuilder b;
  // The content is left uncompressed, so that a plain text search of the file bytes can tell
  // encrypted from decrypted.
  b.font("F1").content("BT /F1 12 Tf 72 720 Td (Decrypted words) Tj ET").encrypt(4, 4, 128, "user", "owner");
  const std::string encrypted = b.build();
  // Without this check the later search for the same words would prove nothing, as they might have
  // been readable from the start.
  ASSERT_EQ(encrypted.find("Decrypted words"), std::string::npos);
  LoadOptions with_password;
  with_password.password = "user";
  auto doc = load_from_memory(encrypted, with_password);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  ASSERT_TRUE(doc->trailer.contains("Encrypt"));  // the loader keeps it

  // The trailer still has /Encrypt here, as in the refusal test above, but this document was
  // decrypted on load and must be written. The key on its own is therefore not a reason to refuse.
  auto bytes = serialize::serialize_document(*doc);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
  EXPECT_EQ(bytes->find("/Encrypt"), std::string::npos);
  EXPECT_NE(bytes->find("Decrypted words"), std::string::npos);
  // No password is given this time: the output has to open without one and carry no security
  // state.
  auto reloaded = load_from_memory(*bytes, LoadOptions{});
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message;
  EXPECT_EQ(reloaded->security, nullptr);
  std::string report;
  EXPECT_EQ(testkit::qpdf_check(testkit::write_temp_file(*bytes), &report), 0) << report;
}

TEST(SerializeDocument, WriterFailureIsAnIoError) {
  testkit::PdfBuilder b;
  b.content("BT ET");
  Document doc = b.finish();
  doc.version = "1.7\n%junk";  // a header the writer cannot lay out
  auto bytes = serialize::serialize_document(doc);
  ASSERT_FALSE(bytes.has_value());
  // A writer failure has a different kind from the refusal of encrypted documents, so callers can
  // tell the two apart. Only the "io: " prefix is pinned, which leaves the rest of the message
  // free to change.
  EXPECT_EQ(bytes.error().kind(), PdfRsError::Kind::kInputOutput);
  EXPECT_TRUE(bytes.error().text().starts_with("io: ")) << bytes.error().text();
}

}  // namespace
}  // namespace velmora::pdf
