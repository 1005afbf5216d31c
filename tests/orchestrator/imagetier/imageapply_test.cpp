// The editor's boxes on pictures: the rule that decides which words read inside a box are a leak,
// the boxes the finished picture is checked under, and the mode end to end with the real helpers
// on pictures the image lane redacted here (read again by the tesseract program, an outside
// reader, with the bars whitened so that a bar merely covering readable pixels would not pass).
#include "orchestrator/imagetier/imageapply.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/entry/side_modes.h"
#include "orchestrator/imagetier/flatten_rgb.h"
#include "orchestrator/imagetier/image_lane.h"
#include "orchestrator/imagetier/lane_files.h"
#include "orchestrator/imagetier/png_decode.h"
#include "orchestrator/imagetier/tiff_walk.h"
#include "orchestrator/ocr/vision_helper.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine::imageapply {
namespace {

using testing_util::TempDir;

// Word edges count down from the top of the page, whereas the rectangles of VerifyRect count up
// from the bottom.
OcrWord ia_word(std::string text, float l, float t, float r, float b) {
  return OcrWord{std::move(text), l, t, r, b, 90};
}

// Covers the three questions asked of each word: is it on the box's page, is enough of it inside,
// and could it be just the box's own token read back.
TEST(ImageApplySurvivors, WhatCountsAsReadInsideABox) {
  // One box on a 100 pt page: x 10..60, y 60..80 upwards, that is top 20..40 from the top.
  const VerifyRect plain{0, {10, 60, 60, 80}, std::nullopt};
  // The same box with a token on it, so any difference from the plain box comes from the label
  // alone.
  const VerifyRect labelled{0, {10, 60, 60, 80}, "[Client]"};
  struct Case {
    const char* name;
    OcrWord word;
    VerifyRect rect;
    size_t want;
  };
  // Texts are compared in folded form, so the token is client. The piece cli lies within it and is
  // forgiven; cliental does not and counts. The two dashes fold to nothing. On area, a word from x
  // 0 to 25 has 15 of its 25 points inside the box, exactly 0.6, while one from 0 to 24 has 14 of
  // 24, or 0.58.
  const Case cases[] = {
      {"any word under a box without token", ia_word("ii", 12, 22, 40, 38), plain, 1},
      {"the token itself", ia_word("[Client]", 12, 22, 50, 38), labelled, 0},
      {"a piece of the token", ia_word("Cli", 12, 22, 30, 38), labelled, 0},
      {"another short word under a labelled box", ia_word("Smith", 12, 22, 40, 38), labelled, 1},
      {"the token with a name stuck to it", ia_word("ClientAl", 12, 22, 50, 38), labelled, 1},
      {"punctuation alone", ia_word("--", 12, 22, 40, 38), labelled, 0},
      // 60% of the word's area inside counts, less does not.
      {"six tenths inside", ia_word("x", 0, 22, 25, 38), plain, 1},
      {"less than six tenths inside", ia_word("x", 0, 22, 24, 38), plain, 0},
      {"box of another page", ia_word("ii", 12, 22, 40, 38), VerifyRect{1, plain.rect, {}}, 0},
  };
  for (const Case& c : cases) {
    const std::vector<OcrWord> words{c.word};
    const std::vector<VerifyRect> rects{c.rect};
    // The last two arguments are the page index and the page height; the height turns the box's 60
    // to 80 upwards into 20 to 40 from the top, where the words are measured.
    EXPECT_EQ(count_survivors_on_page(words, rects, 0, 100), c.want) << c.name;
  }
  // A word read where the picture is solid ink is no text of the page.
  const std::vector<OcrWord> words{ia_word("ii", 12, 22, 40, 38)};
  const std::vector<VerifyRect> rects{plain};
  // The optional last argument decides for a word whether it sits on solid ink. Answering true
  // drops a word that would otherwise count, and answering false changes nothing.
  EXPECT_EQ(count_survivors_on_page(words, rects, 0, 100, [](const auto&) { return true; }), 0u);
  EXPECT_EQ(count_survivors_on_page(words, rects, 0, 100, [](const auto&) { return false; }), 1u);
}

// Folding lowers the case, beyond ASCII too, and drops all but letters and digits. The sharp s
// stays one letter and is not spelled out as ss.
TEST(ImageApplySurvivors, FoldedFormsAndLengths) {
  EXPECT_EQ(folded("[NAME_1]"), "name1");
  EXPECT_EQ(folded("ÄRGER-ß 2"), "ärgerß2");
  EXPECT_EQ(alnum_len("a-1 b"), 3u);
}

// The finished picture must be checked under the bars really drawn as well as the boxes asked for,
// without checking a box twice when a bar already holds it.
TEST(ImageApplyRects, PacketBarsAndTheRequestedBoxesTheyDoNotHold) {
  edits::RedactionEntry held;
  held.page = 0;
  held.rect = std::array<float, 4>{10, 10, 50, 20};
  edits::RedactionEntry elsewhere;
  elsewhere.page = 0;
  elsewhere.rect = std::array<float, 4>{100, 100, 150, 120};
  // An entry without a rectangle has no place to check, so it adds nothing to any of the counts
  // below.
  edits::RedactionEntry no_box;
  const std::vector<edits::RedactionEntry> entries{held, elsewhere, no_box};
  // The packet's bar was widened for its token: it still holds the first box.
  const std::vector<VerifyRect> packet{{0, {10, 10, 80, 20}, "[NAME_1]"}};
  // The first entry, x 10 to 50, lies within the packet's bar, x 10 to 80, and is dropped. The
  // second lies outside it and is added after the packet's bars.
  const std::vector<VerifyRect> both = verification_rects(packet, entries);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], packet[0]);
  // A requested box taken over this way has no token, so any word read inside it counts as a leak.
  EXPECT_EQ(both[1], (VerifyRect{0, {100, 100, 150, 120}, std::nullopt}));
  // An empty packet list still checks every requested box.
  EXPECT_EQ(verification_rects(std::vector<VerifyRect>{}, entries).size(), 2u);
  // Having no packet at all gives the same result as an empty one: the two entries that have a
  // rectangle.
  EXPECT_EQ(verification_rects(std::nullopt, entries).size(), 2u);
}

