// The term-index service from request text to answer text: the answer's layout, the probes, and
// the refusals.
#include "core/terms/term_index.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::core::terms {
namespace {

// Sends whole JSON requests through run_spec_json and compares the answer or error text, mostly
// byte for byte, so key order, number format and wording are all part of the contract. Two helpers
// unwrap the result, one for requests that must succeed and one for those that must fail. A
// request without occurrences still gets a full model, and this constant holds that empty form so
// expected answers can be assembled around it.
constexpr std::string_view kEmptyModel =
    R"({"entries":[],"rows":[],"lookup":{"entity_by_variant_text":{},"shared_owners_by_variant_text":{},)"
    R"("shared_occurrence_owner":{},"variant_texts":{}},"keys":{}})";

// A failed request is reported here and yields an empty string, so the caller's comparison still
// runs. The streamed error is evaluated only when the check fails, which is the only case where
// there is an error to read.
std::string answer_of(std::string_view request) {
  auto a = run_spec_json(request);
  EXPECT_TRUE(a.has_value()) << a.error();
  return a.value_or("");
}

// Mirrors answer_of: an unexpected answer is printed as the failure message, and the empty string
// returned then cannot match an expected error.
std::string error_of(std::string_view request) {
  auto a = run_spec_json(request);
  EXPECT_FALSE(a.has_value()) << *a;
  return a.has_value() ? "" : a.error();
}

TEST(TermIndexServiceTest, EmptyRequestsAnswerAnEmptyModel) {
  // Doubled braces are literal ones in an fmt pattern. The empty model is passed as an argument,
  // so its own single braces need no doubling.
  const std::string empty = fmt::format(R"({{"model":{},"folded":[],"probe":[]}})", kEmptyModel);
  EXPECT_EQ(answer_of("{}"), empty);
  // Surrounding whitespace is accepted, unknown top-level keys are ignored, and empty lists behave
  // like absent ones.
  EXPECT_EQ(answer_of(" \n{\"inputs\":[],\"widgets\":[],\"probe\":[],\"other\":{\"x\":1}}\n"),
            empty);
  EXPECT_EQ(answer_of(R"({"probe":[{"op":"mask","text":"123-45-6789"}]})"),
            fmt::format(R"({{"model":{},"folded":[],"probe":["••-6789"]}})", kEmptyModel));
}

TEST(TermIndexServiceTest, RequestsTheReaderRefuses) {
  // These are refused before any work: no document, two documents, a type in the wrong case, a
  // repeated key, a widget with only a rect, a probe without an op, and null where a flag belongs.
  for (const std::string_view bad :
       {"", "   ", "{} {}", R"({"inputs":[{"type":"Person"}]})", R"({"inputs":[],"inputs":[]})",
        R"({"widgets":[{"rect":[0,0,1,1]}]})", R"({"probe":[{"text":"x"}]})",
        R"({"inputs":[{"redacted":null}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(error_of(bad).starts_with("term-index spec is not valid: "));
  }
  // Column 27 is the closing quote of "Person", so the position reported is where the bad value
  // ends. Type names are matched by exact case.
  EXPECT_EQ(error_of(R"({"inputs":[{"type":"Person"}]})"),
            "term-index spec is not valid: unknown variant `Person`, expected one of `person`, "
            "`address`, `date`, "
            "`phone`, `email`, `ssn`, `account`, `other` at line 1 column 27");
}

TEST(TermIndexServiceTest, ProbesAnswerTheirRules) {
  // The value is the expected answer as JSON text, so strings keep their quotes and null, booleans
  // and numbers stand bare.
  struct Case {
    std::string probe;
    std::string value;
  };
  // Some pairs pin precedence and edge cases. The entity type us_ssn wins over the type email and
  // is matched without regard to case. Leading zeros survive in the key 001234, blank text has no
  // key, and wrappers around a masked number are kept while the full stop after them is dropped.
  // The raw-string delimiter x is needed where the text itself contains a closing parenthesis
  // followed by a quote, which would otherwise end the literal.
  const std::vector<Case> cases = {
      {R"({"op":"mask","text":"4111 1111 1111 1111"})", R"("•• 1111")"},
      {R"({"op":"tokenize","text":"Smith, John  A."})", R"(["Smith","John","A."])"},
      {R"({"op":"group_key","text":"  "})", "null"},
      {R"({"op":"group_key","text":"Acct 0012-34","type":"account"})", R"("account|num:001234")"},
      {R"({"op":"group_key","text":"JANE ROE","entity_type":"PERSON"})",
       R"("person|txt:jane roe")"},
      {R"({"op":"norm_text","text":"  Jane   Roe ;"})", R"("jane roe")"},
      {R"({"op":"term_type"})", R"("other")"},
      {R"({"op":"term_type","entity_type":"us_ssn","type":"email"})", R"("ssn")"},
      {R"({"op":"type_label","entity_type":"LABELED_ID","type":"account","text":"Acct 1234"})",
       R"("Account")"},
      {R"({"op":"type_label","type":"address"})", "null"},
      {R"({"op":"masks_value","type":"account"})", "true"},
      {R"({"op":"is_bare_zip","text":"02134-1234"})", "true"},
      {R"({"op":"display_value","text":"123-45-6789.","type":"ssn"})", R"("••-6789")"},
      {R"x({"op":"display_value","text":"(123-45-6789).","type":"ssn"})x", R"x("(••-6789)")x"},
      {R"({"op":"address_shape","tokens":["123","main","st"]})", R"("street")"},
      {R"({"op":"address_shape"})", R"("other")"},
      {R"({"op":"join_fragments","texts":["12-","34"," Roe "]})", R"("12-34 Roe")"},
      {R"({"op":"normalized_value","text":"(Jane Roe),","type":"person"})", R"("Jane Roe")"},
      {R"({"op":"is_initial_token","text":"É."})", "true"},
      {R"({"op":"reads_as_numbers","type":"email"})", "false"},
      {R"({"op":"number_type_rank","entity_type":"PHONE_NUMBER"})", "6"},
      {R"({"op":"is_given_fragment","tokens":["robert","k"]})", "true"},
      {R"({"op":"is_given_fragment","tokens":["k"]})", "false"},
      {R"({"op":"collapse_whitespace","text":" a\n\tb "})", R"("a b")"},
      {R"({"op":"strip_edge_wrappers","text":"“Roe”"})", R"("Roe")"},
      {R"({"op":"strip_trailing_punctuation","text":"Roe ,;: "})", R"("Roe")"},
  };
  // All cases go out in one request, so the single comparison also proves that answers keep the
  // order of their probes. A case added to the table needs no other change.
  std::string request = R"({"probe":[)";
  std::string values;
  for (size_t k = 0; k < cases.size(); ++k) {
    request += (k ? "," : "") + cases[k].probe;
    values += (k ? "," : "") + cases[k].value;
  }
  request += "]}";
  EXPECT_EQ(answer_of(request),
            fmt::format(R"({{"model":{},"folded":[],"probe":[{}]}})", kEmptyModel, values));
}

TEST(TermIndexServiceTest, AnUnknownOpIsTheWholeAnswer) {
  // The first probe and the occurrence are valid, yet nothing of their results is returned. Ops
  // are matched by exact case, so "Mask" is unknown.
  EXPECT_EQ(error_of(R"({"inputs":[{"text":"Jane"}],"probe":[{"op":"mask"},{"op":"Mask"}]})"),
            R"(unknown terms probe op "Mask")");
  // An empty op passes the reader and fails as unknown, unlike a missing one, which the reader
  // refuses.
  EXPECT_EQ(error_of(R"({"probe":[{"op":""}]})"), R"(unknown terms probe op "")");
  EXPECT_EQ(error_of(R"({"probe":[{"op":"a\"b\\c\nd\u0001"}]})"),
            R"(unknown terms probe op "a\"b\\c\nd\u{1}")");
}

