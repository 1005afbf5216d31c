// PureBackend's edit adapters: the write frame every edit opens (generation up, serialized cache
// emptied, also on failure), page rotation and its refusal of values /Rotate cannot hold, the
// rotation and mirror bakes, and the metadata edits (XMP packet, information dictionary, object
// metadata), each read back from the document it changed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "backend_test_util.h"
#include "orchestrator/backend/pure_backend.h"
#include "pdf/doc/xmp.h"
#include "support/pdf_builder.h"

namespace velmora::engine {
namespace {

// The tests expect edit_generation 1 after a single edit, so they rely on a document opened here
// starting with no edit counted.
PureDoc edits_open(const testkit::PdfBuilder& builder) {
  return backend_test::open_or_empty(builder.build(), "edits");
}

// Letter pages, each drawing one word.
PureDoc edits_letter_pages(int pages, int rotate = 0) {
  testkit::PdfBuilder builder;
  for (int i = 0; i < pages; ++i) {
    builder.add_page().font("F1").content("BT /F1 12 Tf 72 720 Td (Page) Tj ET");
    // A zero turn leaves /Rotate out of the page instead of writing 0. The inheritance test needs
    // this, because a page with its own key would no longer take the value of its parent.
    if (rotate != 0) builder.rotate(rotate);
  }
  return edits_open(builder);
}

// The page dictionary's own /Rotate (not an inherited one); nullopt when it has none.
std::optional<int64_t> edits_own_rotate(const PureDoc& doc, uint32_t page) {
  // The pointers taken below point into the document reached through this handle, so it stays in
  // scope until the integer has been copied out.
  auto read = doc.doc.read();
  auto id = pure::page_object_id(*read, page);
  // nullopt has several causes: a page that cannot be found, an object that is not a dictionary, a
  // missing /Rotate, or one that is not an integer.
  if (!id) return std::nullopt;
  const pdf::Object* object = read->find(*id);
  const pdf::Dictionary* dict = object == nullptr ? nullptr : object->as_dict();
  const pdf::Object* rotate = dict == nullptr ? nullptr : dict->get("Rotate");
  if (rotate == nullptr || rotate->as_int() == nullptr) return std::nullopt;
  return *rotate->as_int();
}

// Fills the serialized cache, so a test can see the edit empty it.
void edits_fill_cache(PureDoc& doc) {
  // The call is made for its side effect, since serializing the document is what fills the cache.
  // ASSERT_TRUE needs a function returning void, and a failure here leaves only this helper, not
  // the calling test.
  ASSERT_TRUE(pure::serialized_bytes(doc).has_value());
  // Checks the starting point. If the cache were empty already, finding it empty after an edit
  // would prove nothing.
  ASSERT_TRUE(doc.serialized_cache.read()->has_value());
}

bool edits_cache_empty(const PureDoc& doc) { return !doc.serialized_cache.read()->has_value(); }

std::string edits_bounds(const PureDoc& doc, uint32_t page) {
  // The result is width by height as the page is displayed: an upright Letter page gives 612x792
  // and a quarter turn gives 792x612. The casts drop fractions, and a failed call returns its
  // message, so a mismatch shows the reason.
  auto b = PureBackend().page_bounds(doc, page);
  return b ? std::to_string(static_cast<int>(b->x1)) + "x" + std::to_string(static_cast<int>(b->y1))
           : b.error().message();
}

TEST(PureEditsRotationTest, QuarterTurnsAreReducedAndEverythingElseIsRefusedUnchanged) {
  struct Case {
    int32_t degrees;
    std::optional<int64_t> rotate;  // nullopt: refused, the page keeps /Rotate 180
  };
  // Accepted angles are reduced to the range 0 to 270: 450 - 360 = 90, -90 + 360 = 270, and -720
  // is two whole turns, so 0. The int32 limits are refused like 45 is; 2147483647, for instance,
  // leaves 37 when divided by 90.
  const std::vector<Case> cases = {
      {450, 90},
      {-90, 270},
      {0, 0},
      {-720, 0},
      {270, 270},
      {45, std::nullopt},
      {-1, std::nullopt},
      {INT32_MAX, std::nullopt},
      {INT32_MIN, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    // The page starts at 180, which none of the accepted cases reduces to. A matching result must
    // therefore have been written by the call, and a refused one can be seen to have left 180 in
    // place.
    PureDoc doc = edits_letter_pages(1, 180);
    edits_fill_cache(doc);
    auto done = PureBackend().set_page_rotation(doc, 0, c.degrees);
    // Checked before the outcome is looked at, because an accepted and a refused call must both
    // raise the generation and empty the cache.
    EXPECT_EQ(doc.edit_generation, 1u);
    EXPECT_TRUE(edits_cache_empty(doc));
    if (c.rotate) {
      ASSERT_TRUE(done.has_value()) << done.error().message();
      EXPECT_EQ(edits_own_rotate(doc, 0), c.rotate);
      continue;
    }
    ASSERT_FALSE(done.has_value());
    // The refusal carries its code as a separate component, so callers can test for it without
    // parsing the message.
    const auto* coded = done.error().get_if<EngineError::Component>();
    ASSERT_NE(coded, nullptr) << done.error().message();
    EXPECT_EQ(coded->component, "INVALID_ROTATION");
    // Only the start of the message is fixed here: the code, the operation with its page index,
    // then the angle as the caller passed it, not a reduced one. Text after that may change
    // without failing the test.
    EXPECT_TRUE(done.error().message().starts_with(
        "INVALID_ROTATION: set_page_rotation 0: " + std::to_string(c.degrees) +
        " degrees is not a multiple of 90"))
        << done.error().message();
    EXPECT_EQ(edits_own_rotate(doc, 0), 180);
  }
}

TEST(PureEditsRotationTest, APageBeyondTheDocumentIsTheContextAroundThePageIndexError) {
  PureDoc doc = edits_letter_pages(2);
  // Page indexes start at 0, so 2 is the first one beyond a document of two pages.
  auto done = PureBackend().set_page_rotation(doc, 2, 90);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), ErrorKind::kContext);
  EXPECT_EQ(done.error().message(),
            "set_page_rotation 2: page index 2 out of range (page count = 2)");
  // The context error only adds the operation and page in front. The typed page error stays
  // reachable as the root cause, so its kind can still be checked.
  const auto* root = done.error().root_cause().get_if<pdf::PdfRsError>();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind(), pdf::PdfRsError::Kind::kPageOutOfRange);
  EXPECT_EQ(doc.edit_generation, 1u);
}

