// The garbage-collected save: unreachable objects are gone, the rest are
// numbered 1..N in the order of their old ids, one revision with a clean
// trailer (qpdf agrees), dangling references become null instead of naming a
// renumbered object, the catalog XMP is stored decoded, encrypted inputs are
// written back with their own V, R and key, and the file is written
// atomically.
#include "pdf/doc/gc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/loadopts.h"
#include "pdf/objmodel/crypt.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/loader.h"
#include "support/pdf_builder.h"
#include "doc_test_util.h"

namespace velmora::pdf::gc {
namespace {

using testkit::dict_of;
using testkit::name;

namespace fs = std::filesystem;

// Catalog 1, pages 2, page 3 drawing 4; object 6 is an orphan (a replaced
// content stream), 9 the information dictionary, 12 an orphan too.
Document sample() {
  // The ids leave gaps on purpose: seven objects sit at 1, 2, 3, 4, 6, 9 and 12. With 6 and 12
  // swept, 1 to 4 keep their numbers and 9 moves to 5, so a test can tell a renumbered object from
  // one that merely stayed in place.
  Document doc;
  doc.objects[{1, 0}] = Object(dict_of({{"Type", name("Catalog")}, {"Pages", Object(ObjectId{2, 0})}}));
  doc.objects[{2, 0}] = Object(dict_of({{"Type", name("Pages")}, {"Kids", Object(Array{Object(ObjectId{3, 0})})},
                                     {"Count", Object(1)}}));
  doc.objects[{3, 0}] = Object(dict_of({{"Type", name("Page")}, {"Parent", Object(ObjectId{2, 0})},
                                     {"MediaBox", Object(Array{Object(0), Object(0), Object(200), Object(200)})},
                                     {"Contents", Object(ObjectId{4, 0})}}));
  doc.objects[{4, 0}] = Object(Stream{Dictionary{}, "0 0 m 10 10 l S"});
  // No filter is set, so the text stands in the stream as written and a plain search of the saved
  // bytes would find it if the object survived.
  doc.objects[{6, 0}] = Object(Stream{Dictionary{}, "BT (old secret) Tj ET"});
  doc.objects[{9, 0}] = Object(dict_of({{"Producer", Object(String{"gc test", false})}}));
  doc.objects[{12, 0}] = Object(String{"detached", false});
  // Size is one more than the highest id, 12. Root and Info are the roots of the walk: nothing
  // else refers to object 9, so it survives through the trailer alone.
  doc.trailer = dict_of({{"Size", Object(13)}, {"Root", Object(ObjectId{1, 0})}, {"Info", Object(ObjectId{9, 0})},
                      {"ID", Object(Array{Object(String{"0123456789abcdef", true}), Object(String{"0123456789abcdef", true})})}});
  return doc;
}

// Loads saved bytes for inspection. A failed load is recorded with EXPECT, since a gtest ASSERT
// cannot be used in a function that returns a value; the caller then goes on with an empty
// Document, so the first message in the log is the one to read.
Document reload(const std::string& bytes, std::string_view password = {}) {
  auto doc = load_from_memory(bytes, password.empty() ? loadopts::bounded() : loadopts::bounded_with_password(password));
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().text());
  return doc ? std::move(*doc) : Document{};
}

TEST(GcSaveTest, SweepsRenumbersInOldOrderAndWritesOneCleanRevision) {
  Document doc = sample();
  // What an xref stream and an incremental update leave in a trailer.
  for (const char* key : {"Prev", "XRefStm", "Type", "Filter", "DecodeParms", "Length", "W", "Index"}) {
    // The value 1 is a dummy; the test looks only at whether the key is gone from the saved
    // trailer.
    doc.trailer.set(key, Object(1));
  }
  // The save below gets doc as an lvalue, which must leave it as it was. This copy is what the
  // objects are compared with afterwards.
  const Document before = doc;
  auto saved = save_gc_bytes(doc);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  EXPECT_EQ(doc.objects, before.objects);  // the input is not touched
  // Seven objects go in, the orphans 6 and 12 are dropped, five remain: 7 - 2 = 5.
  EXPECT_EQ(saved->report.objects_before, 7U);
  EXPECT_EQ(saved->report.objects_deleted, 2U);
  EXPECT_EQ(saved->report.objects_after, 5U);
  EXPECT_FALSE(saved->report.encrypted);
  EXPECT_FALSE(saved->report.plain_bytes.has_value());

  const std::string& bytes = saved->bytes;
  // Each revision of a PDF ends with its own startxref, so a count of one means that no
  // incremental update was appended.
  EXPECT_EQ(doctest::count_of(bytes, "startxref"), 1U);
  EXPECT_EQ(bytes.find("old secret"), std::string::npos);
  EXPECT_EQ(bytes.find("detached"), std::string::npos);
  doctest::QpdfRun qpdf = doctest::qpdf_check_bytes(bytes);
  EXPECT_EQ(qpdf.status, 0) << qpdf.output;

  Document out = reload(bytes);
  std::vector<ObjectId> ids;
  for (const auto& [id, o] : out.objects) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<ObjectId>{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}));
  // Old 9 (the /Info) is the fifth object now, and the trailer follows it.
  EXPECT_EQ(*out.trailer.get("Info")->as_ref(), (ObjectId{5, 0}));
  // Checks the object itself as well: a trailer that says 5 0 is of no use if another object was
  // given that number.
  EXPECT_TRUE(out.objects.at({5, 0}).as_dict()->contains("Producer"));
  EXPECT_TRUE(out.trailer.contains("ID"));
  for (const char* key : {"Prev", "XRefStm", "Type", "Filter", "DecodeParms", "Length", "W", "Index"}) {
    EXPECT_FALSE(out.trailer.contains(key)) << key;
  }
  EXPECT_EQ(doctest::page_content(out), "0 0 m 10 10 l S");
}

