// The information-dictionary scrub, embedding the engine's XMP packet into the catalog, and reading
// a packet back through its filters (with the decoded-bytes tally), also after a write and reload.
#include "pdf/doc/xmp.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "pdf/decoded_bytes.h"
#include "pdf/doc/serialize.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/loader.h"
#include "support/pdf_builder.h"

namespace velmora::pdf {
namespace {

using testkit::literal;
using testkit::name;

// The begin attribute holds the three UTF-8 bytes of a byte order mark, so every exact comparison
// with this packet also checks that non-ASCII bytes pass through unaltered.
const std::string kPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><redact:rects>[1,2,3,4]</redact:rects></x:xmpmeta>"
    "<?xpacket end=\"w\"?>";

// The expected state after a scrub. Tests compare the whole dictionary with it, so any leftover
// key fails them, not just the ones they name.
Dictionary creator_only(std::string_view creator) {
  Dictionary d;
  d.set("Creator", literal(std::string(creator)));
  return d;
}

Document base_doc() {
  testkit::PdfBuilder b;
  b.content("BT ET");
  return b.finish();
}

TEST(ScrubInfoDict, EmptiesAnIndirectDictionaryDownToCreator) {
  testkit::PdfBuilder b;
  b.content("BT ET").info("Title", "Jane's taxes").info("Author", "Jane Q. Public").info("Producer", "p");
  Document doc = b.finish();
  // The id and the object count are taken before the scrub, so the checks below can show that the
  // same object was emptied in place, with nothing added or removed.
  const ObjectId info_id = *doc.trailer.get("Info")->as_ref();
  const size_t objects = doc.objects.size();

  auto r = xmp::scrub_info_dict(doc, "Velmora");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // Every key is reported, in stored order, including Producer.
  EXPECT_EQ(r->deleted_keys, (std::vector<std::string>{"Title", "Author", "Producer"}));
  EXPECT_TRUE(r->found_existing);
  EXPECT_TRUE(r->creator_written);
  EXPECT_EQ(*doc.find(info_id)->as_dict(), creator_only("Velmora"));
  EXPECT_EQ(doc.objects.size(), objects);
}

TEST(ScrubInfoDict, ExistingCreatorIsReportedAndReplaced) {
  testkit::PdfBuilder b;
  b.content("BT ET").info("Creator", "Jane's scanner").info("CreationDate", "D:20240101");
  Document doc = b.finish();
  auto r = xmp::scrub_info_dict(doc, "Velmora");
  ASSERT_TRUE(r.has_value());
  // The old Creator counts as deleted although the key is present again afterwards, because its
  // value was replaced. The report lists key names only and leaves the values out.
  EXPECT_EQ(r->deleted_keys, (std::vector<std::string>{"Creator", "CreationDate"}));
  EXPECT_EQ(*doc.find(*doc.trailer.get("Info")->as_ref())->as_dict(), creator_only("Velmora"));
}

TEST(ScrubInfoDict, InlineDictionaryIsEmptiedInPlace) {
  Document doc = base_doc();
  Dictionary info;
  info.set("Author", literal("Jane"));
  // The bytes FF and FE are each invalid in UTF-8, so the reported name has two replacement
  // characters (EF BF BD twice) before "odd". The literal works because "o" is not a hex digit; a
  // letter from a to f there would be read as part of the escape.
  info.set("\xFF\xFEodd", literal("x"));  // a key that is not UTF-8
  doc.trailer.set("Info", Object(std::move(info)));
  auto r = xmp::scrub_info_dict(doc, "Velmora");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->deleted_keys, (std::vector<std::string>{"Author", "\xEF\xBF\xBD\xEF\xBF\xBDodd"}));
  EXPECT_TRUE(r->found_existing);
  // An inline /Info stays inline: the scrub does not move it into an object of its own.
  ASSERT_TRUE(doc.trailer.get("Info")->is_dict());
  EXPECT_EQ(*doc.trailer.get("Info")->as_dict(), creator_only("Velmora"));
}

TEST(ScrubInfoDict, WithoutAUsableDictionaryANewOneIsAdded) {
  // The three unusable cases are no /Info at all (the null object, which the loop does not set), a
  // reference to an object that is not there, and a value of the wrong type.
  const Object infos[] = {Object(), Object(ObjectId{500, 0}), literal("not a dictionary")};
  for (size_t i = 0; i < std::size(infos); ++i) {
    Document doc = base_doc();
    doc.trailer.remove("Info");
    if (!infos[i].is_null()) doc.trailer.set("Info", infos[i]);
    // Read after /Info is set up and before the scrub, since the new dictionary is expected at
    // exactly one above this number, with generation 0.
    const uint32_t highest = doc.max_object_number();
    auto r = xmp::scrub_info_dict(doc, "Velmora");
    ASSERT_TRUE(r.has_value()) << i;
    EXPECT_TRUE(r->deleted_keys.empty());
    EXPECT_FALSE(r->found_existing);
    EXPECT_TRUE(r->creator_written);
    const ObjectId fresh{highest + 1, 0};
    EXPECT_EQ(*doc.trailer.get("Info"), Object(fresh)) << i;
    ASSERT_NE(doc.find(fresh), nullptr);
    EXPECT_EQ(*doc.find(fresh)->as_dict(), creator_only("Velmora"));
  }
}

// A malformed /Info may name an object the document itself needs; emptying that one would lose
// the page tree (or the catalog), so the scrub adds a dictionary of its own instead.
TEST(ScrubInfoDict, AnInfoThatNamesTheDocumentsOwnObjectsLeavesThemWhole) {
  for (const char* shared : {"Root", "Pages"}) {
    Document doc = base_doc();
    // The ids are followed from the trailer to the catalog and on to /Pages, so the test does not
    // depend on how the builder numbers its objects.
    const ObjectId catalog = *doc.trailer.get("Root")->as_ref();
    const ObjectId pages = *doc.find(catalog)->as_dict()->get("Pages")->as_ref();
    const ObjectId target = std::string_view(shared) == "Root" ? catalog : pages;
    doc.trailer.set("Info", Object(target));
    // A copy, not a pointer: a pointer would show the object after the scrub, and the comparison
    // below would then always hold.
    const Object before = *doc.find(target);
    const uint32_t highest = doc.max_object_number();
    auto r = xmp::scrub_info_dict(doc, "Velmora");
    ASSERT_TRUE(r.has_value()) << shared;
    // /Info does resolve to a dictionary here, yet it is reported as not found, because it is not
    // an information dictionary that the scrub may empty.
    EXPECT_FALSE(r->found_existing) << shared;
    EXPECT_TRUE(r->deleted_keys.empty()) << shared;
    EXPECT_EQ(*doc.find(target), before) << shared;
    const ObjectId fresh{highest + 1, 0};
    EXPECT_EQ(*doc.trailer.get("Info"), Object(fresh)) << shared;
    ASSERT_NE(doc.find(fresh), nullptr) << shared;
    EXPECT_EQ(*doc.find(fresh)->as_dict(), creator_only("Velmora")) << shared;
  }
}

TEST(EmbedRedactionXmp, ReusesTheCatalogsMetadataObjectOrAddsOne) {
  Document doc = base_doc();
  const ObjectId catalog = *doc.trailer.get("Root")->as_ref();
  const uint32_t highest = doc.max_object_number();
  // The first call finds no /Metadata, so it adds an object one above the highest number and
  // points the catalog at it. The second call must reuse that object, otherwise every new
  // embedding would leave an outdated packet behind.
  ASSERT_TRUE(xmp::embed_redaction_xmp(doc, "first").has_value());
  const ObjectId meta{highest + 1, 0};
  EXPECT_EQ(*doc.find(catalog)->as_dict()->get("Metadata"), Object(meta));
  ASSERT_TRUE(xmp::embed_redaction_xmp(doc, kPacket).has_value());
  EXPECT_EQ(doc.max_object_number(), highest + 1);  // the same number, replaced
  const Stream* s = doc.find(meta)->as_stream();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->data, kPacket);
  // The order of the entries is pinned too: /Type first, then /Subtype.
  EXPECT_EQ(s->dict.entries()[0], (Dictionary::Entry{"Type", name("Metadata")}));
  EXPECT_EQ(s->dict.entries()[1], (Dictionary::Entry{"Subtype", name("XML")}));
  // The packet is stored as it is, so there must be no /Filter telling readers to decode it.
  EXPECT_FALSE(s->dict.contains("Filter"));
}

