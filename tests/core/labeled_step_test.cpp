#include "core/labeled/labeled_step.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/labeled/detection.h"
#include "core/labeled/labeled_filters.h"
#include "core/patterns/digits.h"
#include "types/pattern.h"

namespace velmora::core::labeled {

void PrintTo(const Detection& d, std::ostream* os) {
  *os << d.entity_type << " '" << d.text << "' [" << d.start << ", " << d.end << ") " << d.score;
}

namespace {

TEST(LabeledFilters, TrimTrailingDateHead) {
  const struct {
    std::string_view text;
    std::string_view value;  // the first occurrence in `text` is the span
    size_t kept;             // bytes of the value that remain
  } cases[] = {
      {"Acct 12345678 01/15/2024", "12345678 01", 8},
      {"Acct 12345678-01/15/2024", "12345678-01", 8},
      {"Acct 12345678 \t-1/15/2024", "12345678 \t-1", 8},
      {"Acct 12345678 01/15/2024", "12345678", 8},  // a blank follows, not "/"
      {"2024/5", "2024", 4},                        // digits alone are the value
      {"01/5", "01", 2},                            // ... also at the start of the text
      {"1234 567/8", "1234 567", 8},                // three digits are no date head
      {"x 01/5", " 01", 3},                         // the separator run reaches the start
      {"12345678 01/", "12345678 01", 11},          // "/" ends the text
      {"12345678 01/Jan", "12345678 01", 11},       // "/" and a letter
      {"AB12345 01/15", "AB12345 01", 7},
      {"AB12345x01/15", "AB12345x01", 10},  // no separator before the head
      {"12345678 01", "12345678 01", 11},   // the value ends the text
  };
  for (const auto& c : cases) {
    const size_t start = c.text.find(c.value);
    ASSERT_NE(start, std::string_view::npos) << c.text;
    EXPECT_EQ(filters::trim_trailing_date_head(c.text, start, start + c.value.size()),
              start + c.kept)
        << c.text << " / " << c.value;
  }
  // Spans that are not slices of the text keep their end and read nothing out of bounds.
  EXPECT_EQ(filters::trim_trailing_date_head("12 3/4", 4, 2), 2u);
  EXPECT_EQ(filters::trim_trailing_date_head("12 3/4", 0, 9), 9u);
  EXPECT_EQ(filters::trim_trailing_date_head("\xC3\xA9 1/2", 1, 4), 4u);
}

TEST(LabeledFilters, AsciiStripIsUnicodeWhiteSpaceAndBorrowed) {
  const std::string_view padded =
      "\xC2\xA0"
      "ab\t";
  const std::string_view got = filters::ascii_strip(padded);
  EXPECT_EQ(got, "ab");
  EXPECT_EQ(got.data(), padded.data() + 2);
  EXPECT_EQ(filters::ascii_strip("\xE3\x80\x80 \n\xE2\x80\xAF"), "");
  EXPECT_EQ(filters::ascii_strip("\xE2\x80\x8B"
                                 "a"),
            "\xE2\x80\x8B"
            "a");  // ZWSP is no space
}

// The pattern conventions the label steps are written in, as the pattern layer runs them.
TEST(LabeledStep, PatternConventionsOfTheLabelSteps) {
  const struct {
    std::string_view source;
    std::string_view text;
    std::string_view match;  // the first match, "" for none
  } cases[] = {
      {R"((?:no|no\.))", "no.", "no"},                       // leftmost-first alternation
      {R"((?i)[A-Z]{3})", "ssn", "ssn"},                     // (?i) folds letter ranges
      {R"((?i)lic\s*(?-i:DL))", "LIC dl LIC DL", "LIC DL"},  // (?-i: is case-sensitive again
      {R"((?m)^\d+$)", "ab\n42\ncd", "42"},                  // (?m): ^ and $ at line breaks
      {R"(^\d+$)", "ab\n42\ncd", ""},                        // without it, the whole text
      {R"(\b\d{3}\b)", "\xC3\xA9\x31\x32\x33 456", "456"},   // "é123" is one word
      // A character by its code point; \s takes the no-break space.
      {R"(\x{2022}\s*\d+)", "\xE2\x80\xA2\xC2\xA0\x37", "\xE2\x80\xA2\xC2\xA0\x37"},
  };
  for (const auto& c : cases) {
    const types::Pattern p(types::PatternSpec{"TEST_LABEL_CONVENTION_RE", c.source});
    auto m = p.find(c.text);
    ASSERT_TRUE(m.has_value()) << c.source;
    EXPECT_EQ(m->has_value() ? (*m)->group(c.text, 0) : "", c.match) << c.source;
  }
}

const types::Pattern& case_number_re() {
  static const types::Pattern p(types::PatternSpec{
      "TEST_CASE_NUMBER_RE", R"re((?i)\b(?:case|file)(?:\s*(no\.?))?\s*:?\s*(\d[\d \-]*\d)?)re"});
  return p;
}

std::vector<Detection> run_case_step(std::string_view text, const StepOutput& step,
                                     const StepCheck& check = {}) {
  std::vector<Detection> out{Detection::make("EARLIER", "kept", 0, 0, 0.5)};
  auto r = append_step_matches(text, case_number_re(), step, out, check);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  EXPECT_FALSE(out.empty());
  if (!out.empty()) {
    EXPECT_EQ(out.front(), Detection::make("EARLIER", "kept", 0, 0, 0.5));
    out.erase(out.begin());
  }
  return out;
}

// Matches in order; a match whose value group did not take part yields nothing; the default
// value is the group's text.
TEST(LabeledStep, GroupSpansInMatchOrder) {
  const std::string_view text = "Case No: 12345 and file 777-88, case closed";
  const auto got = run_case_step(text, StepOutput{2, "LABELED_ID", 0.8});
  const std::vector<Detection> want = {
      Detection::make("LABELED_ID", "12345", 9, 14, 0.8),
      Detection::make("LABELED_ID", "777-88", 24, 30, 0.8),
  };
  EXPECT_EQ(got, want);
  // Group 0 is the whole match, the closing "case" included.
  EXPECT_EQ(run_case_step(text, StepOutput{0, "X", 1.0}).size(), 3u);
  EXPECT_TRUE(run_case_step(text, StepOutput{7, "X", 1.0}).empty());  // no such group
}

// A check reads other groups, drops matches, moves the span (with its text) and retypes.
TEST(LabeledStep, ChecksFilterRespanAndRetype) {
  const std::string_view text = "Case No: 12345 01/15/2024\nFile 123\nCase 98765432";
  const StepCheck check = [text](const types::PatternMatch& m, Detection& d) {
    if (digits::extract_digits(d.text).size() < 5) return false;
    respan(d, text, d.start, filters::trim_trailing_date_head(text, d.start, d.end));
    if (!m.took_part(1)) d.entity_type = "CASE_NUMBER";
    return true;
  };
  const auto got = run_case_step(text, StepOutput{2, "LABELED_ID", 0.8}, check);
  const std::vector<Detection> want = {
      Detection::make("LABELED_ID", "12345", 9, 14, 0.8),
      Detection::make("CASE_NUMBER", "98765432", 40, 48, 0.8),
  };
  EXPECT_EQ(got, want);
}

// A span that a check leaves off the text or inside a character is dropped, never repaired.
TEST(LabeledStep, InvalidSpansAreDropped) {
  const std::string_view text = "Case 12345\xC3\xA9";
  const auto past_end = [text](const types::PatternMatch&, Detection& d) {
    respan(d, text, d.start, text.size() + 1);
    return true;
  };
  const auto inside_char = [text](const types::PatternMatch&, Detection& d) {
    respan(d, text, d.start, d.end + 1);  // inside the "é" after the number
    return true;
  };
  const auto reversed = [](const types::PatternMatch&, Detection& d) {
    std::swap(d.start, d.end);
    return true;
  };
  const StepOutput step{2, "LABELED_ID", 0.8};
  EXPECT_EQ(run_case_step(text, step).size(), 1u);
  EXPECT_TRUE(run_case_step(text, step, past_end).empty());
  EXPECT_TRUE(run_case_step(text, step, inside_char).empty());
  EXPECT_TRUE(run_case_step(text, step, reversed).empty());
}

// A limit hit is the error, with its kind; the step appends nothing and leaves earlier entries.
TEST(LabeledStep, PatternLimitIsPassedUp) {
  const types::Pattern nested(types::PatternSpec{"TEST_NESTED_LABEL_RE", R"(^(\w+\s?)*$)"},
                              types::PatternLimits{.match = 1000});
  const std::string text = "ok\n" + std::string(30, 'a') + "!";
  std::vector<Detection> out{Detection::make("EARLIER", "kept", 0, 0, 0.5)};
  auto r = append_step_matches(text, nested, StepOutput{0, "X", 1.0}, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, types::PatternError::Kind::kMatchLimit);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].entity_type, "EARLIER");
}

}  // namespace
}  // namespace velmora::core::labeled
