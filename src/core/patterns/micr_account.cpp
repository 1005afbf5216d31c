#include "core/patterns/micr_account.h"

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/patterns/struct_account_id.h"

// A cheque's MICR line prints the routing number between two transit symbols, then the account
// number ending in an on-us symbol, then the cheque number (the cheque number may come first).
// Ten- and eleven-digit accounts are common there and have a phone number's shape, so a token in
// that field is judged with the phone reading switched off; everywhere else such a token stays a
// phone number. Lines without a valid routing number give nothing, so only their routing test runs.

namespace velmora::core::micr_account {
namespace {

// The MICR transit symbol U+2446 and on-us symbol U+2448, in UTF-8.
constexpr std::string_view kMicrTransitSymbol = "\xE2\x91\x86";
constexpr std::string_view kMicrOnUsSymbol = "\xE2\x91\x88";
// The fewest digits an account token of a cheque line holds.
constexpr size_t kMicrAccountMinDigits = 7;

struct MicrToken {
  std::string_view core;
  size_t start = 0;  // the core's offset in the page text
  bool routing = false;
  bool account = false;
};

// `token` without the bytes at its ends that are not ASCII letters or digits, and the offset of
// what is left within `token` (all cut bytes are ASCII or whole UTF-8 sequences).
std::pair<std::string_view, size_t> micr_core_of(std::string_view token) {
  size_t begin = 0;
  size_t end = token.size();
  while (begin < end && !text_scan::is_ascii_alnum(token[begin])) ++begin;
  while (end > begin && !text_scan::is_ascii_alnum(token[end - 1])) --end;
  return {token.substr(begin, end - begin), begin};
}

// Only ASCII digits and '-', and at least kMicrAccountMinDigits digits.
bool micr_account_shaped(std::string_view core) {
  size_t digit_count = 0;
  for (const char c : core) {
    if (text_scan::is_ascii_digit(c)) {
      ++digit_count;
    } else if (c != '-') {
      return false;
    }
  }
  return digit_count >= kMicrAccountMinDigits;
}

// The tokens of `line` (which starts at `line_start` in the page text), routing flags set.
std::vector<MicrToken> micr_line_tokens(std::string_view line, size_t line_start) {
  std::vector<MicrToken> tokens;
  for (size_t at = word_walk::skip_space_forward(line, 0); at < line.size();
       at = word_walk::skip_space_forward(line, at)) {
    const size_t token_end = word_walk::skip_word_forward(line, at);
    const auto [core, offset] = micr_core_of(line.substr(at, token_end - at));
    tokens.push_back(MicrToken{core, line_start + at + offset, aba_routing_valid(core), false});
    at = token_end;
  }
  return tokens;
}

// Sets the account flags of `tokens` (of `line`, at `line_start`); the first pattern error ends it.
std::expected<void, types::PatternError> micr_mark_accounts(std::vector<MicrToken>& tokens,
                                                            std::string_view line,
                                                            size_t line_start) {
  const size_t first_transit = line.find(kMicrTransitSymbol);
  const size_t last_on_us = line.rfind(kMicrOnUsSymbol);
  bool after_routing = false;
  for (MicrToken& token : tokens) {
    if (token.routing) {
      after_routing = true;
      continue;
    }
    if (!micr_account_shaped(token.core)) continue;
    const size_t core_begin = token.start - line_start;
    const size_t core_end = core_begin + token.core.size();
    const bool between_symbols = first_transit != std::string_view::npos &&
                                 first_transit < core_begin &&
                                 last_on_us != std::string_view::npos && last_on_us >= core_end;
    const auto reading = (after_routing || between_symbols)
                             ? struct_account_id::AccountReading::kMicrAccountField
                             : struct_account_id::AccountReading::kAnyText;
    auto looks = struct_account_id::struct_looks_like_account_id(token.core, reading);
    if (!looks) return std::unexpected(std::move(looks.error()));
    token.account = *looks;
  }
  return {};
}

}  // namespace

bool aba_routing_valid(std::string_view core) {
  if (core.size() != 9) return false;
  int weighted = 0;
  bool all_zero = true;
  constexpr int kAbaWeights[3] = {3, 7, 1};
  for (size_t i = 0; i < core.size(); ++i) {
    if (!text_scan::is_ascii_digit(core[i])) return false;
    const int d = core[i] - '0';
    all_zero = all_zero && d == 0;
    weighted += kAbaWeights[i % 3] * d;
  }
  return !all_zero && weighted % 10 == 0;
}

std::expected<std::vector<labeled::Detection>, types::PatternError> find_micr_account_detections(
    std::string_view text) {
  std::vector<labeled::Detection> found;
  for (size_t line_start = 0; line_start < text.size();) {
    const size_t feed = text.find('\n', line_start);
    const size_t line_end = feed == std::string_view::npos ? text.size() : feed + 1;
    const std::string_view line = text.substr(line_start, line_end - line_start);
    std::vector<MicrToken> tokens = micr_line_tokens(line, line_start);
    bool has_routing = false;
    for (const MicrToken& token : tokens) has_routing = has_routing || token.routing;
    if (has_routing) {
      if (auto marked = micr_mark_accounts(tokens, line, line_start); !marked) {
        return std::unexpected(std::move(marked.error()));
      }
      bool has_account = false;
      for (const MicrToken& token : tokens) has_account = has_account || token.account;
      for (const MicrToken& token : tokens) {
        if (!has_account || !(token.routing || token.account)) continue;
        found.push_back(labeled::Detection::make("BANK_ACCOUNT", token.core, token.start,
                                                 token.start + token.core.size(),
                                                 kMicrAccountScore));
      }
    }
    line_start = line_end;
  }
  return found;
}

}  // namespace velmora::core::micr_account
