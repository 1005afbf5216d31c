#include "core/labeled/family.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/labeled/detail/group_rule.h"
#include "core/labeled/family_patterns.h"
#include "core/patterns/digits.h"
#include "core/patterns/id_shapes.h"
#include "core/patterns/national_id.h"
#include "types/unicode.h"

namespace velmora::core::family {
namespace {

using labeled::Detection;
using types::PatternError;
using types::PatternMatch;

constexpr std::string_view kFamilyLabeledId = "LABELED_ID";
constexpr std::string_view kFamilyDriverLicence = "US_DRIVER_LICENSE";
constexpr std::string_view kFamilyNationalId = "NATIONAL_ID";
constexpr double kFamilyPlateScore = 0.8;
constexpr double kFamilyDriverLicenceScore = 0.8;
constexpr double kFamilyBarePolicyScore = 0.8;
constexpr double kFamilyCaptionScore = 0.85;

// A licence number without a region code before it is left to the driver's-licence caption
// recognizer unless it is longer than this or holds a space.
constexpr size_t kFamilyBareLicenceMaxBytes = 16;
constexpr size_t kFamilyPolicyMaxBytes = 24;
constexpr size_t kFamilyPolicyMinDigits = 5;
// Philippine identity numbers have 12 (PhilSys card number) or 16 (PhilSys number) digits.
constexpr std::string_view kFamilyPhilippineWords[] = {"philsys", "psn", "pcn", "philid"};
constexpr size_t kFamilyPhilippineShortDigits = 12;
constexpr size_t kFamilyPhilippineLongDigits = 16;

[[nodiscard]] bool family_is_separator(char c) { return c == ' ' || c == '-' || c == '.'; }

[[nodiscard]] bool family_is_region_code(std::string_view code) {
  return std::ranges::find(id_shapes::kRegionCodes, code) != std::end(id_shapes::kRegionCodes);
}

// Like group_rule::append_group_matches, with group 1 cut to its accepted leading groups first.
template <typename Accept>
[[nodiscard]] std::expected<void, PatternError> family_run_cut_group(
    std::string_view text, const types::Pattern& pattern, std::string_view entity, double score,
    std::vector<Detection>& working, const Accept& accept) {
  auto matches = pattern.find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  for (const PatternMatch& m : *matches) {
    if (!m.took_part(1)) continue;
    const size_t start = m.group_begin(1);
    const size_t length = value_groups(m.group(text, 1));
    if (length == 0) continue;
    if (accept(m, text.substr(start, length))) {
      push(working, entity, text, start, start + length, score);
    }
  }
  return {};
}

// F2: a licence number needs a region code before it, more than 16 bytes or a space; the span
// then runs from the code (and any caption word after it) to the number's end.
[[nodiscard]] std::expected<void, PatternError> family_driver_licences(
    std::string_view text, std::vector<Detection>& working) {
  static const types::Pattern pattern(kFamilyDriverLicenceSpec);
  auto matches = pattern.find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  for (const PatternMatch& m : *matches) {
    if (!m.took_part(2)) continue;
    const bool has_region = m.took_part(1);
    if (has_region && !family_is_region_code(m.group(text, 1))) continue;
    const std::string_view number = m.group(text, 2);
    if (!has_region && number.size() <= kFamilyBareLicenceMaxBytes &&
        number.find(' ') == std::string_view::npos) {
      continue;
    }
    if (!id_shapes::dl_number_shaped(number)) continue;
    const size_t start = has_region ? m.group_begin(1) : m.group_begin(2);
    push(working, kFamilyDriverLicence, text, start, m.groups.at(2).second,
         kFamilyDriverLicenceScore);
  }
  return {};
}

[[nodiscard]] std::string family_without_space(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  size_t at = 0;
  while (at < value.size()) {
    const text_scan::Scalar s = text_scan::decode_scalar(value, at);
    if (!types::is_unicode_space(s.c)) out.append(value.substr(at, s.size));
    at += s.size;
  }
  return out;
}

// Whether a national-ID caption is a Philippine one. Only the caption's own words count: "PPSN"
// (Ireland's number) holds "psn" but is another country's caption, and the value may hold any
// letters.
[[nodiscard]] bool family_is_philippine_caption(std::string_view caption) {
  for (const std::string& word : text_scan::ascii_alnum_runs_lower(caption)) {
    for (const std::string_view ph : kFamilyPhilippineWords) {
      if (word == ph || ((ph == "philsys" || ph == "philid") && word.starts_with(ph))) return true;
    }
  }
  return false;
}

// Whether the value passes the check of the scheme its caption names, as the unlabeled scanner
// checks it: a CURP's check digit or record fields, a SIN's Luhn sum, a BSN's eleven test, a
// PPSN's check letter, a National Insurance number's prefix and suffix. A caption of another
// scheme needs no check.
[[nodiscard]] bool family_passes_scheme_check(std::string_view caption, std::string_view value) {
  const std::vector<std::string> words = text_scan::ascii_alnum_runs_lower(caption);
  const auto has = [&words](std::string_view w) {
    return std::ranges::find(words, w) != words.end();
  };
  if (has("curp")) return national_id::curp_accepted(value);
  if (has("bsn")) return national_id::bsn_valid(value);
  if (has("ppsn")) return national_id::ppsn_valid(value);
  if (has("insurance") && has("national")) return national_id::nino_valid(value);
  if (has("sin") || (has("insurance") && has("social"))) return national_id::sin_valid(value);
  return true;
}

}  // namespace

size_t value_groups(std::string_view value) {
  size_t accepted = 0;
  bool digit_seen = false;
  bool first = true;
  size_t pos = 0;
  while (pos < value.size()) {
    size_t piece_end = pos;
    while (piece_end < value.size() && !family_is_separator(value[piece_end])) ++piece_end;
    const std::string_view core = value.substr(pos, piece_end - pos);
    if (piece_end < value.size()) ++piece_end;  // the separator ends the piece
    const bool has_digit = std::ranges::any_of(core, text_scan::is_ascii_digit);
    const bool letters_only = !core.empty() && std::ranges::all_of(core, text_scan::is_ascii_upper);
    const bool ok = has_digit || (first && letters_only && core.size() <= 4) ||
                    (digit_seen && letters_only && core.size() == 1);
    if (!ok) return accepted;
    accepted = pos + core.size();
    digit_seen = digit_seen || has_digit;
    first = false;
    pos = piece_end;
  }
  return accepted;
}

void push(std::vector<Detection>& working, std::string_view entity, std::string_view text,
          size_t start, size_t end, double score) {
  working.push_back(Detection::make(entity, text.substr(start, end - start), start, end, score));
}

std::expected<void, PatternError> sweep(std::string_view text, std::vector<Detection>& working) {
  static const types::Pattern plate(kFamilyPlateSpec);
  static const types::Pattern prescription(kFamilyPrescriptionSpec);
  static const types::Pattern member_id(kFamilyMemberIdSpec);
  static const types::Pattern bare_policy(kFamilyBarePolicySpec);
  static const types::Pattern student_id(kFamilyStudentIdSpec);
  static const types::Pattern passport(kFamilyPassportSpec);
  static const types::Pattern travel_context(kFamilyTravelContextSpec);
  static const types::Pattern document_number(kFamilyDocumentNumberSpec);
  static const types::Pattern national_id(kFamilyNationalIdSpec);

  if (auto r = group_rule::append_group_matches(
          text, plate, kFamilyLabeledId, kFamilyPlateScore, working,
          [](const PatternMatch&, std::string_view v) { return id_shapes::plate_shaped(v); });
      !r) {
    return r;
  }
  if (auto r = family_driver_licences(text, working); !r) return r;
  if (auto r = group_rule::append_group_matches(
          text, prescription, kFamilyLabeledId, kFamilyCaptionScore, working,
          [](const PatternMatch&, std::string_view v) { return id_shapes::rx_number_shaped(v); });
      !r) {
    return r;
  }
  if (auto r = family_run_cut_group(
          text, member_id, kFamilyLabeledId, kFamilyCaptionScore, working,
          [](const PatternMatch&, std::string_view v) { return id_shapes::member_id_shaped(v); });
      !r) {
    return r;
  }
  if (auto r = group_rule::append_group_matches(
          text, bare_policy, kFamilyLabeledId, kFamilyBarePolicyScore, working,
          [](const PatternMatch&, std::string_view v) {
            return !v.empty() && v.size() <= kFamilyPolicyMaxBytes &&
                   digits::extract_digits(v).size() >= kFamilyPolicyMinDigits &&
                   id_shapes::member_id_shaped(v);
          });
      !r) {
    return r;
  }
  if (auto r = group_rule::append_group_matches(
          text, student_id, kFamilyLabeledId, kFamilyCaptionScore, working,
          [](const PatternMatch&, std::string_view v) { return id_shapes::student_id_shaped(v); });
      !r) {
    return r;
  }
  // A passport number printed with blanks between its characters keeps them in its span.
  if (auto r = group_rule::append_group_matches(
          text, passport, kFamilyLabeledId, kFamilyCaptionScore, working,
          [](const PatternMatch&, std::string_view v) {
            return id_shapes::passport_shaped(family_without_space(v));
          });
      !r) {
    return r;
  }
  auto travel = travel_context.matches(text);
  if (!travel) return std::unexpected(std::move(travel.error()));
  if (*travel) {
    if (auto r = group_rule::append_group_matches(
            text, document_number, kFamilyLabeledId, kFamilyCaptionScore, working,
            [](const PatternMatch&, std::string_view v) {
              return id_shapes::passport_shaped(v) &&
                     std::ranges::any_of(v, text_scan::is_ascii_upper);
            });
        !r) {
      return r;
    }
  }
  return family_run_cut_group(
      text, national_id, kFamilyNationalId, kFamilyCaptionScore, working,
      [&text](const PatternMatch& m, std::string_view v) {
        if (!id_shapes::national_id_shaped(v)) return false;
        const std::string_view caption = text.substr(m.begin, m.group_begin(1) - m.begin);
        if (!family_passes_scheme_check(caption, v)) return false;
        if (!family_is_philippine_caption(caption)) return true;
        const size_t count = digits::extract_digits(v).size();
        return count == kFamilyPhilippineShortDigits || count == kFamilyPhilippineLongDigits;
      });
}

}  // namespace velmora::core::family
