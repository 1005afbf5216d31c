#include "core/patterns/national_id.h"

#include <cmath>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/patterns/national_id_cover.h"

namespace velmora::core::national_id {
namespace {

using NationalIdSpans = std::vector<std::tuple<size_t, size_t, std::string>>;

NationalIdSpans national_id_spans_of(std::string_view text) {
  auto found = find_national_id_detections(text);
  EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().message());
  NationalIdSpans out;
  if (!found) return out;
  for (const labeled::Detection& d : *found) {
    EXPECT_EQ(d.entity_type, "NATIONAL_ID");
    EXPECT_EQ(d.score, 1.0);
    EXPECT_EQ(d.text, text.substr(d.start, d.end - d.start));
    out.emplace_back(d.start, d.end, d.text);
  }
  return out;
}

std::string national_id_gap(size_t n) { return std::string(n, ' '); }

TEST(NationalIdScanner, FindsEachSchemeWithItsLabelRules) {
  const std::string sin_100_back = "SIN" + national_id_gap(97) + "130 692 544";
  const std::string sin_130_back = "SIN" + national_id_gap(127) + "130 692 544";
  const std::string nas_after = "130 692 544" + national_id_gap(47) + "NAS";
  const std::string nir_80_back = "NIR" + national_id_gap(77) + "1850175123456";
  const std::string nir_100_back = "NIR" + national_id_gap(97) + "1850175123456";
  const std::string bsn_far = "BSN" + national_id_gap(500) + "111222333";
  const std::string sin_page_label =
      "Social Insurance Number on file.\n" + national_id_gap(300) + "130692544";
  const struct {
    std::string_view text;
    NationalIdSpans spans;
  } cases[] = {
      {"SIN: 130 692 544", {{5, 16, "130 692 544"}}},
      {sin_100_back, {{100, 111, "130 692 544"}}},
      {sin_130_back, {}},
      {nas_after, {{0, 11, "130 692 544"}}},
      {sin_page_label, {{333, 342, "130692544"}}},
      {"BSN 111222333", {{4, 13, "111222333"}}},
      {bsn_far, {{503, 512, "111222333"}}},
      {"number 111222333", {}},
      {"curp: goma850101hdfrrn00", {{6, 24, "goma850101hdfrrn00"}}},
      {"CURP GOMA850101HDFRRN01", {{5, 23, "GOMA850101HDFRRN01"}}},  // check digit off, fields pass
      {"CURP GOMA850101HXXRRN01", {}},                               // unknown state code
      {"CURP GOMA851301HDFRRN00", {}},                               // month 13
      {"CURP GOMA850100HDFRRN00", {}},                               // day 00
      {"N\xC2\xB0 s\xC3\xA9"
       "curit\xC3\xA9 sociale : 185017512345609",
       {{25, 40, "185017512345609"}}},
      {"185017512345609", {{0, 15, "185017512345609"}}},  // the key stands in for a label
      {nir_80_back, {{80, 93, "1850175123456"}}},
      {nir_100_back, {}},
      {"1850175123456 NIR", {}},
      {"RFC: GODE561231GR8 and ABC010101AB1", {{5, 18, "GODE561231GR8"}, {23, 35, "ABC010101AB1"}}},
      {"RFC GODE561231 GR8", {{4, 18, "GODE561231 GR8"}}},
      {"RFC MU\xC3\x91O850101AB7", {{4, 18, "MU\xC3\x91O850101AB7"}}},
      {"CF RSSMRA85T10A562S", {{3, 19, "RSSMRA85T10A562S"}}},
      {"NI: AB 12 34 56 C", {{4, 17, "AB 12 34 56 C"}}},
      {"NI: QQ 12 34 56 C", {}},
      {"PAN ABCPE1234F", {{4, 14, "ABCPE1234F"}}},
      {"PPS No. 1234567T", {{8, 16, "1234567T"}}},
      {"ref 1234567T", {}},
      {"Steuer-ID: 12 345 678 903", {{11, 25, "12 345 678 903"}}},
      {"TIN 12345678903", {{4, 15, "12345678903"}}},
      {"12345678903", {}},
      // Valid as SIN and as BSN on a page with both labels: the BSN row skips the equal span.
      {"SIN and BSN: 100000009", {{13, 22, "100000009"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(national_id_spans_of(c.text), c.spans) << c.text;
}

// Text that is not UTF-8 stops the first scan: the caller gets the error, never an empty list that
// would read as "no number on this page".
TEST(NationalIdScanner, PatternErrorReachesTheCaller) {
  const auto found = find_national_id_detections("SIN: 130 692 544\n\xFF");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind, types::PatternError::Kind::kFailed);
}

labeled::Detection national_id_span(size_t start, size_t end) {
  return labeled::Detection::make("NATIONAL_ID", "", start, end, 1.0);
}

TEST(NationalIdCover, EqualSpansCoverButAreNotLonger) {
  const std::vector<labeled::Detection> earlier = {
      national_id_span(20, 30), national_id_span(0, 10), national_id_span(40, 45)};
  const detail::NationalIdCover cover(earlier);
  const struct {
    size_t start;
    size_t end;
    bool covers;
    bool longer;
  } cases[] = {
      {0, 10, true, false},  {2, 8, true, true},     {0, 9, true, true},     {1, 10, true, true},
      {5, 15, false, false}, {20, 30, true, false},  {25, 31, false, false}, {10, 20, false, false},
      {41, 44, true, true},  {50, 52, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cover.covers(c.start, c.end), c.covers) << c.start << "-" << c.end;
    EXPECT_EQ(cover.covers_longer(c.start, c.end), c.longer) << c.start << "-" << c.end;
  }
}

// A number is checked against the earlier scans' spans by binary search, so a page of many numbers
// costs a few looks per number instead of one per earlier detection.
TEST(NationalIdCover, EachQueryLooksAtLogarithmicallyManySpans) {
  constexpr size_t kSpans = 100000;
  std::vector<labeled::Detection> earlier;
  for (size_t i = 0; i < kSpans; ++i) earlier.push_back(national_id_span(i * 10, i * 10 + 9));
  const detail::NationalIdCover cover(earlier);
  size_t covered = 0;
  for (size_t i = 0; i < kSpans; ++i) {
    covered += cover.covers(i * 10, i * 10 + 9) ? 1 : 0;
    covered += cover.covers_longer(i * 10 + 1, i * 10 + 9) ? 1 : 0;
  }
  EXPECT_EQ(covered, 2 * kSpans);
  const double per_query_bound = 3.0 * (std::log2(static_cast<double>(kSpans)) + 2.0);
  EXPECT_LE(static_cast<double>(cover.spans_examined()), 2.0 * kSpans * per_query_bound);
}

// Every line of a long page holds the same number, valid as SIN and as BSN: the SIN row takes each
// one beside its label and the BSN row skips them all.
TEST(NationalIdScanner, PageOfManyNumbersReportsEachOnce) {
  constexpr size_t kLines = 30000;
  std::string page = "BSN\n";
  for (size_t i = 0; i < kLines; ++i) page += "SIN 100000009\n";
  auto found = find_national_id_detections(page);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_EQ(found->size(), kLines);
  EXPECT_EQ(found->front().start, 8u);
  EXPECT_EQ(found->back().end, page.size() - 1);
}

}  // namespace
}  // namespace velmora::core::national_id
