// The strict request reader over the similar-text and term-index records: each row is one request
// text and either the error text it must give (message and position) or a check of what it read.
#include "core/wirejson/reader.h"

#include <array>
#include <cmath>
#include <optional>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/similar/similar_request.h"
#include "core/terms/term_request.h"

namespace velmora::core {
namespace {

using similar::Spec;
using terms::TermIndexSpec;

// A row is either a refusal, with error filled in, or a successful read, with error empty. The
// error text includes the column, so changing even a space in text can move the expected position.
struct SimilarCase {
  std::string name;
  std::string text;
  std::string error;                        // the whole error text; empty when the request reads
  // May be null. On a row that reads, a null check means that reading without an error is all that
  // is tested; on a refused row it is not called.
  std::function<void(const Spec&)> check;  // run on a request that reads
};

// The expected columns are 1-based and name the last character taken in when the fault is known.
// In {"trigger":{"page":0}} the missing rect is reported at column 21, the brace that closes the
// inner object, since only there is it certain that no rect follows. A wrong scalar is reported at
// its last character, a container of the wrong type at its opening bracket, and a repeated key at
// the closing quote of the second one.
TEST(StrictReaderTest, SimilarRequests) {
  // In the positional form, the length in an error is the index of the first required element that
  // is missing, not always the number given. An empty source list reports length 1, because page
  // at index 0 has a default and rect at index 1 has none. An empty page-words list reports 0, as
  // page is required there. Too many elements are reported at the closing bracket with the full
  // count.
  const std::vector<SimilarCase> cases = {
      {"empty object", "{}", "",
       [](const Spec& s) {
         // Absent lists read as empty and absent optional fields as unset, so no field is required
         // at the root.
         EXPECT_TRUE(s.words.empty() && s.widgets.empty() && s.existing.empty() && s.probe.empty());
         EXPECT_FALSE(s.trigger || s.drag || s.mode || s.needle || s.entity_lookup);
       }},
      {"white space around", " \n\t{}\r\n ", "", nullptr},
      {"positional root: the first element is the words", R"([[{"page":1}]])", "",
       [](const Spec& s) {
         // The size must be asserted before the element is indexed. A failed ASSERT here returns
         // only from this lambda, which is why the checks return void; the loop over the rows goes
         // on.
         ASSERT_EQ(s.words.size(), 1u);
         EXPECT_EQ(s.words[0].page, 1u);
       }},
      {"mode with a capital letter", R"({"mode":"Redact"})",
       "unknown variant `Redact`, expected one of `redact`, `reredact`, `unredact` at line 1 column 16", nullptr},
      {"mode null is no mode", R"({"mode":null})", "", [](const Spec& s) { EXPECT_FALSE(s.mode); }},
      {"mode as a one-key object", R"({"mode":{"unredact":null}})", "",
       [](const Spec& s) { EXPECT_EQ(s.mode, similar::SimilarMode::kUnredact); }},
      {"mode of the wrong type", R"({"mode":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 9",
       nullptr},
      {"source without rect", R"({"trigger":{"page":0}})", "missing field `rect` at line 1 column 21", nullptr},
      {"source without page is on page 0", R"({"trigger":{"rect":[1,2,3,4.5]}})", "",
       [](const Spec& s) {
         // Only rect is required in a source: an absent page becomes 0 and an absent text stays
         // unset. The numbers can be compared exactly because 4.5 has an exact binary form.
         ASSERT_TRUE(s.trigger);
         EXPECT_EQ(s.trigger->page, 0u);
         EXPECT_EQ(s.trigger->rect, (similar::Rect{1, 2, 3, 4.5}));
         EXPECT_FALSE(s.trigger->text);
       }},
      {"missing field where the object ends, on its line", "{\n  \"trigger\": {\"page\": 0}\n}",
       "missing field `rect` at line 2 column 24", nullptr},
      {"page words without page", R"({"words":[{"words":[]}]})", "missing field `page` at line 1 column 22", nullptr},
      {"word of four numbers", R"({"words":[{"page":1,"words":[[1,2,3,4]]}]})",
       "invalid length 4, expected tuple struct WireWord with 5 elements at line 1 column 38", nullptr},
      {"word as an object", R"({"words":[{"page":1,"words":[{"x0":1}]}]})",
       "invalid type: map, expected tuple struct WireWord with 5 elements at line 1 column 30", nullptr},
      {"word of six elements", R"({"words":[{"page":1,"words":[[1,2,3,4,"a",5]]}]})",
       "invalid length 6, expected fewer elements in array at line 1 column 44", nullptr},
      {"word read", R"({"words":[{"page":2,"words":[[1,2.5,3,4,"Ann"]]}]})", "",
       [](const Spec& s) {
         ASSERT_EQ(s.words.at(0).words.size(), 1u);
         // A word is read by position alone. The four numbers in the row all differ, so checking
         // the second as y0 and the fourth as y1 would reveal a swapped order.
         const auto& w = s.words[0].words[0];
         EXPECT_EQ(w.text, "Ann");
         EXPECT_EQ(w.y0, 2.5);
         EXPECT_EQ(w.y1, 4.0);
       }},
      {"rect of three numbers", R"({"trigger":{"rect":[1,2,3]}})",
       "invalid length 3, expected an array of length 4 at line 1 column 26", nullptr},
      {"rect of five numbers", R"({"trigger":{"rect":[1,2,3,4,5]}})",
       "invalid length 5, expected an array of length 4 at line 1 column 30", nullptr},
      {"rect holding a string", R"({"trigger":{"rect":[1,2,"3",4]}})",
       "invalid type: string \"3\", expected f64 at line 1 column 27", nullptr},
      {"page of 1.5", R"({"trigger":{"page":1.5,"rect":[0,0,0,0]}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 22", nullptr},
      {"page of -1", R"({"trigger":{"page":-1,"rect":[0,0,0,0]}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 21", nullptr},
      {"quadding of 300", R"({"widgets":[{"rect":[0,0,0,0],"value":"v","quadding":300}]})",
       "invalid value: integer `300`, expected u8 at line 1 column 56", nullptr},
      {"quadding of 255, and a widget's defaults", R"({"widgets":[{"rect":[0,0,0,0],"value":"v","quadding":255}]})",
       "",
       [](const Spec& s) {
         ASSERT_EQ(s.widgets.size(), 1u);
         // 255 is the largest value that fits the 8-bit field. The row before it shows that 300 is
         // refused and not wrapped round to 44.
         EXPECT_EQ(s.widgets[0].quadding, 255);
         EXPECT_EQ(s.widgets[0].page, 0u);
         // Each of these optionals must be unset; a default of zero would read as a present value
         // and fail here.
         EXPECT_FALSE(s.widgets[0].advances || s.widgets[0].rendered_width || s.widgets[0].font_size);
       }},
      {"widget without value", R"({"widgets":[{"rect":[0,0,0,0]}]})", "missing field `value` at line 1 column 30",
       nullptr},
      {"existing without flags is not the engine's and in force", R"({"existing":[{"rect":[0,0,1,1]}]})", "",
       [](const Spec& s) {
         ASSERT_EQ(s.existing.size(), 1u);
         // The two flags have opposite defaults: engine is false and active is true when absent.
         // Null does not stand for absence here, as the next row shows by expecting an error for
         // it.
         EXPECT_FALSE(s.existing[0].engine);
         EXPECT_TRUE(s.existing[0].active);
       }},
      {"flag of null", R"({"existing":[{"rect":[0,0,1,1],"engine":null}]})",
       "invalid type: null, expected a boolean at line 1 column 44", nullptr},
      {"two triggers, the first null", R"({"trigger":null,"trigger":{"rect":[0,0,0,0]}})",
       "duplicate field `trigger` at line 1 column 25", nullptr},
      {"duplicate inside a nested record", R"({"words":[{"page":1,"page":1}]})",
       "duplicate field `page` at line 1 column 26", nullptr},
      {"unknown keys at every level are skipped with their values",
       R"({"x":{"deep":[[[{"a":1,"a":2}]]]},"trigger":{"rect":[0,0,1,1],"zz":[1,{"q":null}],"text":"t"},"page":"?"})",
       "",
       [](const Spec& s) {
         // Skipping an unknown key must consume its whole value, or the text field after "zz"
         // would be lost. The repeated "a" inside the skipped value raises no error, and the
         // root's "page" counts as unknown although a source has a field of that name.
         ASSERT_TRUE(s.trigger);
         EXPECT_EQ(s.trigger->text, "t");
       }},
      {"keys are exact", R"({"Trigger":{"rect":[0,0,0,0]}})", "", [](const Spec& s) { EXPECT_FALSE(s.trigger); }},
      {"positional source without values", R"({"trigger":[]})",
       "invalid length 1, expected struct Source with 3 elements at line 1 column 13", nullptr},
      {"positional source with page and rect", R"({"trigger":[3,[0,0,1,1]]})", "",
       [](const Spec& s) {
         // Trailing optional elements may be left out of a list: two values fill page and rect,
         // and text stays unset.
         ASSERT_TRUE(s.trigger);
         EXPECT_EQ(s.trigger->page, 3u);
         EXPECT_FALSE(s.trigger->text);
       }},
      {"positional source with one value too many", R"({"trigger":[3,[0,0,1,1],"t",5]})",
       "invalid length 4, expected fewer elements in array at line 1 column 30", nullptr},
      {"positional widget without value", R"({"widgets":[[0,[0,0,1,1]]]})",
       "invalid length 2, expected struct Widget with 7 elements at line 1 column 25", nullptr},
      {"positional existing without rect", R"({"existing":[[0]]})",
       "invalid length 1, expected struct Existing with 5 elements at line 1 column 16", nullptr},
      {"positional page words without page", R"({"words":[[]]})",
       "invalid length 0, expected struct PageWords with 2 elements at line 1 column 12", nullptr},
      {"positional probe without values", R"({"probe":[[]]})",
       "invalid length 0, expected struct Probe with 6 elements at line 1 column 12", nullptr},
      {"probe without op", R"({"probe":[{"text":"a"}]})", "missing field `op` at line 1 column 22", nullptr},
      {"probe with rects", R"({"probe":[{"op":"text_under","rects":[{"rect":[0,0,1,1]}],"page":null}]})", "",
       [](const Spec& s) {
         ASSERT_EQ(s.probe.size(), 1u);
         EXPECT_EQ(s.probe[0].op, "text_under");
         ASSERT_TRUE(s.probe[0].rects);
         EXPECT_EQ(s.probe[0].rects->size(), 1u);
         // A null page reads as no page, not as page 0.
         EXPECT_FALSE(s.probe[0].page);
       }},
      {"lookup maps: a repeated key replaces the earlier value",
       R"({"entity_lookup":{"entity_by_variant_text":{"ann":"e1","ann":"e2"},"variant_texts":{"e1":["a"],"e1":["b","c"]}}})",
       "",
       [](const Spec& s) {
         // Maps and records treat repeats differently. In a map the last value wins whole, so "e1"
         // ends as ["b","c"] and not as all three entries, while the next row expects an error
         // when a record's own field name comes twice.
         ASSERT_TRUE(s.entity_lookup);
         EXPECT_EQ(s.entity_lookup->entity_by_variant_text.at("ann"), "e2");
         EXPECT_EQ(s.entity_lookup->variant_texts.at("e1"), (std::vector<std::string>{"b", "c"}));
       }},
      {"a lookup record's own key twice", R"({"entity_lookup":{"variant_texts":{},"variant_texts":{}}})",
       "duplicate field `variant_texts` at line 1 column 52", nullptr},
      {"root of the wrong type", R"("x")", "invalid type: string \"x\", expected struct Spec at line 1 column 3", nullptr},
      {"list of the wrong type", R"({"words":{}})", "invalid type: map, expected a sequence at line 1 column 10", nullptr},
      {"null where no null is allowed", R"({"words":null})", "invalid type: null, expected a sequence at line 1 column 13",
       nullptr},
  };
  for (const auto& c : cases) {
    // Adds the row's name to each failure below, including those raised inside its check.
    SCOPED_TRACE(c.name);
    const auto got = similar::read_spec(c.text);
    if (c.error.empty()) {
      // A fatal failure at this level leaves the test function, so later rows do not run. The
      // streamed error text is evaluated only when the assertion fails.
      ASSERT_TRUE(got) << got.error().text();
      if (c.check) c.check(*got);
    } else {
      // Must come before error() is used, since only a refused request has an error to compare.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

// Has the same rules as the similar-text row; it is a separate type because its check receives a
// different record.
struct TermCase {
  std::string name;
  std::string text;
  std::string error;
  std::function<void(const TermIndexSpec&)> check;
};

// Covers the second record set through the same reader rules. An occurrence can be an empty
// object, but a widget needs both rect and value. When both are missing the error names rect, the
// earlier of the two in the positional form.
TEST(StrictReaderTest, TermIndexRequests) {
  const std::vector<TermCase> cases = {
      {"empty object", "{}", "",
       [](const TermIndexSpec& s) { EXPECT_TRUE(s.inputs.empty() && s.widgets.empty() && s.probe.empty()); }},
      {"an empty occurrence", R"({"inputs":[{}]})", "",
       [](const TermIndexSpec& s) {
         ASSERT_EQ(s.inputs.size(), 1u);
         const auto& in = s.inputs[0];
         EXPECT_EQ(in.page, 0u);
         // An occurrence without a rect gets four zeros, so a check of the rect alone cannot tell
         // an absent box from one given as [0,0,0,0].
         EXPECT_EQ(in.rect, (terms::Rect{0, 0, 0, 0}));
         EXPECT_FALSE(in.id || in.text || in.type || in.member_ids);
         EXPECT_FALSE(in.redacted || in.review);
       }},
      {"type with a capital letter", R"({"inputs":[{"type":"Person"}]})",
       "unknown variant `Person`, expected one of `person`, `address`, `date`, `phone`, `email`, `ssn`, `account`, "
       "`other` at line 1 column 27",
       nullptr},
      {"type null and type as a one-key object", R"({"inputs":[{"type":null},{"type":{"ssn":null}}]})", "",
       [](const TermIndexSpec& s) {
         // Null leaves the type unset, while {"ssn":null} means the same as "ssn". In the object
         // form the value must be null: a later row puts 1 there and expects an error.
         ASSERT_EQ(s.inputs.size(), 2u);
         EXPECT_FALSE(s.inputs[0].type);
         EXPECT_EQ(s.inputs[1].type, terms::TermType::kSsn);
       }},
      {"type of the wrong type", R"({"inputs":[{"type":["person"]}]})",
       "invalid type: sequence, expected variant identifier at line 1 column 20", nullptr},
      {"one-key type object with a value", R"({"inputs":[{"type":{"ssn":1}}]})",
       "invalid type: integer `1`, expected unit variant at line 1 column 27", nullptr},
      {"redacted null", R"({"inputs":[{"redacted":null}]})",
       "invalid type: null, expected a boolean at line 1 column 27", nullptr},
      {"review null", R"({"inputs":[{"review":null}]})", "invalid type: null, expected a boolean at line 1 column 25",
       nullptr},
      {"member ids: null, absent and empty", R"({"inputs":[{"member_ids":null},{},{"member_ids":[]}]})", "",
       [](const TermIndexSpec& s) {
         ASSERT_EQ(s.inputs.size(), 3u);
         // Null and absent both read as unset, but an empty list is present with no elements. The
         // assertion on the third occurrence has to pass before the list is dereferenced.
         EXPECT_FALSE(s.inputs[0].member_ids);
         EXPECT_FALSE(s.inputs[1].member_ids);
         ASSERT_TRUE(s.inputs[2].member_ids);
         EXPECT_TRUE(s.inputs[2].member_ids->empty());
       }},
      {"widget without value", R"({"widgets":[{"page":1,"rect":[0,0,1,1]}]})",
       "missing field `value` at line 1 column 39", nullptr},
      {"widget without rect and value names rect", R"({"widgets":[{}]})", "missing field `rect` at line 1 column 14",
       nullptr},
      {"positional widget: empty and without value",
       R"({"widgets":[[]]})", "invalid length 1, expected struct TermWidget with 3 elements at line 1 column 14",
       nullptr},
      {"positional widget without value", R"({"widgets":[[0,[0,0,1,1]]]})",
       "invalid length 2, expected struct TermWidget with 3 elements at line 1 column 25", nullptr},
      {"positional widget", R"({"widgets":[[2,[0,0,1,1],"v"]]})", "",
       [](const TermIndexSpec& s) {
         ASSERT_EQ(s.widgets.size(), 1u);
         EXPECT_EQ(s.widgets[0].page, 2u);
         EXPECT_EQ(s.widgets[0].value, "v");
       }},
      {"positional occurrence may stop after any field", R"({"inputs":[[null,3]]})", "",
       [](const TermIndexSpec& s) {
         ASSERT_EQ(s.inputs.size(), 1u);
         // The null fills the first position and 3 lands in page, the second. The remaining fields
         // keep their defaults, because no field of an occurrence is required.
         EXPECT_EQ(s.inputs[0].page, 3u);
       }},
      {"probe without op", R"({"probe":[{"tokens":[]}]})", "missing field `op` at line 1 column 23", nullptr},
      {"positional probe without values", R"({"probe":[[]]})",
       "invalid length 0, expected struct Probe with 6 elements at line 1 column 12", nullptr},
      {"two texts, the first null", R"({"inputs":[{"text":null,"text":"a"}]})",
       "duplicate field `text` at line 1 column 30", nullptr},
      {"occurrence of the wrong type", R"({"inputs":["x"]})",
       "invalid type: string \"x\", expected struct TermInput at line 1 column 14", nullptr},
      {"widget of the wrong type", R"({"widgets":[1]})", "invalid type: integer `1`, expected struct TermWidget at line 1 column 13",
       nullptr},
      {"probe of the wrong type", R"({"probe":[true]})", "invalid type: boolean `true`, expected struct Probe at line 1 column 14",
       nullptr},
      {"root of the wrong type", "5", "invalid type: integer `5`, expected struct TermIndexSpec at line 1 column 1",
       nullptr},
      {"positional root", R"([[{"text":"Ann"}]])", "",
       [](const TermIndexSpec& s) {
         ASSERT_EQ(s.inputs.size(), 1u);
         EXPECT_EQ(s.inputs[0].text, "Ann");
       }},
  };
  // Follows the same steps as the loop for similar-text requests: an empty error means that the
  // text must read, and otherwise the whole error text must match.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = terms::read_term_index_spec(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      if (c.check) c.check(*got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

// A small record of one integer field and one 32-bit number, for the value kinds alone.
struct Probe32 {
  // Neither field is required, so a test can give one key alone and the other keeps its zero.
  uint64_t n = 0;
  float f = 0;
};

// Ties each JSON key to a member and to the kind of value it accepts. The static local is built on
// first use and then shared by every call.
const wirejson::RecordDef<Probe32>& probe32_def() {
  static const wirejson::RecordDef<Probe32> def{
      "Probe32", {wirejson::field("n", &Probe32::n, wirejson::Integer<>{}),
                  wirejson::field("f", &Probe32::f, wirejson::Number32{})}};
  return def;
}

// Runs the definition over a complete JSON text, so callers must supply the braces and the key
// themselves.
wirejson::Read<Probe32> read_probe32(const std::string& text) {
  return wirejson::read_text(text, wirejson::record(probe32_def()));
}

// A number counts as an integer by how it is written, so 1.0 and 1e0 are refused even though they
// equal 1. The message shows the parsed value and not the source: 1E2 appears as 100.0. A negative
// integer has the right type but a bad value, hence the different wording for -3.
TEST(StrictReaderTest, IntegerIsNeverAFloat) {
  struct Case {
    std::string value;
    std::string error;  // empty: reads
  };
  // 18446744073709551615 is 2^64 - 1, the largest u64. One more no longer fits an integer, so it
  // is treated as floating point and refused as the wrong type.
  const std::vector<Case> cases = {
      {"1", ""},
      {"0", ""},
      {"-0", ""},
      {"18446744073709551615", ""},
      {"1.0", "invalid type: floating point `1.0`, expected u64"},
      {"1e0", "invalid type: floating point `1.0`, expected u64"},
      {"1E2", "invalid type: floating point `100.0`, expected u64"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"-3", "invalid value: integer `-3`, expected u64"},
      {"\"1\"", "invalid type: string \"1\", expected u64"},
      {"null", "invalid type: null, expected u64"},
      {"[1]", "invalid type: sequence, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is spliced in as raw JSON, so a string case has to bring its own quotes.
    const auto got = read_probe32("{\"n\":" + c.value + "}");
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().text();
    } else {
      ASSERT_FALSE(got);
      // Compares the message without its position, because the column depends on how long each
      // value is.
      EXPECT_TRUE(got.error().message == c.error) << got.error().message;
    }
  }
  // Checks the exact value at the top of the range. Had it passed through a double it would have
  // become 2^64, one more than the field can hold.
  EXPECT_EQ(read_probe32(R"({"n":18446744073709551615})")->n, std::numeric_limits<uint64_t>::max());
}

// Values too large for a float read as infinity and those too small as zero; neither is an error.
// 16777217 is 2^24 + 1, halfway between two floats, and goes to the even neighbour 16777216.
TEST(StrictReaderTest, ThirtyTwoBitNumbersRoundFromTheirOwnText) {
  struct Case {
    std::string value;
    float want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The last row lies just above 1 + 2^-24, the midpoint between 1 and the next float. Rounded to
  // a double first, it becomes exactly that midpoint, and the tie would then go to the even value,
  // 1.0. Rounded directly, it goes up to 1.00000011920928955078125.
  const std::vector<Case> cases = {
      {"3", 3.0f},           {"0.1", 0.1f},  {"-2.5e1", -25.0f},          {"1e39", inf},
      {"-1e39", -inf},       {"1e-50", 0.0f}, {"16777217", 16777216.0f}, {"3.4028235e38", 3.4028235e38f},
      // Nearest float to the decimal itself: through a double it would round twice and land on the
      // other neighbour.
      {"1.00000005960464477539062500000001", 1.00000011920928955078125f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto got = read_probe32("{\"f\":" + c.value + "}");
    ASSERT_TRUE(got) << got.error().text();
    // Exact equality is intended, since a result one float away is the very error looked for.
    // Infinities of the same sign compare equal, so those rows need no special case.
    EXPECT_EQ(got->f, c.want);
  }
  const auto neg_zero = read_probe32(R"({"f":-1e-50})");
  ASSERT_TRUE(neg_zero);
  // Negative zero equals positive zero, so the comparison alone would miss a lost sign; signbit
  // tells them apart.
  EXPECT_TRUE(neg_zero->f == 0.0f && std::signbit(neg_zero->f));
}

// An edits entry's shape: a positional form that must hold its page and box although the box may
// be null, 32-bit boxes, and unknown keys that may repeat.
struct BoxEntry {
  uint64_t page = 0;
  // A null box and a box left out of the object form both end up unset, so code using the entry
  // cannot tell them apart.
  std::optional<std::array<float, 4>> rect;
  std::optional<std::string> label;
};

// OrNull alone would let a list stop after any element, so the minimum of 2 is what makes "[2]" an
// error. It applies only to the positional form: {"page":1} without a rect still reads.
const wirejson::RecordDef<BoxEntry>& box_entry_def() {
  static const wirejson::RecordDef<BoxEntry> def{
      "BoxEntry",
      {wirejson::field("page", &BoxEntry::page, wirejson::Integer<>{}),
       wirejson::field("rect", &BoxEntry::rect, wirejson::OrNull<wirejson::Rect32>{}),
       wirejson::field("label", &BoxEntry::label, wirejson::OrNull<wirejson::String>{})},
      /*positional_min=*/2};
  return def;
}

// Below the minimum, the reported length is the number of elements given: "[2]" reports 1 and "[]"
// reports 0. An empty source list in the table above reports 1 instead, because there the first
// missing required field decides.
TEST(StrictReaderTest, PositionalMinimumAndRepeatedUnknownKeys) {
  const auto read = [](const std::string& text) { return wirejson::read_text(text, wirejson::record(box_entry_def())); };
  EXPECT_EQ(read("[2]").error().text(), "invalid length 1, expected struct BoxEntry with 3 elements at line 1 column 3");
  EXPECT_EQ(read("[]").error().text(), "invalid length 0, expected struct BoxEntry with 3 elements at line 1 column 2");
  const auto boxed = read("[2,[10,20,30,40.5]]");
  ASSERT_TRUE(boxed) << boxed.error().text();
  EXPECT_EQ(boxed->page, 2u);
  EXPECT_EQ(boxed->rect, (std::array<float, 4>{10, 20, 30, 40.5f}));
  EXPECT_FALSE(boxed->label);
  // Null counts as an element, so this list meets the minimum of two although no box is stored.
  const auto unboxed = read("[2,null]");
  ASSERT_TRUE(unboxed);
  EXPECT_FALSE(unboxed->rect);
  // Only known fields are checked for repeats. The two "x" values even differ in type, and both
  // are skipped.
  EXPECT_TRUE(read(R"({"x":1,"x":[2],"page":1})"));
  EXPECT_EQ(read(R"({"page":1.0})").error().message, "invalid type: floating point `1.0`, expected u64");
}

TEST(StrictReaderTest, SyntaxAndTrailingText) {
  for (const std::string text : {"{} x", "{}{}", "{\"trigger\":", "{\"a\":1,}", "", "  ", "{\"a\" 1}", "[1 2]"}) {
    SCOPED_TRACE(text);
    const auto got = similar::read_spec(text);
    ASSERT_FALSE(got);
    // Checks only that a position is reported, leaving the wording of syntax errors open.
    EXPECT_NE(got.error().text().find(" at line 1 column "), std::string::npos) << got.error().text();
  }
  // Strings must be UTF-8, escapes included.
  EXPECT_FALSE(similar::read_spec("{\"needle\":\"\xff\"}"));
  // A high surrogate with no low one after it encodes no character, so it is refused although the
  // escape itself is well formed.
  EXPECT_FALSE(similar::read_spec(R"({"needle":"\ud800"})"));
  const auto needle = similar::read_spec(R"({"needle":"\u00e9\ud83d\ude00\n"})");
  ASSERT_TRUE(needle);
  EXPECT_EQ(needle->needle, "\xc3\xa9\xf0\x9f\x98\x80\n");
}

// The nested value sits under an unknown key, which shows that skipped values count towards the
// depth limit as well.
TEST(StrictReaderTest, NestingLimitIsCheckedAsContainersOpen) {
  // A depth of 3 gives {"x":[[]]}: one object and two arrays. The depth must be at least 1, since
  // depth - 1 is used as a string length.
  const auto nested = [](int depth) {
    // The root object is one level; the unknown key's arrays make up the rest.
    return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(similar::read_spec(nested(wirejson::kMaxRequestDepth)));
  const auto deep = similar::read_spec(nested(wirejson::kMaxRequestDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().message.starts_with("limit:request-max-nesting: ")) << deep.error().message;
  // The text before the first bracket, {"x":, takes five columns. The object uses one level, so
  // the limit leaves room for kMaxRequestDepth - 1 arrays, and the next bracket, the first one
  // refused, stands at column 5 + kMaxRequestDepth.
  EXPECT_EQ(deep.error().column, 5u + wirejson::kMaxRequestDepth);
  // Far past the limit the parse stops at the first container past it, never building the rest.
  const auto very_deep = similar::read_spec("{\"x\":" + std::string(1'000'000, '['));
  ASSERT_FALSE(very_deep);
  // The million brackets are never closed, so a reader that went on to the end would report the
  // unfinished input. Getting the limit message shows that it stopped earlier.
  EXPECT_TRUE(very_deep.error().message.starts_with("limit:request-max-nesting: "));
}

// The limit is inclusive: a text of exactly kMaxRequestBytes bytes reads, and one more byte is
// refused.
TEST(StrictReaderTest, SizeLimitIsRefusedBeforeParsing) {
  std::string text = "{}";
  // Spaces after the root object are allowed, so the padded text remains a valid request and size
  // is the only thing that can cause a refusal.
  text.resize(wirejson::kMaxRequestBytes, ' ');
  EXPECT_TRUE(similar::read_spec(text));
  text.push_back(' ');
  const auto big = similar::read_spec(text);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().message.starts_with("limit:request-max-bytes: ")) << big.error().message;
}

// Each service puts its own prefix before the reader's message and keeps the position, so a caller
// still learns where the request went wrong.
TEST(StrictReaderTest, ServicesPrefixTheReadersMessage) {
  EXPECT_EQ(similar::run_spec_json(R"({"trigger":{"page":0}})").error(),
            "similar spec is not valid: missing field `rect` at line 1 column 21");
  EXPECT_EQ(terms::run_spec_json(R"({"probe":[{}]})").error(),
            "term-index spec is not valid: missing field `op` at line 1 column 12");
  // An empty request is valid and gives an empty result rather than an error. The output is
  // compared as text, which also fixes the order of its keys and the absence of spaces.
  EXPECT_EQ(similar::run_spec_json("{}").value(), R"({"matches":[],"count":0,"probe":[]})");
}

}  // namespace
}  // namespace velmora::core
