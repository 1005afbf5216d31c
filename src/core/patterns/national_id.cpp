#include "core/patterns/national_id.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/patterns/national_id_cover.h"
#include "core/patterns/national_id_patterns.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::national_id {
namespace {

using Detections = std::vector<labeled::Detection>;

// How far before a 13-digit NIR its label may stand: without its key a 13-digit run is too
// common to take on its shape alone.
constexpr size_t kNationalIdNirLabelBackBytes = 90;

// How close to a SIN or a Steuer-ID its near label must stand, before and after the number, on a
// page that does not carry the scheme's long label.
constexpr size_t kNationalIdSinBackBytes = 120;
constexpr size_t kNationalIdSinForwardBytes = 60;
constexpr size_t kNationalIdSteuerBackBytes = 140;
constexpr size_t kNationalIdSteuerForwardBytes = 80;

// The 32 state codes of a CURP and NE for a holder born abroad.
constexpr std::array<std::string_view, 33> kNationalIdCurpStates = {
    "AS", "BC", "BS", "CC", "CL", "CM", "CS", "CH", "DF", "DG", "GT",
    "GR", "HG", "JC", "MC", "MN", "MS", "NT", "NL", "OC", "PL", "QT",
    "QR", "SP", "SL", "SR", "TC", "TS", "TL", "VZ", "YN", "ZS", "NE"};

// Each table pattern compiled once, on first use.
template <const types::PatternSpec& Spec>
const types::Pattern& national_id_compiled() {
  static const types::Pattern pattern(Spec);
  return pattern;
}

bool national_id_month_and_day(int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The CURP fields a holder's record fixes: a known state code, a vowel (or X) as second letter and
// three inner consonants. A CURP whose check digit does not compute is still taken when they
// hold: a mistyped check digit does not make the rest of the number less personal.
bool national_id_curp_structural(std::string_view upper) {
  bool known_state = false;
  for (std::string_view state : kNationalIdCurpStates) {
    known_state = known_state || upper.substr(11, 2) == state;
  }
  if (!known_state) return false;
  if (std::string_view("AEIOUX").find(upper[1]) == std::string_view::npos) return false;
  for (size_t i = 13; i < 16; ++i) {
    const char c = upper[i];
    if (c < 'A' || c > 'Z' || std::string_view("AEIOU").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool national_id_curp_accepted(std::string_view match) {
  if (match.size() != 18) return false;
  const std::string upper = text_scan::ascii_upper(match);
  if (!text_scan::all_ascii_digits(upper.substr(4, 6))) return false;
  if (!national_id_month_and_day(text_scan::two_digits_at(upper, 6),
                                 text_scan::two_digits_at(upper, 8))) {
    return false;
  }
  return curp_check_digit_valid(match) || national_id_curp_structural(upper);
}

// An RFC's name part takes "Ñ" as a letter: the pattern admits it and the check character gives
// it a value, and a key holding one is as personal as any other.
bool national_id_rfc_name_char(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'&' || c == U'\u00D1' ||
         c == U'\u00F1';
}

bool national_id_rfc_accepted(std::string_view match) {
  std::string compact;
  std::vector<char32_t> chars;
  for (char32_t c : types::utf8_scalars(match)) {
    if (types::is_unicode_space(c)) continue;
    types::append_utf8(compact, c);
    chars.push_back(c);
  }
  if (chars.size() != 12 && chars.size() != 13) return false;
  const size_t name_len = chars.size() - 9;
  for (size_t i = 0; i < name_len; ++i) {
    if (!national_id_rfc_name_char(chars[i])) return false;
  }
  int date[6] = {};
  for (size_t i = 0; i < 6; ++i) {
    const char32_t c = chars[name_len + i];
    if (c < U'0' || c > U'9') return false;
    date[i] = static_cast<int>(c - U'0');
  }
  if (!national_id_month_and_day(date[2] * 10 + date[3], date[4] * 10 + date[5])) return false;
  return rfc_check_digit_valid(compact);
}

// Whether `label` matches `text`[from, to) read as a text of its own.
std::expected<bool, types::PatternError> national_id_label_in(const types::Pattern& label,
                                                              std::string_view text, size_t from,
                                                              size_t to) {
  return label.matches(text.substr(from, to - from));
}

// A scheme whose numbers are plain digit runs: taken when its validator passes and its label
// stands on the page, or its near label stands within the windows around the number.
struct NationalIdLabelRow {
  const types::Pattern& number;
  bool (*valid)(std::string_view);
  const types::Pattern& page_label;
  const types::Pattern* near_label;
  size_t back_bytes;
  size_t forward_bytes;
};

void national_id_push(Detections& out, std::string_view text, const types::PatternMatch& m) {
  out.push_back(labeled::Detection::make(kNationalIdEntity, text.substr(m.begin, m.end - m.begin),
                                         m.begin, m.end, kNationalIdScore));
}

std::expected<void, types::PatternError> national_id_scan_row(const NationalIdLabelRow& row,
                                                              std::string_view text,
                                                              Detections& out) {
  auto matches = row.number.find_all(text);
  if (!matches) return std::unexpected(matches.error());
  // The matches of one pattern do not overlap, so only the detections of earlier scans can cover
  // one.
  const detail::NationalIdCover earlier(out);
  std::optional<bool> page_labelled;  // searched once, at the first number that validates
  for (const types::PatternMatch& m : *matches) {
    if (earlier.covers(m.begin, m.end)) continue;
    if (!row.valid(text.substr(m.begin, m.end - m.begin))) continue;
    if (!page_labelled) {
      auto found = row.page_label.matches(text);
      if (!found) return std::unexpected(found.error());
      page_labelled = *found;
    }
    bool accept = *page_labelled;
    if (!accept && row.near_label != nullptr) {
      const size_t back =
          text_scan::floor_char_boundary(text, m.begin - std::min(m.begin, row.back_bytes));
      auto before = national_id_label_in(*row.near_label, text, back, m.begin);
      if (!before) return std::unexpected(before.error());
      accept = *before;
      if (!accept) {
        const size_t limit = m.end + std::min(text.size() - m.end, row.forward_bytes);
        const size_t forward = std::max(m.end, text_scan::floor_char_boundary(text, limit));
        auto after = national_id_label_in(*row.near_label, text, m.end, forward);
        if (!after) return std::unexpected(after.error());
        accept = *after;
      }
    }
    if (accept) national_id_push(out, text, m);
  }
  return {};
}

// One scan of a scheme that needs no label: each match that `accepted` takes is reported. The
// predicate sees the detections so far and the match.
template <typename Accepted>
std::expected<void, types::PatternError> national_id_scan(const types::Pattern& pattern,
                                                          std::string_view text, Detections& out,
                                                          Accepted accepted) {
  auto matches = pattern.find_all(text);
  if (!matches) return std::unexpected(matches.error());
  for (const types::PatternMatch& m : *matches) {
    auto take = accepted(m, text.substr(m.begin, m.end - m.begin));
    if (!take) return std::unexpected(take.error());
    if (*take) national_id_push(out, text, m);
  }
  return {};
}

}  // namespace

bool curp_accepted(std::string_view text) { return national_id_curp_accepted(text); }

std::expected<std::vector<labeled::Detection>, types::PatternError> find_national_id_detections(
    std::string_view text) {
  using Take = std::expected<bool, types::PatternError>;
  Detections out;
  auto ran = national_id_scan(national_id_compiled<kCurpSpec>(), text, out,
                              [](const types::PatternMatch&, std::string_view v) -> Take {
                                return national_id_curp_accepted(v);
                              });
  if (!ran) return std::unexpected(ran.error());
  ran = national_id_scan(national_id_compiled<kCodiceFiscaleSpec>(), text, out,
                         [](const types::PatternMatch&, std::string_view v) -> Take {
                           return codice_fiscale_structural_valid(v);
                         });
  if (!ran) return std::unexpected(ran.error());
  // An RFC inside a longer CURP or codice fiscale is part of that number; the RFC matches
  // themselves do not overlap.
  const detail::NationalIdCover before_rfc(out);
  ran = national_id_scan(national_id_compiled<kRfcSpec>(), text, out,
                         [&before_rfc](const types::PatternMatch& m, std::string_view v) -> Take {
                           if (before_rfc.covers_longer(m.begin, m.end)) return false;
                           return national_id_rfc_accepted(v);
                         });
  if (!ran) return std::unexpected(ran.error());
  ran = national_id_scan(
      national_id_compiled<kNinoSpec>(), text, out,
      [](const types::PatternMatch&, std::string_view v) -> Take { return nino_valid(v); });
  if (!ran) return std::unexpected(ran.error());
  ran = national_id_scan(
      national_id_compiled<kPanSpec>(), text, out,
      [](const types::PatternMatch&, std::string_view v) -> Take { return pan_valid(v); });
  if (!ran) return std::unexpected(ran.error());
  ran = national_id_scan(national_id_compiled<kNirSpec>(), text, out,
                         [text](const types::PatternMatch& m, std::string_view v) -> Take {
                           if (v.size() == 15) return nir_key_valid(v);
                           if (v.size() != 13 || !nir_core_structural(v)) return false;
                           const size_t back = text_scan::floor_char_boundary(
                               text, m.begin - std::min(m.begin, kNationalIdNirLabelBackBytes));
                           return national_id_label_in(national_id_compiled<kNirLabelSpec>(), text,
                                                       back, m.begin);
                         });
  if (!ran) return std::unexpected(ran.error());

  const NationalIdLabelRow rows[] = {
      {national_id_compiled<kSinSpec>(), sin_valid, national_id_compiled<kSinPageLabelSpec>(),
       &national_id_compiled<kSinNearLabelSpec>(), kNationalIdSinBackBytes,
       kNationalIdSinForwardBytes},
      {national_id_compiled<kBsnSpec>(), bsn_valid, national_id_compiled<kBsnPageLabelSpec>(),
       nullptr, 0, 0},
      {national_id_compiled<kPpsnSpec>(), ppsn_valid, national_id_compiled<kPpsnPageLabelSpec>(),
       nullptr, 0, 0},
      {national_id_compiled<kSteuerIdSpec>(), steuer_id_valid,
       national_id_compiled<kSteuerIdPageLabelSpec>(),
       &national_id_compiled<kSteuerIdNearLabelSpec>(), kNationalIdSteuerBackBytes,
       kNationalIdSteuerForwardBytes},
  };
  for (const NationalIdLabelRow& row : rows) {
    auto row_ran = national_id_scan_row(row, text, out);
    if (!row_ran) return std::unexpected(row_ran.error());
  }
  return out;
}

}  // namespace velmora::core::national_id
