// Plain-text redaction over a detector that reports fixed records: which spans are replaced, how
// tokens are numbered and shared, and that nothing outside the spans changes.
#include "orchestrator/entry/text_redact.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmora::engine::text_redact {
namespace {

using detect::DetectionTuple;

// Every occurrence of each (value, type) in `text`, as a detector with exact offsets reports it.
std::vector<DetectionTuple> occurrences(
    std::string_view text, const std::vector<std::pair<std::string, std::string>>& values) {
  // Records come out value by value in the order of the list, not by position in the text, so a
  // caller that lists a later value first hands over unsorted records.
  std::vector<DetectionTuple> out;
  for (const auto& [value, type] : values) {
    // The search goes on after the end of each hit, so hits of one value never overlap. A value
    // must not be empty: find would return the same position again with a step of zero and the
    // loop would not end.
    for (size_t p = text.find(value); p != std::string_view::npos;
         p = text.find(value, p + value.size())) {
      // Offsets are bytes and the end is exclusive: a 7-byte name that opens a text and returns at
      // byte 12 gives 0 to 7 and 12 to 19.
      out.push_back({value, type, p, p + value.size()});
    }
  }
  return out;
}

// A context whose detector hands back `records` whatever the text, counting its calls.
TextCtx fixed_ctx(std::vector<DetectionTuple> records, int* calls = nullptr) {
  // The lambda owns the records and copies them into each answer, so one context can be called
  // repeatedly. The counter is only borrowed and must outlive the context.
  return TextCtx([records = std::move(records), calls](std::string_view, uint32_t) {
    if (calls != nullptr) ++*calls;
    return std::expected<std::vector<DetectionTuple>, EngineError>(records);
  });
}

// One row of the table: a text, what the detector claims about it, and the complete result
// expected from a single call.
struct Case {
  const char* name;
  std::string text;
  // The order matters where two records cover the same span: the earlier one gives the type.
  std::vector<DetectionTuple> records;
  std::string tokenized;
  // One entry per token, in the order of the text. The original is the spelling met first, so a
  // name written with two spaces and later with a tab is listed with the two spaces.
  std::vector<TokenEntry> map;
  // Counts replaced places, not distinct values: a name that occurs twice has one map entry and a
  // count of 2.
  std::map<std::string, uint64_t> counts;
};

TEST(TextRedact, OneCallCases) {
  // Offsets in the rows are bytes. In the chain row, 0 to 3, 2 to 5 and 4 to 7 share bytes 2 and 4
  // and so merge into 0 to 7; the type is that of the span starting first, though it is listed
  // second. Touching spans such as 0 to 3 and 3 to 6 share no byte and stay two. In the row with
  // offsets inside a character, the accented letter takes bytes 0 and 1, so a start of 1 falls
  // within it and the value is found at 3 instead.
  const std::vector<Case> cases = {
      {"no personal data",
       "the weather is mild today\n",
       {},
       "the weather is mild today\n",
       {},
       {}},
      {"newline after a value stays",
       "Ann Lee\n",
       occurrences("Ann Lee\n", {{"Ann Lee", "PERSON"}}),
       "[NAME_1]\n",
       {{"[NAME_1]", "Ann Lee", "PERSON"}},
       {{"PERSON", 1}}},
      {"same value twice",
       "Ann Lee met Ann Lee.",
       occurrences("Ann Lee met Ann Lee.", {{"Ann Lee", "PERSON"}}),
       "[NAME_1] met [NAME_1].",
       {{"[NAME_1]", "Ann Lee", "PERSON"}},
       {{"PERSON", 2}}},
      {"white space between words does not matter",
       "Ann  Lee and Ann\tLee",
       occurrences("Ann  Lee and Ann\tLee", {{"Ann  Lee", "PERSON"}, {"Ann\tLee", "PERSON"}}),
       "[NAME_1] and [NAME_1]",
       {{"[NAME_1]", "Ann  Lee", "PERSON"}},
       {{"PERSON", 2}}},
      {"letter case does",
       "Ann Lee and ANN LEE",
       occurrences("Ann Lee and ANN LEE", {{"Ann Lee", "PERSON"}, {"ANN LEE", "PERSON"}}),
       "[NAME_1] and [NAME_2]",
       {{"[NAME_1]", "Ann Lee", "PERSON"}, {"[NAME_2]", "ANN LEE", "PERSON"}},
       {{"PERSON", 2}}},
      {"a type without a prefix",
       "badge K-11 and badge K-12",
       occurrences("badge K-11 and badge K-12", {{"K-11", "BADGE"}, {"K-12", "BADGE"}}),
       "badge [PII_1] and badge [PII_2]",
       {{"[PII_1]", "K-11", "BADGE"}, {"[PII_2]", "K-12", "BADGE"}},
       {{"BADGE", 2}}},
      {"types sharing a prefix share numbering",
       "Elm Road, Oak Lane",
       occurrences("Elm Road, Oak Lane", {{"Elm Road", "US_ADDRESS"}, {"Oak Lane", "LOCATION"}}),
       "[ADDR_1], [ADDR_2]",
       {{"[ADDR_1]", "Elm Road", "US_ADDRESS"}, {"[ADDR_2]", "Oak Lane", "LOCATION"}},
       {{"LOCATION", 1}, {"US_ADDRESS", 1}}},
      {"at one start the longer wins",
       "Ann Lee Smith",
       {{"Ann Lee", "PERSON", 0, 7}, {"Ann Lee Smith", "PERSON", 0, 13}},
       "[NAME_1]",
       {{"[NAME_1]", "Ann Lee Smith", "PERSON"}},
       {{"PERSON", 1}}},
      {"overlapping detections are replaced as their union",
       "call Ann Lee Smith now",
       {{"Ann Lee", "PERSON", 5, 12}, {"Lee Smith", "LOCATION", 9, 18}},
       "call [NAME_1] now",
       {{"[NAME_1]", "Ann Lee Smith", "PERSON"}},
       {{"PERSON", 1}}},
      {"a chain of overlaps is one span",
       "abcdefgh",
       {{"cde", "X", 2, 5}, {"abc", "PERSON", 0, 3}, {"efg", "Y", 4, 7}},
       "[NAME_1]h",
       {{"[NAME_1]", "abcdefg", "PERSON"}},
       {{"PERSON", 1}}},
      {"touching detections stay apart",
       "AnnLee",
       {{"Ann", "PERSON", 0, 3}, {"Lee", "LOCATION", 3, 6}},
       "[NAME_1][ADDR_1]",
       {{"[NAME_1]", "Ann", "PERSON"}, {"[ADDR_1]", "Lee", "LOCATION"}},
       {{"LOCATION", 1}, {"PERSON", 1}}},
      {"identical spans keep the earlier record's type",
       "Ann",
       {{"Ann", "PERSON", 0, 3}, {"Ann", "LOCATION", 0, 3}},
       "[NAME_1]",
       {{"[NAME_1]", "Ann", "PERSON"}},
       {{"PERSON", 1}}},
      {"offsets with white space around the value",
       "hi  Ann  there",
       {{"Ann", "PERSON", 3, 8}},
       "hi  [NAME_1]  there",
       {{"[NAME_1]", "Ann", "PERSON"}},
       {{"PERSON", 1}}},
      {"a value found once is replaced wherever it stands as a word",
       "Bo wrote to Bo and Bob, SSN 123-45-6789 / 123-45-6789 x123-45-67890",
       {{"Bo", "PERSON", 0, 2}, {"123-45-6789", "US_SSN", 28, 39}},
       "[NAME_1] wrote to [NAME_1] and Bob, SSN [SSN_1] / [SSN_1] x123-45-67890",
       {{"[NAME_1]", "Bo", "PERSON"}, {"[SSN_1]", "123-45-6789", "US_SSN"}},
       {{"PERSON", 2}, {"US_SSN", 2}}},
      {"an edge that is no word character needs no boundary",
       "tel (415) 555-0134;x(415) 555-0134",
       {{"(415) 555-0134", "PHONE_NUMBER", 4, 18}},
       "tel [PHONE_1];x[PHONE_1]",
       {{"[PHONE_1]", "(415) 555-0134", "PHONE_NUMBER"}},
       {{"PHONE_NUMBER", 2}}},
      {"a one-byte value is replaced where it was found only",
       "M and M",
       {{"M", "PERSON", 0, 1}},
       "[NAME_1] and M",
       {{"[NAME_1]", "M", "PERSON"}},
       {{"PERSON", 1}}},
      {"offsets inside a character are searched",
       "é Bo",
       {{"Bo", "PERSON", 1, 3}},
       "é [NAME_1]",
       {{"[NAME_1]", "Bo", "PERSON"}},
       {{"PERSON", 1}}},
      {"a value that does not occur is dropped",
       "nobody here",
       {{"Zed", "PERSON", 0, 3}},
       "nobody here",
       {},
       {}},
      {"an empty value is dropped", "nobody here", {{" ", "PERSON", 2, 2}}, "nobody here", {}, {}},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh context, since tokens last as long as their context and a shared one
    // would carry numbers from row to row.
    TextCtx ctx = fixed_ctx(c.records);
    auto r = redact_text(c.text, ctx);
    // Stops the whole table on an error, because the lines below read the result; the row's name
    // is what identifies a failure.
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->tokenized, c.tokenized) << c.name;
    EXPECT_EQ(r->map, c.map) << c.name;
    EXPECT_EQ(r->counts_by_category, c.counts) << c.name;
  }
}

