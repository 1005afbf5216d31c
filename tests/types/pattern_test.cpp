#include "types/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/labeled/account_holder_header_patterns.h"
#include "core/labeled/account_postal_label_patterns.h"
#include "core/labeled/account_sweep_patterns.h"
#include "core/filters/address_signal_patterns.h"
#include "core/patterns/detect_pii_veto_patterns.h"
#include "core/labeled/family_patterns.h"
#include "core/labeled/identity_patterns.h"
#include "core/labeled/address_sweep_patterns.h"
#include "core/labeled/field_classifier_patterns.h"
#include "core/patterns/financial_normalize_patterns.h"
#include "core/labeled/identity_label_patterns.h"
#include "core/labeled/holder_name_line_patterns.h"
#include "core/patterns/iban_patterns.h"
#include "core/filters/institution_location_patterns.h"
#include "core/patterns/intl_address_patterns.h"
#include "core/labeled/label_match_patterns.h"
#include "core/filters/name_context_patterns.h"
#include "core/patterns/payment_card_patterns.h"
#include "core/patterns/national_id_patterns.h"
#include "core/filters/person_city_state_patterns.h"
#include "core/filters/person_honorific_patterns.h"
#include "core/labeled/reference_label_patterns.h"
#include "core/patterns/struct_account_id_patterns.h"
#include "orchestrator/imagetier/box_helpers_patterns.h"
#include "orchestrator/backend/form_box_patterns.h"
#include "orchestrator/backend/form_harvest_patterns.h"
#include "orchestrator/detect/groupext_patterns.h"
#include "orchestrator/forensics/intlphone_patterns.h"
#include "orchestrator/forensics/leaksweep_patterns.h"
#include "orchestrator/forensics/phone_shape_patterns.h"
#include "orchestrator/forensics/zipcont_patterns.h"
#include "orchestrator/labels/idlabel_patterns.h"
#include "orchestrator/labels/doblabel_patterns.h"
#include "orchestrator/labels/ssnlabel_patterns.h"
#include "orchestrator/labels/namelabel_patterns.h"
#include "orchestrator/labels/addrbox_patterns.h"
#include "orchestrator/labels/instaddr_patterns.h"
#include "orchestrator/labels/combfield_patterns.h"
#include "orchestrator/labels/fieldid_patterns.h"
#include "orchestrator/labels/acctlabel_patterns.h"
#include "orchestrator/passes/nameblock_patterns.h"
#include "pdf/doc/detail/repair_patterns.h"
#include "types/utf8.h"

