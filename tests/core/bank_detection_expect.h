// Comparing the detection lists of the bank-number recognizers (IBAN, payment card, cheque line)
// with a case table's exact spans, and describing a list in failure messages.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/helpers/detection.h"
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

// "TYPE 'text' [start, end) score; " per detection, "nothing" for none.
[[nodiscard]] inline std::string bank_describe(const std::vector<labeled::Detection>& got) {
  std::string out;
  for (const labeled::Detection& d : got) {
    out += d.entity_type + " '" + d.text + "' [" + std::to_string(d.start) + ", " +
           std::to_string(d.end) + ") " + std::to_string(d.score) + "; ";
  }
  return out.empty() ? "nothing" : out;
}

// The recognizer finished and found exactly `want`, in order.
inline void bank_expect_detections(
    std::string_view text,
    const std::expected<std::vector<labeled::Detection>, types::PatternError>& got,
    const std::vector<BankWant>& want) {
  ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message();
  ASSERT_EQ(got->size(), want.size()) << text << " -> " << bank_describe(*got);
  for (size_t i = 0; i < want.size(); ++i) {
    const labeled::Detection& d = (*got)[i];
    EXPECT_EQ(d, labeled::Detection::make(want[i].type, want[i].text, want[i].start, want[i].end,
                                          want[i].score))
        << text << " #" << i << " -> " << bank_describe(*got);
    EXPECT_EQ(text.substr(d.start, d.end - d.start), d.text) << text << " #" << i;
  }
}

}  // namespace velmora::core::bank_test
