// The strict reader of the engine's JSON requests (the editor's queries, the edits file). A record is
// described once, as its name and its fields in declaration order, each with a value kind; the reader
// fills the record from an object (keys exact, unknown keys skipped, a repeated key refused, a missing
// required key refused at the object's end) or from the positional form, an array of the field values
// in declaration order. Every error carries the line and column where reading stood.
//
// The text is parsed once by nlohmann's SAX parser into a flat list of events (no value tree is
// built, and the nesting limit is checked as each container opens); the records are then read from
// that list by plain recursive descent, whose depth the nesting limit bounds. What the records mean
// is left to the services that declare them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::core::wirejson {

// The largest request text read at all. The largest request seen, the page words of a 2,000-page
// statement (about 500 words a page), is near 40 MB; the limit leaves room above it and keeps the
// event list (about 40 bytes an event) within a few hundred megabytes.
inline constexpr size_t kMaxRequestBytes = size_t{64} << 20;

// Arrays and objects nested deeper than this are refused as the container opens. No record of any
// request nests more than six levels; 128 is the limit of the job protocol's lines.
inline constexpr int kMaxRequestDepth = 128;

// A reading error: the message and where the reader stood (line from 1; column counted in bytes from
// the line's start, the byte just read being column 1, 0 before any byte of the line).
struct ReadError {
  std::string message;
  size_t line = 1;
  size_t column = 0;

  // "{message} at line {line} column {column}". Never fails.
  [[nodiscard]] std::string text() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class V>
using Read = std::expected<V, ReadError>;
using Status = std::expected<void, ReadError>;

enum class EventKind : uint8_t {
  kNull,
  kBool,
  kUnsigned,  // a JSON integer of 0 or more that fits 64 bits
  kNegative,  // a negative JSON integer that fits 64 bits
  kFloat,     // a number with a fraction or an exponent, or an integer too large for 64 bits
  kString,
  kObjectStart,
  kKey,
  kObjectEnd,
  kArrayStart,
  kArrayEnd,
};

struct Event {
  EventKind kind = EventKind::kNull;
  bool flag = false;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  uint32_t text = 0;  // index into the cursor's texts (strings, keys, a float's own spelling)
  size_t offset = 0;  // bytes of the request read when the event was complete
};

// The parsed events of one request and the reading position in them. The list always holds exactly
// one whole value, so a reader that follows the grammar never runs past its end.
class Cursor {
 public:
  // Parses `text` (at most kMaxRequestBytes, one JSON value with only white space around it, nested at
  // most kMaxRequestDepth deep). The size refusal is coded "limit:request-max-bytes", the depth
  // refusal "limit:request-max-nesting"; syntax errors are nlohmann's own messages.
  [[nodiscard]] static Read<Cursor> parse(std::string_view text);

  [[nodiscard]] const Event& peek() const { return events_.at(at_); }
  const Event& next() { return events_.at(at_++); }
  [[nodiscard]] const std::string& text_of(const Event& e) const { return texts_.at(e.text); }

  // Skips one whole value. Never fails (the list is well formed).
  void skip_value();

  // The error `message` at the place of `e`.
  [[nodiscard]] ReadError error_at(const Event& e, std::string message) const;
  // "invalid type: {what e is}, expected {expected}".
  [[nodiscard]] ReadError invalid_type(const Event& e, std::string_view expected) const;
  // "invalid value: {what e is}, expected {expected}".
  [[nodiscard]] ReadError invalid_value(const Event& e, std::string_view expected) const;
  // "invalid length {n}, expected {expected}".
  [[nodiscard]] ReadError invalid_length(const Event& e, size_t n, std::string_view expected) const;

