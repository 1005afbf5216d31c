// The document-level scrub: its lines name exactly what went (and nothing is printed when nothing
// did), and a value left in the information dictionary or in XMP does not reach the saved file,
// whether the scrub removes it or the save's scan masks what the scrub keeps (the catalog packet).
#include "orchestrator/run/scrub.h"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/run/finish.h"
#include "support/pdf_builder.h"
#include "support/pipeline_fixture.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine::run::scrub {
namespace {

// The one value is planted in the page text, the information dictionary and both XMP packets, so a
// single search of the saved file covers all four places.
constexpr std::string_view kScrubSsn = "231-54-7698";

// Only adds the stream; the caller must point a /Metadata entry at the returned object. The body
// goes into dc:creator without XML escaping, so it must hold no markup characters.
pdf::ObjectId scrub_add_xmp(testkit::PdfBuilder& b, std::string_view body) {
  return b.add_object(pdf::Object(pdf::Stream{
      testkit::dict_of({{"Type", testkit::name("Metadata")}, {"Subtype", testkit::name("XML")}}),
      fmt::format("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><dc:creator>{}</dc:creator></x:xmpmeta>",
                  body)}));
}

TEST(RunScrubLines, EachScrubReportsWhatItRemoved) {
  struct Case {
    const char* name;
    std::function<void(testkit::PdfBuilder&)> setup;
    // The whole of stderr, compared for equality: an extra line fails the case, and an empty
    // string means nothing may be printed.
    std::string expected;
  };
  const Case cases[] = {
      {"nothing to clear", [](testkit::PdfBuilder&) {}, ""},
      {"info title and author",
       [](testkit::PdfBuilder& b) {
         // The value holds quotes, yet the expected line lists just the keys: the scrub's report
         // names what went without repeating its content.
         b.info("Title", "Visit \"notes\"");
         b.info("Author", "Jane Doe");
       },
       "[doc] info scrub: deleted /Info [\"Title\", \"Author\"]\n"},
      {"outline",
       [](testkit::PdfBuilder& b) {
         // An outline dictionary without items is enough, since the report goes by the catalog
         // key. The document has no signature fields, hence the 0.
         const pdf::ObjectId outline =
             b.add_object(pdf::Object(testkit::dict_of({{"Type", testkit::name("Outlines")}})));
         b.catalog().set("Outlines", testkit::ref(outline.num));
       },
       "[doc] catalog scrub: cleared [\"Outlines\"] + 0 sig field(s)\n"},
      {"page metadata and thumbnail",
       [](testkit::PdfBuilder& b) {
         const pdf::ObjectId xmp = scrub_add_xmp(b, "Jane Doe");
         // One grey pixel at 8 bits is exactly one byte of data. The stream has no JPEG filter, so
         // the JPEG counts stay at 0.
         const pdf::ObjectId thumb = b.add_object(pdf::Object(
             pdf::Stream{testkit::dict_of({{"Width", pdf::Object(int64_t{1})},
                                           {"Height", pdf::Object(int64_t{1})},
                                           {"ColorSpace", testkit::name("DeviceGray")},
                                           {"BitsPerComponent", pdf::Object(int64_t{8})}}),
                         std::string(1, '\x80')}));
         b.page_dict().set("Metadata", testkit::ref(xmp.num));
         b.page_dict().set("Thumb", testkit::ref(thumb.num));
       },
       "[doc] object metadata: removed 1 /Metadata, 1 /Thumb; stripped 0 JPEG(s) of 0 metadata "
       "byte(s); 0 JPEG(s) left as-is\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::PdfBuilder b;
    b.add_page().font("F1").content("BT /F1 12 Tf 72 700 Td (Hello) Tj ET");
    c.setup(b);
    auto fx = testkit::PipelineFixture::open(b.build());
    ASSERT_TRUE(fx);
    // Capture starts after the document is opened and ends before the assertion on the result, so
    // only the scrub's own output is compared and a failure can't leave stderr captured.
    testing::internal::CaptureStderr();
    auto done = scrub_hidden_channels(*fx->ctx, "doc");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(err, c.expected);
  }
}

TEST(RunScrubLines, NameListEscapesQuotesBackslashesAndControls) {
  const std::vector<std::string> names{"A", "q\"b\\c", "t\n"};
  // The quote and the backslash each gain a backslash, and the newline becomes the two characters
  // \n, so a name can't break the log line.
  EXPECT_EQ(name_list(names), "[\"A\", \"q\\\"b\\\\c\", \"t\\n\"]");
  EXPECT_EQ(name_list({}), "[]");
}

TEST(RunScrubThenSave, ValuesInInfoAndXmpDoNotReachTheOutput) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(fmt::format("BT /F1 12 Tf 72 700 Td (SSN {}) Tj ET", kScrubSsn));
  b.info("Subject", fmt::format("SSN {}", kScrubSsn));
  // Two separate packets: the catalog's stays through the scrub while the page's is removed, which
  // is why the count expected below is 1 and not 2.
  b.catalog().set("Metadata", testkit::ref(scrub_add_xmp(b, kScrubSsn).num));
  b.page_dict().set("Metadata", testkit::ref(scrub_add_xmp(b, kScrubSsn).num));
  auto fx = testkit::PipelineFixture::open(b.build());
  ASSERT_TRUE(fx);
  ASSERT_TRUE(fx->seed());
  // One capture spans the scrub and the save, because the repair line comes from the save. Both
  // results are asserted only after it ends.
  testing::internal::CaptureStderr();
  auto scrubbed = scrub_hidden_channels(*fx->ctx, "doc");
  testing_util::TempDir dir;
  const std::string out = dir.file("out.pdf");
  auto repairs = finish::save_and_assert(*fx->ctx, out, "doc");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(scrubbed) << scrubbed.error().message();
  ASSERT_TRUE(repairs) << repairs.error().message();
  EXPECT_NE(err.find("[doc] info scrub: deleted /Info [\"Subject\"]\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[doc] object metadata: removed 1 /Metadata, 0 /Thumb"), std::string::npos)
      << err;
  // The catalog's packet is kept by the scrub; the save's scan masks the value inside it.
  EXPECT_NE(err.find("[doc] repair: [US_SSN] page None: removed_hidden_copy\n"), std::string::npos)
      << err;
  testkit::ToolRun dump = testkit::qdf_dump(out);
  // Checked first, because a failed dump with no output would pass the search for the value below.
  ASSERT_TRUE(dump.ok()) << dump.output;
  EXPECT_EQ(dump.output.find(kScrubSsn), std::string::npos);
  EXPECT_NE(dump.output.find("/Creator (Velmora)"), std::string::npos);
}

}  // namespace
}  // namespace velmora::engine::run::scrub
