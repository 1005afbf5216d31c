// Comparing the detection lists of the bank-number recognizers (IBAN, payment card, cheque line)
// with a case table's exact spans, and describing a list in failure messages.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/detection_test_util.h"
#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::bank_test {

// One detection a case expects: its type, byte span, text and score.
struct BankWant {
  std::string_view type;
  size_t start = 0;
  size_t end = 0;
  std::string_view text;
  double score = 0.0;
};

// The recognizer finished and found exactly `want`, in order.
inline void bank_expect_detections(
    std::string_view text,
    const std::expected<std::vector<labeled::Detection>, types::PatternError>& got,
    const std::vector<BankWant>& want) {
  ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message();
  ASSERT_EQ(got->size(), want.size()) << text << " -> " << labeled::test::describe_detections(*got);
  for (size_t i = 0; i < want.size(); ++i) {
    const labeled::Detection& d = (*got)[i];
    EXPECT_EQ(d, labeled::Detection::make(want[i].type, want[i].text, want[i].start, want[i].end,
                                          want[i].score))
        << text << " #" << i << " -> " << labeled::test::describe_detections(*got);
    EXPECT_EQ(text.substr(d.start, d.end - d.start), d.text) << text << " #" << i;
  }
}

}  // namespace velmora::core::bank_test