TEST(GcSaveTest, DanglingReferenceBecomesNullNotARenumberedObject) {
  Document doc = sample();
  // Object 5 does not exist; after renumbering, 5 is the /Info dictionary.
  doc.objects.at({3, 0}).as_dict()->set("Annots", Object(Array{Object(ObjectId{5, 0})}));
  auto saved = save_gc_bytes(doc);
  ASSERT_TRUE(saved.has_value());
  Document out = reload(saved->bytes);
  const Object* annots = out.objects.at({3, 0}).as_dict()->get("Annots");
  ASSERT_NE(annots, nullptr);
  // The entry is replaced where it stands, not removed, so the array keeps its length.
  ASSERT_EQ(annots->as_array()->size(), 1U);
  EXPECT_TRUE(annots->as_array()->front().is_null());

  // remap_refs itself keeps what the map lacks.
  Object kept(Array{Object(ObjectId{5, 0}), Object(ObjectId{9, 0})});
  // The map knows only 9 -> 2, so 5 0 stays a reference to 5 0. The null found above must
  // therefore come from another step of the save; a caller of remap_refs alone has to deal with
  // dangling references itself.
  remap_refs(kept, RenumberMap{{{9, 0}, {2, 0}}});
  EXPECT_EQ(kept, Object(Array{Object(ObjectId{5, 0}), Object(ObjectId{2, 0})}));
}