std::string ia_bin(std::string_view name) { return fmt::format("{}/{}", VELMORA_BIN_DIR, name); }

// A 420 x 160 pt page of 20 pt Helvetica lines, as a PDF.
std::string ia_page_pdf(const std::vector<std::string>& lines) {
  // The text goes into a PDF string as it stands, so a line must hold no parenthesis or backslash.
  testkit::PdfBuilder builder;
  builder.add_page(testkit::Rect{0, 0, 420, 160}).font("F1");
  std::string ops;
  double y = 120;
  for (const std::string& line : lines) {
    ops += fmt::format("BT /F1 20 Tf 30 {} Td ({}) Tj ET\n", y, line);
    // Baselines fall at 120, 80 and 40 points; a fourth line would sit on the bottom edge of the
    // page.
    y -= 40;
  }
  builder.content(ops);
  return builder.build();
}

// The box (points, origin bottom-left) of `word` on a page built by ia_page_pdf, by pdftotext,
// grown by a point.
std::optional<std::array<float, 4>> ia_word_box(const std::string& pdf, std::string_view word) {
  const auto path = testkit::write_temp_file(pdf);
  const auto html =
      testkit::run_tool("pdftotext -bbox " + testkit::shell_quote(path.string()) + " -");
  // The first match wins, so the word must occur once on the page. The result is empty when
  // pdftotext does not report the word.
  for (const auto& page : testkit::parse_bbox_html(html.output)) {
    for (const auto& w : page.words) {
      // pdftotext measures y from the top, so each y is taken from the page height of 160 and the
      // two swap roles. A word from 25 to 45 below the top, grown by a point, runs from 114 to 136
      // above the bottom.
      if (w.text == word)
        return std::array<float, 4>{
            static_cast<float>(w.x0 - 1), static_cast<float>(160 - w.y1 - 1),
            static_cast<float>(w.x1 + 1), static_cast<float>(160 - w.y0 + 1)};
    }
  }
  return std::nullopt;
}