TEST(TermIndexServiceTest, FoldedOccurrencesLeaveOutWhatIsAbsent) {
  // The empty object shows the defaults: page 0, a zero rect, type "other" and not redacted. In
  // the second occurrence the type comes from the entity type, and the empty member_ids it was
  // sent with stays empty even though it has an id.
  const std::string answer = answer_of(
      R"({"inputs":[{},{"id":"a","page":2,"rect":[1,2.5,1e300,-0.0],"text":"Jane","entity_type":"PERSON",)"
      R"("redacted":true,"group":"g","member_ids":[],"context":"c","review":true}]})");
  // The ordered variant keeps keys as they were written; the default json type sorts them, which
  // would hide a change in key order.
  const auto json = nlohmann::ordered_json::parse(answer);
  EXPECT_EQ(
      json.at("folded").dump(),
      R"([{"page":0,"rect":[0.0,0.0,0.0,0.0],"type":"other","redacted":false,"member_ids":[]},)"
      R"({"id":"a","page":2,"rect":[1.0,2.5,1e+300,-0.0],"text":"Jane","type":"person","entity_type":"PERSON",)"
      R"("redacted":true,"group":"g","member_ids":[],"context":"c","review":true}])");
  // The answer itself is compact and keeps the writer's float texts.
  EXPECT_NE(answer.find(R"("rect":[1.0,2.5,1e+300,-0.0])"), std::string::npos);
  EXPECT_NE(
      answer.find(R"("rect":[0.0,0.0,0.0,0.0],"type":"other","redacted":false,"member_ids":[]})"),
      std::string::npos);
}

