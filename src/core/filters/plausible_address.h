// Which of three signals of a postal address a candidate text carries: a ZIP or postal code, a US
// state code, a street suffix. An address candidate without any of them is dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "types/pattern.h"

namespace velmora::core::plausible_address {

// The signal bits. Callers test kAnyAddressSignal for any signal and shift right by 8 to read the
// state-code bit; no other bit is ever set.
inline constexpr uint32_t kZipSignal = 0x1;
inline constexpr uint32_t kStateCodeSignal = 0x100;
inline constexpr uint32_t kStreetSuffixSignal = 0x10000;
inline constexpr uint32_t kAnyAddressSignal = kZipSignal | kStateCodeSignal | kStreetSuffixSignal;

// The signal bits of `text`. Its tokens are the pieces between Unicode White_Space and the
// characters , . / : ; with non-alphanumeric characters stripped from their ends (a ZIP+4 code is
// one token): a whole token of five digits, optionally with a four-digit extension, gives
// kZipSignal; an upper-case US state or territory code gives kStateCodeSignal; a street suffix of
// STREET_SUFFIX_TOKEN_RE, in any case, or "Loop"/"LOOP" gives kStreetSuffixSignal. A Canadian
// postal code anywhere in the text ("K1A 0B6", "K1A0B6") gives kZipSignal too. A pattern limit hit
// is returned as the error.
[[nodiscard]] std::expected<uint32_t, types::PatternError> address_signals(std::string_view text);

// The compiled STREET_SUFFIX_TOKEN_RE, which also tells single words apart as street suffixes.
// Compiled on first use, shared read-only; borrowed for the rest of the process.
[[nodiscard]] const types::Pattern& street_suffix_token_re();

}  // namespace velmora::core::plausible_address
