/*
 * Pins down when a byte range lies inside a check fraction: the table's accepted texts have one or
 * two digits, a hyphen, up to four digits, a slash and three or four digits, and one digit or
 * letter too many around the range turns the answer to false.
 */
#include "core/patterns/check_fraction.h"

#include <cstddef>
#include <string_view>

#include <gtest/gtest.h>

namespace velmora::core::check_fraction {
namespace {

TEST(CheckFraction, SpanInsideAbaFraction) {
  const struct {
    std::string_view text;
    std::string_view span;  // its first occurrence in text
    bool inside;
  } cases[] = {
      {"11-2233/4455", "2233", true},
      {"11-2233/4455", "4455", true},
      {"11-2233/4455", "11-2233", true},
      {"11-2233/4455", "11-2233/4455", true},
      {"Bank (11-2233/4455) ", "2233", true},
      {"1-2/445", "2", true},
      {"11-2233/445", "2233", true},
      {"11-2233/44556", "2233", false},
      {"112-233/4455", "233", false},
      {"11-22334/4455", "2233", false},
      {"11/2233-4455", "2233", false},
      {"A11-2233/4455", "2233", false},
      {"11-2233/4455x", "2233", false},
      {"11-2233/4455", "2233/4", true},
      {"11-2233 /4455", "2233 ", false},  // a space in the span
      {"11-2233/4455", "", false},
      {"12-34-56 12345678", "12-34-56", false},  // no slash
  };
  for (const auto& c : cases) {
    // An empty span is found at 0, so that case passes the empty range [0, 0).
    const size_t start = c.text.find(c.span);
    ASSERT_NE(start, std::string_view::npos) << c.span;
    EXPECT_EQ(inside_aba_fraction(c.text, start, start + c.span.size()), c.inside)
        << c.text << " [" << c.span << "]";
  }
  EXPECT_FALSE(inside_aba_fraction("11-2233/4455", 8, 13));  // ends past the text
  // Both offsets lie within the text, so only their order can refuse them; unsigned 3 - 5 would
  // wrap to a huge length.
  EXPECT_FALSE(inside_aba_fraction("11-2233/4455", 5, 3));
}

}  // namespace
}  // namespace velmora::core::check_fraction
