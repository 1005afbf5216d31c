/*
 * Decodes UTF-8 one character at a time in either direction and builds the white-space and word
 * steps on top of that. scalar_at is the one decoder: scalar_before steps back to a likely lead
 * byte and has scalar_at confirm it, which keeps both directions in agreement. The skip functions
 * loop over these two and return byte offsets, and split_at_space alternates the two forward ones.
 */
#include "core/filters/detail/word_walk.h"

#include <cstdint>

#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::word_walk {
namespace {

constexpr char32_t kWordWalkReplacement = 0xFFFD;
// A UTF-8 character is at most four bytes: a lead byte and up to three continuations.
constexpr size_t kWordWalkMaxContinuations = 3;

[[nodiscard]] bool word_walk_continuation(std::string_view s, size_t at) {
  return types::is_utf8_continuation(static_cast<unsigned char>(s[at]));
}

}  // namespace

TextScalar scalar_at(std::string_view s, size_t at) {
  const TextScalar bad{kWordWalkReplacement, at, at + 1};
  const auto lead = static_cast<uint8_t>(s[at]);
  if (lead < 0x80) return {lead, at, at + 1};
  size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  // C0 and C1 could only begin overlong two-byte forms, so the range starts at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    smallest = 0x10000;
  } else {
    return bad;
  }
  // Subtracting from the size cannot wrap because `at` < s.size(), and this test keeps the
  // continuation reads below inside `s`.
  if (s.size() - at < length) return bad;
  for (size_t k = 1; k < length; ++k) {
    if (!word_walk_continuation(s, at + k)) return bad;
    // Each continuation adds six bits: E2 80 99 gives 0x2, then 0x80, then 0x2019.
    value = (value << 6) | (static_cast<uint8_t>(s[at + k]) & 0x3F);
  }
  // Overlong forms and surrogates are ill-formed, as the forward decoders of types read them.
  if (value < smallest || !types::is_scalar_value(value)) return bad;
  return {value, at, at + length};
}

TextScalar scalar_before(std::string_view s, size_t end) {
  size_t lead = end - 1;
  for (size_t steps = 0;
       steps < kWordWalkMaxContinuations && lead > 0 && word_walk_continuation(s, lead); ++steps)
    --lead;
  const TextScalar whole = scalar_at(s, lead);
  // The character found must end exactly at `end`. For "a" followed by a stray 0x80, the step back
  // reaches "a", which ends at 1 and not 2, so the stray byte is returned alone.
  if (whole.end == end) return whole;
  return {kWordWalkReplacement, end - 1, end};
}

size_t skip_space_forward(std::string_view s, size_t at) {
  while (at < s.size()) {
    const TextScalar sc = scalar_at(s, at);
    if (!types::is_unicode_space(sc.c)) break;
    at = sc.end;
  }
  return at;
}

size_t skip_word_forward(std::string_view s, size_t at) {
  while (at < s.size()) {
    const TextScalar sc = scalar_at(s, at);
    if (types::is_unicode_space(sc.c)) break;
    at = sc.end;
  }
  return at;
}

size_t skip_space_backward(std::string_view s, size_t end) {
  while (end > 0) {
    const TextScalar sc = scalar_before(s, end);
    if (!types::is_unicode_space(sc.c)) break;
    end = sc.begin;
  }
  return end;
}

size_t skip_word_backward(std::string_view s, size_t end) {
  while (end > 0) {
    const TextScalar sc = scalar_before(s, end);
    if (types::is_unicode_space(sc.c)) break;
    end = sc.begin;
  }
  return end;
}

bool is_all_space(std::string_view s) { return skip_space_forward(s, 0) == s.size(); }

std::vector<std::string_view> split_at_space(std::string_view s) {
  std::vector<std::string_view> words;
  size_t at = skip_space_forward(s, 0);
  while (at < s.size()) {
    // `at` stands on a character that is not white space, so `end` is past it and no empty word is
    // pushed.
    const size_t end = skip_word_forward(s, at);
    words.push_back(s.substr(at, end - at));
    at = skip_space_forward(s, end);
  }
  return words;
}

}  // namespace velmora::core::word_walk
