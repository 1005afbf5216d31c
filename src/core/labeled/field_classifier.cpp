#include "core/labeled/field_classifier.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "core/labeled/field_classifier_patterns.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::field_classifier {
namespace {

using FieldKindAnswer = std::expected<std::optional<std::string_view>, types::PatternError>;

// A Box15 read-order field narrower than this holds the two-letter state code; wider ones hold
// the state's ID number, which is not personal.
constexpr float kFieldStateBoxMaxWidth = 45.0F;
// A multiline name field at least this wide is an address block typed under a name caption.
constexpr float kFieldAddressBlockMinWidth = 200.0F;
// A social security number is nine digits; split layouts type its three-digit area and two-digit
// group into boxes of their own, and no form asks for those digits alone.
constexpr uint32_t kFieldSsnDigits = 9;
constexpr uint16_t kFieldSsnAreaDigits = 3;
constexpr uint16_t kFieldSsnGroupDigits = 2;
// A short answer box (a box 12 code letter) against a wider amount box.
constexpr uint16_t kFieldCodeLetterMaxLen = 2;
// Numbered lines with a MaxLen in this range hold amounts.
constexpr uint16_t kFieldNumberedMoneyMinLen = 5;
constexpr uint16_t kFieldNumberedMoneyMaxLen = 14;
constexpr uint16_t kFieldShortMoneyMaxLen = 5;

struct FieldRule {
  explicit FieldRule(const FieldRuleSpec& rule) : pattern(rule.spec), kind(rule.kind) {}
  types::Pattern pattern;
  std::string_view kind;
};

template <size_t N>
std::array<std::unique_ptr<const FieldRule>, N> field_compile_rules(
    const FieldRuleSpec (&rows)[N]) {
  std::array<std::unique_ptr<const FieldRule>, N> built;
  for (size_t i = 0; i < N; ++i) built[i] = std::make_unique<const FieldRule>(rows[i]);
  return built;
}

const auto& field_keyword_rules() {
  static const auto rules = field_compile_rules(kFieldKeywordRows);
  return rules;
}

const auto& field_name_rules() {
  static const auto rules = field_compile_rules(kFieldNameRows);
  return rules;
}

const auto& field_keyword_blank_patterns() {
  static const auto patterns = [] {
    std::array<std::unique_ptr<const types::Pattern>, std::size(kFieldKeywordBlankSpecs)> built;
    for (size_t i = 0; i < built.size(); ++i) {
      built[i] = std::make_unique<const types::Pattern>(kFieldKeywordBlankSpecs[i]);
    }
    return built;
  }();
  return patterns;
}

// The one pattern of `Spec`, compiled on first use.
template <const types::PatternSpec& Spec>
const types::Pattern& field_pattern() {
  static const types::Pattern pattern(Spec);
  return pattern;
}

// The form the keyword rules read: line feeds as spaces, accents dropped (NFD, then no combining
// marks), lower-cased. ASCII text is its own decomposition and needs no trip through ICU.
std::string field_keyword_text(std::string_view text) {
  std::string spaced(text);
  std::ranges::replace(spaced, '\n', ' ');
  if (std::ranges::all_of(spaced, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    return text_scan::ascii_lower(spaced);
  }
  std::string unaccented;
  for (const char32_t c : types::utf8_scalars(types::to_nfd(spaced))) {
    if (!types::is_mark(c)) types::append_utf8(unaccented, c);
  }
  return types::to_lower_full(unaccented);
}

[[nodiscard]] bool field_kind_is_any(std::string_view kind,
                                     std::initializer_list<std::string_view> kinds) {
  return std::ranges::find(kinds, kind) != kinds.end();
}

[[nodiscard]] std::optional<std::string_view> field_blank_is_none(std::string_view kind) {
  if (kind == "blank") return std::nullopt;
  return kind;
}

// The first row of `rules` that matches `text`.
template <size_t N>
FieldKindAnswer field_first_rule(const std::array<std::unique_ptr<const FieldRule>, N>& rules,
                                 std::string_view text) {
  for (const auto& rule : rules) {
    auto hit = rule->pattern.matches(text);
    if (!hit) return std::unexpected(std::move(hit.error()));
    if (*hit) return rule->kind;
  }
  return std::nullopt;
}

// A rule's decision: a kind, or none (the field holds no personal value). An undecided rule
// answers no FieldVerdict at all, and the next rule runs.
struct FieldVerdict {
  std::optional<std::string_view> kind;
};
using FieldStepAnswer = std::expected<std::optional<FieldVerdict>, types::PatternError>;

[[nodiscard]] FieldVerdict field_verdict(std::optional<std::string_view> kind) {
  return FieldVerdict{kind ? field_blank_is_none(*kind) : std::nullopt};
}

// A rule over the name: its pattern, and its answer from the hints and the spouse flag.
struct FieldNameStep {
  const types::Pattern& (*pattern)();
  std::optional<std::string_view> (*answer)(const FieldHints& hints, bool spouse);
};

// The generated names of the information-return and return forms, read as written.
constexpr FieldNameStep kFieldGeneratedNameSteps[] = {
    {field_pattern<kFieldNameBoxAReadOrderSpec>,
     [](const FieldHints&, bool) -> std::optional<std::string_view> { return "ssn"; }},
    {field_pattern<kFieldNamePayerTinSpec>,
     [](const FieldHints&, bool) -> std::optional<std::string_view> { return "ein"; }},
    {field_pattern<kFieldNameFirstNameSpec>,
     [](const FieldHints&, bool spouse) -> std::optional<std::string_view> {
       return spouse ? "spouse_first" : "first";
     }},
    {field_pattern<kFieldNameLastNameSpec>,
     [](const FieldHints&, bool spouse) -> std::optional<std::string_view> {
       return spouse ? "spouse_last" : "last";
     }},
    {field_pattern<kFieldNameLine12Spec>,
     [](const FieldHints& hints, bool) -> std::optional<std::string_view> {
       return hints.max_len >= 1 && hints.max_len <= kFieldCodeLetterMaxLen ? "code_letter"
                                                                            : "money";
     }},
    {field_pattern<kFieldNameMoneyBoxSpec>,
     [](const FieldHints&, bool) -> std::optional<std::string_view> { return "money"; }},
    // A width that is not a number fails the comparison and answers none.
    {field_pattern<kFieldNameBox15Spec>,
     [](const FieldHints& hints, bool) -> std::optional<std::string_view> {
       if (hints.width < kFieldStateBoxMaxWidth) return "state";
       return std::nullopt;
     }},
};

// The given and family name rules over the lower-cased name.
constexpr FieldNameStep kFieldLowerNameSteps[] = {
    {field_pattern<kFieldLowerFirstNameSpec>,
     [](const FieldHints&, bool spouse) -> std::optional<std::string_view> {
       return spouse ? "spouse_first" : "first";
     }},
    {field_pattern<kFieldLowerLastNameSpec>,
     [](const FieldHints&, bool spouse) -> std::optional<std::string_view> {
       return spouse ? "spouse_last" : "last";
     }},
};

template <size_t N>
FieldStepAnswer field_run_name_steps(const FieldNameStep (&steps)[N], std::string_view subject,
                                     const FieldHints& hints, bool spouse) {
  for (const FieldNameStep& step : steps) {
    auto hit = step.pattern().matches(subject);
    if (!hit) return std::unexpected(std::move(hit.error()));
    if (*hit) return FieldVerdict{step.answer(hints, spouse)};
  }
  return std::nullopt;
}

// Rules over the lower-cased name: suffix, given and family names, social security (unless the
// name speaks of wages or tax on it), then the name table.
FieldStepAnswer field_lower_name_rule(std::string_view lower, const FieldHints& hints,
                                      bool spouse) {
  if (lower.find("suffix") != std::string_view::npos) return FieldVerdict{"suffix"};
  auto named = field_run_name_steps(kFieldLowerNameSteps, lower, hints, spouse);
  if (!named || named->has_value()) return named;
  auto ssn = field_pattern<kFieldLowerSsnSpec>().matches(lower);
  if (!ssn) return std::unexpected(std::move(ssn.error()));
  if (*ssn) {
    auto money = field_pattern<kFieldMoneyWordsSpec>().matches(lower);
    if (!money) return std::unexpected(std::move(money.error()));
    if (!*money) return FieldVerdict{spouse ? "spouse_ssn" : "ssn"};
  }
  auto by_table = field_first_rule(field_name_rules(), lower);
  if (!by_table) return std::unexpected(std::move(by_table.error()));
  if (!by_table->has_value()) return std::nullopt;
  return field_verdict(*by_table);
}

// A name that speaks of a personal value is decided by the keyword rules over the name alone.
FieldStepAnswer field_personal_name_rule(std::string_view name) {
  auto personal = field_pattern<kFieldNamePersonalSpec>().matches(name);
  if (!personal) return std::unexpected(std::move(personal.error()));
  if (!*personal) return std::nullopt;
  auto by_name = keyword_rule(name);
  if (!by_name) return std::unexpected(std::move(by_name.error()));
  if (!by_name->has_value()) return std::nullopt;
  return field_verdict(*by_name);
}

// The kinds a caption decides at once; the name kinds turn into an address block in a wide
// multiline field.
[[nodiscard]] std::optional<FieldVerdict> field_final_caption_kind(std::string_view kind,
                                                                   const FieldHints& hints) {
  if (field_kind_is_any(kind, {"ssn", "ein", "account", "employer", "address1", "address2",
                               "spouse_ssn", "spouse_last", "spouse_full", "spouse_first",
                               "address_block", "city_state_zip", "suffix"})) {
    return FieldVerdict{kind};
  }
  if (field_kind_is_any(kind, {"first", "last", "full", "middle"})) {
    if (hints.multiline && hints.width >= kFieldAddressBlockMinWidth) {
      return FieldVerdict{"address_block"};
    }
    return FieldVerdict{kind};
  }
  return std::nullopt;
}

// The money test over the name, the caption and the box's length; `kind` is the caption's kind
// when the field holds no amount.
std::expected<FieldVerdict, types::PatternError> field_money_rule(
    std::string_view name, std::string_view label, const FieldHints& hints,
    std::optional<std::string_view> kind) {
  const types::Pattern& money_words = field_pattern<kFieldMoneyWordsSpec>();
  auto in_name = money_words.matches(name);
  if (!in_name) return std::unexpected(std::move(in_name.error()));
  auto in_label = money_words.matches(label);
  if (!in_label) return std::unexpected(std::move(in_label.error()));
  auto numbered_line = field_pattern<kFieldNumberedLineSpec>().matches(name);
  if (!numbered_line) return std::unexpected(std::move(numbered_line.error()));
  const bool words = *in_name || *in_label;
  const bool numbered = *numbered_line;
  const bool dollar = label.find('$') != std::string_view::npos;
  const uint16_t max_len = hints.max_len;
  const bool long_or_unbounded = max_len == 0 || max_len > kFieldShortMoneyMaxLen;
  if ((words && (long_or_unbounded || numbered)) || (dollar && (long_or_unbounded || words)) ||
      (numbered && max_len >= kFieldNumberedMoneyMinLen && max_len <= kFieldNumberedMoneyMaxLen)) {
    return FieldVerdict{"money"};
  }
  return field_verdict(kind);
}

// The keyword rules over "name | caption", then, for what they leave open, the money test.
std::expected<FieldVerdict, types::PatternError> field_caption_rule(std::string_view name,
                                                                    std::string_view label,
                                                                    const FieldHints& hints) {
  std::string combined(name);
  combined += " | ";
  combined += label;
  auto keyword = keyword_rule(combined);
  if (!keyword) return std::unexpected(std::move(keyword.error()));
  const std::optional<std::string_view> kind = *keyword;
  if (hints.comb && (hints.max_len == kFieldSsnDigits || is_nine_character_run(hints))) {
    // Nine comb boxes hold a nine-digit identifier whatever their caption says.
    if (kind && field_kind_is_any(*kind, {"ssn", "ein", "account", "spouse_ssn"})) {
      return FieldVerdict{kind};
    }
    return FieldVerdict{"ssn"};
  }
  if (kind) {
    if (auto final_kind = field_final_caption_kind(*kind, hints)) return *final_kind;
  }
  if (hints.comb) return field_verdict(kind);
  return field_money_rule(name, label, hints, kind);
}

// The kind rules before the short-box check, first decision wins.
FieldKindAnswer field_kind_before_length_check(const std::string& name, const std::string& label,
                                               const FieldHints& hints) {
  auto spouse = field_pattern<kFieldNameSpouseSpec>().matches(name);
  if (!spouse) return std::unexpected(std::move(spouse.error()));
  auto generated = field_run_name_steps(kFieldGeneratedNameSteps, name, hints, *spouse);
  if (!generated) return std::unexpected(std::move(generated.error()));
  if (generated->has_value()) return (*generated)->kind;
  auto lowered = field_lower_name_rule(types::to_lower_full(name), hints, *spouse);
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  if (lowered->has_value()) return (*lowered)->kind;
  auto personal = field_personal_name_rule(name);
  if (!personal) return std::unexpected(std::move(personal.error()));
  if (personal->has_value()) return (*personal)->kind;
  auto caption = field_caption_rule(name, label, hints);
  if (!caption) return std::unexpected(std::move(caption.error()));
  return caption->kind;
}

struct FieldKindCode {
  std::string_view kind;
  FieldKind code;
};

constexpr FieldKindCode kFieldKindCodes[] = {
    {"first", FieldKind::kFirst},
    {"last", FieldKind::kLast},
    {"middle", FieldKind::kMiddle},
    {"suffix", FieldKind::kSuffix},
    {"full", FieldKind::kFull},
    {"spouse_first", FieldKind::kSpouseFirst},
    {"spouse_last", FieldKind::kSpouseLast},
    {"spouse_full", FieldKind::kSpouseFull},
    {"address1", FieldKind::kAddress1},
    {"address2", FieldKind::kAddress2},
    {"city", FieldKind::kCity},
    {"state", FieldKind::kState},
    {"zip", FieldKind::kZip},
    {"country", FieldKind::kCountry},
    {"address_block", FieldKind::kAddressBlock},
    {"city_state_zip", FieldKind::kCityStateZip},
    {"ssn", FieldKind::kSsn},
    {"spouse_ssn", FieldKind::kSpouseSsn},
    {"ein", FieldKind::kEin},
    {"account", FieldKind::kAccount},
    {"phone", FieldKind::kPhone},
    {"occupation", FieldKind::kOccupation},
    {"employer", FieldKind::kEmployer},
    {"money", FieldKind::kMoney},
    {"date", FieldKind::kDate},
    {"code5", FieldKind::kCode},
    {"code_letter", FieldKind::kCode},
};

}  // namespace

std::string norm_apos(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // U+2018 and U+2019 are E2 80 98 and E2 80 99.
    if (text.compare(i, 3, "\xE2\x80\x98") == 0 || text.compare(i, 3, "\xE2\x80\x99") == 0) {
      out.push_back('\'');
      i += 2;
    } else if (text[i] == '`') {
      out.push_back('\'');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_nine_character_run(const FieldHints& hints) {
  return hints.run_fields >= 2 && hints.run_max_len == kFieldSsnDigits && hints.max_len >= 1 &&
         hints.max_len < kFieldSsnDigits;
}

FieldKindAnswer keyword_rule(std::string_view text) {
  const std::string folded = field_keyword_text(text);
  auto org = field_pattern<kFieldKeywordOrgNameSpec>().matches(folded);
  if (!org) return std::unexpected(std::move(org.error()));
  if (*org) return "employer";
  for (const auto& blank : field_keyword_blank_patterns()) {
    auto hit = blank->matches(folded);
    if (!hit) return std::unexpected(std::move(hit.error()));
    if (*hit) return "blank";
  }
  return field_first_rule(field_keyword_rules(), folded);
}

FieldKindAnswer classify_kind(std::string_view name, std::string_view label, FieldHints hints) {
  // Field names and captions come from the document; the rules read well-formed UTF-8.
  const auto well_formed = [](std::string_view text) {
    return norm_apos(types::is_valid_utf8(text) ? std::string(text) : types::to_utf8_lossy(text));
  };
  auto kind = field_kind_before_length_check(well_formed(name), well_formed(label), hints);
  if (!kind || !kind->has_value()) return kind;
  if (**kind != "ssn" && **kind != "spouse_ssn") return kind;
  // A short box under a social security caption is a last-four box, unless it is one piece of a
  // number split across boxes: the area or group digits, or any piece of a nine-character run.
  if (hints.max_len >= 1 && hints.max_len < kFieldSsnDigits) {
    const bool split_piece = is_nine_character_run(hints) || hints.max_len == kFieldSsnAreaDigits ||
                             hints.max_len == kFieldSsnGroupDigits;
    if (!split_piece) return std::nullopt;
  }
  return kind;
}

std::expected<FieldKind, types::PatternError> classify_field(std::string_view name,
                                                             std::string_view label,
                                                             FieldHints hints) {
  auto kind = classify_kind(name, label, hints);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (!kind->has_value()) return FieldKind::kNone;
  for (const FieldKindCode& entry : kFieldKindCodes) {
    if (entry.kind == **kind) return entry.code;
  }
  return FieldKind::kNone;
}

}  // namespace velmora::core::field_classifier
