// A page's joined content (nesting, references, decoding, limits, the
// decoded-bytes tally) and the drop check.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/decoded_bytes.h"
#include "pdf/objmodel/filters.h"

namespace velmora::pdf {
namespace {

using namespace std::string_literals;

constexpr ObjectId kPage{3, 0};

Stream plain_stream(std::string data) {
  Stream s;
  s.data = std::move(data);
  s.dict.set("Length", static_cast<int64_t>(s.data.size()));
  return s;
}

Stream flate_stream(std::string_view data) {
  Stream s;
  s.data = flate_encode(data);
  s.dict.set("Filter", Object(Name{"FlateDecode"}));
  s.dict.set("Length", static_cast<int64_t>(s.data.size()));
  return s;
}

// A document whose page 3 0 has this /Contents (none when absent).
Document page_with(std::optional<Object> contents) {
  Document doc;
  Dictionary page;
  page.set("Type", Object(Name{"Page"}));
  if (contents) page.set("Contents", *contents);
  doc.objects[kPage] = Object(page);
  return doc;
}

TEST(PageContentTest, JoinsStreamsInOrderWithTheirIds) {
  Document doc = page_with(Object(Array{Object(ObjectId{4, 0}), Object(ObjectId{5, 0})}));
  doc.objects[{4, 0}] = Object(plain_stream("q 1 0 0 1 0 0 cm"));
  doc.objects[{5, 0}] = Object(flate_stream("(x) Tj Q"));
  auto content = content_for_page(doc, kPage);
  ASSERT_TRUE(content) << content.error().text();
  EXPECT_EQ(content->bytes, "q 1 0 0 1 0 0 cm\n(x) Tj Q\n");
  EXPECT_EQ(content->stream_ids, (std::vector<ObjectId>{{4, 0}, {5, 0}}));
}

TEST(PageContentTest, SkipsWhatDrawsNothing) {
  Document doc = page_with(Object(Array{Object(ObjectId{40, 0}), Object(Null{}), Object(Name{"X"}),
                                        Object(Dictionary{}), Object(ObjectId{4, 0}),
                                        Object(plain_stream("Q"))}));
  doc.objects[{4, 0}] = Object(plain_stream("q"));
  auto content = content_for_page(doc, kPage);
  ASSERT_TRUE(content) << content.error().text();
  // The direct stream has no id; the dangling 40 0 R is passed over.
  EXPECT_EQ(content->bytes, "q\nQ\n");
  EXPECT_EQ(content->stream_ids, (std::vector<ObjectId>{{4, 0}}));

  auto none = content_for_page(page_with(std::nullopt), kPage);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->bytes.empty());
  EXPECT_TRUE(none->stream_ids.empty());
}

TEST(PageContentTest, PageObjectErrors) {
  Document doc = page_with(std::nullopt);
  doc.objects[{6, 0}] = Object(Array{});
  doc.objects[{7, 0}] = Object(kPage);  // an indirect object holding a reference to the page
  doc.objects[{8, 0}] = Object(ObjectId{77, 0});
  struct Case {
    ObjectId page;
    std::string text;
  };
  const Case cases[] = {
      {{99, 0}, "objmodel: object ID 99 0 not found"},
      {{6, 0}, "objmodel: type mismatch: expected a dictionary, found array"},
      {{8, 0}, "objmodel: object ID 77 0 not found"},
  };
  for (const Case& c : cases) {
    auto content = content_for_page(doc, c.page);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error().kind(), PdfRsError::Kind::kObjectModel);
    EXPECT_EQ(content.error().text(), c.text);
  }
  EXPECT_TRUE(content_for_page(doc, {7, 0}));
}

// /Contents reaching a stream through `levels` arrays and references,
// alternating, the innermost a reference to the stream.
Document nested_contents(int levels) {
  Document doc = page_with(std::nullopt);
  doc.objects[{4, 0}] = Object(plain_stream("q"));
  Object value = Object(ObjectId{4, 0});
  uint32_t next = 10;
  for (int level = 1; level < levels; ++level) {
    if (level % 2 == 1) {
      value = Object(Array{value});
    } else {
      doc.objects[{next, 0}] = value;
      value = Object(ObjectId{next++, 0});
    }
  }
  doc.objects[kPage].as_dict()->set("Contents", value);
  return doc;
}

TEST(PageContentTest, NestingIsBoundedAtNineLevels) {
  auto eight = content_for_page(nested_contents(8), kPage);
  ASSERT_TRUE(eight) << eight.error().text();
  EXPECT_EQ(eight->bytes, "q\n");
  auto nine = content_for_page(nested_contents(9), kPage);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().kind(), PdfRsError::Kind::kMissingPageField);
  EXPECT_EQ(nine.error().text(),
            "page object missing required field: Contents nests arrays/references too deeply");

  // A /Contents that refers to itself ends at the same bound.
  Document loop = page_with(Object(ObjectId{9, 0}));
  loop.objects[{9, 0}] = Object(Array{Object(ObjectId{9, 0})});
  auto looped = content_for_page(loop, kPage);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind(), PdfRsError::Kind::kMissingPageField);
}

