#include "core/patterns/financial_normalize.h"

#include <vector>

#include "core/patterns/financial_normalize_patterns.h"

namespace velmora::core::financial_normalize {
namespace {

[[nodiscard]] const types::Pattern& financial_letter_pair_re() {
  static const types::Pattern pattern(kLetterPairSpec);
  return pattern;
}

[[nodiscard]] const types::Pattern& financial_space_run_re() {
  static const types::Pattern pattern(kSpaceRunSpec);
  return pattern;
}

// `line` with every match of `pattern` replaced: by its first and second groups when
// `keep_groups`, else by one space. Unchanged text between matches is copied as it stands.
[[nodiscard]] std::expected<std::string, types::PatternError> financial_replace_all(
    const types::Pattern& pattern, std::string_view line, bool keep_groups) {
  auto matches = pattern.find_all(line);
  if (!matches) return std::unexpected(std::move(matches.error()));
  std::string out;
  out.reserve(line.size());
  size_t copied = 0;
  for (const types::PatternMatch& m : *matches) {
    out.append(line.substr(copied, m.begin - copied));
    if (keep_groups) {
      out.append(m.group(line, 1));
      out.append(m.group(line, 2));
    } else {
      out.push_back(' ');
    }
    copied = m.end;
  }
  out.append(line.substr(copied));
  return out;
}

}  // namespace

std::expected<std::string, types::PatternError> normalize_financial_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t line_start = 0;
  for (bool first = true;; first = false) {
    const size_t lf = text.find('\n', line_start);
    const std::string_view piece = text.substr(
        line_start, lf == std::string_view::npos ? std::string_view::npos : lf - line_start);
    // Each pass that changes the line removes at least one space, so the passes end; in practice
    // the second pass finds nothing, since every letter a pass joins now follows a letter.
    std::string line(piece);
    for (;;) {
      auto joined = financial_replace_all(financial_letter_pair_re(), line, true);
      if (!joined) return std::unexpected(std::move(joined.error()));
      if (*joined == line) break;
      line = std::move(*joined);
    }
    auto collapsed = financial_replace_all(financial_space_run_re(), line, false);
    if (!collapsed) return std::unexpected(std::move(collapsed.error()));
    if (!first) out.push_back('\n');
    out.append(*collapsed);
    if (lf == std::string_view::npos) break;
    line_start = lf + 1;
  }
  return out;
}

}  // namespace velmora::core::financial_normalize