TEST(TermIndexServiceTest, AnEntityRowIsWrittenWithItsChildrenAndLookup) {
  // Two "Jane Roe" occurrences form one entry and "Roe" forms another, and both become children of
  // one entity, with totals 2 + 1 = 3 and redacted 1 + 1 = 2. The third occurrence has no id, so
  // it is missing from the keys map and is identified by its page and rounded rect,
  // 1:72:100:201:111.
  const std::string answer = answer_of(
      R"({"inputs":[{"id":"1","page":0,"rect":[100,700,160,712],"text":"Jane Roe","type":"person","redacted":true},)"
      R"({"id":"2","page":0,"rect":[100,600,130,612],"text":"Jane Roe","type":"person"},)"
      R"({"page":1,"rect":[71.5,100.49,200.5,110.5],"text":"Roe","type":"person","redacted":true}]})");
  EXPECT_EQ(
      answer,
      R"({"model":{"entries":[{"group_key":"person|txt:jane roe","type":"person","display_value":"Jane Roe",)"
      R"("total_count":2,"redacted_count":1,"occurrence_ids":["1","2"]},{"group_key":"person|txt:roe","type":"person",)"
      R"("display_value":"Roe","total_count":1,"redacted_count":1,"occurrence_ids":[]}],)"
      R"("rows":[{"kind":"entity","entity":{"entity_key":"entity|person|txt:jane roe","type":"person",)"
      R"("display_name":"Jane Roe","children":[{"entry":{"group_key":"person|txt:jane roe","type":"person",)"
      R"("display_value":"Jane Roe","total_count":2,"redacted_count":1,"occurrence_ids":["1","2"]},"shared":false,)"
      R"("entity_total_count":2,"entity_redacted_count":1,"occurrence_ids":["1","2"],"occurrence_keys":[],)"
      R"("owner_entity_key":"entity|person|txt:jane roe"},{"entry":{"group_key":"person|txt:roe","type":"person",)"
      R"("display_value":"Roe","total_count":1,"redacted_count":1,"occurrence_ids":[]},"shared":false,)"
      R"("entity_total_count":1,"entity_redacted_count":1,"occurrence_ids":[],"occurrence_keys":["1:72:100:201:111"],)"
      R"("owner_entity_key":"entity|person|txt:jane roe"}],"total_count":3,"redacted_count":2},)"
      R"("reads_as_numbers":false,"number_type_rank":9}],)"
      R"("lookup":{"entity_by_variant_text":{"jane roe":"entity|person|txt:jane roe","roe":"entity|person|txt:jane roe"},)"
      R"("shared_owners_by_variant_text":{},"shared_occurrence_owner":{},)"
      R"("variant_texts":{"entity|person|txt:jane roe":["Jane Roe","Roe"]}},)"
      R"("keys":{"1":"person|txt:jane roe","2":"person|txt:jane roe"}},)"
      R"("folded":[{"id":"1","page":0,"rect":[100.0,700.0,160.0,712.0],"text":"Jane Roe","type":"person",)"
      R"("redacted":true,"member_ids":["1"]},{"id":"2","page":0,"rect":[100.0,600.0,130.0,612.0],"text":"Jane Roe",)"
      R"("type":"person","redacted":false,"member_ids":["2"]},{"page":1,"rect":[71.5,100.49,200.5,110.5],)"
      R"("text":"Roe","type":"person","redacted":true,"member_ids":[]}],"probe":[]})");
}

