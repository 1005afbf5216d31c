// The identifier kinds: their names, the caption table and the value shapes each kind accepts.
#include "orchestrator/labels/idlabel.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/patterns/digits.h"
#include "core/patterns/id_shapes.h"
#include "orchestrator/labels/idlabel_patterns.h"
#include "types/utf8.h"

namespace velmora::engine::idlabel {

static_assert(std::size(kCaptionKinds) == kCaptionRowCount);
static_assert(static_cast<size_t>(IdKind::NationalId) + 1 == kIdKindCount);

namespace {

namespace ts = core::text_scan;

constexpr std::array<std::string_view, kIdKindCount> kIdlabelKindNames = {
    "Case",       "Bar",    "Npi",     "Accession", "Control",   "Ptin",     "StateId",
    "Report",     "Badge",  "Medical", "AcctTail",  "Sevis",     "Passport", "DriverLicense",
    "Plate",      "Policy", "Voucher", "Reference", "GenericId", "Rx",       "Student",
    "NationalId",
};

// A value is at most this long (trimmed, bytes).
constexpr size_t kMaxValueBytes = 26;
// Placeholder digits are looked for only in values with more digits than this.
constexpr size_t kPlaceholderMinDigits = 5;

// Leading masking characters of an account tail ("XXXX-", "****", "••••").
constexpr std::string_view kMaskBullet = "\xE2\x80\xA2";  // U+2022
constexpr size_t kTailDigits = 4;
constexpr size_t kShortTailDigits = 3;  // allowed when the whole value is longer than this

// Bar numbers: the digits after any leading "P", 4 to 8 of them.
constexpr size_t kMinBarDigits = 4;
constexpr size_t kMaxBarDigits = 8;
constexpr size_t kNpiDigits = 10;
constexpr size_t kMinAccessionDigits = 6;
constexpr size_t kMinAccessionCapitals = 8;
constexpr size_t kMinControlBytes = 4;
constexpr size_t kMinControlDigits = 3;
constexpr size_t kPtinDigits = 8;
constexpr size_t kMinRecordDigits = 5;  // StateId, Medical, Reference, Policy
constexpr size_t kMinCaseDigits = 4;    // Case, Report
constexpr size_t kMinBadgeDigits = 3;
constexpr size_t kMaxBadgeDigits = 10;
constexpr size_t kSevisDigits = 10;
constexpr size_t kMinVoucherDigits = 6;
constexpr size_t kMaxVoucherDigits = 14;
constexpr size_t kMinGenericDigits = 4;
constexpr size_t kMaxGenericDigits = 14;
constexpr size_t kMaxGenericBytes = 20;
// The passport shape (as core::id_shapes::passport_shaped has it), read here without its digit
// test for numbers that carry letters.
constexpr size_t kMinPassportBytes = 6;
constexpr size_t kMaxPassportBytes = 12;
constexpr size_t kMinPassportDigits = 3;
constexpr size_t kMaxPassportLetters = 6;

[[nodiscard]] bool idlabel_all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), ts::is_ascii_digit);
}
[[nodiscard]] bool idlabel_all_capitals(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), ts::is_ascii_upper);
}
[[nodiscard]] bool idlabel_has_letter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), ts::is_ascii_letter);
}
[[nodiscard]] bool idlabel_has_space(std::string_view s) { return s.find(' ') != s.npos; }

// Masked tail: the rest after leading " ", "*", "-", "X", "x" and U+2022 is 4 digits (3 when the
// value is longer than 3 bytes), not one digit repeated.
[[nodiscard]] bool idlabel_masked_tail_ok(std::string_view t) {
  std::string_view s = t;
  while (!s.empty()) {
    if (s.starts_with(kMaskBullet)) {
      s.remove_prefix(kMaskBullet.size());
    } else if (std::string_view(" *-Xx").find(s.front()) != std::string_view::npos) {
      s.remove_prefix(1);
    } else {
      break;
    }
  }
  const bool size_ok =
      s.size() == kTailDigits || (s.size() == kShortTailDigits && t.size() > kShortTailDigits);
  if (!size_ok || !idlabel_all_digits(s)) return false;
  return s.find_first_not_of(s.front()) != std::string_view::npos;
}

