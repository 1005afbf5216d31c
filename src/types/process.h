// What a process can tell about itself: environment variables read as UTF-8
// and the path of the running executable. Trust decisions about them are
// left to the callers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::types {

// A variable's value; nullopt when unset or when the value is not valid UTF-8
// (such a value counts as unset everywhere). Never fails.
[[nodiscard]] std::optional<std::string> env_utf8(std::string_view name);

// The running executable's path (/proc/self/exe); nullopt when the system
// cannot tell it.
[[nodiscard]] std::optional<std::filesystem::path> executable_path();

// A setting written as ASCII decimal digits, optionally after one "+", that
// fits 64 bits; nullopt for anything else (empty, a sign alone, "-", spaces).
[[nodiscard]] std::optional<uint64_t> parse_plain_unsigned(std::string_view text);

}  // namespace velmora::types
