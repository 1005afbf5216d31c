// Address keys built from one printing of an address and found in another: abbreviations, case,
// punctuation, PO-box forms, city-state-ZIP tails and the standalone locality next to a painted
// bar.
#include "orchestrator/passes/addrvariant.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

// Runs addresses through the matching steps on literal strings: text becomes folded tokens, source
// lines become street, PO-box and locality keys, and match_view answers with the byte ranges of
// the page where a key is found. The two helpers turn tokens and ranges back into plain strings,
// so the tables can compare readable text. State and locality parsing are tested on token lists
// directly. The last test passes empty keys together with spans and anchors, so there only a
// painted bar can produce a range.
std::vector<std::string> addrvariant_texts(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& t : addrvariant::tokens(text)) out.push_back(t.text);
  return out;
}

// The substrings of `page` that the keys of `source` match, no anchors.
std::vector<std::string> addrvariant_matches(std::string_view source, std::string_view page) {
  const std::vector<std::string> sources{std::string(source)};
  const auto keys = addrvariant::build_keys(sources);
  std::vector<std::string> out;
  // Each range is half-open in bytes of the page, so its length is b - a, and accented text is cut
  // correctly only because both ends are byte offsets.
  for (const auto& [a, b] : addrvariant::match_view(page, {}, keys, {})) {
    out.emplace_back(page.substr(a, b - a));
  }
  return out;
}

TEST(AddrVariantTokens, FoldedAbbreviatedWithLines) {
  using W = std::vector<std::string>;
  EXPECT_EQ(addrvariant_texts("123 North Main Street, Apt 4B"),
            (W{"123", "n", "main", "st", "apt", "4b"}));
  // A hash inside a word stays in the token, while periods separate: "P.O." becomes two one-letter
  // tokens.
  EXPECT_EQ(addrvariant_texts("Apt#4 P.O."), (W{"apt#4", "p", "o"}));
  const auto toks = addrvariant::tokens("Elm\nSt. Louis");
  ASSERT_EQ(toks.size(), 3u);
  EXPECT_EQ(toks[1].line, 1u);
  // Offsets count bytes of the unfolded input, line break and period included: "Elm\nSt. " takes
  // bytes 0 to 7, so "Louis" runs from 8 to 13, one past its last letter.
  EXPECT_EQ(toks[2].start, 8u);
  EXPECT_EQ(toks[2].end, 13u);
}

TEST(AddrVariantMatch, OtherPrintingsOfOneAddress) {
  using M = std::vector<std::string>;
  struct Case {
    std::string_view source, page;
    M want;
  };
  // The wanted text is the page's own printing, not the key's. A unit is taken along only when it
  // follows directly: "St. #4B" is matched to its end, but with "in" between, the match stops
  // after "St", without the period. A box number has to match whole, so 4512 is not found in
  // 45120. A locality is refused when another word of the city name stands before it, as in "West
  // Springfield".
  const Case cases[] = {
      {"123 North Main Street, Apt 4B",
       "Ship to 123 N. Main St. #4B today",
       {"123 N. Main St. #4B"}},
      {"123 North Main Street, Apt 4B", "123 N Main St Apt 4B", {"123 N Main St Apt 4B"}},
      {"123 North Main Street, Apt 4B", "123 N. Main St. in #4B", {"123 N. Main St"}},
      {"PO BOX 4512", "Remit to P.O. Box 4512", {"P.O. Box 4512"}},
      {"P.O. Box 4512", "Post Office Box 4512", {"Post Office Box 4512"}},
      {"P.O. Box 4512", "PO BOX 4512", {"PO BOX 4512"}},
      {"P.O. Box 4512", "PO BOX 45120", {}},
      // A key whose last word is a street type also matches without it before a comma.
      {"123 Main St", "123 Main, Springfield", {"123 Main"}},
      {"123 Main St", "123 Main Springfield", {}},
      // A house number glued to what precedes it is part of another number.
      {"123 Main St", "A-123 Main St", {}},
      {"123 Main St", "1/123 Main St", {}},
      {"123 Main St", "Lot 123 Main St", {"123 Main St"}},
      {"418 Cedar Lane, Springfield, IL 62704",
       "418 CEDAR LN, Springfield, IL 62704",
       {"418 CEDAR LN, Springfield, IL 62704"}},
      {"Springfield, IL 62704", "Springfield, IL 62704", {"Springfield, IL 62704"}},
      {"Springfield, IL 62704", "West Springfield, IL 62704", {}},
      // Case folding beyond lowercasing, and a decomposed accent against a composed one.
      {"5 Hauptstraße", "5 HAUPTSTRASSE", {"5 HAUPTSTRASSE"}},
      {"12 Élysée Road", "12 E\u0301LYSE\u0301E RD", {"12 E\u0301LYSE\u0301E RD"}},
  };
  for (const auto& c : cases) {
    // The whole list is compared, so a surplus range fails like a missing one, and an empty list
    // demands no match.
    EXPECT_EQ(addrvariant_matches(c.source, c.page), c.want) << c.source << " ~ " << c.page;
  }
}

