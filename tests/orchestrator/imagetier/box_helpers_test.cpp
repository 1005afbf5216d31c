// The edits application's box helpers: which characters and spans lie under a box, the caches that
// read each page once (a failed page stays empty), and the caption check for personal data.
#include "orchestrator/imagetier/box_helpers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pdf_builder.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::apply_rects {
namespace {

using pdf::stext::FlatText;
using pdf::stext::PureFlatSpan;

// A span of `text` whose characters are 10 wide and 10 high, side by side from `x` on the line
// whose top is `y`; appended to `flat` with its characters' offsets. A line feed follows it.
void box_add_span(FlatText& flat, std::string_view text, float x, float y) {
  PureFlatSpan span;
  span.text = std::string(text);
  span.byte_start = flat.text.size();
  size_t at = 0;
  for (char32_t ch : velmora::types::utf8_scalars(text)) {
    (void)ch;
    size_t len = 1;
    while (at + len < text.size() &&
           velmora::types::is_utf8_continuation(static_cast<unsigned char>(text[at + len])))
      ++len;
    span.chars.push_back({flat.text.size() + at, x, x + 10, y, y + 10});
    x += 10;
    at += len;
  }
  flat.text += text;
  flat.text += '\n';
  span.byte_end = span.byte_start + text.size();
  span.bbox = {span.chars.empty() ? x : span.chars.front().x0, y, x, y + 10};
  flat.spans.push_back(std::move(span));
}

TEST(TextsUnderBox, RunsOfCharactersWhoseCentresLieInside) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string_view, float>>
        spans;  // text and left edge, all on the line at top 0
    Box rect;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"whole span", {{"Jane", 0}}, {-1, -1, 100, 11}, {"Jane"}},
      // Centres at x 5, 15, 25, 35: an edge at 15 leaves "a" out, one at 34 reaches into "e" only.
      {"centre on the edge is outside", {{"Jane", 0}}, {15, 0, 34, 10}, {"n"}},
      {"centre on the top edge is outside", {{"Jane", 0}}, {-1, 5, 100, 11}, {}},
      {"two spans on one line give two texts",
       {{"Jane", 0}, {"Roe", 50}},
       {-1, -1, 100, 11},
       {"Jane", "Roe"}},
      {"blanks inside a run collapse to one", {{"12  34", 0}}, {-1, -1, 100, 11}, {"12 34"}},
      {"a run of blanks gives nothing", {{"ab  cd", 0}}, {19, -1, 41, 11}, {}},
      {"edge blanks are trimmed", {{"ab  cd", 0}}, {9, -1, 51, 11}, {"b c"}},
      {"multi-byte characters are taken whole", {{"Zoë Öl", 0}}, {-1, -1, 100, 11}, {"Zoë Öl"}},
      {"other white space splits too", {{"a\u00a0\u2003b", 0}}, {-1, -1, 100, 11}, {"a b"}},
  };
  for (const Case& c : cases) {
    FlatText flat;
    for (const auto& [text, x] : c.spans) {
      box_add_span(flat, text, x, 0);
      flat.text.pop_back();  // one line: the spans follow each other
    }
    flat.text += '\n';
    EXPECT_EQ(texts_under_box(flat, c.rect), c.texts) << c.name;
  }
}

TEST(TextsUnderBox, ACharacterOutsideTheTextOrInsideACharacterBreaksTheRun) {
  FlatText flat;
  box_add_span(flat, "abcdé", 0, 0);
  const Box all = {-1, -1, 100, 11};
  ASSERT_EQ(texts_under_box(flat, all), std::vector<std::string>{"abcdé"});
  flat.spans[0].chars[2].byte_offset = 1000;  // past the text's end
  EXPECT_EQ(texts_under_box(flat, all), (std::vector<std::string>{"ab", "dé"}));
  flat.spans[0].chars[2].byte_offset = 5;  // inside "é"
  EXPECT_EQ(texts_under_box(flat, all), (std::vector<std::string>{"ab", "dé"}));
  flat.spans[0].chars[2].byte_offset = 0;  // another character's start: that one is taken
  EXPECT_EQ(texts_under_box(flat, all), (std::vector<std::string>{"abadé"}));
}

