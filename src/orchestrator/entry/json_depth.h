// A nesting limit for JSON read from outside (command lines, edits files). nlohmann's parser keeps its
// open containers on the heap, so it survives any depth, but the value it builds costs several
// pointers per level and every later copy, comparison or dump of it recurses once per level. The
// limit stops the parse at the first container past it, before anything under it is built. What a
// refusal answers is left to the callers.
#pragma once

#include <nlohmann/json.hpp>

namespace velmora::engine {

// Thrown out of nlohmann::json::parse by the callback of json_depth_limit.
struct JsonTooDeep {};

// The parse callback that allows arrays and objects nested `max_depth` deep and throws JsonTooDeep
// when one more opens. Keeps every value it sees.
[[nodiscard]] inline nlohmann::json::parser_callback_t json_depth_limit(int max_depth) {
  return [max_depth](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool opens =
        event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= max_depth) throw JsonTooDeep{};
    return true;
  };
}

}  // namespace velmora::engine