TEST(AddrVariantState, NormalizedTokenTexts) {
  using R = std::optional<std::pair<std::string, uint64_t>>;
  struct Case {
    std::string_view text;
    R want;
  };
  // The number is how far the state reaches from token 0: two tokens for "New York", one for a
  // code. Words such as "Court" or "Floor" come out as ct and fl, the same as state codes, so a
  // caller cannot take a result alone as proof of a state. A name broken over two lines is
  // refused.
  const Case cases[] = {
      {"New York", R{{"ny", 2}}}, {"NC", R{{"nc", 1}}},        {"North Carolina", std::nullopt},
      {"Court", R{{"ct", 1}}},    {"Floor", R{{"fl", 1}}},     {"Mount", R{{"mt", 1}}},
      {"in", R{{"in", 1}}},       {"New\nYork", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto toks = addrvariant::tokens(c.text);
    EXPECT_EQ(addrvariant::state_at(toks, 0), c.want) << c.text;
  }
  // An index at the end of the list must give nullopt, not a read past it.
  EXPECT_EQ(addrvariant::state_at({}, 0), std::nullopt);
}

TEST(AddrVariantLocality, GenericTailMustCloseTheLine) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> want;
  };
  // The wanted number is the byte where the tail ends. "Springfield," fills bytes 0 to 11, "IL" 13
  // and 14, the ZIP 16 to 20, hence 21, or 15 without the ZIP. A closing period is allowed but not
  // counted. Three city words pass and four do not; a ZIP+4 or another word on the line refuses
  // the tail.
  const Case cases[] = {
      {"Springfield, IL 62704", 21},
      {"Springfield, IL 62704.\nnext", 21},
      {"Springfield, IL 62704-1234", std::nullopt},
      {"Springfield, IL", 15},
      {"Salt Lake City, UT 84101", 24},
      {"Rancho Santa Margarita Heights, CA 92688", std::nullopt},
      {"Springfield, IL 62704 Account", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto toks = addrvariant::tokens(c.text);
    EXPECT_EQ(addrvariant::locality_tail(c.text, toks, 0, 0, {}), c.want) << c.text;
  }
}

TEST(AddrVariantKeys, StreetPoBoxAndLocalityLines) {
  const std::vector<std::string> sources{"418 Cedar Lane, Springfield, IL 62704",
                                         ", 12 Elm St\n123 N St\nPO BOX 77\n",
                                         "418 Cedar Ln\nSalt Lake City, UT 84101"};
  const auto keys = addrvariant::build_keys(sources);
  // "Lane" and "Ln" fold to the same token, so the first and third source share one key, which is
  // kept once. Neither ", 12 Elm St" nor "123 N St" gives a street key.
  EXPECT_EQ(keys.streets, (std::vector<std::vector<std::string>>{{"418", "cedar", "ln"}}));
  EXPECT_EQ(keys.po_boxes, (std::vector<std::string>{"77"}));
  // A locality is found both behind a street on one line and on a line of its own; the city stays
  // split into its words.
  const std::vector<Locality> want{{{"springfield"}, "il", "62704"},
                                   {{"salt", "lake", "city"}, "ut", "84101"}};
  EXPECT_EQ(keys.localities, want);
}

// One span per line, every byte a 6 pt wide character starting at `x`.
pdf::stext::PureFlatSpan addrvariant_line_span(std::string_view text, uint64_t start, uint64_t end,
                                               float x, float y0) {
  pdf::stext::PureFlatSpan s;
  s.text = std::string(text.substr(start, end - start));
  s.byte_start = start;
  s.byte_end = end;
  for (uint64_t b = start; b < end; ++b) {
    const float cx = x + 6.0f * static_cast<float>(b - start);
    // The character offset counts from the start of the page text, not of the span, because
    // match_view reports ranges in the page text.
    s.chars.push_back({.byte_offset = b, .x0 = cx, .x1 = cx + 6, .y0 = y0, .y1 = y0 + 12});
  }
  s.bbox = {x, y0, x + 6.0f * static_cast<float>(end - start), y0 + 12};
  return s;
}

TEST(AddrVariantStandalone, LocalityRightAfterPaintedBarOnItsLine) {
  // "418 Cedar Ln, " then the locality; the painted bar ends `gap` points before the locality.
  const std::string text = "418 Cedar Ln, Springfield, IL 62704\nSpringfield, IL 62704\n";
  const uint64_t city = text.find("Springfield");
  struct Case {
    float gap;
    size_t want;  // ranges found
  };
  // The city starts at byte 14, so at x = 100 + 6 * 14 = 184. Gaps of 24 and 25 points put the
  // bar's right edge at 160 and 159: the first is still near enough, the second is not.
  for (const auto c : {Case{10, 1}, Case{24, 1}, Case{25, 0}}) {
    const float line_x = 100;
    const float city_x = line_x + 6.0f * static_cast<float>(city);
    // The second line repeats the locality 14 points lower, beside no bar. One range instead of
    // two shows that a bar counts only for its own line.
    const std::vector<pdf::stext::PureFlatSpan> spans{
        addrvariant_line_span(text, 0, 35, line_x, 100),
        addrvariant_line_span(text, 36, 57, line_x, 114)};
    const std::vector<AnchorBox> anchors{{line_x, 100, city_x - c.gap, 112}};
    const auto got = addrvariant::match_view(text, spans, AddrKeys{}, anchors);
    // The size has to be asserted before got[0] is read.
    ASSERT_EQ(got.size(), c.want) << c.gap;
    if (c.want == 1) {
      EXPECT_EQ(got[0], (std::pair<uint64_t, uint64_t>{city, 35})) << c.gap;
    }
  }
}

}  // namespace
}  // namespace velmora::engine