TEST(TermIndexServiceTest, OversizedRequestsAreRefusedWithTheirLimit) {
  std::string inputs;
  // The inclusive bound produces exactly one occurrence too many. Empty objects are enough,
  // because the limit counts occurrences whether or not they have text.
  for (size_t k = 0; k <= kMaxTermInputs; ++k) inputs += k ? ",{}" : "{}";
  EXPECT_EQ(error_of(R"({"inputs":[)" + inputs + "]}"),
            fmt::format("limit:term-index-inputs: a request of {} occurrences is larger than {}",
                        kMaxTermInputs + 1, kMaxTermInputs));

  std::string people;
  // The number in each name keeps the terms distinct, which is what this limit counts. For the
  // request to break this limit alone, kMaxEntityTerms must stay below kMaxTermInputs.
  for (size_t k = 0; k <= kMaxEntityTerms; ++k) {
    people += fmt::format(R"({}{{"text":"Person {}","type":"person"}})", k ? "," : "", k);
  }
  EXPECT_EQ(
      error_of(R"({"inputs":[)" + people + "]}"),
      fmt::format(
          "limit:term-index-person-terms: a request of {} distinct person terms is larger than {}",
          kMaxEntityTerms + 1, kMaxEntityTerms));

  // Within both sizes, but six hundred streets and six hundred city lines, thirty times each, on
  // one page and never beside each other: every street is tried against every city line occurrence
  // by occurrence. The entity rules give up at their work budget instead of running for minutes.
  std::string dense;
  // That makes 600 x 30 = 18,000 occurrences on each side, 36,000 in all, and 324 million pairs if
  // every street is compared with every city line.
  for (int k = 0; k < 600; ++k) {
    for (int n = 0; n < 30; ++n) {
      // Each repeat sits 10 higher than the last in a box 8 high. City lines are 900 to the right
      // and 5000 up, so no pair is close enough to settle the search early.
      const double y = 10.0 * n;
      // The street text ends in its own comma, so this one only separates one street and city pair
      // from the next.
      if (!dense.empty()) dense += ",";
      dense += fmt::format(R"({{"text":"{} Main St","type":"address","rect":[0,{},100,{}]}},)", k,
                           y, y + 8);
      dense +=
          fmt::format(R"({{"text":"Town{} IL 62701","type":"address","rect":[1000,{},1100,{}]}})",
                      k, y + 5000, y + 5008);
    }
  }
  // Only the prefix is compared, which leaves the rest of the message free to change.
  EXPECT_TRUE(error_of(R"({"inputs":[)" + dense + "]}").starts_with("limit:term-index-geometry: "));
}

}  // namespace
}  // namespace velmora::core::terms
