// The check-digit and field tests of the national identity number schemes. Each reads only the
// bytes it needs; a text of the wrong length or with a character its scheme does not know fails.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/patterns/national_id.h"
#include "types/unicode.h"

namespace velmora::core::national_id {
namespace {

constexpr char32_t kNationalIdEnye = U'\u00D1';  // "Ñ"

// The value a CURP gives a character of its first 17: digits 0-9, A-N 10-23, Ñ 24, O-Z 25-36.
constexpr int national_id_curp_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'A' && c <= U'N') return static_cast<int>(c - U'A') + 10;
  if (c == kNationalIdEnye) return 24;
  if (c >= U'O' && c <= U'Z') return static_cast<int>(c - U'O') + 25;
  // Marks a character the scheme does not know; the caller must test for it before adding, or it
  // would lower the sum.
  return -1;
}

// The value an RFC gives a character of its base: the CURP letters shifted at N and Ñ, with the
// padding space and "&" in the gap.
constexpr int national_id_rfc_value(char32_t c) {
  // The space stands in front of a company key only, where its weight of 13 makes it add 37 * 13 =
  // 481 to the sum.
  if (c == U' ') return 37;
  if (c == U'&') return 24;
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'A' && c <= U'N') return static_cast<int>(c - U'A') + 10;
  if (c == kNationalIdEnye) return 38;
  if (c >= U'O' && c <= U'Z') return static_cast<int>(c - U'O') + 25;
  return -1;
}

// True for an empty view, so callers check the length first.
bool national_id_all_letters(std::string_view s) {
  for (char c : s) {
    if (!text_scan::is_ascii_letter(c)) return false;
  }
  return true;
}

// The ASCII digits of `text` as values 0-9.
std::vector<int> national_id_digit_values(std::string_view text) {
  std::vector<int> out;
  for (char c : text) {
    if (text_scan::is_ascii_digit(c)) out.push_back(c - '0');
  }
  return out;
}

bool national_id_is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

bool curp_check_digit_valid(std::string_view text) {
  // Counted in code points after upper-casing, so "Ñ" is one character although it takes two bytes
  // in UTF-8.
  const std::vector<char32_t> chars = types::utf8_scalars(types::to_upper_full(text));
  if (chars.size() != 18 || chars[17] < U'0' || chars[17] > U'9') return false;
  int sum = 0;
  for (size_t i = 0; i < 17; ++i) {
    const int value = national_id_curp_value(chars[i]);
    if (value < 0) return false;
    sum += value * static_cast<int>(18 - i);
  }
  // A sum of 247 gives 10 - 7 = 3. A sum of 250 needs the case of its own, since 10 - 0 would be
  // no single digit.
  const int check = sum % 10 == 0 ? 0 : 10 - sum % 10;
  return static_cast<int>(chars[17] - U'0') == check;
}

bool rfc_check_digit_valid(std::string_view text) {
  const std::vector<char32_t> chars = types::utf8_scalars(types::to_upper_full(text));
  const size_t n = chars.size();
  if (n != 12 && n != 13) return false;
  std::vector<char32_t> base;
  // The pad brings a company's 11 base characters to 12, so both lengths use the same weights, 13
  // down to 2.
  if (n == 12) base.push_back(U' ');
  base.insert(base.end(), chars.begin(), chars.end() - 1);
  int sum = 0;
  for (size_t i = 0; i < base.size(); ++i) {
    const int value = national_id_rfc_value(base[i]);
    if (value < 0) return false;
    sum += value * static_cast<int>(13 - i);
  }
  const int r = sum % 11;
  // The check value is 11 - r: a remainder of 5 gives "6". The two results that are no single
  // digit have their own characters, 11 (r = 0) written "0" and 10 (r = 1) written "A".
  const char32_t expected = r == 0 ? U'0' : r == 1 ? U'A' : static_cast<char32_t>(U'0' + (11 - r));
  return chars.back() == expected;
}

bool codice_fiscale_structural_valid(std::string_view text) {
  const std::string u = text_scan::ascii_upper(text);
  if (u.size() != 16) return false;
  // A view makes the substr calls below free of copies; it points into u, which must stay
  // unchanged while v is used.
  const std::string_view v = u;
  if (!national_id_all_letters(v.substr(0, 6)) || !text_scan::all_ascii_digits(v.substr(6, 2))) {
    return false;
  }
  // One letter for each of the twelve months, so a letter such as F or G fails.
  if (std::string_view("ABCDEHLMPRST").find(v[8]) == std::string_view::npos) return false;
  if (!text_scan::all_ascii_digits(v.substr(9, 2))) return false;
  const int day = text_scan::two_digits_at(v, 9);
  // The scheme adds 40 to the day of birth for women, so 55 is the 15th. The day is not compared
  // with the length of the month.
  if (!((day >= 1 && day <= 31) || (day >= 41 && day <= 71))) return false;
  return text_scan::is_ascii_letter(v[11]) && text_scan::all_ascii_digits(v.substr(12, 3)) &&
         text_scan::is_ascii_letter(v[15]);
}

