// Resource hygiene: only the eight standard categories survive in inline
// and shared /Resources (a shared one is scrubbed and counted once), what
// does not resolve is left alone, and a page's content is decoded strictly
// stream by stream.
#include "pdf/doc/reshygiene.h"

#include <string>

#include <gtest/gtest.h>

#include "pdf/objmodel/filters.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::reshygiene {
namespace {

using testkit::dict_of;
using testkit::name;
using testkit::ref;

// Catalog 1 and pages 2 over the given page ids.
Document with_pages(std::initializer_list<uint32_t> pages) {
  // The page ids go into /Kids only as references, so each test must store the page objects
  // itself, and any other object it adds has to keep clear of numbers 1 and 2.
  Document doc;
  Array kids;
  for (uint32_t p : pages) kids.push_back(ref(p));
  doc.objects[{1, 0}] = Object(dict_of({{"Type", name("Catalog")}, {"Pages", ref(2)}}));
  // /Count is taken from pages rather than kids, because kids is moved from in this same
  // statement.
  doc.objects[{2, 0}] = Object(dict_of({{"Type", name("Pages")}, {"Kids", Object(std::move(kids))},
                                     {"Count", Object(static_cast<int64_t>(pages.size()))}}));
  doc.trailer = dict_of({{"Root", ref(1)}});
  return doc;
}

// /Parent is fixed at 2 to match the node that with_pages stores. Resources may be an inline
// dictionary or a reference, which is how the tests choose between the private and the shared
// case.
Object page(Object resources) {
  return Object(dict_of({{"Type", name("Page")}, {"Parent", ref(2)}, {"Resources", std::move(resources)}}));
}

// Keys come back in stored order, so comparing against a vector checks that survivors keep their
// order as well as which ones survive. The object must be a dictionary or a stream, since the
// result of the lookup is dereferenced unchecked.
std::vector<std::string> keys(const Object& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : *o.dict_or_stream_dict()) out.push_back(k);
  return out;
}

TEST(ResourceHygieneTest, InlineResourcesKeepOnlyStandardCategories) {
  Document doc = with_pages({3});
  doc.objects[{3, 0}] = page(Object(dict_of({{"Font", Object(Dictionary{})},
                                          {"XObject", Object(Dictionary{})},
                                          {"Foo", Object(String{"private", false})},
                                          {"ExtGState", Object(Dictionary{})}})));
  HygieneReport r = scrub_resources(doc);
  EXPECT_EQ(r.resource_keys_removed, 1U);
  EXPECT_EQ(keys(*doc.objects.at({3, 0}).as_dict()->get("Resources")),
            (std::vector<std::string>{"Font", "XObject", "ExtGState"}));
}

TEST(ResourceHygieneTest, SharedResourcesAreScrubbedOnce) {
  Document doc = with_pages({3, 4, 5});
  // Three pages point at the same object 10. Its two stray keys must give a total of 2, not 2 per
  // page. Pattern2 also shows that a category has to match as a whole name: starting with a
  // standard one is not enough.
  for (uint32_t p : {3U, 4U, 5U}) doc.objects[{p, 0}] = page(ref(10));
  doc.objects[{10, 0}] = Object(dict_of({{"Font", Object(Dictionary{})}, {"Private", Object(1)},
                                      {"ColorSpace", Object(Dictionary{})}, {"Pattern2", Object(2)}}));
  HygieneReport r = scrub_resources(doc);
  EXPECT_EQ(r.resource_keys_removed, 2U);
  EXPECT_EQ(keys(doc.objects.at({10, 0})), (std::vector<std::string>{"Font", "ColorSpace"}));
}

TEST(ResourceHygieneTest, FormsAreScrubbedStreamsAndMissingTargetsLeftAlone) {
  Document doc = with_pages({3});
  doc.objects[{3, 0}] = page(ref(99));  // does not exist
  // No page refers to form 6, yet its inline /Resources is expected to be scrubbed, so the scrub
  // cannot depend on reaching objects through the page tree.
  Stream form{dict_of({{"Subtype", name("Form")}, {"Resources", Object(dict_of({{"Stray", Object(1)}}))}}), ""};
  doc.objects[{6, 0}] = Object(form);
  // A /Resources reference that ends at a stream: the stream is not scrubbed.
  doc.objects[{7, 0}] = Object(dict_of({{"Resources", ref(8)}}));
  doc.objects[{8, 0}] = Object(Stream{dict_of({{"Stray", Object(1)}}), ""});
  HygieneReport r = scrub_resources(doc);
  EXPECT_EQ(r.resource_keys_removed, 1U);
  // The one removal counted is this Stray. The emptied /Resources dictionary stays in the form
  // rather than being dropped.
  EXPECT_TRUE(doc.objects.at({6, 0}).as_stream()->dict.get("Resources")->as_dict()->empty());
  EXPECT_TRUE(doc.objects.at({8, 0}).as_stream()->dict.contains("Stray"));
}

TEST(StrictPageContentTest, JoinsStreamsWithLineFeeds) {
  Document doc = with_pages({3});
  doc.objects[{3, 0}] = Object(dict_of({{"Type", name("Page")}, {"Parent", ref(2)},
                                     {"Contents", Object(Array{ref(4), ref(5)})}}));
  // One stream is compressed and the other has no /Filter. The expected text has a line feed after
  // each stream, the last included.
  doc.objects[{4, 0}] = Object(Stream{dict_of({{"Filter", name("FlateDecode")}}), flate_encode("q 1 0 0 1 0 0 cm")});
  doc.objects[{5, 0}] = Object(Stream{Dictionary{}, "Q"});
  EXPECT_EQ(strict_page_content(doc, {3, 0}), std::optional<std::string>("q 1 0 0 1 0 0 cm\nQ\n"));

  // Object 4 still decodes in the next three cases, but one bad entry makes the whole result
  // nullopt rather than a partial text: first a dangling reference, then an image filter, then an
  // object that is not a stream.
  doc.objects.erase({5, 0});
  EXPECT_EQ(strict_page_content(doc, {3, 0}), std::nullopt);
  doc.objects[{5, 0}] = Object(Stream{dict_of({{"Filter", name("DCTDecode")}}), "not content"});
  EXPECT_EQ(strict_page_content(doc, {3, 0}), std::nullopt);
  doc.objects[{5, 0}] = Object(dict_of({}));
  EXPECT_EQ(strict_page_content(doc, {3, 0}), std::nullopt);

  // A page without /Contents is valid and empty, so it gives an empty string, which callers can
  // tell from the nullopt of a failure.
  doc.objects.at({3, 0}).as_dict()->remove("Contents");
  EXPECT_EQ(strict_page_content(doc, {3, 0}), std::optional<std::string>(""));
}

}  // namespace
}  // namespace velmora::pdf::reshygiene
