// nlohmann's reader keeps one of two equal keys silently; a parser callback refuses the second
// instead, since a word line with two "x" values is a helper out of its format. Type and shape
// errors are written in the reader's manner and placed at the end of the line (the value is read
// whole before its fields are looked at).
#include "orchestrator/ocr/detail/helper_reply.h"

#include <cmath>
#include <exception>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::engine::ocr::detail {

namespace {

using ReplyJson = nlohmann::json;

// Thrown from the parser callback; caught right around the parse.
struct ReplyDuplicateKey {
  std::string key;
};

std::expected<ReplyJson, EngineError> reply_parse_strict(std::string_view line) {
  std::vector<std::set<std::string>> open_objects;
  const ReplyJson::parser_callback_t refuse_duplicates = [&](int, ReplyJson::parse_event_t event, ReplyJson& parsed) {
    switch (event) {
      case ReplyJson::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case ReplyJson::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case ReplyJson::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          throw ReplyDuplicateKey{parsed.get<std::string>()};
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return ReplyJson::parse(line.begin(), line.end(), refuse_duplicates, /*allow_exceptions=*/true);
  } catch (const ReplyDuplicateKey& dup) {
    return std::unexpected(to_engine_error(JsonError{fmt::format("duplicate field `{}`", dup.key), 1, line.size()}));
  } catch (const std::exception& e) {
    return std::unexpected(to_engine_error(JsonError::from_exception(e)));
  }
}

EngineError reply_shape_error(std::string text, std::string_view line) {
  return to_engine_error(JsonError{std::move(text), 1, line.size()});
}

std::string_view reply_type_name(const ReplyJson& v) {
  switch (v.type()) {
    case ReplyJson::value_t::null:
      return "null";
    case ReplyJson::value_t::boolean:
      return "boolean";
    case ReplyJson::value_t::string:
      return "string";
    case ReplyJson::value_t::array:
      return "sequence";
    case ReplyJson::value_t::object:
      return "map";
    case ReplyJson::value_t::number_float:
      return "floating point";
    default:
      return "integer";
  }
}

EngineError reply_invalid_type(const ReplyJson& v, std::string_view expected, std::string_view line) {
  return reply_shape_error(fmt::format("invalid type: {}, expected {}", reply_type_name(v), expected), line);
}

// The fields of an object by name, or of an array by position; nullptr when absent.
class ReplyFields {
 public:
  ReplyFields(const ReplyJson& value, std::vector<std::string_view> names) : value_(value), names_(std::move(names)) {}
  const ReplyJson* get(size_t index) const {
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    auto it = value_.find(std::string(names_.at(index)));
    return it == value_.end() ? nullptr : &*it;
  }

 private:
  const ReplyJson& value_;
  std::vector<std::string_view> names_;
};

std::expected<double, EngineError> reply_number(const ReplyJson* v, std::string_view name, std::string_view line) {
  if (v == nullptr) return std::unexpected(reply_shape_error(fmt::format("missing field `{}`", name), line));
  if (!v->is_number()) return std::unexpected(reply_invalid_type(*v, "f64", line));
  return v->get<double>();
}

}  // namespace

std::expected<HelperWord, EngineError> parse_helper_word(std::string_view line) {
  auto parsed = reply_parse_strict(line);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  const ReplyJson& v = *parsed;
  if (!v.is_object() && !v.is_array()) return std::unexpected(reply_invalid_type(v, "struct HelperWord", line));
  if (v.is_array() && (v.size() < 5 || v.size() > 6)) {
    return std::unexpected(
        reply_shape_error(fmt::format("invalid length {}, expected 5 or 6 elements", v.size()), line));
  }
  const ReplyFields fields(v, {"text", "x", "y", "w", "h", "conf"});
  HelperWord word;
  const ReplyJson* text = fields.get(0);
  if (text == nullptr) return std::unexpected(reply_shape_error("missing field `text`", line));
  if (!text->is_string()) return std::unexpected(reply_invalid_type(*text, "a string", line));
  word.text = text->get<std::string>();
  double* const boxes[] = {&word.x, &word.y, &word.w, &word.h};
  constexpr std::string_view kBoxNames[] = {"x", "y", "w", "h"};
  for (size_t i = 0; i < 4; ++i) {
    auto n = reply_number(fields.get(i + 1), kBoxNames[i], line);
    if (!n) return std::unexpected(std::move(n).error());
    *boxes[i] = *n;
  }
  if (const ReplyJson* conf = fields.get(5); conf != nullptr && !conf->is_null()) {
    if (!conf->is_number()) return std::unexpected(reply_invalid_type(*conf, "f32", line));
    word.conf = static_cast<float>(conf->get<double>());
  }
  return word;
}

std::expected<HelperOrient, EngineError> parse_helper_orient(std::string_view line) {
  auto parsed = reply_parse_strict(line);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  const ReplyJson& v = *parsed;
  if (!v.is_object() && !v.is_array()) return std::unexpected(reply_invalid_type(v, "struct HelperOrient", line));
  if (v.is_array() && (v.size() < 2 || v.size() > 3)) {
    return std::unexpected(
        reply_shape_error(fmt::format("invalid length {}, expected 2 or 3 elements", v.size()), line));
  }
  const ReplyFields fields(v, {"rot", "mirror", "scores"});
  HelperOrient out;
  const ReplyJson* rot = fields.get(0);
  if (rot == nullptr) return std::unexpected(reply_shape_error("missing field `rot`", line));
  if (rot->is_number_integer()) {
    const bool fits = rot->is_number_unsigned()
                          ? rot->get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()}
                          : rot->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                rot->get<int64_t>() <= std::numeric_limits<int32_t>::max();
    if (!fits) return std::unexpected(reply_shape_error(fmt::format("invalid value: integer `{}`, expected i32", rot->dump()), line));
    out.rot = static_cast<int32_t>(rot->get<int64_t>());
  } else {
    return std::unexpected(reply_invalid_type(*rot, "i32", line));
  }
  const ReplyJson* mirror = fields.get(1);
  if (mirror == nullptr) return std::unexpected(reply_shape_error("missing field `mirror`", line));
  if (!mirror->is_boolean()) return std::unexpected(reply_invalid_type(*mirror, "a boolean", line));
  out.mirror = mirror->get<bool>();
  if (const ReplyJson* scores = fields.get(2); scores != nullptr) {
    if (!scores->is_object()) return std::unexpected(reply_invalid_type(*scores, "a map", line));
    for (const auto& [key, value] : scores->items()) {
      if (!value.is_number()) return std::unexpected(reply_invalid_type(value, "f64", line));
      out.scores[key] = value.get<double>();
    }
  }
  return out;
}