bool nino_valid(std::string_view text) {
  // Spaces go before the length test, so "AB 12 34 56 C" and "AB123456C" both come to nine
  // characters with the same offsets.
  std::string u;
  for (char c : text_scan::ascii_upper(text)) {
    if (!national_id_is_ascii_space(c)) u.push_back(c);
  }
  if (u.size() != 9) return false;
  const std::string_view v = u;
  if (!national_id_all_letters(v.substr(0, 2)) || !text_scan::all_ascii_digits(v.substr(2, 6)) ||
      v[8] < 'A' || v[8] > 'D') {
    return false;
  }
  if (std::string_view("DFIQUV").find(v[0]) != std::string_view::npos) return false;
  // O is barred only as the second letter, so the two sets differ and must be tested apart.
  if (std::string_view("DFIOQUV").find(v[1]) != std::string_view::npos) return false;
  // The letters of these pairs pass both tests above; only the combination is barred.
  constexpr std::array<std::string_view, 7> kNationalIdNinoBarredPrefixes = {"BG", "GB", "KN", "NK",
                                                                             "NT", "TN", "ZZ"};
  for (std::string_view barred : kNationalIdNinoBarredPrefixes) {
    if (v.substr(0, 2) == barred) return false;
  }
  return true;
}

bool pan_valid(std::string_view text) {
  const std::string u = text_scan::ascii_upper(text);
  if (u.size() != 10) return false;
  const std::string_view v = u;
  // The fourth letter does the narrowing: "ABCDE1234F" has the right shape but fails, because D is
  // not in the set.
  return national_id_all_letters(v.substr(0, 5)) && text_scan::all_ascii_digits(v.substr(5, 4)) &&
         text_scan::is_ascii_letter(v[9]) &&
         std::string_view("ABCFGHJLPT").find(v[3]) != std::string_view::npos;
}

bool nir_core_structural(std::string_view text) {
  if (text.size() != 13 || !text_scan::all_ascii_digits(text)) return false;
  if (text[0] < '1' || text[0] > '4') return false;
  const int month = text_scan::two_digits_at(text, 3);
  // Besides 1 to 12 the scheme has set codes for a month that is not known or not usable, so 13
  // fails while 20 and 99 pass.
  return (month >= 1 && month <= 12) || month == 20 || (month >= 30 && month <= 42) ||
         month == 50 || month == 62 || month == 63 || month == 99;
}

bool nir_key_valid(std::string_view text) {
  if (text.size() != 15 || !text_scan::all_ascii_digits(text)) return false;
  if (!nir_core_structural(text.substr(0, 13))) return false;
  int r = 0;
  // Taking the remainder digit by digit keeps r below 97 and each step below 970, while the whole
  // 13-digit core would overflow a 32-bit int.
  for (char c : text.substr(0, 13)) r = (r * 10 + (c - '0')) % 97;
  // The key lies between 1 and 97: a remainder of 92 needs "05", a remainder of 0 needs "97", and
  // "00" fails.
  return text_scan::two_digits_at(text, 13) == 97 - r;
}

bool sin_valid(std::string_view text) {
  const std::vector<int> d = national_id_digit_values(text);
  if (d.size() != 9 || d[0] == 0 || d[0] == 8) return false;
  int sum = 0;
  for (size_t i = 0; i < 9; ++i) {
    int v = d[i];
    // Luhn doubles the second, fourth, sixth and eighth digits. A doubled 7 gives 14, and 14 - 9 =
    // 5 is the sum of its two digits.
    if (i % 2 == 1) {
      v *= 2;
      if (v > 9) v -= 9;
    }
    sum += v;
  }
  return sum % 10 == 0;
}

bool bsn_valid(std::string_view text) {
  const std::vector<int> d = national_id_digit_values(text);
  if (d.size() != 9) return false;
  bool all_zero = true;
  int sum = 0;
  for (size_t i = 0; i < 8; ++i) {
    all_zero = all_zero && d[i] == 0;
    sum += static_cast<int>(9 - i) * d[i];
  }
  // All zeros would give a sum of 0 and pass the eleven test, so they are refused here.
  if (all_zero && d[8] == 0) return false;
  // The last digit has weight -1 after the weights 9 down to 2. For 111222333 the first eight give
  // 69, and 69 - 3 = 66 is a multiple of 11.
  sum -= d[8];
  return sum % 11 == 0;
}

bool ppsn_valid(std::string_view text) {
  if (text.size() != 8 && text.size() != 9) return false;
  if (!text_scan::all_ascii_digits(text.substr(0, 7))) return false;
  int sum = 0;
  for (size_t i = 0; i < 7; ++i) sum += static_cast<int>(8 - i) * (text[i] - '0');
  if (text.size() == 9) {
    const char ninth = text_scan::ascii_upper(text.substr(8, 1))[0];
    int value = 0;
    if (ninth == 'W') {
      value = 0;
    } else if (ninth >= 'A' && ninth <= 'I') {
      value = ninth - 'A' + 1;
    } else {
      return false;
    }
    sum += 9 * value;
  }
  // The index is the remainder, with W for 0. For 1234567 the sum is 112, and 112 % 23 = 20 gives
  // T; a ninth letter A makes it 121, remainder 6, so F.
  constexpr std::string_view kNationalIdPpsnCheckLetters = "WABCDEFGHIJKLMNOPQRSTUV";
  return text_scan::ascii_upper(text.substr(7, 1))[0] ==
         kNationalIdPpsnCheckLetters[static_cast<size_t>(sum % 23)];
}

bool steuer_id_valid(std::string_view text) {
  const std::vector<int> d = national_id_digit_values(text);
  if (d.size() != 11 || d[0] == 0) return false;
  int p = 10;
  for (size_t i = 0; i < 10; ++i) {
    int s = (d[i] + p) % 10;
    // A zero counts as 10, which keeps p between 1 and 10 for the next round. With a first digit
    // of 8, s is 18 % 10 = 8 and p becomes 16 % 11 = 5.
    if (s == 0) s = 10;
    p = (2 * s) % 11;
  }
  int check = 11 - p;
  // As p is at least 1, check is at most 10, and 10 is the one value that has to be folded into a
  // digit.
  if (check == 10) check = 0;
  return d[10] == check;
}

}  // namespace velmora::core::national_id
