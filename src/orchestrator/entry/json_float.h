// 32-bit floats for the JSON writer: nlohmann prints a double's shortest text, so a float widened
// as it is would come out as 0.10000000149011612. The float goes in as the double its own shortest
// text reads back to, and a value that is not finite becomes null.
#pragma once

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace velmora::engine::json_float {

[[nodiscard]] inline nlohmann::ordered_json value(float v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return d;
}

}  // namespace velmora::engine::json_float