TEST(PureEditsRotationTest, APageWithAnInheritedRotateGetsItsOwnAndTheOthersKeepInheriting) {
  PureDoc doc = edits_letter_pages(2);
  {
    auto write = doc.doc.write();
    // Object 2 0 is the node both pages inherit from, as the bounds of each page show below. The
    // braces end the write handle before the following lines read and edit the document.
    write->find(pdf::ObjectId{2, 0})->as_dict()->set("Rotate", pdf::Object(int64_t{90}));
  }
  ASSERT_EQ(edits_bounds(doc, 0), "792x612");
  // Zero has to be written out on the page. Leaving the key off, or removing it, would bring back
  // the inherited 90 and the page would still show as 792x612.
  ASSERT_TRUE(PureBackend().set_page_rotation(doc, 0, 0).has_value());
  EXPECT_EQ(edits_own_rotate(doc, 0), 0);
  EXPECT_EQ(edits_bounds(doc, 0), "612x792");
  // The sibling must not get a key of its own, and its bounds must still follow the parent. A
  // change made on the shared node would turn this page as well.
  EXPECT_EQ(edits_own_rotate(doc, 1), std::nullopt);
  EXPECT_EQ(edits_bounds(doc, 1), "792x612");
}

TEST(PureEditsFlattenTest, RotationAndMirrorAreBakedIntoThePageOrNamedWithTheirPage) {
  PureDoc doc = edits_letter_pages(1, 90);
  ASSERT_TRUE(PureBackend().flatten_page_rotation(doc, 0).has_value());
  EXPECT_EQ(doc.edit_generation, 1u);
  // /Rotate is now 0 while the bounds keep the turned size, so the turn has moved from the key
  // into the page itself and the page looks the same.
  EXPECT_EQ(edits_own_rotate(doc, 0), 0);
  EXPECT_EQ(edits_bounds(doc, 0), "792x612");

  PureDoc mirrored = edits_letter_pages(1);
  ASSERT_TRUE(PureBackend().flatten_page_mirror(mirrored, 0).has_value());
  auto content = PureBackend().page_content_bytes(mirrored, 0);
  ASSERT_TRUE(content.has_value());
  // The matrix maps x to 612 - x and leaves y alone, so the word drawn from x 72 now starts at 540
  // and runs leftwards. It must come first in the content to apply to everything drawn after it.
  EXPECT_TRUE(content->starts_with("q -1 0 0 1 612 0 cm")) << *content;

  struct Case {
    const char* name;
    // Both bakes share one signature, so a pointer to member lets the same failure checks run on
    // each. The name beside it must equal the prefix the operation puts on its errors.
    BackendResult<void> (PureBackend::*op)(PureDoc&, uint32_t) const;
  };
  for (const Case& c : {Case{"flatten_page_rotation", &PureBackend::flatten_page_rotation},
                        Case{"flatten_page_mirror", &PureBackend::flatten_page_mirror}}) {
    SCOPED_TRACE(c.name);
    PureDoc one = edits_letter_pages(1);
    edits_fill_cache(one);
    auto done = (PureBackend().*c.op)(one, 3);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(),
              std::string(c.name) + " 3: page index 3 out of range (page count = 1)");
    EXPECT_EQ(one.edit_generation, 1u);
    EXPECT_TRUE(edits_cache_empty(one));
  }
}