TEST(EmbedRedactionXmp, RefusalsAndCraftedMetadataEntries) {
  // Three ways for /Root to fail, each with an error of its own: absent, a direct dictionary
  // instead of a reference, and a reference to a missing object.
  Document no_root = base_doc();
  no_root.trailer.remove("Root");
  auto missing = xmp::embed_redaction_xmp(no_root, kPacket);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), PdfRsError::Kind::kObjectModel);

  Document direct = base_doc();
  direct.trailer.set("Root", Object(Dictionary{}));
  auto not_ref = xmp::embed_redaction_xmp(direct, kPacket);
  ASSERT_FALSE(not_ref.has_value());
  EXPECT_EQ(not_ref.error().text(), "content-stream surgery failed: trailer /Root not a reference");

  Document dangling = base_doc();
  dangling.trailer.set("Root", Object(ObjectId{400, 0}));
  auto gone = xmp::embed_redaction_xmp(dangling, kPacket);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "objmodel: object ID 400 0 not found");

  // A /Metadata that names the catalog itself must not have the catalog
  // overwritten by the packet: the packet gets an object of its own.
  Document self = base_doc();
  const ObjectId catalog = *self.trailer.get("Root")->as_ref();
  self.find(catalog)->as_dict()->set("Metadata", Object(catalog));
  ASSERT_TRUE(xmp::embed_redaction_xmp(self, kPacket).has_value());
  // The catalog is looked up again after the call, to see what is now stored under its id. It has
  // to be a dictionary still, with /Pages in it.
  const Dictionary* cat = self.find(catalog)->as_dict();
  ASSERT_NE(cat, nullptr);
  EXPECT_TRUE(cat->contains("Pages"));
  // Reading the packet back shows that /Metadata was moved from the catalog to the new object.
  EXPECT_EQ(xmp::read_metadata_xmp(self), kPacket);
}

