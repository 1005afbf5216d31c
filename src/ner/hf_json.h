// Small readers for the fields of a tokenizer.json object that turn a missing or mistyped field
// into an error text naming the component and the key. Interpreting the values is left to callers.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmora::ner::hf {

// The "type" of a component object; `what` names the component kind in the error.
[[nodiscard]] std::expected<std::string, std::string> json_type(const nlohmann::json& desc,
                                                                std::string_view what);
// A required string field.
[[nodiscard]] std::expected<std::string, std::string> json_string(const nlohmann::json& desc,
                                                                  const char* key,
                                                                  std::string_view who);
// An optional string field (absent or null gives `def`).
[[nodiscard]] std::expected<std::string, std::string> json_string_or(const nlohmann::json& desc,
                                                                     const char* key,
                                                                     std::string_view def,
                                                                     std::string_view who);
// An optional boolean field (absent or null gives `def`).
[[nodiscard]] std::expected<bool, std::string> json_bool(const nlohmann::json& desc,
                                                         const char* key, bool def,
                                                         std::string_view who);
// An optional unsigned field that fits in 64 bits (absent or null gives `def`).
[[nodiscard]] std::expected<uint64_t, std::string> json_uint(const nlohmann::json& desc,
                                                             const char* key, uint64_t def,
                                                             std::string_view who);
// Standard base64 (padding optional, no line breaks).
[[nodiscard]] std::expected<std::string, std::string> base64_decode(std::string_view in);

}  // namespace velmora::ner::hf