TEST(PageContentTest, CountsDecodedBytesAndDecodesARepeatedStreamOnce) {
  const std::string text(1000, 'q');
  Document doc = page_with(Object(ObjectId{4, 0}));
  doc.objects[{4, 0}] = Object(Array{Object(ObjectId{5, 0}), Object(ObjectId{5, 0}),
                                     Object(ObjectId{5, 0})});
  doc.objects[{5, 0}] = Object(flate_stream(text));
  reset_decoded_bytes();
  auto content = content_for_page(doc, kPage);
  ASSERT_TRUE(content) << content.error().text();
  EXPECT_EQ(content->bytes, text + "\n" + text + "\n" + text + "\n");
  EXPECT_EQ(content->stream_ids, (std::vector<ObjectId>{{5, 0}, {5, 0}, {5, 0}}));
  // Every copy counts, as if each had been decoded.
  EXPECT_EQ(decoded_bytes(), 3000U);
}

TEST(PageContentTest, DecodeErrorsPassThrough) {
  Stream bad;
  bad.data = "not zlib data at all";
  bad.dict.set("Filter", Object(Name{"FlateDecode"}));
  Document doc = page_with(Object(ObjectId{4, 0}));
  doc.objects[{4, 0}] = Object(bad);
  reset_decoded_bytes();
  auto content = content_for_page(doc, kPage);
  ASSERT_FALSE(content);
  ASSERT_EQ(content.error().kind(), PdfRsError::Kind::kObjectModel);
  EXPECT_EQ(content.error().get_if<PdfRsError::ObjectModel>()->error.kind, ObjErrorKind::kCorrupt);
  EXPECT_EQ(decoded_bytes(), 0U);

  // One stream past the 128 MiB per-stream limit (stored plain: the limit
  // holds for raw data as for a filter's output).
  Document bomb = page_with(Object(ObjectId{4, 0}));
  bomb.objects[{4, 0}] = Object(plain_stream(std::string(134217729, '\0')));
  auto refused = content_for_page(bomb, kPage);
  ASSERT_FALSE(refused);
  ASSERT_EQ(refused.error().kind(), PdfRsError::Kind::kObjectModel);
  EXPECT_EQ(refused.error().get_if<PdfRsError::ObjectModel>()->error.kind,
            ObjErrorKind::kDecompressionLimit);
}

TEST(PageContentTest, JoinedContentIsHeldToTheStreamLimit) {
  // Each stream is under the per-stream limit; the page's two copies are not.
  Document doc = page_with(Object(Array{Object(ObjectId{4, 0}), Object(ObjectId{4, 0})}));
  doc.objects[{4, 0}] = Object(plain_stream(std::string(70 << 20, ' ')));
  auto content = content_for_page(doc, kPage);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().kind(), PdfRsError::Kind::kSurgeryFailed);
  EXPECT_EQ(content.error().text(),
            "content-stream surgery failed: CONTENT_UNREADABLE: limit:page-content-size: the page's "
            "content streams decode to more than 134217728 bytes together; refusing to redact");
}

TEST(PageContentTest, SharedArraysCannotFanOutWithoutBound) {
  // Four shared arrays of 1100 entries, each naming the next: within the
  // depth bound, but 1100^4 visits without a budget.
  Document doc = page_with(Object(ObjectId{10, 0}));
  for (uint32_t level = 10; level < 13; ++level) {
    doc.objects[{level, 0}] = Object(Array(1100, Object(ObjectId{level + 1, 0})));
  }
  doc.objects[{13, 0}] = Object(Array(1100, Object(Null{})));
  auto content = content_for_page(doc, kPage);
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().text(),
            "content-stream surgery failed: CONTENT_UNREADABLE: limit:page-contents-entries: the "
            "page's /Contents names more than 1048576 values; refusing to redact");
}

TEST(DropCheckTest, Messages) {
  const std::string binary(300, '\xFF');
  struct Case {
    std::string bytes;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"BT /F1 12 Tf (a) Tj [(b) 5 (c)] TJ (d) ' 1 2 (e) \" /Im Do ET", std::nullopt},
      {"/Span <</ActualText (secret)>> BDC EMC", std::nullopt},
      {"(secret) 2 w (more) (text) Tj",
       "2 string(s) in the content are shown by no text operator (no viewer draws them and no pass "
       "reads them, yet they stay readable in the file's bytes)"},
      // A decode failure is reported before any count.
      {"(unclosed",
       "content-stream surgery failed: content decode: unterminated literal string (at byte 0)"},
      // Mostly binary bytes are not judged on their strings.
      {"(secret) w " + binary, std::nullopt},
      // An inline image's data is binary by nature: the text around it is
      // judged without it, so a string next to an image is still found.
      {"(SECRET 123-45-6789) BI /W 300 /H 1 /BPC 8 /CS /G ID " + binary + " EI",
       "1 string(s) in the content are shown by no text operator (no viewer draws them and no pass "
       "reads them, yet they stay readable in the file's bytes)"},
      {"q BI /W 300 /H 1 /BPC 8 /CS /G ID " + binary + " EI Q", std::nullopt},
      {"[(a) Tj] TJ",
       "content-stream surgery failed: content decode: unexpected keyword 'Tj' (at byte 5)"},
      {"q BI /W 1 ID x",
       "content-stream surgery failed: truncated inline image (BI without a terminating EI); "
       "content stream cannot be parsed faithfully"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    EXPECT_EQ(content_drop_check(c.bytes), c.message);
  }
}

}  // namespace
}  // namespace velmora::pdf