// Spaced single characters: "A B 1 2 3 4 5 6" is read as "AB123456"; a text with any longer
// piece (or two spaces in a row, an empty piece) is read unchanged.
[[nodiscard]] std::string idlabel_unspaced(std::string_view t) {
  std::string joined;
  size_t from = 0;
  while (true) {
    const size_t sp = t.find(' ', from);
    const std::string_view piece = t.substr(from, sp == t.npos ? t.npos : sp - from);
    if (piece.size() != 1) return std::string(t);
    joined += piece;
    if (sp == t.npos) return joined;
    from = sp + 1;
  }
}

// A passport number. The shared shape test also refuses placeholder digits; a number with
// letters ("X12345678") is not judged by its digits alone, so it is tested for the shape only.
[[nodiscard]] bool idlabel_passport_ok(std::string_view t) {
  if (core::id_shapes::passport_shaped(t)) return true;
  if (!idlabel_has_letter(t)) return false;
  if (t.size() < kMinPassportBytes || t.size() > kMaxPassportBytes) return false;
  const auto upper_or_digit = [](char c) { return ts::is_ascii_upper(c) || ts::is_ascii_digit(c); };
  if (!std::all_of(t.begin(), t.end(), upper_or_digit)) return false;
  const core::id_shapes::Counts c = core::id_shapes::counts(t);
  return c.digits >= kMinPassportDigits && c.letters <= kMaxPassportLetters;
}

// A driver's licence number, also after a state prefix and one "DL ", "ID ", "DLN " or "LIC ".
[[nodiscard]] bool idlabel_licence_ok(std::string_view t) {
  if (core::id_shapes::dl_number_shaped(t)) return true;
  const auto split = core::id_shapes::split_state_prefix(t);
  if (!split) return false;
  std::string_view rest = split->second;
  for (const std::string_view word : {"DL ", "ID ", "DLN ", "LIC "}) {
    if (rest.starts_with(word)) {
      rest.remove_prefix(word.size());
      break;
    }
  }
  return core::id_shapes::dl_number_shaped(ts::trim_start_space(rest));
}

// The kind's own rule, after the tests every kind shares. n = the digits of t.
[[nodiscard]] bool idlabel_kind_rule(IdKind kind, std::string_view t, size_t n) {
  switch (kind) {
    case IdKind::Case:
    case IdKind::Report:
      return n >= kMinCaseDigits;
    case IdKind::Bar: {
      const std::string_view rest = t.substr(std::min(t.find_first_not_of("Pp"), t.size()));
      return rest.size() >= kMinBarDigits && rest.size() <= kMaxBarDigits &&
             idlabel_all_digits(rest);
    }
    case IdKind::Npi:
      return n == kNpiDigits && idlabel_all_digits(t);
    case IdKind::Accession:
      return n >= kMinAccessionDigits ||
             (t.size() >= kMinAccessionCapitals && idlabel_all_capitals(t));
    case IdKind::Control:
      return t.size() >= kMinControlBytes && n >= kMinControlDigits;
    case IdKind::Ptin:
      return t.size() == kPtinDigits + 1 && (t.front() == 'P' || t.front() == 'p') &&
             idlabel_all_digits(t.substr(1));
    case IdKind::StateId:
    case IdKind::Medical:
    case IdKind::Reference:
      return n >= kMinRecordDigits;
    case IdKind::Badge:
      return n >= kMinBadgeDigits && n <= kMaxBadgeDigits && !idlabel_has_space(t);
    case IdKind::AcctTail:
      return idlabel_masked_tail_ok(t);
    case IdKind::Sevis:
      return t.size() == kSevisDigits + 1 && t.front() == 'N' && idlabel_all_digits(t.substr(1));
    case IdKind::Passport:
      return idlabel_passport_ok(idlabel_unspaced(t));
    case IdKind::DriverLicense:
      return idlabel_licence_ok(t);
    case IdKind::Plate:
      return core::id_shapes::plate_shaped(t);
    case IdKind::Policy:
      return n >= kMinRecordDigits || core::id_shapes::member_id_shaped(t);
    case IdKind::Voucher:
      return n >= kMinVoucherDigits && n <= kMaxVoucherDigits && idlabel_all_digits(t);
    case IdKind::GenericId:
      return n >= kMinGenericDigits && n <= kMaxGenericDigits && t.size() <= kMaxGenericBytes &&
             !idlabel_has_space(t);
    case IdKind::Rx:
      return core::id_shapes::rx_number_shaped(t);
    case IdKind::Student:
      return core::id_shapes::student_id_shaped(t);
    case IdKind::NationalId:
      return core::id_shapes::national_id_shaped(t);
  }
  return false;
}