namespace velmora::types {
namespace {

using Spans = std::vector<std::pair<size_t, size_t>>;

Spans spans_of(const Pattern& p, std::string_view text) {
  auto all = p.find_all(text);
  EXPECT_TRUE(all.has_value()) << (all ? "" : all.error().message());
  Spans out;
  if (all) {
    for (const PatternMatch& m : *all) out.emplace_back(m.begin, m.end);
  }
  return out;
}

// Every pattern table of the project. A module that adds a table adds its row here, so a pattern
// that does not compile fails this test instead of a user's run.
const PatternTable kAllPatternTables[] = {
    pdf::detail::kRepairPatternTable,
    core::person_city_state::kPersonCityStatePatternTable,
    core::plausible_address::kPlausibleAddressPatternTable,
    core::placeholder_zip::kPlaceholderZipPatternTable,
    core::us_state_names::kUsStateNamePatternTable,
    core::institution_location::kInstitutionLocationPatternTable,
    core::name_context::kNameContextPatternTable,
    core::person_honorific_extensions::kPersonHonorificPatternTable,
    core::identity::kIdentityPatternTable,
    core::family::kFamilyPatternTable,
    core::label_match::kLabelRegistryPatternTable,
    core::field_classifier::kFieldClassifierPatternTable,
    core::account::kAccountSweepPatternTable,
    core::address::kAddressSweepPatternTable,
    core::account_postal_labels::kAccountPostalLabelPatternTable,
    core::holder_name_lines::kHolderNameLinePatternTable,
    core::account_holder_header::kAccountHolderHeaderPatternTable,
    core::labeled::kIdentityLabelPatternTable,
    core::labeled::kReferenceLabelPatternTable,
    core::intl_address::kIntlAddressPatternTable,
    core::financial_normalize::kFinancialNormalizePatternTable,
    core::iban::kIbanPatternTable,
    core::payment_card::kPaymentCardPatternTable,
    core::struct_account_id::kStructAccountPatternTable,
    core::national_id::kNationalIdPatternTable,
    core::detect_pii::kDetectPiiVetoPatternTable,
    engine::groupext::kGroupextPatternTable,
    engine::form_harvest::kFormHarvestPatternTable,
    engine::pure::kFormBoxPatternTable,
    engine::nameblock::kNameblockPatternTable,
    engine::idlabel::kIdlabelPatternTable,
    engine::doblabel::kDoblabelPatternTable,
    engine::ssnlabel::kSsnlabelPatternTable,
    engine::namelabel::kNamelabelPatternTable,
    engine::addrbox::kAddrboxPatternTable,
    engine::instaddr::kInstaddrPatternTable,
    engine::fieldid::kFieldidPatternTable,
    engine::combfield::kCombfieldPatternTable,
    engine::acctlabel::kAcctlabelPatternTable,
    engine::leaksweep::kLeaksweepPatternTable,
    engine::phone_shape::kPhoneShapePatternTable,
    engine::intlphone::kIntlphonePatternTable,
    engine::zipcont::kZipcontPatternTable,
    engine::apply_rects::kLabelPiiPatternTable,
};

TEST(PatternTables, EveryTableCompilesAndEveryNameIsUnique) {
  std::set<std::string_view> names;
  for (const PatternTable& table : kAllPatternTables) {
    EXPECT_FALSE(table.specs.empty()) << table.name;
    for (const PatternSpec& spec : table.specs) {
      EXPECT_TRUE(names.insert(spec.name).second)
          << table.name << ": " << spec.name << " is named twice";
      try {
        Pattern p(spec);
        EXPECT_EQ(p.name(), spec.name);
      } catch (const std::logic_error& e) {
        ADD_FAILURE() << table.name << ": " << e.what();
      }
    }
  }
}

TEST(PatternTables, APatternThatDoesNotCompileNamesItself) {
  try {
    Pattern p(PatternSpec{"BROKEN_RE", R"(\p{Alphabetic}(unclosed)"});
    FAIL() << "compiled";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("BROKEN_RE does not compile at"), std::string::npos)
        << e.what();
  }
}

// Nested quantifiers over a text that almost matches backtrack exponentially; the default limit
// stops the search with an error the caller must pass up, in find, find_all and matches alike.
TEST(Pattern, MatchLimitIsAnErrorNeverNoMatch) {
  const Pattern nested(PatternSpec{"NESTED_WORDS_RE", R"(^(\w+\s?)*$)"});
  const std::string text = std::string(40, 'a') + "!";
  auto one = nested.find(text);
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().kind, PatternError::Kind::kMatchLimit);
  EXPECT_EQ(one.error().message(),
            "limit:regex-match: NESTED_WORDS_RE passed its match limit at byte 0");
  auto all = nested.find_all("ok\n" + text);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().kind, PatternError::Kind::kMatchLimit);
  EXPECT_FALSE(nested.matches(text).has_value());
  // The same pattern over a short text finishes normally.
  EXPECT_EQ(nested.matches("two words").value(), true);
  // A smaller limit is reached sooner, by the byte patterns too.
  const Pattern small(PatternSpec{"SMALL_RE", "(a+)+$", PatternMode::kBytes},
                      PatternLimits{.match = 1000});
  auto r = small.find(std::string(30, 'a') + "c");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "limit:regex-match: SMALL_RE passed its match limit at byte 0");
}