// The graph is trailer -> 1 -> 2 -> 3 -> 1, with object 4 named by nobody and 40 named but absent.
// The walk has to follow an object that is itself a reference and must stop when it meets 1 again.
TEST(GcSaveTest, ReachabilityMarksChainsAndEndsCycles) {
  Document doc;
  doc.objects[{1, 0}] = Object(dict_of({{"Next", Object(ObjectId{2, 0})}}));
  doc.objects[{2, 0}] = Object(ObjectId{3, 0});  // an object that is a reference
  doc.objects[{3, 0}] = Object(dict_of({{"Back", Object(ObjectId{1, 0})}}));
  doc.objects[{4, 0}] = Object(dict_of({}));
  doc.trailer = dict_of({{"Root", Object(ObjectId{1, 0})}, {"Gone", Object(ObjectId{40, 0})}});
  // 40 0 is in the set although no such object exists: the set holds the ids that are referred to,
  // so membership does not prove that an object can be looked up.
  EXPECT_EQ(reachable_from_trailer(doc), (ReachableSet{{1, 0}, {2, 0}, {3, 0}, {40, 0}}));
  // Four objects before, one deleted (4 0), three left. The absent 40 0 is in none of the counts.
  EXPECT_EQ(sweep_unreachable(doc), (SweepCounts{4, 1, 3}));

  // With no Root in the trailer nothing is reachable, so even the single object goes. The save
  // still succeeds, and its xref section holds just entry 0, the head of the free list.
  Document empty;
  empty.objects[{1, 0}] = Object(1);
  auto saved = save_gc_bytes(empty);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->report.objects_after, 0U);
  EXPECT_NE(saved->bytes.find("xref\n0 1\n"), std::string::npos) << saved->bytes;
}

// Hangs the given stream on the sample's catalog as object 20. The ids that survive a save are
// then 1, 2, 3, 4, 9 and 20, so the metadata comes out as object 6.
Document with_metadata(Stream metadata) {
  Document doc = sample();
  doc.objects[{20, 0}] = Object(std::move(metadata));
  doc.objects.at({1, 0}).as_dict()->set("Metadata", Object(ObjectId{20, 0}));
  return doc;
}

// Serves both as stream data and as the text searched for in the output, so a match means the
// packet was stored byte for byte.
constexpr std::string_view kXmp = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta/><?xpacket end='w'?>";

TEST(GcSaveTest, CatalogMetadataIsStoredDecoded) {
  Stream flate{dict_of({{"Type", name("Metadata")}, {"Subtype", name("XML")}, {"Filter", name("FlateDecode")}}),
               flate_encode(kXmp)};
  auto saved = save_gc_bytes(with_metadata(flate));
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->report.metadata_decoded);
  EXPECT_NE(saved->bytes.find(kXmp), std::string::npos);
  Document out = reload(saved->bytes);
  // The id has to be looked up again after the save, because renumbering has moved the stream away
  // from 20.
  auto id = catalog_metadata_id(out);
  ASSERT_TRUE(id.has_value());
  // The Filter entry must go together with the encoding; if it stayed, a reader would try to
  // inflate plain XML.
  EXPECT_FALSE(out.objects.at(*id).as_stream()->dict.contains("Filter"));

  // A Crypt filter does not encode the data, so there is nothing to decode: the flag stays false
  // and the filter entry is kept.
  Stream crypt_only{dict_of({{"Type", name("Metadata")}, {"Filter", name("Crypt")}}), std::string(kXmp)};
  saved = save_gc_bytes(with_metadata(crypt_only));
  ASSERT_TRUE(saved.has_value());
  EXPECT_FALSE(saved->report.metadata_decoded);
  // The id found in the first case is used again. That works because both documents hold the same
  // set of ids and are therefore numbered alike.
  EXPECT_TRUE(reload(saved->bytes).objects.at(*id).as_stream()->dict.get("Filter")->is_name("Crypt"));

  // Data that cannot be inflated does not stop the save. The stream keeps its stored bytes and the
  // report carries the failure, so a caller who needs readable metadata must look at that flag.
  Stream broken{dict_of({{"Type", name("Metadata")}, {"Filter", name("FlateDecode")}}), "not deflate data"};
  saved = save_gc_bytes(with_metadata(broken));
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->report.metadata_decode_failed);
  EXPECT_NE(saved->bytes.find("not deflate data"), std::string::npos);
}

// One row of the table below. The fields go to the builder's encrypt in this order, and v and r
// are then expected back unchanged from the saved file.
struct CryptCase {
  int v, r, bits;
};

