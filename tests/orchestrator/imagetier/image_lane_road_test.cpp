// The image lane with the real helpers: pictures made here (text drawn into a PDF and rendered by
// velmora-render, joined into a TIFF by velmora-ocr), redacted through the PDF road, and the output
// read again by the tesseract program, an outside reader. The refusals that come before the road
// run on the same helpers.
#include "orchestrator/imagetier/image_lane.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/imagetier/lane_files.h"
#include "orchestrator/imagetier/tiff_walk.h"
#include "orchestrator/ocr/vision_helper.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace imagetier {
namespace {

using testing_util::TempDir;

std::string lr_bin(std::string_view name) { return fmt::format("{}/{}", VELMORA_BIN_DIR, name); }

// A picture of these lines of 20 pt Helvetica on a 420 x 160 pt page, rendered at 200 dpi.
std::string lr_picture(const std::vector<std::string>& lines) {
  testkit::PdfBuilder builder;
  builder.add_page(testkit::Rect{0, 0, 420, 160}).font("F1");
  std::string ops;
  double y = 120;
  for (const std::string& line : lines) {
    ops += fmt::format("BT /F1 20 Tf 30 {} Td ({}) Tj ET\n", y, line);
    y -= 40;
  }
  builder.content(ops);
  auto render = PdfKitRasterizer::spawn(lr_bin("velmora-render"));
  EXPECT_TRUE(render.has_value());
  if (!render) return {};
  auto page = render->rasterize_pdf_page(builder.build(), 0, 200);
  EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().message());
  return page ? page->png : std::string();
}

class ImagetierLaneRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"velmora-ocr", "velmora-render"}) {
      ASSERT_TRUE(std::filesystem::is_regular_file(lr_bin(program)))
          << lr_bin(program) << " is missing: build it";
    }
  }

  Options options(const std::string& input, const std::string& output) const {
    Options opts;
    opts.input = input;
    opts.output = output;
    opts.helper = lr_bin("velmora-ocr");
    opts.dpi = 200;
    return opts;
  }

  testing_util::ScopedEnv render_bin_{"REDACT_VELMORA_RENDER_BIN",
                                      lr_bin("velmora-render").c_str()};
  testing_util::ScopedEnv keep_{"REDACT_IMGTIER_KEEP", nullptr};
  testing_util::ScopedEnv model_{"REDACT_NER_MODEL_DIR", VELMORA_SOURCE_DIR "/models/ner"};
  TempDir dir_;
  // The lane's temporary folders go here, where a test can see what is left.
  TempDir tmp_;
  testing_util::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
};

TEST_F(ImagetierLaneRoad, RedactsEveryKindAndProvesItByAnOutsideReader) {
  const std::string ssn_line = "SSN 123-45-6789";
  const std::string png = lr_picture({"Invoice for services", ssn_line});
  const std::string second = lr_picture({"Second sheet", "Contact SSN 987-65-4321"});
  ASSERT_FALSE(png.empty());
  auto ocr = VisionHelper::spawn(lr_bin("velmora-ocr"));
  ASSERT_TRUE(ocr.has_value());
  auto jpeg = ocr->encode_png(png, "jpeg");
  auto tiff = ocr->encode_pages({png, second}, "tiff");
  ASSERT_TRUE(jpeg.has_value() && tiff.has_value());

  struct Case {
    std::string name;
    std::string bytes;
    ImageKind kind;
    bool session;
    size_t pages;
  };
  const std::vector<Case> cases = {
      {"scan.png", png, ImageKind::kPng, true, 1},
      {"photo.jpg", *jpeg, ImageKind::kJpeg, false, 1},
      {"pages.tif", *tiff, ImageKind::kTiff, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir_.file(c.name);
    testing_util::write_file(input, c.bytes);
    const std::string output = derive_redacted_image_path(input);
    Options opts = options(input, output);
    if (c.session) opts.image_work_root = dir_.file("sessions");
    auto outcome = run_image_redaction(opts, c.kind);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->doc, c.name);
    EXPECT_GT(outcome->n_painted, 0u);

    const std::string written = testing_util::read_file(output);
    EXPECT_EQ(sniff_image_kind(written.substr(0, 16)), c.kind);
    if (c.kind == ImageKind::kTiff) {
      auto walk = tiff_walk(written);
      ASSERT_TRUE(walk.has_value());
      EXPECT_EQ(walk->pages.size(), c.pages);
    }
    // The outside reader is the same uninstrumented program in a sanitizer tree: it runs once, in
    // the normal tree.
    if (testkit::kOracles) {
      const testkit::ToolRun read =
          testkit::run_tool("env OMP_THREAD_LIMIT=1 tesseract " + testkit::shell_quote(output) + " - 2>/dev/null", 300);
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(read.output.find("6789"), std::string::npos) << read.output;
      EXPECT_EQ(read.output.find("4321"), std::string::npos) << read.output;
      EXPECT_NE(read.output.find("Invoice"), std::string::npos) << read.output;
    }

    if (c.session) {
      const std::filesystem::path folder = session_dir_for(*opts.image_work_root, input);
      EXPECT_TRUE(std::filesystem::is_regular_file(folder / "wrapped.pdf"));
      EXPECT_TRUE(std::filesystem::is_regular_file(folder / "wrapped-redacted.pdf"));
    } else {
      // The private folder of the temporary pair is gone with it.
      for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
        ADD_FAILURE() << "left behind: " << entry.path();
      }
    }
  }
}