OrientAnswer decide_orientation(const HelperOrient& probe, std::string& note) {
  // Upside-down pages are rare and a wrong half turn ruins a good one, so the inverted reading must
  // win clearly: by a factor and by an absolute margin. The margin is in letters of dictionary
  // words, and a page of a few short lines never holds 40 of them: when the upright reading spells
  // next to nothing, an inverted one that spells a few words is margin enough. (Three short lines
  // upside down score 0 against 12 to 22.)
  constexpr double kInvertedFactor = 2.0;
  constexpr double kInvertedAddend = 40.0;
  constexpr double kNearEmptyUpright = 8.0;
  constexpr double kFewLinesAddend = 10.0;
  note.clear();
  if (probe.rot != 180 || probe.mirror) return OrientAnswer{probe.rot, probe.mirror};
  const auto s0 = probe.scores.find("0");
  const auto s180 = probe.scores.find("180");
  if (s0 != probe.scores.end() && s180 != probe.scores.end()) {
    const double upright = s0->second;
    const double addend = upright < kNearEmptyUpright ? kFewLinesAddend : kInvertedAddend;
    if (s180->second >= std::max(kInvertedFactor * upright, upright + addend))
      return OrientAnswer{180, false};
  }
  const auto whole = [](double v) { return std::round(v) + 0.0; };  // + 0.0: no "-0"
  note = fmt::format(
      "orientation: probe said 180 but upright scored {:.0f} vs inverted {:.0f} — no decisive margin, keeping the "
      "page as-is",
      whole(s0 == probe.scores.end() ? 0.0 : s0->second), whole(s180 == probe.scores.end() ? 0.0 : s180->second));
  return OrientAnswer{0, false};
}

}  // namespace velmora::engine::ocr::detail
