// Reading a recognizer's detection list in the label tests: a one-line description of the list for
// failure messages, and the comparisons the case tables run against it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::labeled {
// Prints a detection in gtest's messages (defined in labeled_step_test.cpp).
void PrintTo(const Detection& d, std::ostream* os);
}  // namespace velmora::core::labeled

namespace velmora::core::labeled::test {

// "TYPE 'text' [start, end) score; " for each detection, "nothing" for none.
[[nodiscard]] inline std::string describe_detections(const std::vector<Detection>& got) {
  std::string out;
  for (const Detection& d : got) {
    out += d.entity_type + " '" + d.text + "' [" + std::to_string(d.start) + ", " +
           std::to_string(d.end) + ") " + std::to_string(d.score) + "; ";
  }
  return out.empty() ? "nothing" : out;
}

// What a step should report for a case: entity type, value and score; the span is the value's
// first occurrence in the text.
struct DetectionWant {
  std::string_view type;
  std::string_view value;
  double score;
};

// `got` holds exactly `want`, in order.
inline void expect_found(std::string_view name, std::string_view text,
                         const std::vector<Detection>& got,
                         const std::vector<DetectionWant>& want) {
  ASSERT_EQ(got.size(), want.size()) << name << ": " << text << " -> " << describe_detections(got);
  for (size_t i = 0; i < want.size(); ++i) {
    const size_t start = text.find(want[i].value);
    ASSERT_NE(start, std::string_view::npos) << name;
    EXPECT_EQ(got[i], Detection::make(want[i].type, want[i].value, start,
                                      start + want[i].value.size(), want[i].score))
        << name << ": " << text << " -> " << describe_detections(got);
  }
}

// A detection without its span: entity type, value and score.
struct FoundValue {
  std::string entity;
  std::string text;
  double score = 0.0;

  friend bool operator==(const FoundValue&, const FoundValue&) = default;
  friend void PrintTo(const FoundValue& e, std::ostream* os) {
    *os << e.entity << " '" << e.text << "' " << e.score;
  }
};

// The values of `found`, each checked to span its own text of `text`.
[[nodiscard]] inline std::vector<FoundValue> found_values(std::string_view text,
                                                          const std::vector<Detection>& found) {
  std::vector<FoundValue> values;
  for (const Detection& d : found) {
    EXPECT_TRUE(d.start <= d.end && d.end <= text.size()) << d.text;
    if (d.start <= d.end && d.end <= text.size()) {
      EXPECT_EQ(text.substr(d.start, d.end - d.start), d.text) << text;
    }
    values.push_back({d.entity_type, d.text, d.score});
  }
  return values;
}

// "'text' @start" of each finding; every finding must be `entity` with `score`, spanning its text.
[[nodiscard]] inline std::vector<std::string> describe_at(std::string_view text,
                                                          const std::vector<Detection>& found,
                                                          std::string_view entity, double score) {
  std::vector<std::string> described;
  for (const Detection& d : found) {
    EXPECT_EQ(d.entity_type, entity);
    EXPECT_DOUBLE_EQ(d.score, score);
    EXPECT_LE(d.end, text.size());
    described.push_back("'" + d.text + "' @" + std::to_string(d.start));
    if (d.start <= d.end && d.end <= text.size()) {
      EXPECT_EQ(text.substr(d.start, d.end - d.start), d.text) << d.text;
    }
  }
  return described;
}

// One label step: reads the text and appends its detections.
using DetectionStep = std::function<std::expected<void, types::PatternError>(
    std::string_view, std::vector<Detection>&)>;

struct StepCase {
  std::string_view name;
  DetectionStep step;
  std::string_view text;
  std::vector<DetectionWant> want;
};

// Each case's step, run alone on an empty list, succeeds and reports exactly the case's values.
inline void run_step_cases(std::span<const StepCase> cases) {
  for (const StepCase& c : cases) {
    std::vector<Detection> got;
    ASSERT_TRUE(c.step(c.text, got).has_value()) << c.name;
    expect_found(c.name, c.text, got, c.want);
  }
}

// Each step, on a text that fails the pattern layer, returns that failure as its error and leaves
// what the list already held.
inline void expect_steps_fail_on(std::string_view text, std::span<const DetectionStep> steps) {
  for (const DetectionStep& step : steps) {
    std::vector<Detection> got{Detection::make("PERSON", "Ann", 0, 3, 0.9)};
    auto r = step(text, got);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, types::PatternError::Kind::kFailed);
    EXPECT_EQ(got.size(), 1u);
  }
}

// Threads that run `step` on `text` at once (the first of them may compile its patterns) each find
// what one run after them finds, and that run finds something.
inline void expect_threads_find_the_serial_findings(std::string_view text,
                                                    const DetectionStep& step) {
  constexpr size_t kThreads = 4;
  std::vector<std::vector<Detection>> found(kThreads);
  std::vector<std::thread> threads;
  for (std::vector<Detection>& out : found) {
    threads.emplace_back([&out, &step, text] { EXPECT_TRUE(step(text, out).has_value()); });
  }
  for (std::thread& t : threads) t.join();
  std::vector<Detection> serial;
  ASSERT_TRUE(step(text, serial).has_value());
  EXPECT_FALSE(serial.empty());
  for (const std::vector<Detection>& out : found) EXPECT_EQ(out, serial);
}

}  // namespace velmora::core::labeled::test