// AcctTail to Student refuse phone-number shapes; NationalId values may look like one.
[[nodiscard]] bool idlabel_refuses_phone(IdKind kind) {
  return kind >= IdKind::AcctTail && kind <= IdKind::Student;
}

struct IdlabelValuePatterns {
  types::Pattern phone{kPhoneShapeSpec};
  types::Pattern month_date{kMonthDateSpec};
  types::Pattern numeric_date{kNumericDateSpec};
};

const IdlabelValuePatterns& idlabel_value_patterns() {
  static const IdlabelValuePatterns patterns;
  return patterns;
}

std::vector<CaptionRow> idlabel_build_captions() {
  std::vector<CaptionRow> rows;
  rows.reserve(kCaptionRowCount);
  for (size_t i = 0; i < kCaptionRowCount; ++i) {
    rows.push_back(CaptionRow{std::make_unique<const types::Pattern>(kIdlabelPatternSpecs[i]),
                              kCaptionKinds[i]});
  }
  return rows;
}

}  // namespace

std::string_view kind_name(IdKind kind) {
  const auto i = static_cast<size_t>(kind);
  return i < kIdlabelKindNames.size() ? kIdlabelKindNames[i] : std::string_view("?");
}

std::span<const CaptionRow> CAPTIONS() {
  static const std::vector<CaptionRow> rows = idlabel_build_captions();
  return rows;
}

std::expected<std::optional<IdKind>, types::PatternError> first_caption_kind(
    std::string_view text) {
  for (const CaptionRow& row : CAPTIONS()) {
    auto hit = row.pattern->matches(text);
    if (!hit) return std::unexpected(std::move(hit).error());
    if (*hit) return row.kind;
  }
  return std::nullopt;
}

std::expected<bool, types::PatternError> value_ok(IdKind kind, std::string_view text) {
  const std::string_view t = types::trim_unicode_space(text);
  if (t.empty() || t.size() > kMaxValueBytes) return false;
  const IdlabelValuePatterns& p = idlabel_value_patterns();
  for (const types::Pattern* date : {&p.numeric_date, &p.month_date}) {
    auto hit = date->matches(t);
    if (!hit) return std::unexpected(std::move(hit).error());
    if (*hit) return false;
  }
  if (core::id_shapes::is_numeric_date(t)) return false;
  if (idlabel_refuses_phone(kind)) {
    auto hit = p.phone.matches(t);
    if (!hit) return std::unexpected(std::move(hit).error());
    if (*hit) return false;
  }
  // Filler digits ("000000", "123456") mark a sample value, but only a value made of digits and
  // separators is judged by its digits: "X12345678" and "P12345678" are real numbers.
  const std::string digits = core::digits::extract_digits(t);
  if (digits.size() > kPlaceholderMinDigits && !idlabel_has_letter(t) &&
      core::digits::digits_are_placeholder(digits)) {
    return false;
  }
  return idlabel_kind_rule(kind, t, digits.size());
}

}  // namespace velmora::engine::idlabel
