#include "pdf/doc/detail/byte_regex.h"

#include <fmt/format.h>

namespace velmora::pdf::detail {

ByteRegex::ByteRegex(std::string_view tag, std::string_view pattern, uint32_t match_limit,
                     uint32_t depth_limit)
    : pattern_(types::PatternSpec{tag, pattern, types::PatternMode::kBytes},
               types::PatternLimits{match_limit, depth_limit}) {}

std::expected<std::optional<RegexMatch>, std::string> ByteRegex::find(std::string_view subject,
                                                                      size_t start) const {
  auto m = pattern_.find(subject, start);
  if (m) return std::move(*m);
  const types::PatternError& e = m.error();
  switch (e.kind) {
    case types::PatternError::Kind::kMatchLimit:
      return std::unexpected(
          fmt::format("limit:repair-regex: {} passed its match limit at byte {}", e.name, e.at));
    case types::PatternError::Kind::kDepthLimit:
      return std::unexpected(
          fmt::format("limit:repair-regex: {} passed its depth limit at byte {}", e.name, e.at));
    case types::PatternError::Kind::kFailed:
      break;
  }
  return std::unexpected(fmt::format("limit:repair-regex: {} failed: {}", e.name, e.detail));
}

}  // namespace velmora::pdf::detail
