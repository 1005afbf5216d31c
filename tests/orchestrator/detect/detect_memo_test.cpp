// The detector memo: detections come back only for the same page and the same whole text, and a
// refusal is asked again rather than kept.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orchestrator/detect/detect_memo.h"

namespace velmora::engine::detect {
namespace {

// A detector that reports the text and page it was asked about, and counts its calls; a text
// "refuse" is refused.
Detector detect_memo_counting(int& calls) {
  return [&calls](std::string_view text,
                  uint32_t page) -> std::expected<std::vector<DetectionTuple>, EngineError> {
    ++calls;
    if (text == "refuse") return std::unexpected(EngineError::plain("refused"));
    return std::vector<DetectionTuple>{
        {.text = std::string(text), .entity_type = std::to_string(page), .start = 0, .end = 1}};
  };
}

TEST(DetectMemo, SamePageAndTextOnly) {
  int calls = 0;
  auto memo = std::make_shared<DetectMemo>();
  Detector first = memoized_detector(detect_memo_counting(calls), memo);
  Detector second = memoized_detector(detect_memo_counting(calls), memo);
  auto a = first("Ann Lee", 3);
  ASSERT_TRUE(a);
  EXPECT_EQ(calls, 1);
  // The other detector sharing the memo gets the kept detections.
  auto again = second("Ann Lee", 3);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *a);
  EXPECT_EQ(calls, 1);
  // Another page, a text that differs in one byte or is a prefix: each is asked.
  auto other_page = first("Ann Lee", 4);
  ASSERT_TRUE(other_page);
  EXPECT_EQ(other_page->at(0).entity_type, "4");
  EXPECT_EQ(calls, 2);
  auto other_case = first("ANN Lee", 3);
  ASSERT_TRUE(other_case);
  EXPECT_EQ(other_case->at(0).text, "ANN Lee");
  auto prefix = first("Ann Le", 3);
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->at(0).text, "Ann Le");
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(memo->size(), 4u);
}

TEST(DetectMemo, RefusalIsNotKept) {
  int calls = 0;
  auto memo = std::make_shared<DetectMemo>();
  Detector d = memoized_detector(detect_memo_counting(calls), memo);
  EXPECT_FALSE(d("refuse", 1));
  EXPECT_FALSE(d("refuse", 1));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(memo->size(), 0u);
}

}  // namespace
}  // namespace velmora::engine::detect