// The stream gets the next free number, and the catalog's /Metadata is pointed at it, bypassing
// embed_redaction_xmp so that filters it would not write can be tested.
Document doc_with_metadata(Stream meta) {
  Document doc = base_doc();
  const ObjectId id{doc.max_object_number() + 1, 0};
  doc.objects[id] = Object(std::move(meta));
  doc.find(*doc.trailer.get("Root")->as_ref())->as_dict()->set("Metadata", Object(id));
  return doc;
}

// The data must already be encoded to suit the filter, as nothing is encoded here. The filter may
// be a name, an array or a deliberately wrong type, and /DecodeParms is left out unless given.
Stream filtered(Object filter, std::string data, std::optional<Object> parms = std::nullopt) {
  Stream s;
  s.dict.set("Type", name("Metadata"));
  s.dict.set("Subtype", name("XML"));
  s.dict.set("Filter", std::move(filter));
  if (parms) s.dict.set("DecodeParms", std::move(*parms));
  s.data = std::move(data);
  return s;
}

TEST(ReadMetadataXmp, DecodesThroughFiltersAndCountsTheBytes) {
  struct Case {
    const char* what;
    Stream stream;
    std::optional<std::string> expected;
    // Counts bytes produced by decoding, not bytes stored: a compressed packet adds
    // kPacket.size(), whatever its compressed length. It stays 0 when no decoder runs or when
    // decoding fails.
    uint64_t tally;
  };
  // In the two-filter case the parameters run parallel to the filters: this dictionary belongs to
  // Crypt, and the null after it to FlateDecode.
  Dictionary identity;
  identity.set("Name", name("Identity"));
  const Case cases[] = {
      {"flate", filtered(name("FlateDecode"), flate_encode(kPacket)), kPacket, kPacket.size()},
      {"abbreviated flate", filtered(name("Fl"), flate_encode(kPacket)), kPacket, kPacket.size()},
      {"Crypt only: as stored", filtered(name("Crypt"), "stored bytes"), "stored bytes", 0},
      {"Crypt then flate",
       filtered(Object(Array{name("Crypt"), name("FlateDecode")}), flate_encode(kPacket),
                Object(Array{Object(identity), Object()})),
       kPacket, kPacket.size()},
      {"broken flate", filtered(name("FlateDecode"), "garbage"), std::nullopt, 0},
      {"not UTF-8", filtered(Object(Array{}), "\xFF\xFE<x/>"), std::nullopt, 0},
      {"unreadable filter list: raw bytes", filtered(Object(7), "raw text"), "raw text", 0},
  };
  for (const Case& c : cases) {
    // The tally is shared and keeps adding up, so it has to be cleared for each case. Otherwise
    // the second case would see 2 * kPacket.size() instead of kPacket.size().
    reset_decoded_bytes();
    Document doc = doc_with_metadata(c.stream);
    // Failures differ by kind: broken compressed data and text that is not UTF-8 give nullopt,
    // while a /Filter of the wrong type falls back to the stored bytes.
    EXPECT_EQ(xmp::read_metadata_xmp(doc), c.expected) << c.what;
    EXPECT_EQ(decoded_bytes(), c.tally) << c.what;
  }
  // With no /Metadata, or with one that is not a stream, the answer is nullopt rather than an
  // empty packet.
  EXPECT_EQ(xmp::read_metadata_xmp(base_doc()), std::nullopt);
  Document not_stream = base_doc();
  not_stream.find(*not_stream.trailer.get("Root")->as_ref())->as_dict()->set("Metadata", Object(Dictionary{}));
  EXPECT_EQ(xmp::read_metadata_xmp(not_stream), std::nullopt);
}

TEST(ReadMetadataXmp, EmbeddedPacketSurvivesWriteAndReload) {
  Document doc = base_doc();
  ASSERT_TRUE(xmp::embed_redaction_xmp(doc, kPacket).has_value());
  // Reading before the write as well separates a fault in embedding from one in writing or
  // loading.
  EXPECT_EQ(xmp::read_metadata_xmp(doc), kPacket);
  auto bytes = serialize::serialize_document(doc);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_NE(bytes->find(kPacket), std::string::npos);  // stored plain in the file
  auto loaded = load_from_memory(*bytes, LoadOptions{});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(xmp::read_metadata_xmp(*loaded), kPacket);
  const auto path = testkit::write_temp_file(*bytes);
  std::string report;
  EXPECT_EQ(testkit::qpdf_check(path, &report), 0) << report;
}

}  // namespace
}  // namespace velmora::pdf