// Runs the two modes one after the other, as the tests need: lane redacts a picture and keeps its
// session folder, apply lays the editor's boxes over the PDFs in that folder, and read_whitened
// lets an outside program read the result.
class ImageApplyRoad : public ::testing::Test {
 protected:
  // Both the skip and a missing program end the set-up early and keep the test body from running
  // without its helpers.
  void SetUp() override {
    if (!testkit::kOracles) GTEST_SKIP() << "the helpers' road runs in the normal tree";
    for (const char* program : {"velmora-ocr", "velmora-render"})
      ASSERT_TRUE(std::filesystem::is_regular_file(ia_bin(program))) << program << " is missing";
  }

  // Uses EXPECT and an empty string on failure, because the ASSERT macros return without a value
  // and cannot stand in a function that returns one.
  std::string render(const std::string& pdf) {
    auto r = PdfKitRasterizer::spawn(ia_bin("velmora-render"));
    EXPECT_TRUE(r.has_value());
    if (!r) return {};
    auto page = r->rasterize_pdf_page(pdf, 0, 200);
    EXPECT_TRUE(page.has_value());
    return page ? page->png : std::string();
  }

  // The lane over `input`, with its session kept under the work root; the session folder.
  std::filesystem::path lane(const std::string& input, imagetier::ImageKind kind) {
    Options opts;
    opts.input = input;
    opts.output = imagetier::derive_redacted_image_path(input);
    opts.helper = ia_bin("velmora-ocr");
    // The same 200 dpi that render uses and that read_whitened assumes when it turns points into
    // pixels.
    opts.dpi = 200;
    // Setting a work root makes the lane keep the session with wrapped.pdf and
    // wrapped-redacted.pdf, which the edits then name.
    opts.image_work_root = dir_.file("sessions");
    auto outcome = imagetier::run_image_redaction(opts, kind);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message());
    // The folder is worked out from the root and the input path alone, so a path comes back even
    // if the run failed; the failure itself was recorded above.
    return imagetier::session_dir_for(*opts.image_work_root, input);
  }

  // The edits mode's exit code, with its lines.
  int apply(const nlohmann::json& edits, std::string* err_text = nullptr) {
    // The file names are fixed, so each call replaces the edits and the output of the call before.
    const std::string path = dir_.file("edits.json");
    testing_util::write_file(path, edits.dump());
    const std::string out_path = dir_.file("mode.out");
    const std::string err_path = dir_.file("mode.err");
    std::FILE* out = std::fopen(out_path.c_str(), "w");
    std::FILE* err = std::fopen(err_path.c_str(), "w");
    const int code = run_mode(path, out, err);
    // Both streams are closed before the error file is read, since buffered lines would otherwise
    // be missing from it.
    std::fclose(out);
    std::fclose(err);
    if (err_text != nullptr) *err_text = testing_util::read_file(err_path);
    return code;
  }

  // tesseract's text of the picture `image` (any format the OCR helper decodes, rendered at 200
  // dpi from a page 160 pt high) with the areas of `bars` (points, origin bottom-left) painted
  // white first: OCR then reads neither a bar's ink as letters nor anything the bar covers, and
  // any part of a value the bar misses is read as it would be by a person.
  std::string read_whitened(const std::string& image, std::span<const std::array<float, 4>> bars) {
    auto ocr = VisionHelper::spawn(ia_bin("velmora-ocr"));
    EXPECT_TRUE(ocr.has_value());
    if (!ocr) return {};
    // The helper turns any of the formats into PNG, so one decoder here is enough for all of them.
    auto png = ocr->decode_image(testing_util::read_file(image));
    EXPECT_TRUE(png.has_value());
    if (!png) return {};
    auto decoded = imagetier::decode_png(png->png);
    EXPECT_TRUE(decoded.has_value());
    if (!decoded) return {};
    imagetier::RgbImage rgb = imagetier::flatten_to_rgb_over_white(*decoded);
    // Pixels per point: a page 420 points wide is about 1167 pixels wide.
    constexpr double kScale = 200.0 / 72.0;
    for (const auto& bar : bars) {
      // Edges are rounded outwards, so a pixel the bar touches even partly is whitened. Vertically
      // the page is flipped: a bar from 114 to 136 points upwards covers rows floor(24 x 2.78) =
      // 66 up to ceil(46 x 2.78) = 128.
      const auto px0 = static_cast<int64_t>(std::floor(bar[0] * kScale));
      const auto px1 = static_cast<int64_t>(std::ceil(bar[2] * kScale));
      const auto py0 = static_cast<int64_t>(std::floor((160 - bar[3]) * kScale));
      const auto py1 = static_cast<int64_t>(std::ceil((160 - bar[1]) * kScale));
      // The bounds are signed and clamped to the picture, so a bar reaching past an edge does not
      // wrap round to a huge index.
      for (int64_t y = std::max<int64_t>(py0, 0); y < std::min<int64_t>(py1, rgb.height); ++y)
        for (int64_t x = std::max<int64_t>(px0, 0); x < std::min<int64_t>(px1, rgb.width); ++x)
          for (int c = 0; c < 3; ++c)
            rgb.pixels[(static_cast<size_t>(y) * rgb.width + x) * 3 + c] = '\xff';
    }
    // A binary PPM is a short text header followed by raw RGB bytes, which is just how the pixels
    // are stored, so no encoder is needed.
    std::string ppm = fmt::format("P6\n{} {}\n255\n", rgb.width, rgb.height);
    ppm += rgb.pixels;
    const std::string path = dir_.file("whitened.ppm");
    testing_util::write_file(path, ppm);
    // The dash sends the text to standard output, and tesseract's own messages are dropped so that
    // they cannot be mistaken for text from the picture.
    return testkit::run_tool(
               "env OMP_THREAD_LIMIT=1 tesseract " + testkit::shell_quote(path) + " - 2>/dev/null",
               300)
        .output;
  }

  // These settings are members, so they are in place before set-up and the test body run. The
  // edits passed to apply name no helper, so the programs to use are given here.
  testing_util::ScopedEnv render_bin_{"REDACT_VELMORA_RENDER_BIN",
                                      ia_bin("velmora-render").c_str()};
  testing_util::ScopedEnv ocr_bin_{"REDACT_VELMORA_OCR_BIN", ia_bin("velmora-ocr").c_str()};
  testing_util::ScopedEnv model_{"REDACT_NER_MODEL_DIR", VELMORA_SOURCE_DIR "/models/ner"};
  TempDir dir_;
};

