// The text variants the model reads and how their person spans merge: union by boundaries with the
// highest score, cuts at line feeds, widening to whole words, the line pass's score cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orchestrator/detect/person_merge.h"
#include "orchestrator/detect/variants.h"

namespace velmora::engine::detect {
namespace {

PresidioMatch merge_test_person_span(size_t start, size_t end, double score) {
  return {.entity_type = "PERSON", .start = start, .end = end, .score = score};
}

TEST(NerVariants, TitleCasingAndWhichVariantsAreMade) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c :
       std::vector<Case>{{"JOHN O'BRIEN-SMITH", "John O'Brien-Smith"},
                         {"McDONALD", "Mcdonald"},
                         {"3RD", "3Rd"},
                         {"\xC3\x89LODIE", "\xC3\x89Lodie"},  // É ends no run of ASCII letters
                         {"", ""}}) {
    EXPECT_EQ(ascii_titlecase_runs(c.in), c.out) << c.in;
  }

  auto lower = ner_variant_texts("john smith");
  ASSERT_TRUE(lower);
  EXPECT_EQ(*lower, (std::vector<VariantText>{{NerVariant::kUnchanged, "john smith"},
                                              {NerVariant::kTitleCased, "John Smith"}}));

  auto slash = ner_variant_texts("Smith/Jones");
  ASSERT_TRUE(slash);
  EXPECT_EQ(*slash, (std::vector<VariantText>{{NerVariant::kUnchanged, "Smith/Jones"},
                                              {NerVariant::kSlashSplit, "Smith Jones"}}));

  // Letter-spaced text differs after normalisation; plain text has no kFinancial variant.
  auto spaced = ner_variant_texts("Name: J O H N");
  ASSERT_TRUE(spaced);
  ASSERT_EQ(spaced->size(), 2u);  // title-casing changes nothing here
  EXPECT_EQ((*spaced)[1], (VariantText{NerVariant::kFinancial, "Name: JO HN"}));
  auto plain = ner_variant_texts("Jane Doe");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 1u);
}

TEST(PersonMerge, UnionSplitAndWiden) {
  // Same boundaries: one span with the higher score and the first one's type; sorted by start.
  auto merged = merge_person_max_score({merge_test_person_span(5, 9, 0.6), {"ORG", 0, 3, 0.5}},
                                       {merge_test_person_span(5, 9, 0.9)});
  EXPECT_EQ(merged,
            (std::vector<PresidioMatch>{{"ORG", 0, 3, 0.5}, merge_test_person_span(5, 9, 0.9)}));

  // Two names on two lines become one span each; an initial alone on its line is dropped; a
  // span of another type is not cut.
  const std::string lines = "John\nSmith\nQ\n Ann Lee ";
  auto split = split_person_spans_at_newlines(
      {merge_test_person_span(0, lines.size(), 0.8), {"ORG", 0, 10, 0.5}}, lines);
  EXPECT_EQ(split, (std::vector<PresidioMatch>{merge_test_person_span(0, 4, 0.8),
                                               {"ORG", 0, 10, 0.5},
                                               merge_test_person_span(5, 10, 0.8),
                                               merge_test_person_span(14, 21, 0.8)}));

  // Widened over letters (accented ones included) on both sides; an apostrophe stops it.
  const std::string text = "Dr Jonathan \xC3\x89milesson and O'Neil's";
  auto snapped = snap_person_spans_to_word_bounds(
      {merge_test_person_span(4, 17, 0.7), merge_test_person_span(29, 33, 0.7),
       merge_test_person_span(3, 3, 0.7)},
      text);
  EXPECT_EQ(snapped, (std::vector<PresidioMatch>{merge_test_person_span(3, 22, 0.7),
                                                 merge_test_person_span(29, 33, 0.7),
                                                 merge_test_person_span(3, 3, 0.7)}));
}

TEST(PersonMerge, VariantsAndLinePass) {
  const std::string page = "jane doe\nx \xC3\xA9 y";
  const std::string titled = ascii_titlecase_runs(page);
  auto merged = merge_person_variants(
      page, {{page, NerVariant::kUnchanged, {merge_test_person_span(0, 4, 0.6)}},
             // Cut back to the line feed; a lone ASCII letter is dropped; one accented letter
             // (two bytes) stays.
             {titled,
              NerVariant::kTitleCased,
              {merge_test_person_span(0, 12, 0.9), merge_test_person_span(9, 11, 0.9),
               merge_test_person_span(11, 13, 0.5)}}});
  EXPECT_EQ(merged.page, (std::vector<PresidioMatch>{merge_test_person_span(0, 4, 0.6),
                                                     merge_test_person_span(0, 8, 0.9),
                                                     merge_test_person_span(11, 13, 0.5)}));
  EXPECT_TRUE(merged.normalized.empty());

  // The financial variant's spans index the normalised text and are widened there.
  auto financial = merge_person_variants(
      "J O H N", {{"J O H N", NerVariant::kUnchanged, {}},
                  {"JO HN", NerVariant::kFinancial, {merge_test_person_span(1, 4, 0.7)}}});
  EXPECT_TRUE(financial.page.empty());
  EXPECT_EQ(financial.normalized, (std::vector<PresidioMatch>{merge_test_person_span(0, 5, 0.7)}));

  // A line-pass span enters capped at 0.899; the page's own span keeps its higher score.
  const std::string ocr = "Ann Lee\nBob Ray";
  auto with_lines = merge_ocr_line_person_matches(ocr, {merge_test_person_span(0, 7, 0.95)},
                                                  {merge_test_person_span(0, 7, 0.97),
                                                   merge_test_person_span(8, 15, 0.97),
                                                   {"ORG", 8, 11, 0.9}});
  EXPECT_EQ(with_lines, (std::vector<PresidioMatch>{merge_test_person_span(0, 7, 0.95),
                                                    merge_test_person_span(8, 15, 0.899)}));
}

}  // namespace
}  // namespace velmora::engine::detect