TEST(PureEditsMetadataTest, TheXmpPacketIsStoredUnderTheCatalogOrTheLayerErrorReturned) {
  constexpr std::string_view kPacket = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">redacted</x:xmpmeta>";
  PureDoc doc = edits_letter_pages(1);
  ASSERT_TRUE(PureBackend().embed_redaction_xmp(doc, kPacket).has_value());
  EXPECT_EQ(doc.edit_generation, 1u);
  EXPECT_EQ(pdf::xmp::read_metadata_xmp(*doc.doc.read()), std::string(kPacket));

  PureDoc broken = edits_letter_pages(1);
  {
    auto write = broken.doc.write();
    // Stores a copy of the object itself where the trailer should hold a reference to it, which
    // gives the metadata layer a /Root it has to refuse.
    write->trailer.set("Root", pdf::Object(*write->find(pdf::ObjectId{1, 0})));
  }
  edits_fill_cache(broken);
  auto done = PureBackend().embed_redaction_xmp(broken, kPacket);
  ASSERT_FALSE(done.has_value());
  // Unlike the page edits, this one passes the error on without a context around it, so the kind
  // is that of the PDF layer.
  EXPECT_EQ(done.error().kind(), ErrorKind::kPdf);
  EXPECT_NE(done.error().message().find("trailer /Root not a reference"), std::string::npos)
      << done.error().message();
  EXPECT_EQ(broken.edit_generation, 1u);
  EXPECT_TRUE(edits_cache_empty(broken));
}

// The trailer's information dictionary after the scrub, as "key=value" entries.
std::vector<std::string> edits_info_entries(const PureDoc& doc) {
  auto read = doc.doc.read();
  const pdf::Object* info = read->trailer.get("Info");
  if (info == nullptr) return {};
  // Resolving first lets /Info be either a reference or a dictionary held directly in the trailer.
  const pdf::Dictionary* dict = read->resolve(*info).as_dict();
  if (dict == nullptr) return {"<not a dictionary>"};
  std::vector<std::string> out;
  for (const auto& entry : dict->entries()) {
    const pdf::String* text = entry.second.as_string();
    // An entry that is not a string is shown as a question mark instead of being skipped, so a
    // leftover of any type still makes the comparison fail.
    out.push_back(entry.first + "=" + (text ? text->bytes : "?"));
  }
  return out;
}

TEST(PureEditsMetadataTest, TheInfoDictionaryIsEmptiedToCreatorOrMadeWithCreatorAlone) {
  testkit::PdfBuilder with_info;
  with_info.add_page().info("Author", "Jane Roe").info("Producer", "Writer 1.0");
  PureDoc scrubbed = edits_open(with_info);
  auto report = PureBackend().scrub_info_dict(scrubbed);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  // The removed keys are reported in order, followed by two flags. An existing dictionary gives
  // true and false; the document without one, below, gives no keys and the flags reversed.
  EXPECT_EQ(*report, (InfoScrubReport{{"Author", "Producer"}, true, false}));
  EXPECT_EQ(edits_info_entries(scrubbed), std::vector<std::string>{"Creator=Velmora"});
  EXPECT_EQ(scrubbed.edit_generation, 1u);

  PureDoc bare = edits_letter_pages(1);
  report = PureBackend().scrub_info_dict(bare);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(*report, (InfoScrubReport{{}, false, true}));
  EXPECT_EQ(edits_info_entries(bare), std::vector<std::string>{"Creator=Velmora"});
}

TEST(PureEditsMetadataTest, ObjectMetadataAndThumbnailsAreCountedOutButTheCatalogsPacketStays) {
  testkit::PdfBuilder builder;
  builder.add_page();
  // Three streams are set up: a packet and a thumbnail hung on the page, and a second packet hung
  // on the catalog. Only where a packet hangs decides whether it is removed.
  const pdf::ObjectId page_xmp = builder.add_object(pdf::Object(pdf::Stream{{}, "<page packet/>"}));
  const pdf::ObjectId thumb = builder.add_object(pdf::Object(pdf::Stream{{}, "thumb"}));
  builder.page_dict().set("Metadata", pdf::Object(page_xmp));
  builder.page_dict().set("Thumb", pdf::Object(thumb));
  const pdf::ObjectId doc_xmp = builder.add_object(pdf::Object(pdf::Stream{{}, "<doc packet/>"}));
  builder.catalog().set("Metadata", pdf::Object(doc_xmp));
  PureDoc doc = edits_open(builder);
  edits_fill_cache(doc);

  auto report = PureBackend().strip_object_metadata(doc);
  ASSERT_TRUE(report.has_value());
  // The two ones stand for the page's packet and its thumbnail. Counting the catalog's packet as
  // well would give a 2.
  EXPECT_EQ(*report, (MetadataStripReport{1, 1, 0, 0, 0}));
  EXPECT_EQ(doc.edit_generation, 1u);
  EXPECT_TRUE(edits_cache_empty(doc));
  EXPECT_EQ(pdf::xmp::read_metadata_xmp(*doc.doc.read()), "<doc packet/>");
}

}  // namespace
}  // namespace velmora::engine