// The finished picture is read by the road's own detector as well: the replacement token on the
// bar, and the words around it, are no values the road missed.
TEST_F(ImagetierLaneRoad, ATokenOnTheBarPassesTheDetectorsRead) {
  const std::string png = lr_picture({"Invoice for services", "SSN 123-45-6789 paid"});
  ASSERT_FALSE(png.empty());
  const std::string input = dir_.file("token.png");
  testing_util::write_file(input, png);
  Options opts = options(input, dir_.file("token-out.png"));
  opts.tokenize = true;
  testing::internal::CaptureStderr();
  auto outcome = run_image_redaction(opts, ImageKind::kPng);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message() << "\n" << err;
  EXPECT_GT(outcome->n_painted, 0u);
  EXPECT_EQ(err.find("UNDETECTED"), std::string::npos) << err;
  if (testkit::kOracles) {
    const testkit::ToolRun read = testkit::run_tool(
        "env OMP_THREAD_LIMIT=1 tesseract " + testkit::shell_quote(opts.output) + " - 2>/dev/null", 300);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.output.find("6789"), std::string::npos) << read.output;
    EXPECT_NE(read.output.find("Invoice"), std::string::npos) << read.output;
  }
}

TEST_F(ImagetierLaneRoad, RefusalsBeforeTheRoadWriteNothing) {
  // 101 one-pixel directories: refused on the walk, before any page is decoded.
  std::string many("II\x2A\x00\x08\x00\x00\x00", 8);
  for (uint32_t i = 0; i < 101; ++i) {
    const uint32_t next = i + 1 < 101 ? 8 + (i + 1) * 18 : 0;
    many += std::string("\x01\x00\x00\x01\x04\x00\x01\x00\x00\x00\x01\x00\x00\x00", 14);
    for (int b = 0; b < 4; ++b) many.push_back(static_cast<char>((next >> (8 * b)) & 0xFF));
  }
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // none: the file does not exist
    ImageKind kind;
    std::string helper;
    std::string want_prefix;
  };
  const std::vector<Case> cases = {
      {"absent.png", std::nullopt, ImageKind::kPng, "velmora-ocr",
       "read " + dir_.file("absent.png") + ": "},
      {"broken.png", std::string("\x89PNG\r\n\x1a\n-not-a-picture", 22), ImageKind::kPng,
       "velmora-ocr", "decode image broken.png: "},
      {"many.tif", many, ImageKind::kTiff, "velmora-ocr",
       "IMAGE_TOO_MANY_PAGES: this TIFF has 101 pages, and one file may hold at most 100"},
      {"nohelper.png", std::string("x"), ImageKind::kPng, "no-such-helper",
       "spawn velmora-ocr at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir_.file(c.name);
    if (c.bytes) testing_util::write_file(input, *c.bytes);
    Options opts = options(input, dir_.file("out-" + c.name));
    opts.helper = lr_bin(c.helper);
    auto outcome = run_image_redaction(opts, c.kind);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message().rfind(c.want_prefix, 0), 0u) << outcome.error().message();
    EXPECT_FALSE(std::filesystem::exists(opts.output));
  }

  // A job cancelled before the lane starts stops it before the input is read.
  auto state = std::make_shared<JobCancelState>();
  const uint64_t generation = state->begin_job(std::nullopt);
  ASSERT_TRUE(state->request_cancel(std::nullopt));
  Options opts = options(dir_.file("absent.png"), dir_.file("out.png"));
  opts.cancel = CancelToken(state, generation);
  auto cancelled = run_image_redaction(opts, ImageKind::kPng);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(),
            "CANCELLED: [absent.png] stopped at the user's request (image before decode)");
}

}  // namespace
}  // namespace imagetier
}  // namespace velmora::engine
