// The term index's text rules and type tables, one case table through every operation: each row
// names the operation (and the term type it takes), its arguments and the expected result written
// as text ("<none>" for no value, "[a|b]" for a list, "less"/"equal"/"greater" for an order).
#include "core/terms/normalize.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/similar/needle.h"
#include "core/terms/term_request.h"
#include "core/terms/types.h"

namespace velmora::core::terms {
namespace {

using RuleArg = std::optional<std::string_view>;

// One row of the table. Aggregate initialisation fills the fields in declaration order, so type
// stays last with a default and rows whose operation ignores it can end after expected. The
// string_view fields own nothing; they point at string literals, which live for the whole program.
struct TermRuleCase {
  std::string_view op;
  // Optional, so that a row can pass an absent argument, std::nullopt, apart from an empty one.
  // For type_label the term type is not in this list: a row holds the entity type, then the value
  // text.
  std::vector<RuleArg> args;
  std::string_view expected;
  // Also printed when a row fails, so a row that leaves it out shows up there with the name of
  // kOther.
  TermType type = TermType::kOther;
};

// Absence must stay distinct from an empty result: normalized_value of "..." is expected to be "",
// while group_key of blanks is expected to be this marker. A rule that returned this very text
// could not be told from one that returned nothing.
constexpr std::string_view kNoRuleValue = "<none>";

// The overloads let the static type of an operation's result choose its written form, so the
// dispatcher needs no conversions of its own. The text is copied into a new string, and the result
// no longer depends on what the view pointed at.
std::string rule_result_text(std::optional<std::string_view> v) {
  return v ? std::string(*v) : std::string(kNoRuleValue);
}
// A plain const char* argument would land here, because pointer to bool is a standard conversion
// and beats the user-defined one to optional. Pass string results as std::string or as an
// optional.
std::string rule_result_text(bool b) { return b ? "true" : "false"; }
// An empty list gives "[]" and a list of one empty string gives "[]" as well. An element that
// itself contains "|" reads like two elements, so rows should avoid such tokens.
std::string rule_result_text(const std::vector<std::string>& list) {
  std::string out = "[";
  // The separator goes in front of every element but the first: {"a\tb", "c"} becomes "[a\tb|c]",
  // with the tab kept inside the first element. The conditional yields a const char*, and adding
  // list[k] makes the sum a std::string.
  for (size_t k = 0; k < list.size(); ++k) out += (k ? "|" : "") + list[k];
  return out + "]";
}
// An ordering can only be compared with a literal zero, and the value that is neither below nor
// above it is the equal one.
std::string rule_result_text(std::strong_ordering o) {
  return o < 0 ? "less" : o > 0 ? "greater" : "equal";
}

// Finds the operation by comparing names in turn and returns its result as text, so one string
// comparison serves every kind of result. A new operation needs a branch here before the table can
// use it.
std::string run_term_rule(const TermRuleCase& c) {
  // Both at() and value() throw, so a row with too few arguments or an unexpected std::nullopt
  // ends in an exception instead of an undefined read. Operations that accept an absent argument
  // take c.args.at(k) directly, because this helper would throw on it.
  const auto arg = [&c](size_t k) { return c.args.at(k).value(); };
  const auto& op = c.op;
  if (op == "collapse_whitespace") return normalize::collapse_whitespace(arg(0));
  if (op == "strip_trailing_punctuation") return normalize::strip_trailing_punctuation(arg(0));
  if (op == "norm_text") return normalize::norm_text(arg(0));
  if (op == "normalized_value") return normalize::normalized_value(arg(0), c.type);
  if (op == "group_key") return rule_result_text(normalize::group_key(arg(0), c.type));
  if (op == "strip_edge_wrappers") return normalize::strip_edge_wrappers(arg(0));
  if (op == "mask") return normalize::mask(arg(0));
  if (op == "tokenize") return rule_result_text(normalize::tokenize(arg(0)));
  if (op == "is_initial_token") return rule_result_text(normalize::is_initial_token(arg(0)));
  if (op == "case_insensitive_cmp")
    return rule_result_text(normalize::case_insensitive_cmp(arg(0), arg(1)));
  if (op == "strip_edge_rule_tokens") return similar::needle::strip_edge_rule_tokens(arg(0));
  // Takes the whole argument list rather than fixed positions, so a row may hold any number of
  // fragments. A row with {} passes an empty vector and expects "".
  if (op == "join_fragments") {
    std::vector<std::string> texts;
    for (const RuleArg& a : c.args) texts.emplace_back(a.value());
    return normalize::join_fragments(texts);
  }
  // The optional goes through unopened because std::nullopt is a case of its own here, expected to
  // give "other". The resulting enum value is compared by its name.
  if (op == "from_entity_type")
    return std::string(term_type_name(types::from_entity_type(c.args.at(0))));
  // The term type goes between the two table arguments: {"LABELED_ID", "Acct 1234"} with kAccount
  // calls type_label("LABELED_ID", kAccount, "Acct 1234") and expects "Account". With "1234" as
  // the value the same row expects "ID", so the value text matters too.
  if (op == "type_label")
    return rule_result_text(types::type_label(c.args.at(0), c.type, c.args.at(1)));
  if (op == "labeled_number_kind") return rule_result_text(types::labeled_number_kind(arg(0)));
  // Ranks are compared as decimal text. The term type can change the answer: LABELED_ID is
  // expected to rank 2 with kAccount but 9 with kOther, while ROUTING_NUMBER gives 5 with both
  // kOther and kSsn.
  if (op == "number_type_rank")
    return std::to_string(types::number_type_rank(c.args.at(0), c.type));
  if (op == "is_bare_zip") return rule_result_text(types::is_bare_zip(arg(0)));
  if (op == "value_reads_as_digits") return rule_result_text(types::value_reads_as_digits(arg(0)));
  // Needed because the empty string returned below would match a row that expects "", and a
  // misspelt operation name would then pass unnoticed. ADD_FAILURE is not fatal, so the remaining
  // rows still run.
  ADD_FAILURE() << "no operation " << op;
  return {};
}

// The rows fix exact bytes, not just meaning. For group_key, "Acct 0012-34" as kAccount gives
// "account|num:001234", with the separator dropped and the leading zeros kept, while the same text
// as kOther keeps its words and dash in "other|txt:acct 0012-34". "12" as kAccount falls back to
// the txt form.
const std::vector<TermRuleCase>& term_rule_cases() {
  using enum TermType;
  // Built once, on the first call, and returned by reference. When adding rows, mind that a \x
  // escape takes in every hex digit after it: that is why one mask row splits "\xff" and "1234"
  // into two adjacent literals. Written together they would form a single escape that is too large
  // for a char.
  static const std::vector<TermRuleCase> cases = {
      {"collapse_whitespace", {"  a \n\t b "}, "a b"},
      {"collapse_whitespace", {""}, ""},
      {"collapse_whitespace", {"   "}, ""},
      {"collapse_whitespace", {"a\u00A0\u2028\u3000b"}, "a b"},
      {"collapse_whitespace", {"a\xff b"}, "a\uFFFD b"},
      {"strip_trailing_punctuation", {"a ,:; ;"}, "a"},
      {"strip_trailing_punctuation", {"J. "}, "J."},

      {"norm_text", {"  Jane   Roe ;"}, "jane roe"},
      {"norm_text", {"____ Jane Roe ____"}, "jane roe"},
      {"norm_text", {"(Jane)"}, "(jane)"},
      {"norm_text", {"-- Jane --"}, "-- jane --"},  // two dashes are no rule
      {"norm_text", {"\u0130stanbul"}, "i\u0307stanbul"},
      // Lower-cased as a text: a final capital sigma becomes the final form.
      {"norm_text", {"\u039F\u0394\u039F\u03A3"}, "\u03BF\u03B4\u03BF\u03C2"},
      {"norm_text", {"___ \xC3"}, "\uFFFD"},

      {"normalized_value", {"(Jane Roe),"}, "Jane Roe", kPerson},
      {"normalized_value", {"123-45-6789."}, "123-45-6789", kSsn},
      {"normalized_value", {"J."}, "J.", kPerson},
      {"normalized_value", {"..."}, "", kDate},
      {"normalized_value", {"(555) 123-4567."}, "(555) 123-4567", kPhone},
      {"normalized_value", {"\u201CRoe\u201D ___"}, "Roe", kPerson},

      {"group_key", {"   "}, kNoRuleValue, kPerson},
      {"group_key", {"12"}, "account|txt:12", kAccount},
      {"group_key", {"Acct 0012-34"}, "account|num:001234", kAccount},
      {"group_key", {"Acct 0012-34"}, "other|txt:acct 0012-34", kOther},
      {"group_key", {"Jane  Roe"}, "person|txt:jane roe", kPerson},
      {"group_key", {"JANE ROE"}, "person|txt:jane roe", kPerson},
      {"group_key", {"SSN \u0661\u0662\u0663"}, "ssn|num:\u0661\u0662\u0663", kSsn},
      {"group_key", {"\u0130"}, "person|txt:i\u0307", kPerson},

      {"strip_edge_wrappers", {"(Jane Roe)"}, "Jane Roe"},
      {"strip_edge_wrappers", {"(Jane"}, "Jane"},
      {"strip_edge_wrappers", {"\u201CRoe\u201D"}, "Roe"},
      {"strip_edge_wrappers", {"(a) b"}, "(a) b"},
      {"strip_edge_wrappers", {"'O'Neil'"}, "'O'Neil'"},
      {"strip_edge_wrappers", {"( x )"}, "x"},
      {"strip_edge_wrappers", {"x)"}, "x"},
      {"strip_edge_wrappers", {")"}, ""},
      {"strip_edge_wrappers", {"((x))"}, "((x))"},
      {"strip_edge_wrappers", {"\"a\"b\""}, "\"a\"b\""},
      {"strip_edge_wrappers", {"\u00A0[{ \u2018x\u2019 }]\u2003"}, "x"},
      {"strip_edge_wrappers", {""}, ""},

      {"mask", {"123-45-6789"}, "••-6789"},
      {"mask", {"SSN: 123-45-6789"}, "••-6789"},
      {"mask", {"4111 1111 1111 1111"}, "•• 1111"},
      {"mask", {"xxxx1234"}, "••1234"},
      {"mask", {"12-34567-890"}, "••-890"},
      {"mask", {"1234 5678 90"}, "•• 90"},  // the partial group "78" goes
      {"mask", {"12-3456X"}, "••-456"},     // no separator after the shown start: nothing cut
      {"mask", {"5"}, "••"},
      {"mask", {"12"}, "••2"},
      {"mask", {"John Smith"}, "John Smith"},
      {"mask", {""}, ""},
      {"mask", {"****"}, "****"},
      {"mask", {"#: -"}, "#: -"},
      {"mask", {"(555) 123-4567"}, "(••) -4567"},
      {"mask", {"Acct #1234-"}, "••234"},
      {"mask", {"\u0130\u0130 1"}, "••"},
      {"mask", {"\xff"}, "\uFFFD"},
      {"mask",
       {"\xff"
        "1234"},
       "\uFFFD••234"},

      {"tokenize", {"Smith, John  A."}, "[Smith|John|A.]"},
      {"tokenize", {""}, "[]"},
      {"tokenize", {",,, a"}, "[a]"},
      {"tokenize", {"a\tb c;:"}, "[a\tb|c]"},

      {"is_initial_token", {"J"}, "true"},
      {"is_initial_token", {"\u00C9."}, "true"},
      {"is_initial_token", {"JR"}, "false"},
      {"is_initial_token", {"5."}, "false"},
      {"is_initial_token", {"J.R"}, "false"},
      {"is_initial_token", {""}, "false"},
      {"is_initial_token", {"ab"}, "false"},
      {"is_initial_token", {"\u216B"}, "false"},  // Roman numeral twelve: alphabetic, but a digit

      {"join_fragments", {"123", "45"}, "12345"},
      {"join_fragments", {"12-", "34"}, "12-34"},
      {"join_fragments", {"12", "-34"}, "12 -34"},
      {"join_fragments", {"Jane", " Roe "}, "Jane Roe"},
      {"join_fragments", {"", "  ", "a", "\t"}, "a"},
      {"join_fragments", {"\u0663", "\u0664"}, "\u0663\u0664"},
      {"join_fragments", {}, ""},

      {"case_insensitive_cmp", {"apple", "Apple"}, "equal"},
      {"case_insensitive_cmp", {"a b", "ab"}, "less"},
      {"case_insensitive_cmp", {"1", "a"}, "less"},
      {"case_insensitive_cmp", {"-x", "x"}, "less"},
      {"case_insensitive_cmp", {"", "a"}, "less"},
      {"case_insensitive_cmp", {"ab", "a"}, "greater"},
      {"case_insensitive_cmp", {"_", "$"}, "less"},       // list order, not code-point order
      {"case_insensitive_cmp", {"\u00A7", "1"}, "less"},  // other symbols before digits
      {"case_insensitive_cmp", {"\u0130", "i"}, "equal"},
      {"case_insensitive_cmp", {"\u00C9", "\u00E9"}, "equal"},

      {"strip_edge_rule_tokens", {"--- Jane ---"}, "Jane"},
      {"strip_edge_rule_tokens", {"___"}, ""},
      {"strip_edge_rule_tokens", {"-- Jane"}, "-- Jane"},
      {"strip_edge_rule_tokens", {"\u2014\u2014\u2014 a  b \u00B7\u00B7\u00B7"}, "a b"},
      {"strip_edge_rule_tokens", {"*** *** x *** y ***"}, "x *** y"},
      {"strip_edge_rule_tokens", {"-.- a"}, "-.- a"},
      {"strip_edge_rule_tokens", {"===="}, "===="},
      {"strip_edge_rule_tokens", {"   "}, ""},

      {"from_entity_type", {"person"}, "person"},
      {"from_entity_type", {"Person"}, "person"},
      {"from_entity_type", {"ORG"}, "other"},
      {"from_entity_type", {std::nullopt}, "other"},
      {"from_entity_type", {"EIN"}, "account"},
      {"from_entity_type", {"VIN"}, "account"},
      {"from_entity_type", {"\u017Fsn"}, "ssn"},  // long s upper-cases to S
      {"from_entity_type", {"date_of_birth"}, "date"},

      {"type_label", {"LABELED_ID", "Acct 1234"}, "Account", kAccount},
      {"type_label", {"LABELED_ID", "1234"}, "ID", kAccount},
      {"type_label", {"CREDIT_CARD", "Acct 1234"}, "Card", kAccount},
      {"type_label", {std::nullopt, std::nullopt}, "ID", kAccount},
      {"type_label", {"us_itin", std::nullopt}, "ITIN", kSsn},
      {"type_label", {"  url ", std::nullopt}, "Link", kOther},
      {"type_label", {"PERSON", std::nullopt}, "ID", kOther},
      {"type_label", {"   ", std::nullopt}, kNoRuleValue, kOther},
      {"type_label", {std::nullopt, std::nullopt}, kNoRuleValue, kOther},
      {"type_label", {std::nullopt, "02134-1234"}, "ZIP", kAddress},
      {"type_label", {std::nullopt, "12 Main St"}, kNoRuleValue, kAddress},
      {"type_label", {"dob", std::nullopt}, "DOB", kDate},
      {"type_label", {"DATE", std::nullopt}, kNoRuleValue, kDate},
      {"type_label", {"SSN", "123-45-6789"}, kNoRuleValue, kPerson},

      {"labeled_number_kind", {"Checking Acct 1234"}, "Account"},
      {"labeled_number_kind", {"ABA 123456789"}, "Routing"},
      {"labeled_number_kind", {"Card ending 4321"}, "Card"},
      {"labeled_number_kind", {"acct: one two three four 5678"}, kNoRuleValue},
      {"labeled_number_kind", {"(Routing) 1 2 3"}, "Routing"},
      {"labeled_number_kind", {"A/C: 1234"}, "Account"},
      {"labeled_number_kind", {""}, kNoRuleValue},

      {"number_type_rank", {"ROUTING_NUMBER"}, "5", kOther},
      {"number_type_rank", {"ROUTING_NUMBER"}, "5", kSsn},
      {"number_type_rank", {"LABELED_ID"}, "2", kAccount},
      {"number_type_rank", {"LABELED_ID"}, "9", kOther},
      {"number_type_rank", {std::nullopt}, "0", kSsn},
      {"number_type_rank", {std::nullopt}, "6", kPhone},
      {"number_type_rank", {"ipv6"}, "8", kPerson},

      {"is_bare_zip", {"02134"}, "true"},
      {"is_bare_zip", {"02134-1234"}, "true"},
      {"is_bare_zip", {" 02134\u00A0"}, "true"},
      {"is_bare_zip", {"\u0660\u0662\u0661\u0663\u0664"}, "true"},
      {"is_bare_zip", {"2134"}, "false"},
      {"is_bare_zip", {"02134-"}, "false"},
      {"is_bare_zip", {"02134 1234"}, "false"},
      {"is_bare_zip", {"02134-1234-"}, "false"},
      {"is_bare_zip", {""}, "false"},

      {"value_reads_as_digits", {"123-45-6789"}, "true"},
      {"value_reads_as_digits", {"Acct 12"}, "false"},
      {"value_reads_as_digits", {"AB123"}, "true"},
      {"value_reads_as_digits", {""}, "false"},
      {"value_reads_as_digits", {"--"}, "false"},
  };
  return cases;
}

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. An exception
// thrown by a row does end the loop, because all rows share this one test.
TEST(TermRulesTest, CaseTable) {
  for (const TermRuleCase& c : term_rule_cases()) {
    std::string args;
    for (const RuleArg& a : c.args) args += "\u00AB" + rule_result_text(a) + "\u00BB ";
    EXPECT_EQ(run_term_rule(c), c.expected) << c.op << " " << term_type_name(c.type) << " " << args;
  }
}

}  // namespace
}  // namespace velmora::core::terms
