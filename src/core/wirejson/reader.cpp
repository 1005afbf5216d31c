/*
 * Parses a request into a flat list of events, which typed readers then walk. Cursor::parse runs
 * nlohmann's SAX parser with EventSink, which records each value, key and bracket with the number
 * of bytes taken by then. The readers peek at the next event, consume it and return a value or a
 * ReadError, and composite readers stop at the first error. Since the whole text is parsed first,
 * a syntax error anywhere is reported before a wrong type earlier in the text. Byte offsets become
 * line and column only when an error is built.
 */
#include "core/wirejson/reader.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/wirejson/writer.h"

namespace velmora::core::wirejson {

std::string ReadError::text() const { return fmt::format("{} at line {} column {}", message, line, column); }

namespace {

// A character iterator that counts, in a place the parser cannot hide, how many bytes the parser has
// taken: the events are placed by that count.
struct CountingChars {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  // Copies of the iterator share this counter, so Cursor::parse sees the progress of the parser's
  // own copy.
  size_t* taken = nullptr;

  reference operator*() const { return *at; }
  CountingChars& operator++() {
    ++at;
    ++*taken;
    return *this;
  }
  CountingChars operator++(int) {
    CountingChars before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingChars& a, const CountingChars& b) { return a.at == b.at; }
};

// nlohmann's messages begin with their own id ("[json.exception.parse_error.101] "); the rest is kept.
std::string reader_strip_exception_id(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    const size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

bool is_number_char(char ch) {
  return (ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'e' || ch == 'E';
}

}  // namespace

// The SAX handler that records the events.
class EventSink {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // The counter is held by reference because it keeps moving while the parser runs; each event
  // stores its value at that moment.
  EventSink(Cursor& c, const size_t& taken) : c_(c), taken_(taken) {}

  bool null() { return push(EventKind::kNull); }
  bool boolean(bool v) {
    Event& e = add(EventKind::kBool);
    e.flag = v;
    return true;
  }
  bool number_integer(number_integer_t v) {
    Event& e = add(EventKind::kNegative);
    // "-0" arrives as a signed integer that is not below zero. It is recorded as unsigned, so an
    // unsigned field accepts it as 0.
    if (v >= 0) {
      e.kind = EventKind::kUnsigned;
      e.u = static_cast<uint64_t>(v);
    }
    e.i = v;
    e.d = static_cast<double>(v);
    place_number(e);
    return true;
  }
  bool number_unsigned(number_unsigned_t v) {
    Event& e = add(EventKind::kUnsigned);
    e.u = v;
    e.d = static_cast<double>(v);
    place_number(e);
    return true;
  }
  bool number_float(number_float_t v, const string_t& spelling) {
    Event& e = add(EventKind::kFloat);
    e.d = v;
    // The spelling is kept beside the double because Number32 rounds from it. Integers too large
    // for 64 bits also arrive here, since nlohmann falls back to a float for them.
    e.text = keep(spelling);
    place_number(e);
    return true;
  }
  bool string(string_t& v) {
    Event& e = add(EventKind::kString);
    e.text = keep(std::move(v));
    return true;
  }
  // JSON text has no binary values, and returning false would stop the parser.
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(EventKind::kObjectStart); }
  bool key(string_t& v) {
    Event& e = add(EventKind::kKey);
    e.text = keep(std::move(v));
    return true;
  }
  bool end_object() {
    --depth_;
    return push(EventKind::kObjectEnd);
  }
  bool start_array(std::size_t) { return open(EventKind::kArrayStart); }
  bool end_array() {
    --depth_;
    return push(EventKind::kArrayEnd);
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // Line and column stay 0 here; parse() works them out from error_offset_ when it builds the
    // final error.
    error_ = ReadError{reader_strip_exception_id(ex.what()), 0, 0};
    error_offset_ = position;
    return false;
  }

  std::optional<ReadError> error_;
  size_t error_offset_ = 0;

 private:
  // The returned reference holds only until the next event is added, since the list may then move
  // in memory. Calling keep() in between does not disturb it, because that grows a different list.
  Event& add(EventKind kind) {
    Event& e = c_.events_.emplace_back();
    e.kind = kind;
    // The parser reports a token once it has read it, so the offset marks the token's end: in
    // [true] the boolean gets 5.
    e.offset = taken_;
    return e;
  }
  bool push(EventKind kind) {
    add(kind);
    return true;
  }
  bool open(EventKind kind) {
    // The level is counted before the check, so kMaxRequestDepth levels pass and the next one is
    // refused. No event is recorded for that one, and false stops the parser.
    if (++depth_ > kMaxRequestDepth) {
      error_ = ReadError{fmt::format("limit:request-max-nesting: arrays and objects nested deeper than {} levels",
                                     kMaxRequestDepth),
                         0, 0};
      error_offset_ = taken_;
      return false;
    }
    return push(kind);
  }
  uint32_t keep(std::string v) {
    c_.texts_.push_back(std::move(v));
    return static_cast<uint32_t>(c_.texts_.size() - 1);
  }
  // The parser reads one byte past a number before it knows the number ended.
  void place_number(Event& e) const {
    // In [12,3] the parser has taken four bytes when it reports 12. The fourth is the comma, so
    // the offset goes back to 3. When a number ends the text, the last byte taken is its own and
    // nothing is subtracted.
    if (e.offset > 0 && e.offset <= c_.source_.size() && !is_number_char(c_.source_[e.offset - 1])) --e.offset;
  }

  Cursor& c_;
  const size_t& taken_;
  int depth_ = 0;
};

Read<Cursor> Cursor::parse(std::string_view text) {
  Cursor c;
  c.source_ = text;
  if (text.size() > kMaxRequestBytes) {
    return std::unexpected(c.error_at(Event{},
                                      fmt::format("limit:request-max-bytes: a request of {} bytes is larger than {}",
                                                  text.size(), kMaxRequestBytes)));
  }
  size_t taken = 0;
  EventSink sink(c, taken);
  const CountingChars first{text.data(), &taken};
  const CountingChars last{text.data() + text.size(), &taken};
  bool ok = false;
  try {
    // With strict set, anything but whitespace after the first complete value is an error.
    ok = nlohmann::json::sax_parse(first, last, &sink, nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    // The SAX road reports through parse_error; anything thrown past it is still a refusal.
    sink.error_ = ReadError{reader_strip_exception_id(e.what()), 0, 0};
    sink.error_offset_ = taken;
  }
  // The nesting limit also ends here: open() sets error_ and returns false. The general message
  // serves a false result for which no error was recorded.
  if (!ok || sink.error_) {
    Event at;
    at.offset = std::min(sink.error_offset_, text.size());
    std::string message = sink.error_ ? sink.error_->message : std::string("the request could not be read");
    return std::unexpected(c.error_at(at, std::move(message)));
  }
  return c;
}

void Cursor::skip_value() {
  // A scalar leaves the count at 0 and ends the loop after one event, while a container runs on to
  // its matching end. The cursor must stand at the start of a value.
  int open = 0;
  do {
    const Event& e = next();
    if (e.kind == EventKind::kObjectStart || e.kind == EventKind::kArrayStart) ++open;
    if (e.kind == EventKind::kObjectEnd || e.kind == EventKind::kArrayEnd) --open;
  } while (open > 0);
}

ReadError Cursor::error_at(const Event& e, std::string message) const {
  ReadError err{std::move(message), 1, 0};
  const size_t end = std::min(e.offset, source_.size());
  size_t line_start = 0;
  for (size_t k = 0; k < end; ++k) {
    if (source_[k] == '\n') {
      ++err.line;
      line_start = k + 1;
    }
  }
  err.column = end - line_start;
  return err;
}

namespace {

// What a value is, as the messages name it.
std::string reader_unexpected(const Cursor& c, const Event& e) {
  switch (e.kind) {
    case EventKind::kNull:
      return "null";
    case EventKind::kBool:
      return fmt::format("boolean `{}`", e.flag ? "true" : "false");
    case EventKind::kUnsigned:
      return fmt::format("integer `{}`", e.u);
    case EventKind::kNegative:
      return fmt::format("integer `{}`", e.i);
    case EventKind::kFloat:
      return fmt::format("floating point `{}`", f64_text(e.d));
    case EventKind::kString: {
      std::string quoted;
      append_string(quoted, c.text_of(e));
      return "string " + quoted;
    }
    case EventKind::kObjectStart:
    case EventKind::kKey:
    case EventKind::kObjectEnd:
      return "map";
    case EventKind::kArrayStart:
    case EventKind::kArrayEnd:
      return "sequence";
  }
  return "value";
}

}  // namespace

ReadError Cursor::invalid_type(const Event& e, std::string_view expected) const {
  return error_at(e, fmt::format("invalid type: {}, expected {}", reader_unexpected(*this, e), expected));
}

ReadError Cursor::invalid_value(const Event& e, std::string_view expected) const {
  return error_at(e, fmt::format("invalid value: {}, expected {}", reader_unexpected(*this, e), expected));
}

ReadError Cursor::invalid_length(const Event& e, size_t n, std::string_view expected) const {
  return error_at(e, fmt::format("invalid length {}, expected {}", n, expected));
}

namespace {

// Refuses the value at the cursor as not of the type `expected`; a container is refused where it
// opens, its contents unread.
ReadError reader_refuse(Cursor& c, std::string_view expected) {
  const Event& first = c.next();
  return c.invalid_type(first, expected);
}

}  // namespace

Read<uint64_t> read_unsigned(Cursor& c, uint64_t max, std::string_view name) {
  // The event is still read after next() has moved on, so advancing must leave the recorded events
  // where they are. The other readers rely on this too.
  const Event& e = c.peek();
  if (e.kind == EventKind::kUnsigned) {
    c.next();
    if (e.u > max) return std::unexpected(c.invalid_value(e, name));
    return e.u;
  }
  // A negative integer has a fitting type but not a fitting value, so it is reported as an invalid
  // value. 1.0 is a float event and is reported as an invalid type.
  if (e.kind == EventKind::kNegative) {
    c.next();
    return std::unexpected(c.invalid_value(e, name));
  }
  return std::unexpected(reader_refuse(c, name));
}

Read<double> Number::read(Cursor& c) const {
  const Event& e = c.peek();
  if (e.kind == EventKind::kUnsigned || e.kind == EventKind::kNegative || e.kind == EventKind::kFloat) {
    c.next();
    return e.d;
  }
  return std::unexpected(reader_refuse(c, "f64"));
}

Read<float> Number32::read(Cursor& c) const {
  const Event& e = c.peek();
  switch (e.kind) {
    // Converted from the integer itself, because e.d may already be a rounded copy of it.
    case EventKind::kUnsigned:
      c.next();
      return static_cast<float>(e.u);
    case EventKind::kNegative:
      c.next();
      return static_cast<float>(e.i);
    case EventKind::kFloat: {
      c.next();
      // From the number's own spelling: rounding it to a double first could round twice.
      const std::string& spelling = c.text_of(e);
      float v = 0;
      const auto res = std::from_chars(spelling.data(), spelling.data() + spelling.size(), v);
      // This code covers both too large and too small, and the double tells them apart: 1e60
      // becomes infinity and -1e-60 becomes -0.
      if (res.ec == std::errc::result_out_of_range) {
        const float zero = std::signbit(e.d) ? -0.0f : 0.0f;
        const float inf = std::signbit(e.d) ? -std::numeric_limits<float>::infinity()
                                            : std::numeric_limits<float>::infinity();
        return std::fabs(e.d) >= 1.0 ? inf : zero;
      }
      if (res.ec != std::errc{}) return static_cast<float>(e.d);
      return v;
    }
    default:
      return std::unexpected(reader_refuse(c, "f32"));
  }
}

namespace {

template <class N, class V>
Read<std::array<V, 4>> reader_rect(Cursor& c) {
  static constexpr std::string_view kExpected = "an array of length 4";
  if (c.peek().kind != EventKind::kArrayStart) return std::unexpected(reader_refuse(c, kExpected));
  c.next();
  std::array<V, 4> out{};
  size_t n = 0;
  while (c.peek().kind != EventKind::kArrayEnd) {
    // Elements past the fourth are skipped without a type check and only counted, so [1,2,3,4,5,6]
    // is reported as length 6.
    if (n == 4) {
      // Count what follows, so the message gives the length given.
      while (c.peek().kind != EventKind::kArrayEnd) {
        c.skip_value();
        ++n;
      }
      return std::unexpected(c.invalid_length(c.next(), n, kExpected));
    }
    auto v = N{}.read(c);
    if (!v) return std::unexpected(std::move(v).error());
    out.at(n++) = *v;
  }
  const Event& end = c.next();
  if (n != 4) return std::unexpected(c.invalid_length(end, n, kExpected));
  return out;
}

}  // namespace

Read<Rect::value_type> Rect::read(Cursor& c) const { return reader_rect<Number, double>(c); }
Read<Rect32::value_type> Rect32::read(Cursor& c) const { return reader_rect<Number32, float>(c); }

Read<std::string> String::read(Cursor& c) const {
  const Event& e = c.peek();
  if (e.kind == EventKind::kString) {
    c.next();
    return c.text_of(e);
  }
  return std::unexpected(reader_refuse(c, "a string"));
}

Read<bool> Flag::read(Cursor& c) const {
  const Event& e = c.peek();
  if (e.kind == EventKind::kBool) {
    c.next();
    return e.flag;
  }
  return std::unexpected(reader_refuse(c, "a boolean"));
}

// A name may come as a plain string or as the single key of an object whose value is null: "ssn"
// and {"ssn": null} give the same index. The match is exact, and the index is the position in
// names, so the order of that list carries meaning.
Read<size_t> read_variant(Cursor& c, std::span<const std::string_view> names) {
  const auto lookup = [&](const Event& e) -> Read<size_t> {
    const std::string& given = c.text_of(e);
    for (size_t k = 0; k < names.size(); ++k) {
      if (names[k] == given) return k;
    }
    std::string expected = "one of ";
    for (size_t k = 0; k < names.size(); ++k) expected += fmt::format("{}`{}`", k == 0 ? "" : ", ", names[k]);
    return std::unexpected(c.error_at(e, fmt::format("unknown variant `{}`, expected {}", given, expected)));
  };
  const Event& e = c.peek();
  if (e.kind == EventKind::kString) {
    c.next();
    return lookup(e);
  }
  if (e.kind != EventKind::kObjectStart) return std::unexpected(reader_refuse(c, "variant identifier"));
  c.next();
  const Event& key = c.next();
  // An empty object has no key to point at, so the error is placed at the object's opening.
  if (key.kind != EventKind::kKey) return std::unexpected(c.invalid_type(e, "variant identifier"));
  auto k = lookup(key);
  if (!k) return k;
  const Event& value = c.peek();
  if (value.kind != EventKind::kNull) {
    c.skip_value();
    return std::unexpected(c.invalid_type(value, "unit variant"));
  }
  c.next();
  const Event& end = c.next();
  if (end.kind != EventKind::kObjectEnd) return std::unexpected(c.error_at(end, "expected a variant object with one key"));
  return k;
}

// Consumes only the opening bracket. The caller reads the elements and must also consume the end
// event.
Status open_array(Cursor& c, std::string_view expected) {
  if (c.peek().kind != EventKind::kArrayStart) return std::unexpected(reader_refuse(c, expected));
  c.next();
  return {};
}

Status open_object(Cursor& c, std::string_view expected) {
  if (c.peek().kind != EventKind::kObjectStart) return std::unexpected(reader_refuse(c, expected));
  c.next();
  return {};
}

namespace {

Status reader_record_object(Cursor& c, const RecordShape& shape, const std::function<Status(size_t)>& read_field) {
  std::vector<bool> seen(shape.keys.size(), false);
  while (c.peek().kind == EventKind::kKey) {
    const Event& key = c.next();
    const std::string& name = c.text_of(key);
    size_t k = 0;
    while (k < shape.keys.size() && shape.keys[k] != name) ++k;
    // Unknown keys are passed over together with their value and may repeat; only a known key
    // given twice is refused.
    if (k == shape.keys.size()) {
      c.skip_value();
      continue;
    }
    if (seen[k]) return std::unexpected(c.error_at(key, fmt::format("duplicate field `{}`", name)));
    seen[k] = true;
    // read_field must consume exactly one value, or the loop would take the rest of it for the
    // next key or the end.
    if (auto s = read_field(k); !s) return s;
  }
  const Event& end = c.next();
  // Keys may come in any order, so a missing one is known only at the closing brace, where the
  // error is placed.
  for (size_t k = 0; k < shape.keys.size(); ++k) {
    if (shape.required[k] && !seen[k]) {
      return std::unexpected(c.error_at(end, fmt::format("missing field `{}`", shape.keys[k])));
    }
  }
  return {};
}

Status reader_record_array(Cursor& c, const RecordShape& shape, const std::function<Status(size_t)>& read_field) {
  const std::string expected = fmt::format("struct {} with {} elements", shape.name, shape.keys.size());
  for (size_t k = 0; k < shape.keys.size(); ++k) {
    if (c.peek().kind == EventKind::kArrayEnd) {
      const Event& end = c.peek();
      // An early end is accepted when the remaining fields are optional and lie at or past
      // positional_min. With three fields, the last two required, [3] ends at k = 1 and is refused
      // with length 1.
      for (size_t j = k; j < shape.keys.size(); ++j) {
        if (shape.required[j] || j < shape.positional_min) {
          return std::unexpected(c.invalid_length(end, j, expected));
        }
      }
      c.next();
      return {};
    }
    if (auto s = read_field(k); !s) return s;
  }
  size_t n = shape.keys.size();
  // Extra elements are an error, unlike unknown keys in an object. They are counted to the end so
  // that the message gives the full length.
  while (c.peek().kind != EventKind::kArrayEnd) {
    c.skip_value();
    ++n;
  }
  const Event& end = c.next();
  if (n != shape.keys.size()) return std::unexpected(c.invalid_length(end, n, "fewer elements in array"));
  return {};
}

}  // namespace

// A record may be written as an object or as an array of its values in field order. In both forms
// read_field receives the field's index in shape.keys, so one callback serves the two.
Status read_record(Cursor& c, const RecordShape& shape, const std::function<Status(size_t)>& read_field) {
  const Event& first = c.peek();
  if (first.kind == EventKind::kObjectStart) {
    c.next();
    return reader_record_object(c, shape, read_field);
  }
  if (first.kind == EventKind::kArrayStart) {
    c.next();
    return reader_record_array(c, shape, read_field);
  }
  return std::unexpected(reader_refuse(c, fmt::format("struct {}", shape.name)));
}

}  // namespace velmora::core::wirejson
