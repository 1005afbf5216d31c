// The "##ENGINE_PANIC##" crash records in captured standard error, for the
// tests of the panic hook and the fatal-signal handler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::engine::testing_records {

// Each record's JSON object, in order; a record whose JSON does not parse
// gives a discarded value, which no field check accepts.
inline std::vector<nlohmann::json> crash_records(const std::string& err) {
  std::vector<nlohmann::json> out;
  constexpr std::string_view kMark = "##ENGINE_PANIC##";
  for (size_t pos = err.find(kMark); pos != std::string::npos; pos = err.find(kMark, pos + 1)) {
    const size_t start = pos + kMark.size();
    out.push_back(nlohmann::json::parse(err.substr(start, err.find('\n', start) - start), nullptr, false));
  }
  return out;
}

}  // namespace velmora::engine::testing_records
