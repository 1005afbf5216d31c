// Fuzz harness of the term index's text rules: the input, as text, goes through every rule (each
// term type where one is taken), the fragment join (the input cut at a byte chosen by its first
// byte) and the sort order. Every result must be valid UTF-8, a mask at most a few bytes longer
// than the text it masks, and the order a strict weak one on what it is given: a text equals
// itself, and two texts compare oppositely in the two directions.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/similar/needle.h"
#include "core/terms/normalize.h"
#include "core/terms/term_request.h"
#include "types/utf8.h"

namespace {

using namespace velmora::core::terms;

// The rules are linear or close to it; beyond this an input is only slower, not different.
constexpr size_t kMaxTermsFuzzInput = 1 << 16;
// "••" (six bytes) stands for at least one hidden character of at least one byte.
constexpr size_t kMaxMaskGrowth = 5;

constexpr TermType kAllTermTypes[] = {TermType::kPerson,  TermType::kAddress, TermType::kDate,
                                      TermType::kPhone,   TermType::kEmail,   TermType::kSsn,
                                      TermType::kAccount, TermType::kOther};

void check_text(std::string_view s) {
  if (!velmora::types::is_valid_utf8(s)) std::abort();
}

void check_order(std::string_view a, std::string_view b) {
  if (normalize::case_insensitive_cmp(a, a) != 0) std::abort();
  const auto ab = normalize::case_insensitive_cmp(a, b);
  const auto ba = normalize::case_insensitive_cmp(b, a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
  if (normalize::collation_key(a).size() > a.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxTermsFuzzInput) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string repaired = velmora::types::to_utf8_lossy(input);

  const std::string masked = normalize::mask(input);
  check_text(masked);
  if (masked.size() > repaired.size() + kMaxMaskGrowth) std::abort();
  check_text(normalize::collapse_whitespace(input));
  check_text(normalize::norm_text(input));
  check_text(normalize::strip_edge_wrappers(input));
  check_text(normalize::strip_trailing_punctuation(input));
  check_text(velmora::core::similar::needle::strip_edge_rule_tokens(input));
  for (TermType type : kAllTermTypes) {
    check_text(normalize::normalized_value(input, type));
    if (const auto key = normalize::group_key(input, type)) check_text(*key);
  }
  for (const std::string& token : normalize::tokenize(input)) {
    if (token.empty()) std::abort();
    check_text(token);
    (void)normalize::is_initial_token(token);
  }
  (void)normalize::is_initial_token(input);

  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::string_view head = input.substr(0, cut);
  const std::string_view tail = input.substr(cut);
  check_text(normalize::join_fragments({std::string(head), std::string(tail)}));
  check_order(input, input);
  check_order(head, tail);
  return 0;
}