TEST(SpanTextsUnderBox, SpansOverlappingWithAPositiveAreaWhole) {
  FlatText flat;
  box_add_span(flat, "Jane", 0, 0);    // 0..40 x 0..10
  box_add_span(flat, "Roe", 50, 0);    // 50..80
  box_add_span(flat, "12 34", 0, 20);  // 0..50 x 20..30
  struct Case {
    std::string_view name;
    Box rect;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"touching an edge is no overlap", {40, 0, 50, 10}, ""},
      {"touching the bottom is no overlap", {0, 10, 100, 20}, ""},
      {"a sliver takes the whole span", {39.9f, 9.9f, 40.5f, 12}, "Jane"},
      {"spans joined with single blanks, text unchanged", {30, 5, 60, 25}, "Jane Roe 12 34"},
      {"nothing under the box", {200, 200, 300, 300}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(span_texts_under_box(flat.spans, c.rect), c.text) << c.name;
}

TEST(CoreRects, BoxesAsWrittenInFileOrder) {
  std::vector<edits::RedactionEntry> entries(4);
  entries[0].page = 99;
  entries[0].rect = Box{10, 20, 30, 40};
  entries[0].scrub_x1 = 25;
  entries[1].page = 1;  // no box
  entries[2].page = 2;
  entries[2].rect = Box{1, 2, 3, 4};
  EXPECT_EQ(core_rects(entries), (std::vector<CoreRect>{{99, {10, 20, 30, 40}, std::nullopt},
                                                        {2, {1, 2, 3, 4}, std::nullopt}}));
  EXPECT_TRUE(core_rects(std::span(entries).subspan(1, 1)).empty());
}

TEST(LabelLooksPii, EachTestAndItsLimits) {
  struct Case {
    std::string_view label;
    bool pii;
  };
  const std::vector<Case> cases = {
      {"Jane 123-45-6789", true},               // SSN shape
      {"123_45_6789", true},                    // SSN with underscores
      {"1234 5678 9", true},                    // nine digits grouped 4-4-1 by the run
      {"12345678", false},                      // eight digits
      {"12-34--56789", false},                  // the double hyphen restarts the count
      {"Report 2024", false},                   // a year
      {"mail jane.roe@example.org now", true},  // e-mail
      {"jane@localhost", false},                // no top-level domain
      {"call (555) 123-4567", true},            // phone, area code in parentheses
      {"555.123.4567", true},                   // phone with dots
      {"\u0661\u0662\u0663-\u0664\u0665-\u0666\u0667\u0668\u0669", true},  // Arabic-Indic SSN shape
      {"\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668", false},  // eight Arabic-Indic digits
      {"a1 2-3_4 5 6 7 8 9", true},  // single separators after digits keep the run
      {"1234 -5678 9", false},       // a separator after a separator breaks it
      {"1234é56789", false},         // a non-ASCII letter breaks it
      {"", false},
      {"Patient name", false},
  };
  for (const Case& c : cases) EXPECT_EQ(label_looks_pii(c.label), c.pii) << c.label;
}

// One US Letter page with "Jane Roe" near its top and "Acct 1234" below.
PureDoc box_text_doc() {
  testkit::PdfBuilder builder;
  builder.add_page().font("F1").content(
      "BT /F1 12 Tf 72 700 Td (Jane Roe) Tj 0 -100 Td (Acct 1234) Tj ET");
  auto doc = PureBackend().open_bytes_with_password(builder.build(), "boxes", std::nullopt);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  return doc ? std::move(*doc) : PureDoc{};
}

TEST(BoxHelpersOnADocument, TextIsReadInTheCanonicalFrameOncePerPage) {
  const PureBackend backend;
  const PureDoc doc = box_text_doc();
  // "Jane Roe" stands at y 700 from the bottom: about 80..92 from the top.
  const Box name_box = {60, 70, 200, 100};
  FlatTextCache flat_cache;
  EXPECT_EQ(text_under_rect(backend, doc, flat_cache, 0, name_box),
            std::vector<std::string>{"Jane Roe"});
  SpanCache span_cache;
  EXPECT_EQ(token_value_under_rect(backend, doc, span_cache, 0, name_box), "Jane Roe");
  EXPECT_EQ(token_value_under_rect(backend, doc, span_cache, 0, Box{60, 170, 200, 200}),
            "Acct 1234");

  // A cached page is not read again.
  flat_cache.at(0).spans.clear();
  EXPECT_TRUE(text_under_rect(backend, doc, flat_cache, 0, name_box).empty());
  span_cache.at(0).clear();
  EXPECT_EQ(token_value_under_rect(backend, doc, span_cache, 0, name_box), "");
}

TEST(BoxHelpersOnADocument, AFailedPageReadsEmptyAndStaysCached) {
  const PureBackend backend;
  const PureDoc doc = box_text_doc();
  const Box all = {-1e6f, -1e6f, 1e6f, 1e6f};
  FlatTextCache flat_cache;
  SpanCache span_cache;
  EXPECT_TRUE(text_under_rect(backend, doc, flat_cache, 7, all).empty());
  EXPECT_EQ(token_value_under_rect(backend, doc, span_cache, 7, all), "");
  ASSERT_EQ(flat_cache.count(7), 1u);
  EXPECT_TRUE(flat_cache.at(7).spans.empty());
  ASSERT_EQ(span_cache.count(7), 1u);
  EXPECT_TRUE(span_cache.at(7).empty());
}

TEST(BoxHelpersOnADocument, PageSizesAreCachedButErrorsAreNot) {
  const PureBackend backend;
  const PureDoc doc = box_text_doc();
  PageSizeCache cache;
  const auto dims = page_dims_for(cache, backend, doc, 0);
  ASSERT_TRUE(dims.has_value()) << dims.error().message();
  EXPECT_EQ(*dims, (MediaDims{612, 792}));
  EXPECT_FALSE(page_dims_for(cache, backend, doc, 3).has_value());
  EXPECT_EQ(cache.size(), 1u);
  cache[0] = MediaDims{1, 2};
  const auto cached = page_dims_for(cache, backend, doc, 0);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(*cached, (MediaDims{1, 2}));
}

}  // namespace
}  // namespace velmora::engine::apply_rects
