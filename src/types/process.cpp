/*
 * Reads an environment variable, the executable's path and plain decimal numbers, with nullopt for
 * a value that is missing or unusable.
 */
#include "types/process.h"

#include <stdlib.h>

#include <charconv>
#include <system_error>

#include "types/utf8.h"

namespace velmora::types {

std::optional<std::string> env_utf8(std::string_view name) {
  // The string copy supplies the terminating null that getenv needs and a string_view may lack.
  const char* v = ::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  std::string value(v);
  if (!is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<uint64_t> parse_plain_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars takes no sign for unsigned types; it would stop at one.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the whole text to be consumed rejects "12a", where parsing stops at "a";
  // 18446744073709551616 is one too large and fails through ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace velmora::types