// The lane has no reason given here to redact these plain words, so it is the user's box that must
// remove them. PNG and JPEG cover a lossless and a lossy output.
TEST_F(ImageApplyRoad, AUserBoxOverAWordTheLaneLeftIsGoneFromTheWrittenPicture) {
  const std::vector<std::string> lines{"Order number Zebra Falcon", "Shipped to the warehouse"};
  const std::string pdf = ia_page_pdf(lines);
  const auto zebra = ia_word_box(pdf, "Zebra");
  const auto falcon = ia_word_box(pdf, "Falcon");
  ASSERT_TRUE(zebra && falcon);
  const std::string png = render(pdf);
  auto ocr = VisionHelper::spawn(ia_bin("velmora-ocr"));
  ASSERT_TRUE(ocr.has_value());
  auto jpeg = ocr->encode_png(png, "jpeg");
  ASSERT_TRUE(jpeg.has_value());
  struct Case {
    std::string name;
    std::string bytes;
    imagetier::ImageKind kind;
    std::string format;
  };
  const std::vector<Case> cases = {
      {"scan.png", png, imagetier::ImageKind::kPng, "png"},
      {"photo.jpg", *jpeg, imagetier::ImageKind::kJpeg, "jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir_.file(c.name);
    testing_util::write_file(input, c.bytes);
    // The lane must come first: it writes the two PDFs that the edits below refer to.
    const std::filesystem::path session = lane(input, c.kind);
    ASSERT_TRUE(std::filesystem::is_regular_file(session / "wrapped.pdf"));
    const std::string image = dir_.file("edited-" + c.name);
    // One box runs from the lower left of Zebra to the upper right of Falcon. Both stand on the
    // same line, so it covers the two words and the gap between them.
    const nlohmann::json edits = {
        {"source_pdf", (session / "wrapped.pdf").string()},
        {"output_pdf", (session / "wrapped-redacted.pdf").string()},
        {"output_image", image},
        {"image_format", c.format},
        {"redactions",
         {{{"page", 0},
           {"rect", {(*zebra)[0], (*zebra)[1], (*falcon)[2], (*falcon)[3]}},
           {"origin", "user"}}}},
    };
    std::string err;
    ASSERT_EQ(apply(edits, &err), 0) << err;
    const std::string written = testing_util::read_file(image);
    EXPECT_EQ(imagetier::sniff_image_kind(written.substr(0, 16)), c.kind);
    // Both pictures go through the same decoder, so any difference in size comes from the edit and
    // not from how the formats are read.
    auto decoded_in = ocr->decode_image(c.bytes);
    auto decoded_out = ocr->decode_image(written);
    ASSERT_TRUE(decoded_in && decoded_out);
    EXPECT_EQ(decoded_out->width, decoded_in->width);
    EXPECT_EQ(decoded_out->height, decoded_in->height);
    // As written, the bar is there: nothing of the words reads.
    const std::string as_written = read_whitened(image, {});
    EXPECT_EQ(as_written.find("Zebra"), std::string::npos) << as_written;
    EXPECT_EQ(as_written.find("Falcon"), std::string::npos) << as_written;
    const std::array<float, 4> bar{(*zebra)[0], (*zebra)[1], (*falcon)[2], (*falcon)[3]};
    // The second reading whitens the bar's area, so a letter sticking out beyond the bar is read
    // on its own instead of being lost against the black.
    const std::string read = read_whitened(image, {&bar, 1});
    EXPECT_EQ(read.find("Zebra"), std::string::npos) << read;
    EXPECT_EQ(read.find("Falcon"), std::string::npos) << read;
    // Words outside the box must still read; without this a blank or wholly black picture would
    // pass the checks above.
    EXPECT_NE(read.find("Order"), std::string::npos) << read;
    EXPECT_NE(read.find("warehouse"), std::string::npos) << read;
  }
}

// The same edit is asked for twice, first in a format that holds one picture and then as a TIFF,
// and only the second may go through.
TEST_F(ImageApplyRoad, PagesOfATiffAndThePicturesThatHoldOnePage) {
  const std::string first_pdf = ia_page_pdf({"First sheet Zebra"});
  const std::string second_pdf = ia_page_pdf({"Second sheet Falcon"});
  const auto falcon = ia_word_box(second_pdf, "Falcon");
  ASSERT_TRUE(falcon.has_value());
  auto ocr = VisionHelper::spawn(ia_bin("velmora-ocr"));
  ASSERT_TRUE(ocr.has_value());
  auto tiff = ocr->encode_pages({render(first_pdf), render(second_pdf)}, "tiff");
  ASSERT_TRUE(tiff.has_value());
  const std::string input = dir_.file("pages.tif");
  testing_util::write_file(input, *tiff);
  const std::filesystem::path session = lane(input, imagetier::ImageKind::kTiff);
  // Pages count from 0, so this box lies on the second sheet.
  const nlohmann::json box = {
      {{"page", 1}, {"rect", {(*falcon)[0], (*falcon)[1], (*falcon)[2], (*falcon)[3]}}}};

  // Asked for as one picture, the second page would be lost: refused before anything is written.
  const std::string redacted = (session / "wrapped-redacted.pdf").string();
  const std::string before = testing_util::read_file(redacted);
  std::string err;
  // The format is accepted in capitals, as the refusal is about the pages. The exit code is 1
  // here, while the edits refused in RefusalsBeforeAnyWork give 2.
  EXPECT_EQ(apply({{"source_pdf", (session / "wrapped.pdf").string()},
                   {"output_pdf", redacted},
                   {"output_image", dir_.file("one.png")},
                   {"image_format", "PNG"},
                   {"redactions", box}},
                  &err),
            1);
  EXPECT_NE(err.find("IMAGE_MULTI_PAGE"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("one.png")));
  // The session's redacted PDF must be unchanged byte for byte, or the second request below would
  // start from a half-applied edit.
  EXPECT_EQ(testing_util::read_file(redacted), before);

  const std::string image = dir_.file("edited.tif");
  ASSERT_EQ(apply({{"source_pdf", (session / "wrapped.pdf").string()},
                   {"output_pdf", redacted},
                   {"output_image", image},
                   {"image_format", "tif"},
                   {"redactions", box}},
                  &err),
            0)
      << err;
  const std::string written = testing_util::read_file(image);
  auto walk = imagetier::tiff_walk(written);
  ASSERT_TRUE(walk.has_value());
  ASSERT_EQ(walk->pages.size(), 2u);
  std::vector<std::string> texts;
  for (const auto& page : walk->pages) {
    // Each page is cut out into a TIFF of its own, using its directory offset and the byte order
    // found by the walk, so that the decoder gets one picture at a time.
    auto copy = imagetier::tiff_page_copy(written, page.ifd_offset, walk->little_endian);
    ASSERT_TRUE(copy.has_value());
    auto png = ocr->decode_image(*copy);
    ASSERT_TRUE(png.has_value());
    const std::string path = dir_.file(fmt::format("page{}.png", texts.size()));
    testing_util::write_file(path, png->png);
    // The number of texts so far doubles as the page index. The first page is read as written, and
    // the second with the Falcon box whitened.
    if (texts.empty()) {
      texts.push_back(read_whitened(path, {}));
    } else {
      texts.push_back(read_whitened(path, {&*falcon, 1}));
    }
  }
  // The first sheet had no box, so its word must survive; this catches an edit applied to the
  // wrong page. The word Second shows that the other sheet is still readable around its bar.
  EXPECT_NE(texts[0].find("Zebra"), std::string::npos) << texts[0];
  EXPECT_EQ(texts[1].find("Falcon"), std::string::npos) << texts[1];
  EXPECT_NE(texts[1].find("Second"), std::string::npos) << texts[1];
}

// Needs no helper program, so it does not use the fixture above and is not skipped with it.
TEST(ImageApplyMode, RefusalsBeforeAnyWork) {
  TempDir dir;
  const std::string edits = dir.file("e.json");
  struct Case {
    const char* name;
    std::string json;
    int code;
    const char* err;
  };
  const std::string src = dir.file("src.pdf");
  // The source only has to exist; its few bytes also serve at the end to show that it was not
  // written over.
  testing_util::write_file(src, "%PDF-1.4\n");
  // The later rows are built to get past the checks before them: the last two name an existing
  // source, so they are refused for the helper and for the destination and not for a missing file.
  // The path is pasted into the JSON unescaped, so it must hold no quote or backslash.
  const std::vector<Case> cases = {
      {"no image keys", R"({"source_pdf":"a","output_pdf":"b"})", 2,
       "failed to parse image edits json: "},
      {"dpi out of range",
       R"({"source_pdf":"a","output_pdf":"b","output_image":"c","image_format":"png","dpi":5000})",
       2, "failed to parse image edits json: "},
      {"missing source",
       R"({"source_pdf":"/nonexistent/w.pdf","output_pdf":"b","output_image":"c","image_format":"png"})",
       2, "source_pdf does not exist: /nonexistent/w.pdf"},
      {"another helper program",
       R"({"source_pdf":")" + src +
           R"(","output_pdf":"b","output_image":"c","image_format":"png","helper":"/bin/sh"})",
       2, "failed to parse image edits json: helper /bin/sh is not the engine's OCR helper"},
      {"image over the source",
       R"({"source_pdf":")" + src + R"(","output_pdf":"b","output_image":")" + src +
           R"(","image_format":"png"})",
       2, "DESTINATION_IS_INPUT"},
  };
  for (const Case& c : cases) {
    testing_util::write_file(edits, c.json);
    const std::string err_path = dir.file("err");
    std::FILE* err = std::fopen(err_path.c_str(), "w");
    const int code = run_mode(edits, stdout, err);
    std::fclose(err);
    EXPECT_EQ(code, c.code) << c.name;
    // Looks for the text anywhere in the error output, so a row may give just a prefix or a code
    // word.
    EXPECT_NE(testing_util::read_file(err_path).find(c.err), std::string::npos)
        << c.name << ": " << testing_util::read_file(err_path);
  }
  // Read after all the cases, since the last one asks for the image to be written onto this very
  // file.
  EXPECT_EQ(testing_util::read_file(src), "%PDF-1.4\n");
}

}  // namespace
}  // namespace velmora::engine::imageapply
