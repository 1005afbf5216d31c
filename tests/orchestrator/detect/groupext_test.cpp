// Identifier detections lengthened over the digit groups printed after them, and the groups that
// stop the lengthening (units, decimals, years, longer groups after a space, the group and digit
// bounds).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orchestrator/detect/groupext.h"

namespace velmora::engine::groupext {
namespace {

using detect::DetectionTuple;

TEST(DigitGroupExtension, GroupsTakenAndStops) {
  struct Case {
    std::string text;
    size_t value_end;                     // the detection is [0, value_end)
    std::optional<std::string> extended;  // the appended value, if any
    std::string type = "BANK_ACCOUNT";
  };
  const std::vector<Case> cases = {
      {"Acct 123456 7890", 11, "Acct 123456 7890"},
      {"Acct 123456 7890\nnext", 11, "Acct 123456 7890"},
      {"Acct 123456 7890 months", 11, std::nullopt},
      {"Acct 123456 7890 Pcs", 11, std::nullopt},
      {"Acct 123456 7890.5", 11, std::nullopt},
      {"Acct 123456 7890. Next", 11, "Acct 123456 7890"},
      {"Acct 123456 7890%", 11, std::nullopt},
      {"Acct 123456 7890/12", 11, std::nullopt},
      {"Acct 123456 7890x", 11, std::nullopt},
      {"Acct 123456 7890\xC2\xB2", 11, std::nullopt},      // a superscript two runs on
      {"Acct 1 2345", 6, std::nullopt},                    // one trailing digit: never extended
      {"ID 12 3456", 5, std::nullopt},                     // a longer group after a space
      {"ID 12-3456", 5, "ID 12-3456"},                     // after a hyphen it is taken
      {"1234 5678 9012 2024", 14, "1234 5678 9012 2024"},  // twelve digits take a year-like group
      {"1234 5678 2024", 9, std::nullopt},  // a year at the end, not after twelve digits
      {"1234 5678 2024 1111", 9, "1234 5678 2024 1111"},  // a year that a further group follows
      {"12-2024-1111", 2, std::nullopt},     // a year after a group that is not four digits
      {"12 34 56 78 90", 2, "12 34 56 78"},  // at most three groups
      {"123456789012345678-123456-7", 18, "123456789012345678-123456"},  // at most 24 digits
      {"Acct 123456 7890", 11, "Acct 123456 7890", "LABELED_ID"},
      {"Acct 123456 7890", 11, std::nullopt, "PHONE_NUMBER"},
  };
  for (const Case& c : cases) {
    const DetectionTuple value{c.text.substr(0, c.value_end), c.type, 0, c.value_end};
    auto out = extend_digit_groups(c.text, {value});
    ASSERT_TRUE(out) << out.error().message();
    std::vector<DetectionTuple> want{value};
    if (c.extended) want.push_back({*c.extended, c.type, 0, c.extended->size()});
    EXPECT_EQ(*out, want) << c.text;
  }
}

TEST(DigitGroupExtension, OnlyExactValuesAndNoRepeats) {
  const std::string text = "Acct 123456 7890";
  // A value that is not the text at its span, or a span inside a character, is left alone.
  auto other = extend_digit_groups(text, {{"Acct 999999", "BANK_ACCOUNT", 0, 11}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size(), 1u);
  // The extended value already detected is not made again; the detections keep their order.
  const std::vector<DetectionTuple> both = {{"Acct 123456 7890", "LABELED_ID", 0, 16},
                                            {"Acct 123456", "BANK_ACCOUNT", 0, 11}};
  auto again = extend_digit_groups(text, both);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, both);
}

}  // namespace
}  // namespace velmora::engine::groupext
