// The similar-text service from request text to answer text: the choice of the selected place and
// its needle (trigger, drag, wrapped drag), the proposals of each mode, the entity's variant texts,
// the probes, and the refusals.
#include "core/similar/run.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/similar/similar_request.h"

namespace velmora::core::similar {
namespace {

// Page 0 holds three lines: "John Smith, Johnson" (top), "Jo-" (a name broken at the line end),
// "nathan JOHN smith"; page 1 holds "John Smith" once more.
constexpr std::string_view kSimrunWords =
    R"("words":[{"page":0,"words":[[100,700,120,710,"John"],[122,700,150,710,"Smith,"],)"
    R"([160,700,200,710,"Johnson"],[100,680,115,690,"Jo-"],[50,660,80,670,"nathan"],)"
    R"([90,660,110,670,"JOHN"],[112,660,135,670,"smith"]]},)"
    R"({"page":1,"words":[[10,500,30,510,"John"],[32,500,55,510,"Smith"]]}])";

// The three places "John Smith" is written, in the order the search meets them.
constexpr std::string_view kSimrunJohnSmith0 =
    R"({"page":0,"rect":[100.0,700.0,150.0,710.0],"source":"word","text":"John Smith"})";
// The rectangle is the union of the two word boxes: "JOHN" from 90 to 110 and "smith" from 112 to
// 135 give 90 to 135. The text keeps the capitals of the page, although the search compares
// without regard to case.
constexpr std::string_view kSimrunJohnSmith1 =
    R"({"page":0,"rect":[90.0,660.0,135.0,670.0],"source":"word","text":"JOHN smith"})";
// Whole numbers of the request come back with a decimal, 10 as 10.0. Answers are compared as text,
// so the expected constants must be written the same way.
constexpr std::string_view kSimrunJohnSmith2 =
    R"({"page":1,"rect":[10.0,500.0,55.0,510.0],"source":"word","text":"John Smith"})";

// `rest` is a list of JSON members without the outer braces. The comma is added only when there is
// something after the words, since a trailing comma would make the request invalid JSON. A case
// that needs other words writes its whole object itself.
std::string simrun_request(std::string_view rest) {
  return "{" + std::string(kSimrunWords) + (rest.empty() ? "" : ",") + std::string(rest) + "}";
}

// Taking views lets literals, constants and strings mix in one call. The views need to live only
// until the call returns, because the result is an owned copy.
std::string simrun_cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) out += p;
  return out;
}

// The request and answer own their text because most are joined from temporaries, which a view
// would outlive. `fails` comes last with a default, so a case that expects an answer can leave it
// out.
struct SimrunCase {
  std::string name;
  std::string request;
  std::string answer;  // the answer text, or the error text when `fails`
  bool fails = false;
};

// Compares the whole answer text, so key order, spacing and number format are under test too. A
// case that succeeds or fails against expectation returns from this helper and skips the rest of
// its table; a case with merely a wrong text lets the later ones run.
void simrun_cases(const std::vector<SimrunCase>& cases) {
  for (const SimrunCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = run_spec_json(c.request);
    // The result holds either an answer or an error, and both lines pick the side that is there.
    // Settling the kind first keeps an error text from being compared as if it were an answer.
    ASSERT_EQ(got.has_value(), !c.fails) << (got ? *got : got.error());
    EXPECT_EQ(got ? *got : got.error(), c.answer);
  }
}

TEST(SimilarServiceTest, RequestsTheReaderRefusesAndTheLayoutOfAnEmptyAnswer) {
  // The first two hold no JSON value at all. "{} {}" and "{}x" begin with a complete object, so
  // the reader has to look past its end. The last is well-formed JSON and fails on the capital
  // letter of the mode name alone.
  for (const std::string_view bad : {"", " \n", "{} {}", "{}x", R"({"mode":"Redact"})"}) {
    SCOPED_TRACE(bad);
    const auto got = run_spec_json(bad);
    ASSERT_FALSE(got) << *got;
    // Just the prefix and the presence of a position are checked, which leaves the wording between
    // them free.
    EXPECT_TRUE(got.error().starts_with("similar spec is not valid: ")) << got.error();
    EXPECT_NE(got.error().find(" at line "), std::string::npos) << got.error();
  }
  // An answer without a mode still has its three fixed keys but repeats no needle or trigger, even
  // when a trigger was sent. The last case is well-formed, so its refusal comes without the "not
  // valid" prefix; a needle alone does not make up for the absent place.
  simrun_cases({
      {"empty object", "{}", R"({"matches":[],"count":0,"probe":[]})"},
      {"null mode is no mode", R"({"mode":null,"trigger":{"rect":[1,2,3,4]}})",
       R"({"matches":[],"count":0,"probe":[]})"},
      {"a mode without trigger or drag", simrun_request(R"("mode":"redact","needle":"John")"),
       "a mode needs a trigger or a drag", true},
  });
}

