/*
 * Gathers the signs of a postal address in a text as bits of one number. address_signals cuts the
 * text into tokens and runs each past the ZIP, state and street patterns, then tries the Canadian
 * postal code on the uncut text. The patterns are compiled on first use and shared by later calls.
 * The first pattern error ends the run and discards the bits found so far.
 */
#include "core/filters/plausible_address.h"

#include <utility>
#include <vector>

#include "core/filters/address_signal_patterns.h"
#include "core/filters/detail/text_scan.h"
#include "types/unicode.h"

namespace velmora::core::plausible_address {
namespace {

[[nodiscard]] bool is_signal_token_separator(char32_t c) {
  return c == U',' || c == U'.' || c == U'/' || c == U':' || c == U';' ||
         types::is_unicode_space(c);
}

// The tokens are views into `text`, so they must not outlive its storage.
[[nodiscard]] std::vector<std::string_view> address_signal_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t piece_begin = 0;
  auto take_piece = [&](size_t piece_end) {
    const std::string_view token =
        text_scan::strip_non_alphanumeric(text.substr(piece_begin, piece_end - piece_begin));
    // Neighbouring separators, as in "St., Austin", leave empty pieces, which are dropped here.
    if (!token.empty()) tokens.push_back(token);
  };
  for (size_t i = 0; i < text.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(text, i);
    if (is_signal_token_separator(sc.c)) {
      take_piece(i);
      // The next piece starts behind the whole separator, which may take several bytes. In "CA
      // 90001" the space at 2 closes "CA" and the next piece begins at 3.
      piece_begin = i + sc.size;
    }
    i += sc.size;
  }
  // No separator closes the last piece, so without this call the final token, often the ZIP code,
  // would be lost.
  take_piece(text.size());
  return tokens;
}

const types::Pattern& us_zip_token_re() {
  static const types::Pattern pattern(kUsZipTokenSpec);
  return pattern;
}

const types::Pattern& ca_postal_re() {
  static const types::Pattern pattern(kCaPostalSpec);
  return pattern;
}

const types::Pattern& state_code_token_re() {
  static const types::Pattern pattern(kStateCodeTokenSpec);
  return pattern;
}

const types::Pattern& loop_token_re() {
  static const types::Pattern pattern(kLoopTokenSpec);
  return pattern;
}

}  // namespace

const types::Pattern& street_suffix_token_re() {
  static const types::Pattern pattern(kStreetSuffixTokenSpec);
  return pattern;
}

std::expected<uint32_t, types::PatternError> address_signals(std::string_view text) {
  uint32_t signals = 0;
  // Sets `bit` when `pattern` matches `subject`; a bit already set needs no further match.
  auto set_if = [&signals](const types::Pattern& pattern, std::string_view subject,
                           uint32_t bit) -> std::expected<void, types::PatternError> {
    // Skipping the match also means that a pattern whose bit is set can no longer return an error.
    if ((signals & bit) != 0) return {};
    auto hit = pattern.matches(subject);
    if (!hit) return std::unexpected(std::move(hit.error()));
    if (*hit) signals |= bit;
    return {};
  };
  for (const std::string_view token : address_signal_tokens(text)) {
    if (auto step = set_if(us_zip_token_re(), token, kZipSignal); !step)
      return std::unexpected(std::move(step.error()));
    if (auto step = set_if(state_code_token_re(), token, kStateCodeSignal); !step)
      return std::unexpected(std::move(step.error()));
    if (auto step = set_if(street_suffix_token_re(), token, kStreetSuffixSignal); !step)
      return std::unexpected(std::move(step.error()));
    // Shares its bit with the suffix pattern above, so it runs only while no street word has been
    // found.
    if (auto step = set_if(loop_token_re(), token, kStreetSuffixSignal); !step)
      return std::unexpected(std::move(step.error()));
  }
  // The space inside "K1A 0B6" would split the code over two tokens, hence the match on the full
  // text. It is skipped when a token already gave the ZIP bit.
  if (auto step = set_if(ca_postal_re(), text, kZipSignal); !step)
    return std::unexpected(std::move(step.error()));
  // "TX 78701" gives 0x100 for the state and 0x1 for the ZIP code, together 0x101; a text without
  // signals gives 0.
  return signals;
}

}  // namespace velmora::core::plausible_address