 private:
  friend class EventSink;
  std::string_view source_;
  std::vector<Event> events_;
  std::vector<std::string> texts_;
  size_t at_ = 0;
};

// ---- value kinds: each has a value_type and read(Cursor&) -> Read<value_type> ----------------------

// An unsigned integer of at most `max`: a JSON integer without fraction or exponent. A negative one
// or one above `max` is an invalid value; a float, a string or null an invalid type. `name` is the
// expected type of the messages ("u64", "u8", "u32").
[[nodiscard]] Read<uint64_t> read_unsigned(Cursor& c, uint64_t max, std::string_view name);

template <class T = uint64_t>
struct Integer {
  using value_type = T;
  std::string_view name = std::numeric_limits<T>::max() == UINT64_MAX  ? "u64"
                          : std::numeric_limits<T>::max() == UINT32_MAX ? "u32"
                          : std::numeric_limits<T>::max() == UINT16_MAX ? "u16"
                                                                        : "u8";
  [[nodiscard]] Read<T> read(Cursor& c) const {
    auto v = read_unsigned(c, std::numeric_limits<T>::max(), name);
    if (!v) return std::unexpected(std::move(v).error());
    return static_cast<T>(*v);
  }
};

// Any JSON number as a 64-bit float.
struct Number {
  using value_type = double;
  [[nodiscard]] Read<double> read(Cursor& c) const;
};

// Any JSON number as the nearest 32-bit float; a magnitude beyond its range is an infinity of the
// number's sign, one below its smallest subnormal a zero of that sign.
struct Number32 {
  using value_type = float;
  [[nodiscard]] Read<float> read(Cursor& c) const;
};

// Exactly four numbers [x0, y0, x1, y1]; another count is "invalid length {n}, expected an array of
// length 4".
struct Rect {
  using value_type = std::array<double, 4>;
  [[nodiscard]] Read<value_type> read(Cursor& c) const;
};
struct Rect32 {
  using value_type = std::array<float, 4>;
  [[nodiscard]] Read<value_type> read(Cursor& c) const;
};

struct String {
  using value_type = std::string;
  [[nodiscard]] Read<std::string> read(Cursor& c) const;
};

// JSON true or false.
struct Flag {
  using value_type = bool;
  [[nodiscard]] Read<bool> read(Cursor& c) const;
};

// The index of a variant name in `names`: from a string compared exactly, or from a one-key object
// whose key is a name and whose value is null. Another string is "unknown variant `{}`, expected one
// of `a`, `b`"; another JSON type expects "variant identifier".
[[nodiscard]] Read<size_t> read_variant(Cursor& c, std::span<const std::string_view> names);

template <class E, size_t N>
struct Enum {
  using value_type = E;
  std::array<std::string_view, N> names;  // in the enumeration's order: names[k] is E(k)
  [[nodiscard]] Read<E> read(Cursor& c) const {
    auto k = read_variant(c, names);
    if (!k) return std::unexpected(std::move(k).error());
    return static_cast<E>(*k);
  }
};

// The kind or null (none).
template <class K>
struct OrNull {
  using value_type = std::optional<typename K::value_type>;
  K kind{};
  [[nodiscard]] Read<value_type> read(Cursor& c) const {
    if (c.peek().kind == EventKind::kNull) {
      c.next();
      return value_type{};
    }
    auto v = kind.read(c);
    if (!v) return std::unexpected(std::move(v).error());
    return value_type{std::move(*v)};
  }
};

// Reads the opening of an array (or refuses another type as expecting `expected`).
[[nodiscard]] Status open_array(Cursor& c, std::string_view expected);
[[nodiscard]] Status open_object(Cursor& c, std::string_view expected);

template <class K>
struct ArrayOf {
  using value_type = std::vector<typename K::value_type>;
  K kind{};
  [[nodiscard]] Read<value_type> read(Cursor& c) const {
    if (auto s = open_array(c, "a sequence"); !s) return std::unexpected(std::move(s).error());
    value_type out;
    while (c.peek().kind != EventKind::kArrayEnd) {
      auto v = kind.read(c);
      if (!v) return std::unexpected(std::move(v).error());
      out.push_back(std::move(*v));
    }
    c.next();
    return out;
  }
};

// An object used as a lookup map: any keys, a repeated key replacing the earlier value.
template <class K>
struct MapOf {
  using value_type = std::map<std::string, typename K::value_type>;
  K kind{};
  [[nodiscard]] Read<value_type> read(Cursor& c) const {
    if (auto s = open_object(c, "a map"); !s) return std::unexpected(std::move(s).error());
    value_type out;
    while (c.peek().kind != EventKind::kObjectEnd) {
      std::string key = c.text_of(c.next());
      auto v = kind.read(c);
      if (!v) return std::unexpected(std::move(v).error());
      out.insert_or_assign(std::move(key), std::move(*v));
    }
    c.next();
    return out;
  }
};

// ---- records -------------------------------------------------------------------------------------

template <class T>
struct FieldDef {
  std::string_view key;
  bool required = false;
  std::function<Status(Cursor&, T&)> read;
};

// A record: its name as the messages write it ("Source" gives "struct Source"), its fields in
// declaration order, and how many leading values its positional form must hold at least (besides
// reaching every required field). Fields that are not required keep the value the record's default
// constructor gives them.
template <class T>
struct RecordDef {
  std::string_view name;
  std::vector<FieldDef<T>> fields;
  size_t positional_min = 0;
};

template <class T, class M, class K>
[[nodiscard]] FieldDef<T> field(std::string_view key, M T::*member, K kind) {
  return {key, false, [member, kind](Cursor& c, T& t) -> Status {
            auto v = kind.read(c);
            if (!v) return std::unexpected(std::move(v).error());
            t.*member = std::move(*v);
            return {};
          }};
}

template <class T, class M, class K>
[[nodiscard]] FieldDef<T> required(std::string_view key, M T::*member, K kind) {
  FieldDef<T> f = field(key, member, kind);
  f.required = true;
  return f;
}

// The shape of a record for the untyped reading steps.
struct RecordShape {
  std::string_view name;
  std::vector<std::string_view> keys;
  std::vector<bool> required;
  size_t positional_min = 0;
};

// Reads one record by `shape`, calling `read_field(k)` for the value of field k.
[[nodiscard]] Status read_record(Cursor& c, const RecordShape& shape, const std::function<Status(size_t)>& read_field);

template <class T>
struct Nested {
  using value_type = T;
  const RecordDef<T>* def = nullptr;
  [[nodiscard]] Read<T> read(Cursor& c) const {
    RecordShape shape{def->name, {}, {}, def->positional_min};
    for (const auto& f : def->fields) {
      shape.keys.push_back(f.key);
      shape.required.push_back(f.required);
    }
    T out{};
    auto s = read_record(c, shape, [&](size_t k) { return def->fields.at(k).read(c, out); });
    if (!s) return std::unexpected(std::move(s).error());
    return out;
  }
};

template <class T>
[[nodiscard]] Nested<T> record(const RecordDef<T>& def) {
  return Nested<T>{&def};
}

// Reads the whole request `text` as one value of `kind`.
template <class K>
[[nodiscard]] Read<typename K::value_type> read_text(std::string_view text, const K& kind) {
  auto c = Cursor::parse(text);
  if (!c) return std::unexpected(std::move(c).error());
  return kind.read(*c);
}

}  // namespace velmora::core::wirejson