// \s is the White_Space property: the no-break and figure spaces between words are spaces, the
// Mongolian vowel separator (which PCRE2's own \s still takes) and the zero-width space are not.
TEST(Pattern, BackslashSIsUnicodeWhiteSpace) {
  struct Case {
    const char* separator;
    bool space;
  };
  const Case cases[] = {
      {" ", true},       {"\t", true},      {"\u00A0", true},  {"\u2007", true},
      {"\u202F", true},  {"\u3000", true},  {"\u0085", true},  {"\u2028", true},
      {"\u180E", false}, {"\u200B", false}, {"\u00AD", false}, {"-", false},
  };
  const Pattern space(PatternSpec{"SPACE_RE", R"(^John\sSmith$)"});
  const Pattern not_space(PatternSpec{"NOT_SPACE_RE", R"(^John\SSmith$)"});
  const Pattern in_class(PatternSpec{"SPLIT_RE", R"([\s,]+)"});
  const Pattern negated_class(PatternSpec{"WORD_RUN_RE", R"([^\s,]+)"});
  for (const Case& c : cases) {
    const std::string text = std::string("John") + c.separator + "Smith";
    EXPECT_EQ(space.matches(text).value(), c.space) << text;
    EXPECT_EQ(not_space.matches(text).value(), !c.space) << text;
    EXPECT_EQ(spans_of(in_class, text).size(), c.space ? 1u : 0u) << text;
    EXPECT_EQ(spans_of(negated_class, text).size(), c.space ? 2u : 1u) << text;
  }
  // Words of a line set with no-break and figure spaces.
  const std::string line = "Jos\u00E9\u00A0Garc\u00EDa\u2007Ruiz 12\u2007345";
  const Pattern words(PatternSpec{"WORDS_RE", R"(\S+)"});
  std::vector<std::string_view> found;
  for (auto [b, e] : spans_of(words, line))
    found.push_back(std::string_view(line).substr(b, e - b));
  EXPECT_EQ(found,
            (std::vector<std::string_view>{"Jos\u00E9", "Garc\u00EDa", "Ruiz", "12", "345"}));
}

