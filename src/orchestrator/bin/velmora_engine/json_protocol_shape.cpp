/*
 * Turns a parsed JSON command into a typed request, or into an error text that names the offending
 * field. The request readers first refuse anything but an object, then go through the fields with
 * small helpers that find a key, check its JSON type and copy the value out. Two further functions
 * turn the budget and the page numbers of an accepted request into the form a run uses. Nothing
 * here keeps state or emits events: the caller gets the result or the error.
 */
#include "orchestrator/bin/velmora_engine/json_protocol.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "orchestrator/bin/velmora_engine/detail/json_protocol_channel.h"
#include "orchestrator/entry/panic.h"

// Reading command objects into their requests. Each mismatch is described the way a typed JSON
// deserializer words it ("missing field `urls`", "invalid type: null, expected a sequence"), with
// the offending field named, so the application's log says what to fix.
namespace velmora::engine::json_protocol {

namespace {

using nlohmann::json;
template <class T>
using Read = std::expected<T, std::string>;

// The pointer leads into `object` and is valid only while that document lives unchanged. Null
// means the key is absent; a JSON null value gives a real pointer, so each reader decides what
// null means.
const json* find(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string not_a_map(const json& command) {
  return fmt::format("invalid type: {}, expected a map", detail::describe_value(command));
}

Read<std::string> string_value(const json& v, std::string_view field) {
  if (!v.is_string()) return std::unexpected(detail::invalid_type(v, "a string", field));
  return v.get<std::string>();
}

// Integers that fit: nlohmann keeps non-negative literals unsigned and negative ones signed.
template <class U>
Read<U> unsigned_value(const json& v, std::string_view field) {
  constexpr std::string_view kName = sizeof(U) == 8 ? "u64" : "u32";
  if (v.is_number_integer() && v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    // Checked before the cast, which would wrap: as u32, 4294967296 would become 0.
    if (n > std::numeric_limits<U>::max()) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {} for `{}`", n, kName, field));
    }
    return static_cast<U>(n);
  }
  // A json built in code from a signed int can hold a non-negative number as signed. Rewrapped as
  // unsigned, it ends in the branch above; -1 is reported as an invalid value, not an invalid
  // type.
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n >= 0) return unsigned_value<U>(json(static_cast<uint64_t>(n)), field);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {} for `{}`", n, kName, field));
  }
  // Floats land here too: 2.0 is refused for its type, although its value is whole.
  return std::unexpected(detail::invalid_type(v, kName, field));
}

// A list whose every element `each` reads; missing gives the empty list.
template <class T, class F>
Read<std::vector<T>> list_field(const json& object, std::string_view field, F&& each) {
  // Null is not the same as missing here: a null list fails the array check below.
  const json* v = find(object, field);
  std::vector<T> out;
  if (v == nullptr) return out;
  if (!v->is_array()) return std::unexpected(detail::invalid_type(*v, "a sequence", field));
  out.reserve(v->size());
  for (size_t i = 0; i < v->size(); ++i) {
    // The index becomes part of the field name, so a bad third element of `urls` is reported as
    // `urls[2]`. The first bad element ends the read.
    auto item = each(checked_at(*v, i), fmt::format("{}[{}]", field, i));
    if (!item) return std::unexpected(std::move(item).error());
    out.push_back(std::move(*item));
  }
  return out;
}

Read<std::optional<uint64_t>> optional_u64_field(const json& object, std::string_view field) {
  const json* v = find(object, field);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto n = unsigned_value<uint64_t>(*v, field);
  if (!n) return std::unexpected(std::move(n).error());
  return *n;
}

Read<std::optional<BudgetRequest>> budget_field(const json& object) {
  const json* v = find(object, "budget");
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_object()) return std::unexpected(detail::invalid_type(*v, "a map", "budget"));
  BudgetRequest b;
  // One loop fills the three limits through pointers into `b`. A limit that is absent or null
  // stays empty, and other keys in the map are ignored.
  for (auto [field, slot] : {std::pair{"max_pages", &b.max_pages}, std::pair{"max_decoded_mb", &b.max_decoded_mb},
                             std::pair{"max_seconds", &b.max_seconds}}) {
    auto n = optional_u64_field(*v, field);
    if (!n) return std::unexpected(fmt::format("{} in `budget`", n.error()));
    *slot = *n;
  }
  return b;
}

Read<bool> bool_field(const json& object, std::string_view field) {
  const json* v = find(object, field);
  // Missing means false, but null is an error, unlike in the optional fields.
  if (v == nullptr) return false;
  if (!v->is_boolean()) return std::unexpected(detail::invalid_type(*v, "a boolean", field));
  return v->get<bool>();
}

