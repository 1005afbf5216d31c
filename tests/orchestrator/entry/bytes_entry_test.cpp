// Reading the metadata packet back from PDF bytes: nothing from bytes that are no PDF or from a PDF
// without a packet, the packet itself from a file the engine saved with its packet.
#include "orchestrator/entry/bytes_entry.h"

#include <string>

#include <gtest/gtest.h>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/imagetier/xmp_packet.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

TEST(ReadMetadataXmpBytesTest, NoneWithoutAPacket) {
  EXPECT_FALSE(bytes_entry::read_metadata_xmp_bytes(""));
  EXPECT_FALSE(bytes_entry::read_metadata_xmp_bytes("not a pdf at all\n"));
  EXPECT_FALSE(bytes_entry::read_metadata_xmp_bytes(std::string("\x89PNG\r\n\x1a\n", 8)));
  EXPECT_FALSE(bytes_entry::read_metadata_xmp_bytes(testkit::PdfBuilder().add_page().build()));
}

TEST(ReadMetadataXmpBytesTest, PacketOfASavedEngineOutput) {
  const std::string packet = xmp::build_redact_xmp("1.0.8", "[]", false, std::nullopt, std::nullopt, std::nullopt);
  auto doc = PureBackend().open_bytes_with_password(testkit::PdfBuilder().add_page().build(), "test", std::nullopt);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_TRUE(PureBackend().embed_redaction_xmp(*doc, packet).has_value());
  testing_util::TempDir dir;
  const std::string out = dir.file("out.pdf");
  auto saved = PureBackend().save_gc(*doc, out);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(bytes_entry::read_metadata_xmp_bytes(testing_util::read_file(out)), packet);
}

}  // namespace
}  // namespace velmora::engine
