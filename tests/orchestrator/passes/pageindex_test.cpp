// The page text index: substring search with its position index, the two projections, span
// lookup by byte range (the linear walk and the interval index must agree), the median line
// height, and spans that do not match the text they claim.
#include "orchestrator/passes/pageindex.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/passes/geom_fixture.h"

namespace velmora::engine {
namespace {

using geomtest::GeomPage;

// Occurrences come back as ascending byte offsets, overlaps included: "aa" in "aaaa" matches at 0,
// 1 and 2. An empty needle, or one longer than the text, finds nothing.
TEST(PageIndexHaystack, OccurrencesTable) {
  struct Case {
    std::string text, needle;
    std::vector<uint64_t> want;
  };
  // In "xé é" each é takes two bytes, so the second one starts at byte 4, not at character 3.
  const std::vector<Case> cases = {
      {"aaaa", "aa", {0, 1, 2}}, {"aaaa", "", {}},         {"aa", "aaa", {}},
      {"xé é", "é", {1, 4}},     {"abcabc", "bc", {1, 4}},
  };
  for (const Case& c : cases) {
    Haystack h(c.text);
    EXPECT_EQ(h.occurrences(c.needle), c.want) << c.text << " / " << c.needle;
  }
}

TEST(PageIndexHaystack, NinthEligibleSearchBuildsTheIndexAndAgrees) {
  std::string text;
  // 10007 is prime, so the remainders do not repeat in a run this short, and no filler word
  // contains "NEEDLE".
  for (int i = 0; text.size() < 20000; ++i) text += "w" + std::to_string(i * 7919 % 10007) + " ";
  text += "NEEDLE here NEEDLE";
  Haystack h(text);
  const std::vector<uint64_t> first = h.occurrences("NEEDLE");
  ASSERT_EQ(first.size(), 2U);
  // Together with the search above, these make eight, the last that may run without the index; the
  // ninth must build it and return the same offsets.
  for (int i = 2; i <= 8; ++i) {
    EXPECT_EQ(h.occurrences("NEEDLE"), first);
    EXPECT_FALSE(h.index_built()) << "search " << i;
  }
  EXPECT_EQ(h.occurrences("NEEDLE"), first);
  EXPECT_TRUE(h.index_built());
  // The fresh Haystack answers its first search before any index exists, so this compares an
  // indexed answer with an unindexed one.
  EXPECT_EQ(h.occurrences("w17 "), Haystack(text).occurrences("w17 "));

  // Three-byte needles do not count towards the index: twelve searches pass the limit of eight,
  // yet nothing is built and scanned() stays at zero.
  Haystack three(text);
  for (int i = 0; i < 12; ++i) (void)three.occurrences("NEE");
  EXPECT_FALSE(three.index_built());
  EXPECT_EQ(three.scanned(), 0U);

  // A window that occurs nowhere ends the lookup before any candidate is compared.
  const uint64_t before = h.verified();
  // "NEEDLE" by itself occurs twice, so the front of this needle does have candidates; the "#" is
  // what rules out a match.
  EXPECT_TRUE(h.occurrences("NEEDLE#x").empty());
  EXPECT_EQ(h.verified(), before);
}

// Each map holds one source offset per byte of projected text. The no-break space fills bytes 3
// and 4, so "c" maps to 5; both bytes of the folded "é" map to 1, where "É" starts. The
// Arabic-Indic digit is dropped, as the digit projection keeps ASCII digits.
TEST(PageIndexProjection, MapsBackToSourceCharacters) {
  const Projected ws = pageindex::project_ws("a b\u00A0c");
  EXPECT_EQ(ws.hay.text(), "abc");
  EXPECT_EQ(ws.map, (std::vector<uint64_t>{0, 2, 5}));
  const Projected dg = pageindex::project_digits("(12) 3-4\u0663");
  EXPECT_EQ(dg.hay.text(), "1234");
  EXPECT_EQ(dg.map, (std::vector<uint64_t>{1, 2, 5, 7}));
  const Projected fold = pageindex::project_folded("AÉb");
  EXPECT_EQ(fold.hay.text(), "aéb");
  EXPECT_EQ(fold.map, (std::vector<uint64_t>{0, 1, 1, 3}));
  GeomPage page;
  page.add("Ab ÉC", 0, 0);
  PageIndex idx(page.text, page.spans);
  EXPECT_EQ(idx.lower_haystack().text(), "ab Éc");  // A-Z only, offsets unchanged
  EXPECT_EQ(idx.lower_haystack().occurrences("éc"), std::vector<uint64_t>{});
  const std::vector<uint64_t> starts = {0, 2, 5, 6};
  // With length 3, the match at 0 covers up to 3 and rules out 2; the one at 5 covers up to 8 and
  // rules out 6.
  EXPECT_EQ(pageindex::greedy_non_overlapping(starts, 3), (std::vector<uint64_t>{0, 5}));
}

// A page of `n` one-word spans "wNN" parted by single spaces.
GeomPage pi_word_page(size_t n) {
  GeomPage p;
  for (size_t i = 0; i < n; ++i) {
    p.add("w" + std::to_string(i), 10.0F * static_cast<float>(i), 0);
    p.gap();
  }
  return p;
}

TEST(PageIndexSpans, LinearAndIndexedAgreeAtTheThreshold) {
  // The same expectations run at both sizes, so the answer must not depend on which lookup serves
  // the page.
  for (size_t n : {63U, 64U}) {
    GeomPage p = pi_word_page(n);
    PageIndex idx(p.text, p.spans);
    const FlatSpan& s5 = p.spans[5];
    // Touching spans are not returned: [byte_end of span 4, byte_start of span 6) meets only 5.
    const std::vector<const FlatSpan*> hit =
        idx.spans_in(p.spans[4].byte_end, p.spans[6].byte_start);
    ASSERT_EQ(hit.size(), 1U) << n;
    // Results point into the caller's span vector, so that vector must outlive them and must not
    // reallocate.
    EXPECT_EQ(hit[0], &s5);
    // An empty range strictly inside a span still meets it, while the empty range at 0, the first
    // span's own start, meets none.
    EXPECT_EQ(idx.spans_in(s5.byte_start + 1, s5.byte_start + 1).size(), 1U);
    EXPECT_TRUE(idx.spans_in(0, 0).empty());
    EXPECT_EQ(idx.spans_in(3, 200), idx.spans_in_linear(3, 200));
  }
}

TEST(PageIndexSpans, PropertyLinearEqualsBisection) {
  std::mt19937 rng(21);
  for (int round = 0; round < 200; ++round) {
    const size_t n = std::uniform_int_distribution<size_t>(10, 500)(rng);
    std::vector<FlatSpan> spans;
    uint64_t at = 0;
    for (size_t i = 0; i < n; ++i) {
      // Random gaps, lengths (zero included) and now and then a span reaching back over the last.
      at += std::uniform_int_distribution<uint64_t>(0, 4)(rng);
      FlatSpan s;
      s.byte_start = at;
      if (i > 0 && std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
        // The min keeps the unsigned subtraction from wrapping below zero. Starts can also go
        // down: after an empty span at 10 with no gap, reaching back 6 starts the next at 4.
        s.byte_start =
            at - std::min<uint64_t>(at, std::uniform_int_distribution<uint64_t>(0, 6)(rng));
      }
      s.byte_end = s.byte_start + std::uniform_int_distribution<uint64_t>(0, 12)(rng);
      // A span that reaches back may end before an earlier one, so the furthest end is kept.
      at = std::max(at, s.byte_end);
      spans.push_back(std::move(s));
    }
    const std::string text(at + 5, 'x');
    // Texts are cut from the finished page text because a span unequal to its slice is left out;
    // the zero count below shows that both lookups work on the full set.
    for (FlatSpan& s : spans) s.text = text.substr(s.byte_start, s.byte_end - s.byte_start);
    PageIndex idx(text, spans);
    ASSERT_EQ(idx.invalid_spans(), 0U);
    for (int q = 0; q < 50; ++q) {
      const uint64_t a = std::uniform_int_distribution<uint64_t>(0, text.size())(rng);
      // Ranges may be empty or run past the end of the text, and both lookups must still agree.
      const uint64_t b = a + std::uniform_int_distribution<uint64_t>(0, 40)(rng);
      ASSERT_EQ(idx.spans_in_indexed(a, b), idx.spans_in_linear(a, b))
          << round << ": [" << a << "," << b << ")";
    }
  }
}

TEST(PageIndexSpans, SpansThatDoNotMatchTheTextAreLeftOut) {
  struct Case {
    const char* what;
    void (*spoil)(FlatSpan&);
  };
  const Case cases[] = {
      {"range past the text", [](FlatSpan& s) { s.byte_end += 1000; }},
      {"start inside a character", [](FlatSpan& s) { s.byte_start += 1; }},
      {"text unequal to the slice", [](FlatSpan& s) { s.text[0] = 'Q'; }},
      {"reversed range", [](FlatSpan& s) { std::swap(s.byte_start, s.byte_end); }},
      {"character offset outside the span",
       [](FlatSpan& s) { s.chars.back().byte_offset = s.byte_end + 3; }},
      {"character offsets descending",
       [](FlatSpan& s) { std::swap(s.chars[0].byte_offset, s.chars[1].byte_offset); }},
  };
  for (const Case& c : cases) {
    GeomPage p;
    p.add("ok", 0, 0);
    p.gap();
    p.add("ébc", 20, 0);
    p.newline();
    // The spoiled span is "ébc", whose two-byte first letter lets a start moved by one byte land
    // inside a character.
    c.spoil(p.spans[1]);
    PageIndex idx(p.text, p.spans);
    EXPECT_EQ(idx.invalid_spans(), 1U) << c.what;
    // One bad span costs just itself: it is counted as invalid, and "ok" is still found, even with
    // a range far past the text.
    const std::vector<const FlatSpan*> all = idx.spans_in(0, 10000);
    ASSERT_EQ(all.size(), 1U) << c.what;
    EXPECT_EQ(all[0], &p.spans[0]) << c.what;
  }
  EXPECT_FALSE(pageindex::checked_slice("é", 1, 2).has_value());
  EXPECT_FALSE(pageindex::checked_slice("ab", 1, 3).has_value());
  EXPECT_EQ(pageindex::checked_slice("ab", 1, 2), std::optional<std::string_view>("b"));
}

// An even count takes the higher of the two middle heights, so 10, 11, 12, 13 gives 12. Two
// qualifying spans are too few for a median; three are enough.
TEST(PageIndexMedian, UpperMedianOfQualifyingSpans) {
  struct Case {
    std::vector<float> heights;  // one two-letter span each, 40 wide
    std::optional<float> want;
  };
  const std::vector<Case> cases = {
      {{10, 11, 12, 13}, 12.0F},
      {{10, 11}, std::nullopt},
      {{10, 11, 70, 50}, std::nullopt},  // 70 is no line (taller than wide and >= 60)
      {{10, 12, 14}, 12.0F},
  };
  for (const Case& c : cases) {
    GeomPage p;
    for (float h : c.heights) {
      p.add("ab", 0, 0, 20, h);
      p.newline();
    }
    // If this span counted, the 10 and 11 case would reach three spans and return 11 instead of
    // nothing.
    p.add("x", 0, 0, 20, 11);  // one character: ignored
    PageIndex idx(p.text, p.spans);
    EXPECT_EQ(idx.median_line_height(), c.want);
  }
}

}  // namespace
}  // namespace velmora::engine
