// What the OCR feed tests share: documents built in code, the real render helper for rasters,
// and external readers scripted by the test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/ocr/feed.h"
#include "pdf/text/pagectm.h"
#include "support/pdf_builder.h"

namespace velmora::engine::ocr_test {

[[nodiscard]] inline std::string render_helper_path() {
  return std::string(VELMORA_BIN_DIR) + "/velmora-render";
}

// Rasterizing goes through the build's velmora-render.
class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_regular_file(render_helper_path()))
        << render_helper_path() << " is missing: build the velmora-render target";
    render_client::reset_thread_client(std::nullopt, render_helper_path());
  }
  void TearDown() override { render_client::reset_thread_client(); }
};

// One page per entry, each holding these lines of 24 pt Helvetica (none: a blank page), under the
// given /Rotate.
[[nodiscard]] inline std::string pages_with_lines(const std::vector<std::vector<std::string>>& pages,
                                                  int rotate = 0,
                                                  testkit::Rect media = testkit::Rect{}) {
  testkit::PdfBuilder builder;
  for (const std::vector<std::string>& lines : pages) {
    builder.add_page(media).font("F1");
    std::string ops;
    double y = media.y1 - 100;
    for (const std::string& line : lines) {
      ops += fmt::format("BT /F1 24 Tf 72 {} Td ({}) Tj ET\n", y, line);
      y -= 80;
    }
    builder.content(ops);
    if (rotate != 0) builder.rotate(rotate);
  }
  return builder.build();
}

[[nodiscard]] inline PureDoc open_doc(std::string_view bytes) {
  auto doc = PureBackend().open_bytes_with_password(bytes, "ocr-fixture", std::nullopt);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  return doc ? std::move(*doc) : PureDoc{};
}

// The page's current /Rotate as its frame reads it; -1 when the frame cannot be built.
[[nodiscard]] inline int32_t rotation_of(PureDoc& doc, uint32_t page) {
  auto read = doc.doc.read();
  auto frame = pdf::pagectm::page_frame(*read, page);
  return frame ? static_cast<int32_t>(frame->rotation) : -1;
}

// The width and height of the page's displayed frame.
[[nodiscard]] inline std::pair<double, double> frame_size(PureDoc& doc, uint32_t page) {
  auto read = doc.doc.read();
  auto frame = pdf::pagectm::page_frame(*read, page);
  return frame ? std::pair{frame->x1, frame->y1} : std::pair{0.0, 0.0};
}

// `n` reader words of the given pixel size and confidence, one below the other.
[[nodiscard]] inline std::vector<ReaderWord> reader_words(size_t n, double w, double h,
                                                          float confidence) {
  std::vector<ReaderWord> out;
  for (size_t i = 0; i < n; ++i)
    out.push_back({fmt::format("word{}", i), 10, 10 + static_cast<double>(i) * (h + 5), w, h,
                   confidence});
  return out;
}

}  // namespace velmora::engine::ocr_test
