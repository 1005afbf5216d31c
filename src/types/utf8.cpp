/*
 * The forward scans share one step: the lead byte fixes how many bytes must follow and which
 * values the first of them may take, and the answer is either the sequence's length or zero plus
 * the number of bytes to skip. Validation stops at the first zero, lossy conversion writes a
 * replacement and goes on, and counting, prefixing and trimming decode scalar by scalar. Both
 * outcomes advance by at least one byte, so the loops also end on malformed text.
 */
#include "types/utf8.h"

#include <cstdint>

namespace velmora::types {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 when the bytes
// there are ill-formed. `bad` receives how many bytes form the maximal
// ill-formed subpart (at least 1) in that case.
size_t sequence_length(std::string_view s, size_t i, size_t& bad) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Four leads narrow the range of the second byte: below A0 after E0 or below 90 after F0 would
    // be overlong, above 9F after ED a surrogate, and above 8F after F4 past U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<uint8_t>(s[i + k]);
    const uint8_t l = k == 1 ? lo : 0x80;
    const uint8_t h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // The bytes accepted so far are skipped as one unit: F0 9F 98 followed by 'A' leaves 3 here,
    // so the caller reads 'A' afresh.
    bad = k + 1;
  }
  return need + 1;
}

// Decodes the scalar at s[i] (valid UTF-8 expected); advances i.
uint32_t decode_at(std::string_view s, size_t& i) {
  size_t bad = 0;
  size_t len = sequence_length(s, i, bad);
  if (len == 0) {
    i += bad;
    return 0xFFFD;
  }
  auto b = static_cast<uint8_t>(s[i]);
  uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

size_t valid_utf8_prefix(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t bad = 0;
    size_t len = sequence_length(s, i, bad);
    if (len == 0) return i;
    i += len;
  }
  return s.size();
}

bool is_valid_utf8(std::string_view s) { return valid_utf8_prefix(s) == s.size(); }

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t bad = 0;
    size_t len = sequence_length(s, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) decode_at(s, i);
  return n;
}

std::string_view utf8_prefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) decode_at(s, i);
  return s.substr(0, i);
}

std::string_view trim_unicode_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    if (!is_white_space(decode_at(s, next))) break;
    begin = next;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last scalar.
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    // For U+00A0 (C2 A0) the step back passes A0 and lands on C2; decoding from A0 itself would
    // give U+FFFD, which is not white space, and the trim would stop too early.
    size_t probe = start;
    if (!is_white_space(decode_at(s, probe))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace velmora::types