// Only an element's text is kept: copying the elements themselves would walk whatever they nest.
Read<std::optional<std::vector<std::optional<std::string>>>> output_paths_field(const json& object) {
  const json* v = find(object, "output_paths");
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_array()) return std::unexpected(detail::invalid_type(*v, "a sequence", "output_paths"));
  std::vector<std::optional<std::string>> paths;
  paths.reserve(v->size());
  for (const json& element : *v) {
    // A non-string element becomes an empty entry instead of an error, which keeps positions in
    // step with `urls`; the redact job then derives that file's output name.
    paths.push_back(element.is_string() ? std::optional(element.get<std::string>()) : std::nullopt);
  }
  return paths;
}

// Sets `slot` from `read`, or keeps the first error in `error`.
template <class T>
void take(Read<T> read, T& slot, std::optional<std::string>& error) {
  // The argument has already been read at this point, so an earlier error stops the storing, not
  // the reading. The order of the take calls decides which error is reported.
  if (error) return;
  if (read) {
    slot = std::move(*read);
  } else {
    error = std::move(read).error();
  }
}

}  // namespace

namespace detail {

std::string describe_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string:
      // dump() adds the quotes and escapes control characters, so a line break in the value cannot
      // split the message.
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "value";
}

std::string invalid_type(const json& value, std::string_view expected, std::string_view field) {
  return fmt::format("invalid type: {}, expected {} for `{}`", describe_value(value), expected, field);
}

// Absent and null both give nullopt, while an empty string stays a present value.
Read<std::optional<std::string>> optional_string_field(const json& object, std::string_view field) {
  const json* v = find(object, field);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto s = string_value(*v, field);
  if (!s) return std::unexpected(std::move(s).error());
  return std::move(*s);
}

}  // namespace detail

Read<CancelRequest> read_cancel_request(const json& command) {
  if (!command.is_object()) return std::unexpected(not_a_map(command));
  auto job_id = detail::optional_string_field(command, "job_id");
  if (!job_id) return std::unexpected(std::move(job_id).error());
  return CancelRequest{std::move(*job_id)};
}

Read<SkipCurrentFileRequest> read_skip_request(const json& command) {
  if (!command.is_object()) return std::unexpected(not_a_map(command));
  SkipCurrentFileRequest req;
  std::optional<std::string> error;
  take(detail::optional_string_field(command, "job_id"), req.job_id, error);
  take(detail::optional_string_field(command, "file_id"), req.file_id, error);
  if (error) return std::unexpected(std::move(*error));
  return req;
}

// A missing `urls` and `[]` both read as an empty list, hence the separate lookup at the end: `[]`
// is accepted and makes a job of no files.
Read<RedactRequest> read_redact_request(const json& command) {
  if (!command.is_object()) return std::unexpected(not_a_map(command));
  RedactRequest req;
  std::optional<std::string> error;
  take(list_field<std::string>(command, "urls", string_value), req.urls, error);
  take(detail::optional_string_field(command, "job_id"), req.job_id, error);
  take(list_field<std::string>(command, "file_ids", string_value), req.file_ids, error);
  take(bool_field(command, "tokenize"), req.tokenize, error);
  take(detail::optional_string_field(command, "password"), req.password, error);
  take(detail::optional_string_field(command, "image_work_root"), req.image_work_root, error);
  take(output_paths_field(command), req.output_paths, error);
  take(budget_field(command), req.budget, error);
  // Zero passes this read as a valid u32; the redact handler refuses it before the pages are
  // converted.
  take(list_field<uint32_t>(command, "flatten_pages", unsigned_value<uint32_t>), req.flatten_pages, error);
  take(detail::optional_string_field(command, "review_work_root"), req.review_work_root, error);
  if (error) return std::unexpected(std::move(*error));
  // Like a deserializer, a missing required field is reported after the fields that are present.
  if (find(command, "urls") == nullptr) return std::unexpected(std::string("missing field `urls`"));
  return req;
}

BudgetLimits budget_limits(const std::optional<BudgetRequest>& budget) {
  if (!budget) return BudgetLimits{};
  return BudgetLimits::from_fields(budget->max_pages, budget->max_decoded_mb, budget->max_seconds);
}

// Turns 1-based page numbers into sorted 0-based indexes without repeats: [3, 1, 3] becomes [2, 0,
// 2], then [0, 2, 2], then [0, 2]. Zero is skipped, as 0 - 1 would wrap to the largest uint32_t.
std::vector<uint32_t> flatten_indexes(std::span<const uint32_t> pages) {
  std::vector<uint32_t> out;
  out.reserve(pages.size());
  for (uint32_t p : pages) {
    if (p > 0) out.push_back(p - 1);
  }
  // unique() removes only equal neighbours, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace velmora::engine::json_protocol