// A record whose offsets do not hold its value is placed at the occurrence nearest its start.
TEST(TextRedact, ResolveSpansTakesTheNearestOccurrence) {
  const std::string text = "Bo wrote to Bo and Bo";
  // The value stands at 0, 12 and 19. From 13 the distances are 13, 1 and 6, so 12 is taken. Only
  // that one span comes back: repeats of a value are not added at this step, though redact_text
  // does replace them.
  EXPECT_EQ(resolve_spans(text, {{"Bo", "PERSON", 13, 15}}),
            (std::vector<ResolvedSpan>{{12, 14, "PERSON"}}));
  // A start beyond the 21 bytes of the text is accepted too and leads to the last occurrence.
  EXPECT_EQ(resolve_spans(text, {{"Bo", "PERSON", 100, 102}}),
            (std::vector<ResolvedSpan>{{19, 21, "PERSON"}}));
}

TEST(TextRedact, EmptyTextRunsNoDetector) {
  int calls = 0;
  // The detector would report a record if it were asked, so an empty result alone would not prove
  // the point; the call count does.
  TextCtx ctx = fixed_ctx({{"x", "PERSON", 0, 1}}, &calls);
  auto r = redact_text("", ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tokenized, "");
  EXPECT_TRUE(r->map.empty());
  EXPECT_TRUE(r->counts_by_category.empty());
  EXPECT_EQ(calls, 0);
}