// The answer repeats the needle and trigger that were used, which is how these cases see the
// choice. A trigger over nothing is still repeated and its probes run, whereas a drag that yields
// no trigger gives the bare empty answer and leaves the probes unanswered.
TEST(SimilarServiceTest, TheSelectedPlaceAndItsNeedle) {
  // Matches and count without surrounding commas, shared by the cases that search for "John
  // Smith". Adding that name to the page words changes the list and the count together.
  const std::string all = simrun_cat({R"("matches":[)", kSimrunJohnSmith0, ",", kSimrunJohnSmith1,
                                      ",", kSimrunJohnSmith2, R"(],"count":3)"});
  // Wrapped pieces are ordered by height first: "Jo-" at y 680 lies above "nathan" at 660. The
  // joins are "Jo-nathan", "Jonathan" and "Jo- nathan"; page 2 holds the second, so that one wins
  // there. A match drops the comma of "Smith," from its text but keeps the full word box, 122 to
  // 150. The match in the 100 by 20 form field is 1 by 1, the size of its trigger. Coordinates
  // that are no longer finite become null because JSON cannot write them.
  simrun_cases({
      {"trigger with the editor's needle, used as it is sent",
       simrun_request(
           R"("mode":"redact","needle":"john smith","trigger":{"page":0,"rect":[1,1,2,2]})"),
       simrun_cat({R"({"needle":"john smith","trigger":{"page":0,"rect":[1.0,1.0,2.0,2.0]},)", all,
                   R"(,"probe":[]})"})},
      {"trigger without needle reads the words under it; its text is never answered",
       simrun_request(R"("mode":"redact","trigger":{"page":1,"rect":[0,495,60,515],"text":null},)"
                      R"("probe":[{"op":"is_us_state_code","text":"NY"}])"),
       simrun_cat({R"({"needle":"John Smith","trigger":{"page":1,"rect":[0.0,495.0,60.0,515.0]},)",
                   all, R"(,"probe":[true]})"})},
      {"trigger over nothing: no needle, no matches, the probes still answer",
       simrun_request(R"("mode":"redact","trigger":{"page":3,"rect":[0,0,5,5]},)"
                      R"("probe":[{"op":"is_us_state_code","text":"ny"}])"),
       R"({"trigger":{"page":3,"rect":[0.0,0.0,5.0,5.0]},"matches":[],"count":0,"probe":[false]})"},
      {"a drag overrides trigger and needle; two pieces that differ in case read as the first",
       simrun_request(
           R"("mode":"redact","needle":"Johnson","trigger":{"rect":[0,0,1,1]},)"
           R"("drag":[{"page":0,"rect":[112,660,135,670]},{"page":1,"rect":[32,500,55,510]}])"),
       simrun_cat({R"({"needle":"smith","trigger":{"page":0,"rect":[112.0,660.0,135.0,670.0]},)",
                   R"("matches":[)",
                   R"({"page":0,"rect":[122.0,700.0,150.0,710.0],"source":"word","text":"Smith"},)",
                   R"({"page":0,"rect":[112.0,660.0,135.0,670.0],"source":"word","text":"smith"},)",
                   R"({"page":1,"rect":[32.0,500.0,55.0,510.0],"source":"word","text":"Smith"}],)"
                   R"("count":3,"probe":[]})"})},
      {"an empty drag answers nothing, not even the probes",
       simrun_request(R"("mode":"redact","trigger":{"rect":[100,700,150,710]},"drag":[],)"
                      R"("probe":[{"op":"is_us_state_code","text":"NY"}])"),
       R"({"matches":[],"count":0,"probe":[]})"},
      {"several pieces whose first reads as nothing answer nothing",
       simrun_request(R"("mode":"redact","drag":[{"rect":[0,0,5,5]},{"rect":[100,700,120,710]}],)"
                      R"("probe":[{"op":"is_us_state_code","text":"NY"}])"),
       R"({"matches":[],"count":0,"probe":[]})"},
      {"a name wrapped over two lines, pieces given bottom first: no join is on the pages, so the "
       "first join is kept and the upper piece is the trigger",
       simrun_request(R"("mode":"redact","drag":[{"page":0,"rect":[50,660,80,670]},)"
                      R"({"page":0,"rect":[100,680,115,690]}])"),
       R"({"needle":"Jo-nathan","trigger":{"page":0,"rect":[100.0,680.0,115.0,690.0]},)"
       R"("matches":[],"count":0,"probe":[]})"},
      {"the wrapped name as the pages write it elsewhere wins",
       simrun_cat(
           {R"({"words":[{"page":0,"words":[[100,680,115,690,"Jo-"],[50,660,80,670,"nathan"]]},)",
            R"({"page":2,"words":[[10,10,40,20,"Jonathan."]]}],)",
            R"("mode":"redact","drag":[{"page":0,"rect":[100,680,115,690]},)",
            R"({"page":0,"rect":[50,660,80,670]}]})"}),
       R"({"needle":"Jonathan","trigger":{"page":0,"rect":[100.0,680.0,115.0,690.0]},)"
       R"("matches":[{"page":2,"rect":[10.0,10.0,40.0,20.0],"source":"word","text":"Jonathan"}],)"
       R"("count":1,"probe":[]})"},
      {"the needle widens to the one form value that holds it",
       simrun_request(R"("mode":"redact","needle":"Johnson","trigger":{"rect":[1,1,2,2]},)"
                      R"("widgets":[{"page":4,"rect":[0,0,100,20],"value":" Mary Johnson "}])"),
       R"({"needle":"Mary Johnson","trigger":{"page":0,"rect":[1.0,1.0,2.0,2.0]},)"
       R"("matches":[{"page":4,"rect":[0.0,0.0,1.0,1.0],"source":"widget","text":"Mary Johnson"}],)"
       R"("count":1,"probe":[]})"},
      {"a proposal whose placing overflows the float range is written with null",
       R"({"mode":"redact","needle":"Mary","trigger":{"rect":[0,0,10,10]},)"
       R"("widgets":[{"rect":[1e308,0,1.7e308,20],"value":"Mary","quadding":1}]})",
       R"({"needle":"Mary","trigger":{"page":0,"rect":[0.0,0.0,10.0,10.0]},)"
       R"("matches":[{"page":0,"rect":[null,0.0,null,10.0],"source":"widget","text":"Mary"}],)"
       R"("count":1,"probe":[]})"},
  });
}