TEST(GcSaveTest, EncryptedInputIsWrittenBackWithItsOwnParameters) {
  for (const CryptCase c : {CryptCase{1, 2, 40}, CryptCase{2, 3, 128}, CryptCase{4, 4, 128}, CryptCase{5, 6, 256}}) {
    SCOPED_TRACE(fmt::format("V{} R{}", c.v, c.r));
    testkit::PdfBuilder b;
    b.content("BT /F1 12 Tf 72 720 Td (Secret text) Tj ET").font("F1").encrypt(c.v, c.r, c.bits, "user", "owner");
    b.add_object(Object(String{"unreachable secret", false}));
    Document in = reload(b.build(), "user");
    // A null handle would mean the document was not decrypted, and the checks below would be
    // testing something else.
    ASSERT_NE(in.security, nullptr);
    auto saved = save_gc_bytes(in);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    EXPECT_TRUE(saved->report.encrypted);
    EXPECT_FALSE(saved->report.warning.has_value());
    // When the output is encrypted, the report also carries the unencrypted form of the same save.
    // The next lines tell the two apart: the page text can be read in plain_bytes and not in
    // bytes.
    ASSERT_TRUE(saved->report.plain_bytes.has_value());
    EXPECT_NE(saved->report.plain_bytes->find("Secret text"), std::string::npos);
    EXPECT_EQ(saved->bytes.find("Secret text"), std::string::npos);
    EXPECT_EQ(doctest::count_of(saved->bytes, "startxref"), 1U);

    Document out = reload(saved->bytes, "user");
    ASSERT_NE(out.security, nullptr);
    EXPECT_EQ(out.security->params().v, c.v);
    EXPECT_EQ(out.security->params().r, c.r);
    // Keeping the file key is what lets the old passwords go on working, as the owner check below
    // shows: the input was opened with the user password only, yet the output still accepts the
    // owner's.
    EXPECT_EQ(out.security->file_key(), in.security->file_key());
    EXPECT_EQ(doctest::page_content(out), "BT /F1 12 Tf 72 720 Td (Secret text) Tj ET");
    EXPECT_TRUE(reload(saved->bytes, "owner").security->owner_authenticated());
    doctest::QpdfRun qpdf = doctest::qpdf_check_bytes(saved->bytes, "user");
    EXPECT_EQ(qpdf.status, 0) << qpdf.output;
    // Crypt filters begin with V 4, so the first two cases have no CF dictionary to look into.
    if (c.v >= 4) {
      const Dictionary* encrypt = out.objects.at(*out.trailer.get("Encrypt")->as_ref()).as_dict();
      const Dictionary* std_cf = encrypt->get("CF")->as_dict()->get("StdCF")->as_dict();
      // The length is counted in bytes here, while the table gives bits: 128 / 8 = 16 and 256 / 8
      // = 32.
      EXPECT_EQ(*std_cf->get("Length")->as_int(), c.v == 5 ? 32 : 16);
      EXPECT_TRUE(std_cf->get("AuthEvent")->is_name("DocOpen"));
    }
  }
}