TEST(Pattern, SourceRewriteLeavesEscapesQuotingAndClassesAlone) {
  const std::string w = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";
  const std::pair<std::string_view, std::string> cases[] = {
      {R"(\s+)", R"(\p{White_Space}+)"},
      {R"([^\S\n])", R"([^\P{White_Space}\n])"},
      {R"(\\s)", R"(\\s)"},
      {R"(\Q\s[\E\s)", R"(\Q\s[\E\p{White_Space})"},
      {R"(\d\x{2022}\.)", R"(\d\x{2022}\.)"},
      {R"(\w+)", "[" + w + "]+"},
      {R"([\w'-])", "[" + w + "'-]"},
      {R"([]\w])", "[]" + w + "]"},
      {R"([[:alpha:]\w]\w)", "[[:alpha:]" + w + "][" + w + "]"},
      {R"([\b\W])", R"([\b\W])"},
      {R"(\W)", "[^" + w + "]"},
      {R"(\b)", "(?:(?<=[" + w + "])(?![" + w + "])|(?<![" + w + "])(?=[" + w + "]))"},
      {R"(trailing\)", R"(trailing\)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pattern_source_for_pcre2(in), out) << in;
}

// A \b before an item that can only start with a word character looks at the character before
// alone; before anything else, or in a (?x) source, it keeps its two-sided form.
TEST(Pattern, AWordStartBeforeAWordItemLooksOnlyBehind) {
  const std::string w = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";
  const std::string behind = "(?<![" + w + "])";
  const std::string both = "(?:(?<=[" + w + "])(?![" + w + "])|(?<![" + w + "])(?=[" + w + "]))";
  struct Case {
    std::string_view in;
    std::string out;
  };
  const Case cases[] = {
      {R"(\bcase)", behind + "case"},
      {R"(\b\d{3})", behind + R"(\d{3})"},
      {R"(\b[A-Z0-9]{2})", behind + "[A-Z0-9]{2}"},
      {R"(\b(?:ab|(?-i:CD)e|[a-z]+)x)", behind + "(?:ab|(?-i:CD)e|[a-z]+)x"},
      {R"(\b(ab|cd)+)", behind + "(ab|cd)+"},
      // Past optional items to the first that is not.
      {R"(\ba?b)", behind + "a?b"},
      {R"(\b(?:ab )?c)", behind + "(?:ab )?c"},
      {R"(\b[a-z]{0,2}?\d*+7)", behind + R"([a-z]{0,2}?\d*+7)"},
      // Items that may match nothing with nothing after them, branches that may start elsewhere and
      // shapes not read keep the general form.
      {R"(\ba?-)", both + "a?-"},
      {R"(\b(?:ab)?)", both + "(?:ab)?"},
      {R"(\b(?:a?))", both + "(?:a?)"},
      {R"(\b(?:ab|)c)", both + "(?:ab|)c"},
      {R"(\b(?:ab|-c))", both + "(?:ab|-c)"},
      {R"(\b(?:a|\.b))", both + R"((?:a|\.b))"},
      {R"(\b[0-z])", both + "[0-z]"},
      {R"(\b[^a-z])", both + "[^a-z]"},
      {R"(\b[a-z_])", both + "[a-z_]"},
      {R"(\b(?=a)a)", both + "(?=a)a"},
      {R"(\b(?<n>a))", both + "(?<n>a)"},
      {R"(\b\x41)", both + R"(\x41)"},
      {R"(\b\Qab\E)", both + R"(\Qab\E)"},
      {R"(a\b)", "a" + both},
      {R"((?x)\ba ?)", "(?x)" + both + "a ?"},
      {R"((?ix:y)\ba)", "(?ix:y)" + both + "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pattern_source_for_pcre2(c.in), c.out) << c.in;
    EXPECT_EQ(pattern_source_for_pcre2(c.in, false).find(behind + "a"), std::string::npos) << c.in;
  }
  // Sources whose items the checks would misread keep the general form throughout: PCRE2 skips
  // \E and comments between an item and its quantifier, reads "[[:" as a class only when a POSIX
  // name follows, and takes \c's next character whatever it is.
  for (const std::string_view in :
       {R"(\ba\E?-)", R"(\ba\Q\E?-)", R"(\ba(?#c)?-)", R"((\b(?:a(?#\)|-)))", R"((\b(?:a[[:]|-):]]))",
        R"((*MARK:x)\ba)", R"((\c\ba)", R"(\b[[:alpha:]]x)"}) {
    EXPECT_EQ(pattern_source_for_pcre2(in), pattern_source_for_pcre2(in, false)) << in;
  }
}

// Every text pattern of every table, compiled with the shortened word starts and with the general
// form, finds the same matches with the same groups from every character of texts built to sit a
// word start beside letters, marks, digits, connectors, case-folding letters (the Kelvin sign, the
// long s), superscripts and punctuation.
TEST(PatternTables, ShortenedWordStartsMatchAsTheGeneralFormDoes) {
  const std::string_view before[] = {"", " ", "x", "_", "7", "\u0301", "\u00B2", "\u212A", "-", "\u00E9",
                                     "\u0661", "\u200D", "#", "("};
  const std::string_view words[] = {
      "case no. 12-345",  "SSN: 123-45-6789",  "account number 0012345678", "routing # 021000021",
      "ID # A1234567",    "DOB 01/02/1980",    "policy no P-55501",         "passport no. X12345678",
      "NPI 1234567893",   "Dr. Jane Q Public", "Mr Smith",                  "12 Main Street Apt 4",
      "PO Box 77",        "IBAN DE89370400440532013000", "ZIP 90210-1234",  "card ending in 4242",
      "\u017Fsn 1",       "\u212Aey 9",        "Employer ID no 12-3456789", "tel (555) 010-0199",
      "Social security number (SSN)", "Employer identification number (EIN)",
      "Business address (including suite or room no.)", "City, town or post office, state, and ZIP code",
      "Form W-8BEN (Rev. October 2021)", "Ref: INV-2024-0042", "Reisepassnummer C01X00T47",
      "e-mail jane.doe@example.com", "born 3 March 1961 in Lyon", "Student ID S-00123 / Rx #55",
  };
  std::vector<std::string> subjects;
  for (const std::string_view b : before) {
    for (const std::string_view word : words) subjects.push_back(std::string(b) + std::string(word) + std::string(b));
  }
  const auto compile = [](const std::string& source) {
    int error = 0;
    PCRE2_SIZE at = 0;
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C | PCRE2_DOLLAR_ENDONLY, &error,
                      &at, cc);
    pcre2_compile_context_free(cc);
    if (code != nullptr) (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
  };
  pcre2_match_data* data = pcre2_match_data_create(32, nullptr);
  // Every start offset's result: the return code and the pairs it set.
  const auto results = [data](pcre2_code* code, const std::string& text) {
    std::vector<std::vector<PCRE2_SIZE>> out;
    for (size_t at = 0; at <= text.size(); ++at) {
      if (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
      const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at,
                                 PCRE2_NO_UTF_CHECK, data, nullptr);
      std::vector<PCRE2_SIZE> r{static_cast<PCRE2_SIZE>(rc)};
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
      for (int k = 0; k < 2 * rc; ++k) r.push_back(ov[k]);
      out.push_back(std::move(r));
    }
    return out;
  };
  size_t shortened = 0;
  for (const PatternTable& table : kAllPatternTables) {
    for (const PatternSpec& spec : table.specs) {
      if (spec.mode != PatternMode::kText) continue;
      const std::string fast = pattern_source_for_pcre2(spec.source);
      const std::string general = pattern_source_for_pcre2(spec.source, false);
      if (fast == general) continue;
      ++shortened;
      pcre2_code* a = compile(fast);
      pcre2_code* b = compile(general);
      ASSERT_NE(a, nullptr) << spec.name;
      ASSERT_NE(b, nullptr) << spec.name;
      for (const std::string& text : subjects) {
        ASSERT_EQ(results(a, text), results(b, text)) << spec.name << " on " << text;
      }
      pcre2_code_free(a);
      pcre2_code_free(b);
    }
  }
  pcre2_match_data_free(data);
  EXPECT_GT(shortened, 150u);
}

// \w and \b follow Unicode's word characters: a combining accent belongs to its word, a superscript
// or a symbol does not, and connector punctuation joins. $ is the end of the text, not the place
// before a final line feed.
TEST(Pattern, WordCharactersAndEndOfTextFollowUnicode) {
  const std::string text = "Jose\u0301 Garc\u00EDa_2 x\u00B2 \u0661\u0662 caf\u00E9\u2122";
  const Pattern words(PatternSpec{"UNICODE_WORDS_RE", R"(\w+)"});
  std::vector<std::string_view> found;
  for (auto [b, e] : spans_of(words, text))
    found.push_back(std::string_view(text).substr(b, e - b));
  EXPECT_EQ(found, (std::vector<std::string_view>{"Jose\u0301", "Garc\u00EDa_2", "x",
                                                  "\u0661\u0662", "caf\u00E9"}));
  const Pattern whole(PatternSpec{"WHOLE_JOSE_RE", R"(\bJose\b)"});
  EXPECT_FALSE(whole.matches("Jose\u0301").value());
  EXPECT_TRUE(whole.matches("(Jose)").value());
  const Pattern inner(PatternSpec{"INNER_RE", R"(a\Bb)"});
  EXPECT_TRUE(inner.matches("ab").value());
  EXPECT_FALSE(inner.matches("a b").value());
  const Pattern date(PatternSpec{"DATE_SHAPE_RE", R"(^\d{1,2}/\d{1,2}$)"});
  EXPECT_TRUE(date.matches("01/15").value());
  EXPECT_FALSE(date.matches("01/15\n").value());
  const Pattern line_end(PatternSpec{"LINE_END_RE", R"((?m)^\d+$)"});
  EXPECT_EQ(spans_of(line_end, "12\n34\r\n56"), (Spans{{0, 2}, {7, 9}}));
}

// Offsets always fall on character boundaries; after an empty match the walk steps one whole
// character, and an empty match where the previous match ended is skipped.
TEST(Pattern, AllMatchesStepWholeCharactersPastEmptyMatches) {
  const std::string text = "a\u00E9\u65E5\U0001F600 b";  // 1, 2, 3 and 4 bytes, then " b"
  struct Case {
    const char* source;
    Spans spans;
  };
  const Case cases[] = {
      {"", {{0, 0}, {1, 1}, {3, 3}, {6, 6}, {10, 10}, {11, 11}, {12, 12}}},
      {"\u00E9*", {{0, 0}, {1, 3}, {6, 6}, {10, 10}, {11, 11}, {12, 12}}},
      {R"(\w*)", {{0, 6}, {10, 10}, {11, 12}}},
      {R"(\b)", {{0, 0}, {6, 6}, {11, 11}, {12, 12}}},
      {R"(\X)", {{0, 1}, {1, 3}, {3, 6}, {6, 10}, {10, 11}, {11, 12}}},
  };
  for (const Case& c : cases) {
    const Pattern p(PatternSpec{"STEP_RE", c.source});
    const Spans got = spans_of(p, text);
    EXPECT_EQ(got, c.spans) << c.source;
    for (auto [b, e] : got)
      EXPECT_TRUE(is_char_boundary(text, b) && is_char_boundary(text, e)) << c.source;
  }
  // A byte pattern steps one byte and takes any bytes.
  const Pattern bytes(PatternSpec{"BYTES_RE", "", PatternMode::kBytes});
  EXPECT_EQ(spans_of(bytes, "\xFF\xC3"), (Spans{{0, 0}, {1, 1}, {2, 2}}));
}

TEST(Pattern, TextPatternsRefuseBrokenTextAndStartsInsideACharacter) {
  const Pattern p(PatternSpec{"ANY_RE", "."});
  auto inside = p.find("\u00E9", 1);
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error().kind, PatternError::Kind::kFailed);
  EXPECT_EQ(inside.error().message(), "regex-failed: ANY_RE at byte 1: start inside a character");
  EXPECT_FALSE(p.find("a\xFF").has_value());
  EXPECT_FALSE(p.find_all("a\xFF").has_value());
  EXPECT_FALSE(p.matches("a\xFF").has_value());
  // Text that opens inside a character: matches says what a search from its first byte says.
  auto opening = p.matches("\x80" "a");
  ASSERT_FALSE(opening.has_value());
  EXPECT_EQ(opening.error().message(), p.find("\x80" "a").error().message());
  EXPECT_EQ(opening.error().message(), "regex-failed: ANY_RE at byte 0: start inside a character");
  const Pattern bytes(PatternSpec{"ANY_BYTE_RE", ".", PatternMode::kBytes});
  EXPECT_TRUE(bytes.matches("\x80" "a").value());
  // A start past the end finds nothing; ^ stays at the subject's first byte.
  EXPECT_EQ(p.find("ab", 3).value(), std::nullopt);
  const Pattern anchored(PatternSpec{"ANCHORED_RE", "^b"});
  EXPECT_EQ(anchored.find("ab", 1).value(), std::nullopt);
}

TEST(Pattern, CapturesByIndexAndNameWithUnicodeClassesAndCase) {
  const Pattern name(PatternSpec{
      "NAME_RE", R"((?i)(?:dear)\s+(?<first>\p{Lu}\p{Ll}+)\s(?<last>\p{Alphabetic}+)(x)?)"});
  const std::string text = "DEAR\u00A0\u00C9mile Zol\u00E0, \u2022 item";
  auto m = name.find(text);
  ASSERT_TRUE(m.has_value() && m->has_value());
  const size_t first = name.group_index("first").value();
  const size_t last = name.group_index("last").value();
  EXPECT_EQ((*m)->group(text, first), "\u00C9mile");
  EXPECT_EQ((*m)->group(text, last), "Zol\u00E0");
  EXPECT_FALSE((*m)->took_part(3));
  EXPECT_EQ((*m)->group(text, 3), "");
  EXPECT_EQ(name.group_index("middle"), std::nullopt);
  const Pattern bullet(PatternSpec{"BULLET_RE", R"(\x{2022}\s*(\w+))"});
  auto b = bullet.find(text);
  ASSERT_TRUE(b.has_value() && b->has_value());
  EXPECT_EQ((*b)->group(text, 1), "item");
  // \d is Nd of any script, never a superscript.
  const Pattern digits(PatternSpec{"DIGITS_RE", R"(^\d+$)"});
  EXPECT_TRUE(digits.matches("\u0661\u0662\u0663").value());
  EXPECT_FALSE(digits.matches("1\u00B2").value());
}

// A repeated group over a long run keeps one backtracking frame per repetition; the depth bound
// (the JIT's stack, or the interpreter's depth limit) ends it with an error instead of exhausting
// memory.
TEST(Pattern, DepthBoundIsAnError) {
  const Pattern deep(PatternSpec{"DEEP_RE", R"(^(?:(a)|b)*$)"});
  auto r = deep.find(std::string(200000, 'a') + "!");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "limit:regex-depth: DEEP_RE passed its depth limit at byte 0");
  EXPECT_TRUE(deep.matches(std::string(1000, 'a')).value());
}

// The compiled code is shared; each thread has its own match data and its own JIT stack, so threads
// never see each other's matches.
TEST(Pattern, OneSharedPatternServesManyThreads) {
  static const Pattern words(PatternSpec{"SHARED_WORDS_RE", R"(\p{Alphabetic}+)"});
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Jos\u00E9 Garc\u00EDa 12 ";
  const Spans expected = spans_of(words, text);
  ASSERT_EQ(expected.size(), 400u);
  std::vector<int> agreed(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < agreed.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        auto all = words.find_all(text);
        if (!all || all->size() != expected.size()) continue;
        bool same = true;
        for (size_t i = 0; i < expected.size(); ++i) {
          same =
              same && (*all)[i].begin == expected[i].first && (*all)[i].end == expected[i].second;
        }
        agreed[t] += same ? 1 : 0;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int n : agreed) EXPECT_EQ(n, 50);
}

// A match reports its own pattern's groups, whatever pattern with fewer or more groups this thread
// ran before (the thread's match data grows for the larger, and then stays large).
TEST(Pattern, AMatchHoldsItsOwnGroupsWhateverRanBefore) {
  const Pattern many(PatternSpec{"MANY_RE", R"((a)(b)(c)(d)(e)(f)(g)?)"});
  const Pattern one(PatternSpec{"ONE_RE", R"(x(y)?)"});
  const Pattern none(PatternSpec{"NONE_RE", "q"});
  EXPECT_TRUE(none.matches("q").value());
  auto before = one.find("xy");
  ASSERT_TRUE(before.has_value() && before->has_value());
  EXPECT_EQ((*before)->group("xy", 1), "y");
  auto first = many.find("abcdef");
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->groups.size(), 8u);
  EXPECT_FALSE((*first)->took_part(7));
  auto second = one.find("zx");
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ((*second)->groups.size(), 2u);
  EXPECT_EQ((*second)->begin, 1u);
  EXPECT_FALSE((*second)->took_part(1));
  EXPECT_TRUE(many.matches("..abcdefg").value());
  EXPECT_FALSE(one.matches("abc").value());
  auto last = many.find("abcdefg");
  ASSERT_TRUE(last.has_value() && last->has_value());
  EXPECT_EQ((*last)->group("abcdefg", 7), "g");
}

}  // namespace
}  // namespace velmora::types
