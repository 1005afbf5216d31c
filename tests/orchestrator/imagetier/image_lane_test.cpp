// The image lane's decisions that need no helper: the several-pictures refusal read from the
// decoder's message, the low-resolution advisory, the leak refusal of a single picture, and which
// literals a multi-page read counts as readable.
#include "orchestrator/imagetier/image_lane.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/imagetier/tiff_output.h"
#include "orchestrator/ocr/ocr_words.h"

namespace velmora::engine::imagetier {
namespace {

// The refusal is recognised by a marker word anywhere in the decoder's message, and the count is
// read from what follows it.
TEST(ImagetierLane, MultiImageRefusal) {
  struct Case {
    std::string message;
    ImageKind kind;
    std::optional<uint32_t> count;  // none: not the refusal
  };
  // Blanks and one plus sign may precede the digits, and white space or the end must follow them.
  // The count has to fit 32 bits: 4294967295 passes and one more does not. With a sign but no
  // digits, a minus, a letter stuck to the number or no number at all, the message is not taken
  // for this refusal.
  const std::vector<Case> cases = {
      {"helper error: DECODE: IMAGE_MULTI_IMAGE 3", ImageKind::kHeic, 3},
      {"decode: IMAGE_MULTI_IMAGE +12 more text", ImageKind::kTiff, 12},
      {"IMAGE_MULTI_IMAGE \t7\n", ImageKind::kJpeg, 7},
      {"IMAGE_MULTI_IMAGE 4294967295", ImageKind::kPng, 4294967295U},
      {"IMAGE_MULTI_IMAGE 4294967296", ImageKind::kHeic, std::nullopt},
      {"IMAGE_MULTI_IMAGE +", ImageKind::kHeic, std::nullopt},
      {"IMAGE_MULTI_IMAGE -2", ImageKind::kHeic, std::nullopt},
      {"IMAGE_MULTI_IMAGE 2x", ImageKind::kHeic, std::nullopt},
      {"IMAGE_MULTI_IMAGE", ImageKind::kHeic, std::nullopt},
      {"helper error: DECODE: could not decode image (12 bytes)", ImageKind::kHeic, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto refusal = multi_image_refusal(c.message, c.kind);
    if (!c.count) {
      EXPECT_FALSE(refusal.has_value()) << c.message;
      continue;
    }
    std::string kind(kind_word(c.kind));
    // Shifts each letter from lower to upper case, which works only while the kind's word consists
    // of the letters a to z.
    for (char& ch : kind) ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_EQ(refusal, "IMAGE_MULTI_IMAGE: this " + kind + " file holds " +
                           std::to_string(*c.count) +
                           " pictures, and only a file that holds one picture can be redacted; "
                           "nothing was redacted")
        << c.message;
  }
}

// Checks both when the advisory appears and which rounded figure it quotes.
TEST(ImagetierLane, LowResolutionAdvisory) {
  struct Case {
    std::optional<float> ppi;
    std::optional<uint32_t> dpi;  // none: no advisory
  };
  // The limit is applied before rounding: 139.5 is below 140 and gets the advisory, although it is
  // then quoted as 140, while 140.0 gets none. A negative value is quoted as 0, and a value that
  // is not a number or is missing gives no advisory.
  const std::vector<Case> cases = {
      {139.5F, 140},
      {139.4F, 139},
      {140.0F, std::nullopt},
      {96.0F, 96},
      {-3.0F, 0},
      {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto advisory = low_resolution_advisory(c.ppi);
    ASSERT_EQ(advisory.has_value(), c.dpi.has_value()) << (c.ppi ? *c.ppi : -1.0F);
    if (!advisory) continue;
    EXPECT_EQ(advisory->kind, "low_resolution");
    EXPECT_EQ(advisory->effective_dpi, *c.dpi);
    EXPECT_EQ(advisory->message,
              "This image looks low-resolution (~" + std::to_string(*c.dpi) +
                  " dpi effective). Text this small can be under-redacted \u2014 for reliable "
                  "redaction, rescan or re-photograph at 150 dpi or higher.");
  }

  // Ten words 12 pixels high (a small picture) are enough for the advisory: 12 px as an 8.2-point
  // word is 105 dpi.
  const std::vector<float> ten_words(10, 12.0F);
  // 12 pixels over 8.2 / 72 inch is 105.4, which rounds to the 105 checked below.
  const auto few = low_resolution_advisory(ocr::effective_ppi_from_heights(ten_words));
  ASSERT_TRUE(few.has_value());
  EXPECT_EQ(few->effective_dpi, 105u);
}

// Separates two counts: the message gives the number of literals still readable, while the items
// list each place where one was read.
TEST(ImagetierLane, LeakRefusalCarriesOneItemPerCopy) {
  const OcrRect a{1, 2, 3, 4}, b{5, 6, 7, 8}, c{9, 10, 11, 12}, d{0, 0, 1, 1};
  struct Case {
    std::vector<Survivor> survivors;
    std::vector<std::optional<OcrRect>> rects;
    std::string format;
    ImageKind kind;
  };
  // The first row has two survivors with three and one rectangles, so the message says 2 and there
  // are four items in that order. Survivors without a rectangle still yield one item each, with no
  // place given, so none drops out of the report.
  const std::vector<Case> cases = {
      {{{0, {a, b, c}}, {3, {d}}}, {a, b, c, d}, "png", ImageKind::kPng},
      {{{1, {}}, {2, {}}}, {std::nullopt, std::nullopt}, "heic", ImageKind::kHeic},
  };
  for (const Case& k : cases) {
    const EngineError e = image_leak_unresolved(k.survivors, k.kind);
    EXPECT_EQ(e.root_cause().kind(), ErrorKind::kImageVerifyLeak);
    EXPECT_EQ(e.message(), "IMAGE_VERIFY_LEAK: 2 detected literal(s) still readable in the final " +
                               k.format + " output \u2014 no output written");
    std::vector<residue::Unresolved> want;
    // A single picture has one page, so each item is on page 1. The type is UNKNOWN and the
    // literal itself is not part of the expected item.
    for (const auto& r : k.rects) want.push_back({uint64_t{1}, "UNKNOWN", r, "page", {}});
    const auto items = e.unresolved_items();
    EXPECT_EQ(std::vector<residue::Unresolved>(items.begin(), items.end()), want);
  }
}

// The result is the number of literals found on at least one page, not the number of times they
// occur.
TEST(ImagetierLane, MultiPageReadableCount) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::vector<std::string> literals;
    size_t want;
  };
  // White space is ignored when matching, so a number the reader split with blanks still counts,
  // but letter case is not. A literal of blanks alone must be left out explicitly: stripped of its
  // blanks it would be empty, and an empty string is found in any text.
  const std::vector<Case> cases = {
      {"found on page 3 only, twice", {"a", "b", "Jane Doe and Jane Doe"}, {"Jane Doe"}, 1},
      {"two on one page", {"123-45-6789 Jane Doe", ""}, {"Jane Doe", "123-45-6789"}, 2},
      {"split by the reader", {"123 - 45 - 6789"}, {"123-45-6789"}, 1},
      {"case is kept", {"jane doe"}, {"Jane Doe"}, 0},
      {"white space only is never found", {"a  b"}, {" ", "\t"}, 0},
      {"one literal on every page counts once", {"X1", "X1", "X1"}, {"X1"}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readable_literal_count(c.pages, c.literals), c.want) << c.name;
  }
}

}  // namespace
}  // namespace velmora::engine::imagetier