TEST(GcSaveTest, ClearMetadataIsExemptedThroughTheCryptFilter) {
  testkit::PdfBuilder b;
  b.content("BT (x) Tj ET").encrypt(4, 4, 128, "user", "owner", -4, /*encrypt_metadata=*/false);
  ObjectId meta = b.add_object(Object(Stream{dict_of({{"Type", name("Metadata")}, {"Subtype", name("XML")}}), std::string(kXmp)}));
  b.catalog().set("Metadata", Object(meta));
  Document in = reload(b.build(), "user");
  auto saved = save_gc_bytes(in);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  ASSERT_TRUE(saved->report.encrypted) << saved->report.warning.value_or("");
  EXPECT_NE(saved->bytes.find(kXmp), std::string::npos);  // readable without the key
  Document out = reload(saved->bytes, "user");
  auto id = catalog_metadata_id(out);
  ASSERT_TRUE(id.has_value());
  // With metadata encryption off, the stream needs its own mark that says it is not encrypted;
  // otherwise a reader that decrypts all streams would turn the clear text into garbage.
  EXPECT_TRUE(out.objects.at(*id).as_stream()->dict.get("Filter")->is_name("Crypt"));
  const Dictionary* encrypt = out.objects.at(*out.trailer.get("Encrypt")->as_ref()).as_dict();
  EXPECT_EQ(*encrypt->get("CF")->as_dict()->get("StdCF")->as_dict()->get("EncryptMetadata")->as_bool(), false);
  doctest::QpdfRun qpdf = doctest::qpdf_check_bytes(saved->bytes, "user");
  EXPECT_EQ(qpdf.status, 0) << qpdf.output;
}

// Re-encryption is allowed to fail without losing the save: the result is a value, not an error,
// and the only signs are encrypted being false and the warning text. Callers that must not write
// plain output have to check them.
TEST(GcSaveTest, ReencryptionFailureSavesPlainWithAWarning) {
  testkit::PdfBuilder b;
  b.content("BT (x) Tj ET").encrypt(4, 4, 128, "user", "owner", -4, /*encrypt_metadata=*/false);
  // With encrypt_metadata off the catalog metadata has to be exempted as a stream. A bare
  // dictionary cannot be, which forces the failure.
  ObjectId meta = b.add_object(Object(dict_of({{"Type", name("Metadata")}})));  // not a stream
  b.catalog().set("Metadata", Object(meta));
  Document in = reload(b.build(), "user");
  auto saved = save_gc_bytes(in);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  EXPECT_FALSE(saved->report.encrypted);
  // The main bytes are already the plain form here, so no second copy is given.
  EXPECT_FALSE(saved->report.plain_bytes.has_value());
  EXPECT_EQ(saved->report.warning.value_or(""),
            "re-encrypt with original parameters (V=4 R=4) failed: catalog /Metadata is not a stream; output saved "
            "without encryption");
  Document out = reload(saved->bytes);
  EXPECT_FALSE(out.trailer.contains("Encrypt"));
  EXPECT_EQ(doctest::page_content(out), "BT (x) Tj ET");
}

TEST(GcSaveTest, UndecryptedDocumentIsRefused) {
  testkit::PdfBuilder b;
  b.content("BT (x) Tj ET").encrypt(4, 4, 128, "user", "owner");
  Document stored = reload(b.build());  // no password: loaded as stored
  // This is the state the save refuses: the file is encrypted, but no key was obtained. It is
  // asserted first so that the refusal below is known to have this cause.
  ASSERT_EQ(stored.security, nullptr);
  auto saved = save_gc_bytes(stored);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), PdfRsError::Kind::kSurgeryFailed);
  EXPECT_EQ(saved.error().text(), "content-stream surgery failed: save_gc: encrypted documents are not supported");
}

