#include "core/patterns/struct_account_id.h"

#include <array>
#include <string>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/patterns/struct_account_id_patterns.h"

// Every rule is a refusal, so the rules are tried cheapest first: the length and digit-share tests
// run before any pattern, and a long token never reaches one. The answer is the same as in the
// order the rules are listed in.

namespace velmora::core::struct_account_id {
namespace {

// The bounds on an identifier's characters once white space and '-' are removed.
constexpr size_t kStructAccountMinChars = 4;
constexpr size_t kStructAccountMaxChars = 20;
// The fewest ASCII digits an identifier holds (and at least half of its characters).
constexpr size_t kStructAccountMinDigits = 4;

const types::Pattern& struct_amount_re() {
  static const types::Pattern pattern(kStructAmountSpec);
  return pattern;
}
const types::Pattern& struct_numeric_date_re() {
  static const types::Pattern pattern(kStructNumericDateSpec);
  return pattern;
}
const types::Pattern& struct_na_phone_re() {
  static const types::Pattern pattern(kStructNorthAmericanPhoneSpec);
  return pattern;
}
const types::Pattern& struct_local_phone_re() {
  static const types::Pattern pattern(kStructLocalPhoneSpec);
  return pattern;
}
const types::Pattern& struct_year_re() {
  static const types::Pattern pattern(kStructYearSpec);
  return pattern;
}

// `t` without white space and '-', with its character and ASCII digit counts.
struct StructAccountCompact {
  std::string text;
  size_t chars = 0;
  size_t digits = 0;
};

StructAccountCompact struct_account_compact(std::string_view t) {
  StructAccountCompact out;
  for (const std::string_view piece : word_walk::split_at_space(t)) {
    for (size_t at = 0; at < piece.size();) {
      const word_walk::TextScalar sc = word_walk::scalar_at(piece, at);
      if (sc.c != U'-') {
        out.text.append(piece.substr(sc.begin, sc.end - sc.begin));
        ++out.chars;
        if (text_scan::is_ascii_digit(piece[at])) ++out.digits;
      }
      at = sc.end;
    }
  }
  return out;
}

}  // namespace

std::expected<bool, types::PatternError> struct_looks_like_account_id(std::string_view text,
                                                                      AccountReading reading) {
  const std::string_view t = text_scan::trim_space(text);
  if (t.empty() || t.find_first_of("$%") != std::string_view::npos) return false;
  const StructAccountCompact c = struct_account_compact(t);
  if (c.chars < kStructAccountMinChars || c.chars > kStructAccountMaxChars) return false;
  if (c.digits < kStructAccountMinDigits || c.digits * 2 < c.chars) return false;

  // In a cheque line's account field the phone shape is no refusal; its slot stays empty.
  const types::Pattern* phone =
      reading == AccountReading::kAnyText ? &struct_na_phone_re() : nullptr;
  const std::array<const types::Pattern*, 4> refusals{
      &struct_amount_re(), &struct_numeric_date_re(), phone, &struct_local_phone_re()};
  for (const types::Pattern* refusal : refusals) {
    if (refusal == nullptr) continue;
    auto hit = refusal->matches(t);
    if (!hit) return std::unexpected(std::move(hit.error()));
    if (*hit) return false;
  }
  auto year = struct_year_re().matches(c.text);
  if (!year) return std::unexpected(std::move(year.error()));
  return !*year;
}

}  // namespace velmora::core::struct_account_id
