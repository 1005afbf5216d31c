/*
 * Looks up fields of a JSON object, tests the stored type and only then converts, so a mistyped
 * field ends in an error text instead of an exception from the JSON library. The optional readers
 * differ in letting a missing or null field through as the default. base64_decode stands apart and
 * works on plain text, gathering bits until a byte is full.
 */
#include "ner/hf_json.h"

#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::ner::hf {

std::expected<std::string, std::string> json_type(const nlohmann::json& desc,
                                                  std::string_view what) {
  if (!desc.is_object()) return std::unexpected(fmt::format("{}: expected an object", what));
  auto it = desc.find("type");
  if (it == desc.end() || !it->is_string())
    return std::unexpected(fmt::format("{}: missing \"type\"", what));
  return it->get<std::string>();
}

std::expected<std::string, std::string> json_string(const nlohmann::json& desc, const char* key,
                                                    std::string_view who) {
  // find gives end() on a value that is not an object, so that case ends in the same error as a
  // missing key.
  auto it = desc.find(key);
  if (it == desc.end() || !it->is_string())
    return std::unexpected(fmt::format("{}: \"{}\" must be a string", who, key));
  return it->get<std::string>();
}

std::expected<std::string, std::string> json_string_or(const nlohmann::json& desc, const char* key,
                                                       std::string_view def, std::string_view who) {
  auto it = desc.find(key);
  if (it == desc.end() || it->is_null()) return std::string(def);
  if (!it->is_string())
    return std::unexpected(fmt::format("{}: \"{}\" must be a string", who, key));
  return it->get<std::string>();
}

std::expected<bool, std::string> json_bool(const nlohmann::json& desc, const char* key, bool def,
                                           std::string_view who) {
  auto it = desc.find(key);
  if (it == desc.end() || it->is_null()) return def;
  if (!it->is_boolean())
    return std::unexpected(fmt::format("{}: \"{}\" must be true or false", who, key));
  return it->get<bool>();
}

std::expected<uint64_t, std::string> json_uint(const nlohmann::json& desc, const char* key,
                                               uint64_t def, std::string_view who) {
  auto it = desc.find(key);
  if (it == desc.end() || it->is_null()) return def;
  // Parsed non-negative integers are stored as unsigned, so -1 and 3.0 both fail here.
  if (!it->is_number_unsigned()) {
    return std::unexpected(fmt::format("{}: \"{}\" must be a non-negative integer", who, key));
  }
  return it->get<uint64_t>();
}

std::expected<std::string, std::string> base64_decode(std::string_view in) {
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    int v;
    if (ch >= 'A' && ch <= 'Z')
      v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z')
      v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9')
      v = ch - '0' + 52;
    else if (ch == '+')
      v = 62;
    else if (ch == '/')
      v = 63;
    else
      return std::unexpected("not base64");
    // "TQ" adds 19 and 16: twelve bits holding 1232, of which the top eight give 77, the letter M,
    // and four are left over. Bits of finished bytes stay in acc until they are shifted out or
    // masked off.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Two or three characters in the last group leave 4 or 2 spare bits, which are dropped unread. A
  // single one leaves 6, too few for a byte.
  if (bits >= 6) return std::unexpected("not base64 (truncated)");
  return out;
}

}  // namespace velmora::ner::hf