// A document the caller is done with is saved in place: the same bytes and report as the copying
// form, also when the moved document held the only handle on its decryption (kept alive through
// the re-encryption) and when re-encrypting fails.
TEST(GcSaveTest, SavingInPlaceGivesTheCopysResult) {
  {
    Document in = sample();
    auto copied = save_gc_bytes(in);
    // This must come after the copying save, since the move leaves nothing dependable in the
    // variable.
    auto moved = save_gc_bytes(std::move(in));
    ASSERT_TRUE(copied && moved);
    EXPECT_EQ(moved->bytes, copied->bytes);
    EXPECT_EQ(moved->report.objects_after, copied->report.objects_after);
  }
  // The first round re-encrypts with success; the second has a metadata dictionary in place of a
  // stream and falls back to plain output with a warning.
  for (const bool readable_metadata : {false, true}) {
    SCOPED_TRACE(readable_metadata ? "metadata not a stream" : "encrypted");
    testkit::PdfBuilder b;
    b.content("BT /F1 12 Tf 72 720 Td (Secret text) Tj ET").font("F1");
    if (readable_metadata) {
      b.encrypt(4, 4, 128, "user", "owner", -4, /*encrypt_metadata=*/false);
      ObjectId meta = b.add_object(Object(dict_of({{"Type", name("Metadata")}})));
      b.catalog().set("Metadata", Object(meta));
    } else {
      b.encrypt(5, 6, 256, "user", "owner");
    }
    const std::string file = b.build();
    auto copied = save_gc_bytes(reload(file, "user"));
    Document in = reload(file, "user");
    // A second holder would keep the decryption alive by itself and hide a handle released too
    // early during the save.
    ASSERT_EQ(in.security.use_count(), 1);
    auto moved = save_gc_bytes(std::move(in));
    ASSERT_TRUE(copied && moved);
    EXPECT_EQ(moved->report.encrypted, copied->report.encrypted);
    EXPECT_EQ(moved->report.warning, copied->report.warning);
    EXPECT_EQ(moved->report.plain_bytes, copied->report.plain_bytes);
    // The encrypted bytes are not compared directly, because AES data in a PDF starts with an
    // initialization vector that can differ from save to save. What they decrypt to is compared
    // instead.
    EXPECT_EQ(doctest::page_content(reload(moved->bytes, "user")),
              "BT /F1 12 Tf 72 720 Td (Secret text) Tj ET");
    // One line covers both rounds: if encrypted is true the text must be absent from the bytes,
    // and if it is false the text must be found there.
    EXPECT_EQ(moved->report.encrypted, moved->bytes.find("Secret text") == std::string::npos);
  }
  testkit::PdfBuilder b;
  b.content("BT (x) Tj ET").encrypt(4, 4, 128, "user", "owner");
  auto refused = save_gc_bytes(reload(b.build()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "content-stream surgery failed: save_gc: encrypted documents are not supported");
}

TEST(GcSaveTest, SaveGcWritesAtomicallyAndRefusesSymlinks) {
  // The process id keeps test runs that go on at the same time apart, and the remove_all clears
  // what an earlier run with the same id may have left.
  fs::path dir = fs::path(::testing::TempDir()) / fmt::format("gc-save-{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path out = dir / "out.pdf";
  auto report = save_gc(sample(), out.string());
  ASSERT_TRUE(report.has_value()) << report.error().text();
  struct stat st{};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  // Any other name in the directory would be a temporary file left behind. The link is made only
  // after this loop, or it would be reported too.
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename(), "out.pdf");
  }
  fs::path link = dir / "link.pdf";
  // The link leads to an existing regular file, so the refusal is about the link itself and not
  // about a missing target.
  fs::create_symlink(out, link);
  auto refused = save_gc(sample(), link.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "refusing to write through a symlink: " + link.string());
  fs::remove_all(dir);
}

// Two steps have to run in this order. The page draws only Im1, so the Im2 entry is first pruned
// from its resources; only then is the image object unreachable, and the sweep can delete it.
// Without the pruning the resource entry would keep the samples in the file.
TEST(GcSaveTest, UndrawnImageIsPrunedAndSwept) {
  testkit::PdfBuilder b;
  b.content("q 10 0 0 10 0 0 cm /Im1 Do Q").image("Im1", 1, 1, std::string(1, '\x10'))
      .image("Im2", 1, 1, std::string("ZZ_SECRET_SAMPLES"), "DeviceGray", 8);
  Document in = reload(b.build());
  auto saved = save_gc_bytes(in);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->report.resources.xobjects_removed, 1U);
  EXPECT_EQ(saved->report.objects_deleted, 1U);
  EXPECT_EQ(saved->bytes.find("ZZ_SECRET_SAMPLES"), std::string::npos);
}

}  // namespace
}  // namespace velmora::pdf::gc
