// The repair scan's view of the pattern layer: byte patterns (no UTF, no Unicode classes) whose
// limit errors carry the repair scan's own code. The patterns themselves live in repair_patterns.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/pattern.h"

namespace velmora::pdf::detail {

// Bounds of every match. The repair patterns are linear, so real files stay orders of magnitude
// below; a hit means hostile input and is a coded error, never a silent "no match".
inline constexpr uint32_t kRegexMatchLimit = types::kPatternMatchLimit;
inline constexpr uint32_t kRegexDepthLimit = types::kPatternDepthLimit;

using RegexMatch = types::PatternMatch;

class ByteRegex {
 public:
  // Compiles the byte pattern; one that does not compile throws std::logic_error naming `tag`.
  // Tests pass smaller limits to reach them.
  ByteRegex(std::string_view tag, std::string_view pattern, uint32_t match_limit = kRegexMatchLimit,
            uint32_t depth_limit = kRegexDepthLimit);
  explicit ByteRegex(const types::PatternSpec& spec) : ByteRegex(spec.name, spec.source) {}

  // The first match at or after `start` in `subject` (^ anchors at the subject's first byte, not at
  // `start`), nothing when there is none, or the coded error "limit:repair-regex: {tag} ..." when
  // the match or depth limit was hit or PCRE2 failed otherwise. Safe from any thread.
  [[nodiscard]] std::expected<std::optional<RegexMatch>, std::string> find(std::string_view subject,
                                                                           size_t start) const;

 private:
  types::Pattern pattern_;
};

}  // namespace velmora::pdf::detail
