#include "core/patterns/iban.h"

#include <array>
#include <cstdint>
#include <string>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/patterns/iban_patterns.h"

// The checksum is ISO 13616's: the country code and check digits move behind the account part,
// letters count 10 to 35, and the whole number read in base 10 leaves 1 modulo 97. The remainder
// is folded one character at a time, so a number of any length stays within 32 bits.

namespace velmora::core::iban {
namespace {

struct IbanCountryLength {
  std::string_view code;
  size_t length;
};

// The countries whose IBAN formats the recognizer knows, with each number's length in characters.
constexpr std::array<IbanCountryLength, 79> kIbanCountryLengths{{
    {"NO", 15}, {"BE", 16}, {"DK", 18}, {"FI", 18}, {"FO", 18}, {"GL", 18}, {"NL", 18}, {"SD", 18},
    {"MK", 19}, {"SI", 19}, {"AT", 20}, {"BA", 20}, {"EE", 20}, {"KZ", 20}, {"LT", 20}, {"LU", 20},
    {"XK", 20}, {"CH", 21}, {"HR", 21}, {"LI", 21}, {"LV", 21}, {"BG", 22}, {"BH", 22}, {"CR", 22},
    {"DE", 22}, {"GB", 22}, {"GE", 22}, {"IE", 22}, {"ME", 22}, {"RS", 22}, {"VA", 22}, {"AE", 23},
    {"GI", 23}, {"IL", 23}, {"IQ", 23}, {"TL", 23}, {"AD", 24}, {"CZ", 24}, {"ES", 24}, {"MD", 24},
    {"PK", 24}, {"RO", 24}, {"SA", 24}, {"SE", 24}, {"SK", 24}, {"TN", 24}, {"VG", 24}, {"LY", 25},
    {"PT", 25}, {"ST", 25}, {"IS", 26}, {"TR", 26}, {"FR", 27}, {"GR", 27}, {"IT", 27}, {"MC", 27},
    {"MR", 27}, {"SM", 27}, {"AL", 28}, {"AZ", 28}, {"BY", 28}, {"CY", 28}, {"DO", 28}, {"GT", 28},
    {"HU", 28}, {"LB", 28}, {"PL", 28}, {"SV", 28}, {"BR", 29}, {"EG", 29}, {"PS", 29}, {"QA", 29},
    {"UA", 29}, {"JO", 30}, {"KW", 30}, {"MU", 30}, {"MT", 31}, {"SC", 31}, {"LC", 32},
}};

// The shortest and longest IBAN of any country format, in bytes (all ASCII).
constexpr size_t kIbanMinLength = 15;
constexpr size_t kIbanMaxLength = 34;
// The country code and the check digits.
constexpr size_t kIbanHeadLength = 4;

// The length of `upper_code`'s numbers, or 0 when the country is not listed.
size_t iban_country_length(std::string_view upper_code) {
  for (const IbanCountryLength& entry : kIbanCountryLengths) {
    if (entry.code == upper_code) return entry.length;
  }
  return 0;
}

// ISO 13616's remainder of `rearranged` (ASCII letters and digits only) modulo 97.
uint32_t iban_mod97(std::string_view rearranged) {
  uint32_t remainder = 0;
  for (const char c : rearranged) {
    if (text_scan::is_ascii_digit(c)) {
      remainder = (remainder * 10 + static_cast<uint32_t>(c - '0')) % 97;
    } else {
      const char base = (c >= 'a') ? 'a' : 'A';
      remainder = (remainder * 100 + static_cast<uint32_t>(c - base) + 10) % 97;
    }
  }
  return remainder;
}

// `s` without its Unicode White_Space characters.
std::string iban_without_space(std::string_view s) {
  std::string out;
  for (const std::string_view piece : word_walk::split_at_space(s)) out.append(piece);
  return out;
}

// `s` without its hyphens.
std::string iban_without_hyphens(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

// Where the last hyphen of `s` stands, or 0 when it has none.
size_t iban_last_hyphen(std::string_view s) {
  const size_t at = s.rfind('-');
  return at == std::string_view::npos ? 0 : at;
}

const types::Pattern& iban_candidate_re() {
  static const types::Pattern pattern(kIbanCandidateSpec);
  return pattern;
}

}  // namespace

bool iban_checksum_valid(std::string_view text) {
  const std::string_view t = text_scan::trim_space(text);
  if (t.size() < kIbanMinLength || t.size() > kIbanMaxLength) return false;
  if (!text_scan::is_ascii_letter(t[0]) || !text_scan::is_ascii_letter(t[1]) ||
      !text_scan::is_ascii_digit(t[2]) || !text_scan::is_ascii_digit(t[3])) {
    return false;
  }
  for (const char c : t) {
    if (!text_scan::is_ascii_alnum(c)) return false;
  }
  if (iban_country_length(text_scan::ascii_upper(t.substr(0, 2))) != t.size()) return false;
  std::string rearranged(t.substr(4));
  rearranged.append(t.substr(0, 4));
  return iban_mod97(rearranged) == 1;
}

std::expected<std::vector<labeled::Detection>, types::PatternError> find_iban_detections(
    std::string_view text) {
  auto matches = iban_candidate_re().find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  std::vector<labeled::Detection> found;
  for (const types::PatternMatch& m : *matches) {
    std::string_view candidate = text.substr(m.begin, m.end - m.begin);
    // Groups split by hyphens: the pattern takes them only when the first group ends at a hyphen.
    const bool hyphens = candidate.size() > kIbanHeadLength && candidate[kIbanHeadLength] == '-';
    // A grouped number followed by groups of something else validates once those are dropped.
    while (true) {
      const std::string_view p = text_scan::trim_end_space(candidate);
      if (p.empty()) break;
      if (iban_checksum_valid(hyphens ? iban_without_hyphens(p) : iban_without_space(p))) {
        found.push_back(
            labeled::Detection::make("BANK_ACCOUNT", p, m.begin, m.begin + p.size(), kIbanScore));
        break;
      }
      const size_t group_begin =
          hyphens ? iban_last_hyphen(p) : word_walk::skip_word_backward(p, p.size());
      if (group_begin == 0) break;
      candidate = p.substr(0, group_begin);
    }
  }
  return found;
}

}  // namespace velmora::core::iban
