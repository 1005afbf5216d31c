// The OCR word index: OCR spans of scanned pages back in the unrotated media box with y upwards,
// rounded to hundredths, with stray and blank spans and unmeasurable pages left out.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/run/wordindex.h"
#include "support/pdf_builder.h"

namespace velmora::engine::run::wordindex {
namespace {

FlatSpan wordindex_span(std::string text, float x0, float y0, float x1, float y1) {
  FlatSpan span;
  span.text = std::move(text);
  span.bbox = SpanBox{x0, y0, x1, y1};
  return span;
}

// One 612 x 792 page per rotation.
PureDoc wordindex_doc(const std::vector<int>& rotations) {
  testkit::PdfBuilder builder;
  for (int r : rotations) {
    builder.add_page();
    if (r != 0) builder.rotate(r);
  }
  auto doc = PureBackend().open_bytes_with_password(builder.build(), "words", std::nullopt);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  return doc ? std::move(*doc) : PureDoc{};
}

TEST(RunWordIndex, BoxesGoBackToTheUnrotatedMediaBox) {
  PureDoc doc = wordindex_doc({0, 90, 180, 270});
  struct Case {
    uint64_t page;
    WordEntry want;
  };
  // The same canonical box (10, 20, 50, 30) on each rotation; W = 612, H = 792.
  const std::vector<Case> cases = {
      {0, {"w", 10, 762, 50, 772}},
      {1, {"w", 20, 10, 30, 50}},
      {2, {"w", 562, 20, 602, 30}},
      {3, {"w", 582, 742, 592, 782}},
  };
  std::vector<OcrPageResult> results;
  for (const Case& c : cases) results.push_back({c.page, "w", {wordindex_span("w", 10, 20, 50, 30)}});
  const OcrWordIndex index = build_ocr_word_index(PureBackend(), doc, {0, 1, 2, 3}, results);
  ASSERT_EQ(index.size(), 4u);
  for (const Case& c : cases) {
    ASSERT_TRUE(index.contains(c.page));
    EXPECT_EQ(index.at(c.page), std::vector<WordEntry>{c.want}) << "page " << c.page;
  }
}

TEST(RunWordIndex, RoundsHalvesToEvenAndDropsStrayBlankAndForeignSpans) {
  PureDoc doc = wordindex_doc({0, 0});
  const std::vector<OcrPageResult> results = {
      {0,
       "",
       {wordindex_span(" Ann ", 0.125F, 0.375F, 20.375F, 10.125F),  // kept, text untrimmed
        wordindex_span("thin", 10, 10, 10.5F, 30),                  // width 0.5
        wordindex_span("flat", 10, 10, 30, 10.5F),                  // height 0.5
        wordindex_span(" \t", 10, 10, 30, 30),                      // blank
        wordindex_span("nan", 10, 10, std::nanf(""), 30)}},
      {1, "", {wordindex_span("not scanned", 10, 10, 30, 30)}},
      {7, "", {wordindex_span("no such page", 10, 10, 30, 30)}},
  };
  const OcrWordIndex index = build_ocr_word_index(PureBackend(), doc, {0, 7}, results);
  EXPECT_FALSE(index.contains(1));  // outside the scanned set
  EXPECT_FALSE(index.contains(7));  // its media box cannot be read
  ASSERT_TRUE(index.contains(0));
  EXPECT_EQ(index.at(0), (std::vector<WordEntry>{{" Ann ", 0.12F, 781.88F, 20.38F, 791.62F}}));

  // A later result for a page replaces the earlier one, also by an empty list.
  const std::vector<OcrPageResult> twice = {
      {0, "", {wordindex_span("first", 10, 10, 30, 30)}},
      {0, "", {wordindex_span("", 10, 10, 30, 30)}},
  };
  const OcrWordIndex replaced = build_ocr_word_index(PureBackend(), doc, {0}, twice);
  ASSERT_TRUE(replaced.contains(0));
  EXPECT_TRUE(replaced.at(0).empty());
}

}  // namespace
}  // namespace velmora::engine::run::wordindex
