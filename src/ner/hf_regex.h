// A PCRE2 pattern in UTF + UCP mode used by the Replace normaliser, with match limits: it finds
// every non-overlapping match of a text. What to do with the matches is left to the caller.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::ner::hf {

class Regex {
 public:
  // Compiles `pattern`; a literal is escaped by the caller. Fails with PCRE2's message.
  [[nodiscard]] static std::expected<Regex, std::string> compile(std::string_view pattern);
  // Byte ranges of all matches, left to right, empty matches skipped. Fails when a limit is hit.
  [[nodiscard]] std::expected<std::vector<std::pair<size_t, size_t>>, std::string> find_all(
      std::string_view text) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
};

}  // namespace velmora::ner::hf