TEST(TextRedact, TokensLastAcrossCallsOfOneContext) {
  // This detector searches the text it is given, because fixed offsets could fit only one of the
  // two calls.
  TextCtx ctx([](std::string_view text, uint32_t) {
    return std::expected<std::vector<DetectionTuple>, EngineError>(
        occurrences(text, {{"Ann Lee", "PERSON"}, {"Bo Ray", "PERSON"}}));
  });
  auto first = redact_text("Ann Lee called.", ctx);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tokenized, "[NAME_1] called.");
  auto second = redact_text("Bo Ray and Ann Lee", ctx);
  ASSERT_TRUE(second);
  // The name that comes first in this text still gets number 2, as number 1 was issued in the
  // first call.
  EXPECT_EQ(second->tokenized, "[NAME_2] and [NAME_1]");
  // The map covers this call's tokens in text order, including the reused one, although the
  // detector reports the two records the other way round.
  const std::vector<TokenEntry> map = {{"[NAME_2]", "Bo Ray", "PERSON"},
                                       {"[NAME_1]", "Ann Lee", "PERSON"}};
  EXPECT_EQ(second->map, map);
  // Two entries after three replacements: the reused name added none.
  EXPECT_EQ(ctx.entries().size(), 2u);
}

TEST(TextRedact, SweepHitsAreRedactedWithoutTheDetector) {
  // The detector finds nothing, so both replacements must come from the sweep that redact_text
  // makes itself. Each prefix has its own numbering, hence two tokens numbered 1.
  TextCtx ctx = fixed_ctx({});
  auto r = redact_text("write to dana.rowe@quillmoor.net or call 312-748-2291.", ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tokenized, "write to [EMAIL_1] or call [PHONE_1].");
  const std::map<std::string, uint64_t> counts = {{"EMAIL_ADDRESS", 1}, {"PHONE_NUMBER", 1}};
  EXPECT_EQ(r->counts_by_category, counts);
}

TEST(TextRedact, MaskedInternationalNumberIsNoSweepHit) {
  TextCtx ctx = fixed_ctx({});
  const std::string text = "Tel. +44 20 7946 **58 at the desk";
  auto r = redact_text(text, ctx);
  ASSERT_TRUE(r);
  // Comparing the whole text also rules out a partial replacement of the readable digits before
  // the asterisks.
  EXPECT_EQ(r->tokenized, text);
}

TEST(TextRedact, DetectorRefusalIsTheCallsErrorAndIssuesNoToken) {
  TextCtx ctx(
      [](std::string_view, uint32_t) -> std::expected<std::vector<DetectionTuple>, EngineError> {
        return std::unexpected(EngineError::plain("NER_FAILED: page 0: boom"));
      });
  // The phone number is one the sweep finds without the detector, so this also checks that a
  // refusal does not yield a half-redacted text.
  auto r = redact_text("Ann Lee, 312-748-2291", ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "NER_FAILED: page 0: boom");
  // The failed call leaves the context as it was, with no number used up.
  EXPECT_TRUE(ctx.entries().empty());
}

TEST(TextRedact, NormaliseValueSplitsAtUnicodeSpace) {
  // Runs of white space become one space and the ends are trimmed. The no-break and em spaces take
  // several bytes in UTF-8, so a byte-wise ASCII test would miss them, while the bytes of accented
  // letters must come through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"  Ann \t Lee\n", "Ann Lee"},
      {"Ann\u00A0Lee", "Ann Lee"},        // no-break space
      {"Ann\u2003\u2003Lee", "Ann Lee"},  // em spaces
      {"Ann\u200BLee", "Ann\u200BLee"},   // zero-width space is no white space
      {"José  Núñez", "José Núñez"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalise_value(in), want) << in;
}

}  // namespace
}  // namespace velmora::engine::text_redact
