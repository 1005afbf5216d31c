// The international phone recognizer: numbers with a dialling lead and a known country code, and
// national numbers right after a phone label, as byte spans; amounts, dates, service numbers and
// numbers glued to words are left alone.
#include "orchestrator/forensics/intlphone.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/forensics/intlphone_patterns.h"

namespace velmora::engine::intlphone {
namespace {

// The texts of the spans found in `text`.
std::vector<std::string> intlphone_test_found(std::string_view text) {
  auto spans = find_intl_phones(text);
  EXPECT_TRUE(spans.has_value()) << text;
  std::vector<std::string> out;
  if (!spans) return out;
  for (const auto& [s, e] : *spans) {
    EXPECT_LT(s, e) << text;
    EXPECT_LE(e, text.size()) << text;
    out.emplace_back(text.substr(s, e - s));
  }
  return out;
}

TEST(IntlphoneFind, SpansOfLeadsAndLabelledNumbers) {
  struct Case {
    std::string_view text;
    std::vector<std::string> spans;
  };
  const Case cases[] = {
      // International leads.
      {"Call +44 20 7946 0958 today", {"+44 20 7946 0958"}},
      {"Office (+44) 20 7946 0958", {"(+44) 20 7946 0958"}},
      {"+44 (0)20 7946 0958", {"+44 (0)20 7946 0958"}},  // trunk zero inside
      {"0044 20 7946 0958", {"0044 20 7946 0958"}},
      {"00 44 20 7946 0958", {}},  // a space after the two zeros
      {"ref 00442079460958", {}},  // country code glued on, no label
      {"Tel: 00442079460958", {"00442079460958"}},
      {"+1 415 555 2671", {"+1 415 555 2671"}},
      {"+1 800 555 0199", {}},  // service prefix of country code 1
      {"+49 30 901820", {"+49 30 901820"}},
      {"+44 20 7946 09", {}},  // too short for the country
      // What may stand before a lead.
      {"x+44 20 7946 0958", {}},
      {"7+44 20 7946 0958", {}},
      {"1.+44 20 7946 0958", {}},    // a decimal before it
      {"USD +44 20 7946 0958", {}},  // an amount, not a number
      {"\u20AC+44 20 7946 0958", {}},
      {"USD on line one\n+44 20 7946 0958", {"+44 20 7946 0958"}},  // currency on another line
      // Labelled national numbers.
      {"Tel: 020 7946 0958", {"020 7946 0958"}},
      {"Tel\u00E9fono: 91 123 45 67", {"91 123 45 67"}},
      {"Mobile no. 0412 345 678", {"0412 345 678"}},
      {"Tel: 12/05/2023", {}},                    // a date
      {"Tel: 0800 123 4567", {}},                 // service number
      {"Tel: 800 555 2671", {}},                  // North-American toll-free
      {"Tel: 020 7946 0958.5 kg", {"020 7946"}},  // cut before a decimal tail
      {"Tel: 020-7946x", {}},                     // nothing clean remains
      {"Hotel 020 7946 0958", {}},                // "tel" inside a word is no label
      {"Fax: 020 7946 0958\nTel: 020 7946 0959", {"020 7946 0958", "020 7946 0959"}},
      {"Tel: 111 111 1111", {}},  // placeholder digits
      // A digit inside an accepted span starts no second span.
      {"Tel: +44 20 7946 0958", {"+44 20 7946 0958"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(intlphone_test_found(c.text), c.spans) << c.text;
  }
}

TEST(IntlphoneFind, SpansAreSortedAndBoundedOnHostileText) {
  // Phase 2 spans (first line) sort before the phase 1 span of the later line.
  auto spans = find_intl_phones("Tel: 020 7946 0958\n+44 20 7946 0959");
  ASSERT_TRUE(spans.has_value());
  ASSERT_EQ(spans->size(), 2U);
  EXPECT_LT((*spans)[0].first, (*spans)[1].first);
  // A long line of leads and digits: every search stays on its own few bytes.
  std::string noisy;
  for (int i = 0; i < 20000; ++i) noisy += "+00(0 ";
  EXPECT_TRUE(find_intl_phones(noisy).has_value());
  // Text that is not UTF-8 is the pattern layer's error, never "no phone".
  EXPECT_FALSE(find_intl_phones("Tel: \xFF 020 7946 0958").has_value());
}

TEST(IntlphoneCountryCode, LengthsAndBounds) {
  struct Case {
    std::string_view digits;
    std::optional<size_t> len;
  };
  const Case cases[] = {{"", std::nullopt}, {"0", std::nullopt},   {"1", 1},
                        {"7495", 1},        {"4", std::nullopt},   {"44", 2},
                        {"3312", 2},        {"35", std::nullopt},  {"353", 3},
                        {"886", 3},         {"999", std::nullopt}, {"210", std::nullopt},
                        {"998", 3},         {"259", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(country_code_len(c.digits), c.len) << c.digits;
  EXPECT_EQ(national_bounds("1"), (std::pair<size_t, size_t>{10, 10}));
  EXPECT_EQ(national_bounds("43"), (std::pair<size_t, size_t>{4, 13}));
  EXPECT_EQ(national_bounds("353"), (std::pair<size_t, size_t>{7, 9}));
  EXPECT_EQ(national_bounds("299"), (std::pair<size_t, size_t>{6, 12}));
  EXPECT_TRUE(has_service_prefix("1", "8885550199"));
  EXPECT_TRUE(has_service_prefix("65", "18001234567"));
  EXPECT_TRUE(has_service_prefix("45", "80123456"));
  EXPECT_FALSE(has_service_prefix("44", "2079460958"));
  EXPECT_FALSE(has_service_prefix("299", "800123"));
}

TEST(IntlphoneTail, CleanTailAndLineBounds) {
  struct Case {
    std::string_view text;
    size_t pos;
    bool clean;
  };
  const Case cases[] = {{"0958", 4, true},       {"0958 x", 4, true},  {"0958x", 4, false},
                        {"0958%", 4, false},     {"0958.5", 4, false}, {"0958. ", 4, true},
                        {"0958:30", 4, false},   {"0958,", 4, true},   {"0958\u00E9", 4, false},
                        {"0958\u0663", 4, false}};
  for (const Case& c : cases) EXPECT_EQ(clean_tail(c.text, c.pos), c.clean) << c.text;
  EXPECT_EQ(line_bounds("ab\ncd\nef", 4), (std::pair<size_t, size_t>{3, 5}));
  EXPECT_EQ(line_bounds("ab\ncd", 2), (std::pair<size_t, size_t>{0, 2}));
  EXPECT_EQ(line_bounds("abc", 1), (std::pair<size_t, size_t>{0, 3}));
}

TEST(IntlphonePatterns, LabelPatternIsWrittenInFull) {
  // The label alternation is long; a dropped character changes which labels count.
  EXPECT_EQ(kLabelSpec.source.size(), 320U);
}

}  // namespace
}  // namespace velmora::engine::intlphone