TEST(SimilarServiceTest, ProposalsOfEachMode) {
  // The first redaction is the engine's, at the trigger's place once rounded; the second an
  // unredacted engine finding; the third a user's redaction that is still in force; the fourth a
  // user's redaction that was unredacted.
  constexpr std::string_view kExisting =
      R"("existing":[{"page":0,"rect":[100.4,699.6,149.5,710.2],"engine":true},)"
      R"({"page":1,"rect":[10,500,55,510],"engine":true,"active":false},)"
      R"({"page":0,"rect":[90,660,135,670],"text":"JOHN smith"},)"
      R"({"page":1,"rect":[32,500,55,510],"active":false}])";
  // No page is given, so page 0 is meant. The first redaction above, [100.4, 699.6, 149.5, 710.2],
  // rounds to exactly this rectangle, which puts the trigger on the engine's own redaction
  // wherever both are sent.
  constexpr std::string_view kTrigger =
      R"("needle":"John Smith","trigger":{"rect":[100,700,150,710]})";
  // The needle leads to "p1" through a lower-case key, and "p1" leads to the texts to search. For
  // "John Smith" the first two variants read as the needle itself, "Johnson" adds one place,
  // "johnson" finds that same place again, and "Smith" adds three.
  constexpr std::string_view kLookup =
      R"("entity_lookup":{"entity_by_variant_text":{"john smith":"p1","j. smith":"p1"},)"
      R"("variant_texts":{"p1":["JOHN SMITH,","John Smith","Johnson","johnson","Smith"]}})";
  // An opening piece: it leaves the object open and ends in a comma, so each case appends its
  // matches and closes the brace.
  const std::string trigger_answer =
      R"({"needle":"John Smith","trigger":{"page":0,"rect":[100.0,700.0,150.0,710.0]},)";
  // The redaction in the request carries no text, yet the answer is expected to have one.
  const std::string engine_finding =
      R"({"page":1,"rect":[10.0,500.0,55.0,510.0],"source":"existing","text":"John Smith"})";
  // The same place as the second "John Smith" of the page words, told apart by its source: it
  // comes from the list of redactions, not from the search.
  const std::string user_redaction =
      R"({"page":0,"rect":[90.0,660.0,135.0,670.0],"source":"existing","text":"JOHN smith"})";
  const std::string johnson =
      R"({"page":0,"rect":[160.0,700.0,200.0,710.0],"source":"word","text":"Johnson"})";
  // This box lies inside the "John Smith" box, 100 to 150, and is still proposed. What counts as a
  // place already proposed is the same rectangle, not an overlap.
  const std::string smith_comma =
      R"({"page":0,"rect":[122.0,700.0,150.0,710.0],"source":"word","text":"Smith"})";
  const std::string smith3 =
      R"({"page":0,"rect":[112.0,660.0,135.0,670.0],"source":"word","text":"smith"})";
  const std::string smith1 =
      R"({"page":1,"rect":[32.0,500.0,55.0,510.0],"source":"word","text":"Smith"})";
  // In the case with "JOHN  SMITH:" the needle is searched as sent and finds nothing, yet it still
  // leads to the entity, so the four matches come from "Johnson" and "Smith" alone. In the case
  // with covering redactions, [80, 650, 140, 680] contains the second "John Smith" and hides it,
  // while the inactive one on page 1 hides nothing, which leaves one match. For unredact, two of
  // the four redactions are inactive and one is the trigger, so one remains.
  simrun_cases({
      {"redact: the words, the place itself again, then the entity's other variants once each, "
       "not at a place already proposed",
       simrun_request(simrun_cat({R"("mode":"redact",)", kTrigger, ",", kLookup})),
       simrun_cat({trigger_answer, R"("matches":[)", kSimrunJohnSmith0, ",", kSimrunJohnSmith1, ",",
                   kSimrunJohnSmith2, ",", johnson, ",", smith_comma, ",", smith3, ",", smith1,
                   R"(],"count":7,"probe":[]})"})},
      {"redact: a variant match at the selected place itself is not added",
       simrun_request(simrun_cat(
           {R"("mode":"redact","needle":"J. Smith","trigger":{"rect":[100,700,150,710]},)",
            kLookup})),
       simrun_cat({R"({"needle":"J. Smith","trigger":{"page":0,"rect":[100.0,700.0,150.0,710.0]},)",
                   R"("matches":[)", kSimrunJohnSmith1, ",", kSimrunJohnSmith2, ",", johnson, ",",
                   smith_comma, ",", smith3, ",", smith1, R"(],"count":6,"probe":[]})"})},
      {"redact: a variant that reads as the needle once normalised is not searched",
       simrun_request(simrun_cat(
           {R"("mode":"redact","needle":"JOHN  SMITH:","trigger":{"rect":[1,1,2,2]},)", kLookup})),
       simrun_cat({R"({"needle":"JOHN  SMITH:","trigger":{"page":0,"rect":[1.0,1.0,2.0,2.0]},)",
                   R"("matches":[)", johnson, ",", smith_comma, ",", smith3, ",", smith1,
                   R"(],"count":4,"probe":[]})"})},
      {"redact: what an active redaction holds is not proposed again, the selected place "
       "included when a user's redaction covers it; an unredacted one hides nothing",
       simrun_request(simrun_cat({R"("mode":"redact",)", kTrigger,
                                  R"(,"existing":[{"page":0,"rect":[100,700,150,710]},)"
                                  R"({"page":0,"rect":[80,650,140,680]},)"
                                  R"({"page":1,"rect":[0,0,100,600],"active":false}])"})),
       simrun_cat(
           {trigger_answer, R"("matches":[)", kSimrunJohnSmith2, R"(],"count":1,"probe":[]})"})},
      {"redact on the engine's own redaction: only the engine's unredacted findings, no variants",
       simrun_request(simrun_cat({R"("mode":"redact",)", kTrigger, ",", kExisting, ",", kLookup})),
       simrun_cat(
           {trigger_answer, R"("matches":[)", engine_finding, R"(],"count":1,"probe":[]})"})},
      {"reredact on a place of no redaction: the engine's unredacted findings",
       simrun_request(
           simrun_cat({R"("mode":"reredact","needle":"John Smith","trigger":{"rect":[1,1,2,2]},)",
                       kExisting})),
       simrun_cat(
           {R"({"needle":"John Smith","trigger":{"page":0,"rect":[1.0,1.0,2.0,2.0]},"matches":[)",
            engine_finding, R"(],"count":1,"probe":[]})"})},
      {"unredact: every redaction in force but the selected one",
       simrun_request(simrun_cat({R"("mode":"unredact",)", kTrigger, ",", kExisting})),
       simrun_cat(
           {trigger_answer, R"("matches":[)", user_redaction, R"(],"count":1,"probe":[]})"})},
      {"a failing probe fails the run and drops its matches",
       simrun_request(
           simrun_cat({R"("mode":"redact",)", kTrigger, R"(,"probe":[{"op":"text_under"}])"})),
       "text_under needs a rect", true},
  });
}

