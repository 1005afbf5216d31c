// velmora-ocr's request loop over its pipes: header parsing, error replies and the lifecycle lines,
// with requests that never reach a recognizer or codec beyond rejecting the payload.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/png_io.h"

#include "native/ocr_helper_run.h"

namespace velmora::testkit {
namespace {

using ocr_run::ocr_replies;
using ocr_run::run_ocr_helper;

TEST(OcrHelperPipe, HeadersAndErrorReplies) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> replies;  // the first line of each reply
  };
  const Case cases[] = {
      {"empty input", "", {}},
      {"partial header", "IMAGE 4 300", {}},
      {"other verb", "FOO 1\n", {"ERROR bad header: FOO 1"}},
      {"verbs are case-sensitive", "image 4 300\n", {"ERROR bad header: image 4 300"}},
      {"one field", "\n\nIMAGE\n", {"ERROR bad header: IMAGE"}},
      {"zero and negative counts",
       "IMAGE 0 200\nIMAGE -5 200\n",
       {"ERROR bad byte count in header: IMAGE 0 200",
        "ERROR bad byte count in header: IMAGE -5 200"}},
      // The count of ENCODE is the third field, which is the whole rest of the line.
      {"ENCODE without a count", "ENCODE png\n", {"ERROR bad byte count in header: ENCODE png"}},
      {"ENCODE with two spaces",
       "ENCODE png  5\n",
       {"ERROR bad byte count in header: ENCODE png  5"}},
      {"ENCODE with two numbers",
       "ENCODEPAGES tiff 5 6\n",
       {"ERROR bad byte count in header: ENCODEPAGES tiff 5 6"}},
      // A CR stays in the line: it spoils DECODE's count, but only IMAGE's unchecked dpi. A
      // rejected header does not skip its payload, which is then read as a header.
      {"CR LF headers",
       "DECODE 4\r\nabcd\nIMAGE 4 300\r\nabcd",
       {"ERROR bad byte count in header: DECODE 4\r", "ERROR bad header: abcd",
        "ERROR could not decode PNG payload (4 bytes)"}},
      {"dpi that is no number",
       "IMAGE 4 tall\nabcd",
       {"ERROR could not decode PNG payload (4 bytes)"}},
      {"leading spaces",
       "  ORIENT  4\nabcd",
       {"ERROR ORIENT: could not decode PNG payload (4 bytes)"}},
      {"short payload", "DECODE 10\nabcd", {"ERROR stdin closed mid-payload (wanted 10 bytes)"}},
      {"payload ceiling",
       "IMAGE 1073741825 300\n",
       {"ERROR payload too large: 1073741825 bytes exceeds the 1073741824 byte ceiling"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ocr_run::OcrRun run = run_ocr_helper(c.input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "velmora-ocr: ready\nvelmora-ocr: exiting\n");
    const auto replies = ocr_replies(run.out);
    ASSERT_TRUE(replies.has_value()) << run.out;
    ASSERT_EQ(replies->size(), c.replies.size()) << run.out;
    for (size_t i = 0; i < replies->size(); ++i) {
      // Every reply here is exactly an error line and "END".
      ASSERT_EQ((*replies)[i].size(), 1u);
      EXPECT_EQ((*replies)[i][0], c.replies[i]);
    }
  }
}

// The codec requests reach their codecs with the format name lower-cased, and the replies of
// several requests follow each other in order.
TEST(OcrHelperPipe, DispatchesTheCodecRequests) {
  const std::string png =
      ocrhelper::write_png(ocrhelper::Raster{3, 2, std::vector<uint8_t>(18, 200)}).value_or("");
  ASSERT_FALSE(png.empty());
  std::string page_frame(4, '\0');
  for (int i = 0; i < 4; ++i) page_frame[i] = static_cast<char>(png.size() >> (24 - 8 * i));
  page_frame += png;
  const std::string n = std::to_string(png.size());
  const ocr_run::OcrRun run = run_ocr_helper(
      "DECODE " + n + "\n" + png + "ENCODE JPG " + n + "\n" + png + "ENCODEPAGES TIFF " +
      std::to_string(page_frame.size()) + "\n" + page_frame + "ENCODE GIF " + n + "\n" + png);
  EXPECT_EQ(run.status, 0);
  const auto replies = ocr_replies(run.out);
  ASSERT_TRUE(replies.has_value()) << run.out;
  ASSERT_EQ(replies->size(), 4u);
  for (const auto& reply : *replies) ASSERT_EQ(reply.size(), 1u);
  EXPECT_TRUE((*replies)[0][0].starts_with("PNG ") && (*replies)[0][0].ends_with(" 3 2"))
      << (*replies)[0][0];
  EXPECT_TRUE((*replies)[1][0].starts_with("DATA ")) << (*replies)[1][0];
  EXPECT_TRUE((*replies)[2][0].starts_with("DATA ") && (*replies)[2][0].ends_with(" 1"))
      << (*replies)[2][0];
  EXPECT_EQ((*replies)[3][0], "ERROR ENCODE: unsupported format gif");
}

}  // namespace
}  // namespace velmora::testkit