// No mode is sent, so the matches stay empty and the answer varies in its probe list alone.
TEST(SimilarServiceTest, ProbesAnswerTheirOperations) {
  struct SimrunProbeCase {
    std::string probe;
    // The value as JSON text, exactly as it stands in the answer: a string keeps its quotes, and
    // null is the bare word.
    std::string value;
  };
  // Words count by their centres: in [95, 655, 140, 715] "Smith," (136) and "Jo-" (107.5) are in,
  // "Johnson" (180) and "nathan" (65) are out. For text_under, the sent "Smith" is kept where that
  // word stands, while the fragment "ohn" gives way to "John". On page 5 the rectangle spans 80 of
  // the field's 100 units, too wide to cut the value. A single dragged piece is returned as sent,
  // even with a negative height; with several, one that reads as nothing makes the result null.
  const std::vector<SimrunProbeCase> cases = {
      {R"({"op":"expand_needle","text":"Smith"})", R"("John Smith")"},
      {R"({"op":"expand_needle"})", R"("")"},
      {R"({"op":"normalize_needle","text":"  [John   Smith] ___ "})", R"("John Smith")"},
      {R"({"op":"normalize_needle","text":"ny"})", "null"},
      {R"({"op":"is_us_state_code","text":"NY"})", "true"},
      {R"({"op":"strip_edge_rule_tokens","text":"... John -- Smith ..."})", R"("John -- Smith")"},
      {R"({"op":"wrapped_needle_candidates","texts":["Jo-","nathan"]})",
       R"(["Jo-nathan","Jonathan","Jo- nathan"])"},
      {R"({"op":"raw_matches","text":"johnson"})",
       R"([{"page":0,"rect":[160.0,700.0,200.0,710.0],"source":"word","text":"Johnson"}])"},
      {R"({"op":"raw_matches"})", "[]"},
      {R"({"op":"text_under_words","rect":[95,655,140,715]})", R"("John Smith, Jo- JOHN smith")"},
      {R"({"op":"text_under_words","page":1,"rect":[0,495,60,515]})", R"("John Smith")"},
      {R"({"op":"text_under_words","page":7,"rect":[0,495,60,515]})", "null"},
      {R"({"op":"text_under","page":1,"rect":[0,495,60,515],"text":"Smith"})", R"("Smith")"},
      {R"({"op":"text_under","page":0,"rect":[100,700,120,710],"text":"ohn"})", R"("John")"},
      {R"({"op":"text_under","page":5,"rect":[10,10,90,30]})", R"("John Smith")"},
      {R"({"op":"drag_trigger"})", "null"},
      {R"({"op":"drag_trigger","rects":[]})", "null"},
      {R"({"op":"drag_trigger","rects":[{"page":9,"rect":[0,0,0.5,-1]}]})",
       R"({"needle":null,"rect":[0.0,0.0,0.5,-1.0]})"},
      // The same word in another case: the first rectangle, no needle of its own.
      {R"({"op":"drag_trigger","rects":[{"rect":[90,660,110,670]},{"rect":[100,700,120,710]}]})",
       R"({"needle":null,"rect":[90.0,660.0,110.0,670.0]})"},
      // Two pieces of one line given right first are read left to right.
      {R"({"op":"drag_trigger","rects":[{"rect":[160,700,200,710]},{"rect":[100,700,120,710]}]})",
       R"({"needle":"John Johnson","rect":[100.0,700.0,120.0,710.0]})"},
      {R"({"op":"drag_trigger","rects":[{"rect":[50,660,80,670]},{"rect":[100,680,115,690]}]})",
       R"({"needle":"Jo-nathan","rect":[100.0,680.0,115.0,690.0]})"},
      {R"({"op":"drag_trigger","rects":[{"rect":[0,0,5,5]},{"rect":[100,700,120,710]}]})", "null"},
      {R"({"op":"drag_trigger","rects":[{"rect":[100,700,120,710]},{"rect":[0,0,5,5]}]})", "null"},
  };
  // The one form value that contains "Smith", which is why expand_needle can widen to it. A
  // second, different value with "Smith" would leave the needle as it was. Page 5 has no words, so
  // text_under there has to read the field.
  constexpr std::string_view kWidgets =
      R"("widgets":[{"page":5,"rect":[0,0,100,40],"value":"John Smith"}])";
  // Both lists grow in step with the same separators, so a probe and its value keep the same
  // position for the combined run.
  std::string probes;
  std::string values;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probe);
    const auto got =
        run_spec_json(simrun_request(simrun_cat({kWidgets, R"(,"probe":[)", c.probe, "]"})));
    // Ends the test on a refusal, before the result is read and before the combined lists could
    // miss an entry.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, simrun_cat({R"({"matches":[],"count":0,"probe":[)", c.value, "]}"}));
    probes += (probes.empty() ? "" : ",") + c.probe;
    values += (values.empty() ? "" : ",") + c.value;
  }
  // All at once: one value per probe, in request order.
  const auto got =
      run_spec_json(simrun_request(simrun_cat({kWidgets, R"(,"probe":[)", probes, "]"})));
  ASSERT_TRUE(got) << got.error();
  // The values are those of the single runs, so a probe that affected a later one would show up
  // here.
  EXPECT_EQ(*got, simrun_cat({R"({"matches":[],"count":0,"probe":[)", values, "]}"}));
}

// One refused probe replaces the whole answer with its error: in the first case the valid "NY"
// probe ahead of it leaves no trace.
TEST(SimilarServiceTest, ProbeRefusalsEndTheWholeRequest) {
  simrun_cases({
      {"an op in another letter case is no op",
       R"({"probe":[{"op":"is_us_state_code","text":"NY"},{"op":"RAW_MATCHES"}]})",
       R"(unknown similar probe op "RAW_MATCHES")", true},
      {"the op is quoted with its escapes", R"({"probe":[{"op":"a\"b\\c\nd\u0001é"}]})",
       R"(unknown similar probe op "a\"b\\c\nd\u{1}é")", true},
      {"text_under_words without rect", R"({"probe":[{"op":"text_under_words","page":0}]})",
       "text_under_words needs a rect", true},
      {"text_under without rect", R"({"probe":[{"op":"text_under","rect":null}]})",
       "text_under needs a rect", true},
      {"a probe refusal in a run without mode",
       R"({"trigger":{"rect":[0,0,1,1]},"probe":[{"op":"expand"}]})",
       R"(unknown similar probe op "expand")", true},
  });
}

}  // namespace
}  // namespace velmora::core::similar
