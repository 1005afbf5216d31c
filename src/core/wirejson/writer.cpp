/*
 * Turns values into compact JSON text, and names into quoted text for messages. Floats are split
 * into digits and exponent, then laid out again by the exponent's size; strings are escaped piece
 * by piece. Writer appends everything to one string: openings, keys and values first pass through
 * before_value, which settles the comma from a stack of per-container flags and a mark left by
 * key. Calls must therefore nest properly, with each end matching an open container.
 */
#include "core/wirejson/writer.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "types/unicode.h"

namespace velmora::core::wirejson {

namespace {

// The shortest digits that read back come from std::to_chars in scientific form (its plain form
// may spell a large integer with all its exact digits instead). They are then laid out as Python's
// repr lays them out: fixed for decimal exponents from -4 to 15, with ".0" after an integral value,
// and "d.ddde+XX" (two exponent digits at least) outside that range.
template <class F>
std::string writer_float_text(F v) {
  // JSON has no spelling for NaN or infinity, and their to_chars text has no exponent for the
  // steps below to find.
  if (!std::isfinite(v)) return "null";
  // Ample room: the longest shortest-form double, such as -1.7976931348623157e+308, takes 24
  // characters, so the conversion cannot run out of space.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.starts_with('-')) {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  // Drops the point: "1.5e-07" gives digits "15", while "1e+16" has e at 1 and nothing more to
  // add.
  if (e > 1) digits += sci.substr(2, e - 2);
  std::string_view exp_text = sci.substr(e + 1);
  const bool exp_negative = exp_text.starts_with('-');
  // from_chars accepts no leading plus, so the sign is removed first.
  if (exp_text.starts_with('-') || exp_text.starts_with('+')) exp_text.remove_prefix(1);
  int exp = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  if (exp_negative) exp = -exp;
  const int n = static_cast<int>(digits.size());
  if (exp >= 16 || exp < -4) {
    out.push_back(digits[0]);
    if (n > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  } else if (exp >= 0) {
    // All digits lie before the point: 1500 has digits "15" and exp 3, so two zeros are added,
    // giving "1500.0".
    if (n <= exp + 1) {
      out += digits + std::string(static_cast<size_t>(exp + 1 - n), '0') + ".0";
    } else {
      // The point falls inside the digits: 12.5 has "125" and exp 1, split after two digits.
      out += digits.substr(0, static_cast<size_t>(exp + 1)) + "." +
             digits.substr(static_cast<size_t>(exp + 1));
    }
  } else {
    // 0.00015 has "15" and exp -4, so three zeros follow the point.
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  }
  return out;
}

}  // namespace

std::string f64_text(double v) { return writer_float_text(v); }
// Passing the float unwidened keeps 0.1f as "0.1"; as a double it would need many more digits.
std::string f32_text(float v) { return writer_float_text(v); }

std::string quoted_literal(std::string_view s) {
  std::string out = "\"";
  // Walks scalars, not bytes, because a C1 control such as U+0085 takes two bytes in UTF-8.
  for (const char32_t c : velmora::types::utf8_scalars(s)) {
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          velmora::types::append_utf8(out, c);
        }
    }
  }
  out += "\"";
  return out;
}

void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (const char ch : s) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would pass
        // this test and be escaped.
        if (static_cast<unsigned char>(ch) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(ch)));
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// A value after a key takes no comma, since key already placed the one for the pair. At top level
// the stack is empty and nothing is added.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

void Writer::begin_object() {
  before_value();
  // The parent's flag was updated just before; pushing first would mark the new container as
  // non-empty and put a comma after its brace.
  out_.push_back('{');
  first_.push_back(true);
}

void Writer::end_object() {
  out_.push_back('}');
  // Uncovers the parent's flag, already false, so the next sibling gets its comma.
  first_.pop_back();
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
}

void Writer::end_array() {
  out_.push_back(']');
  first_.pop_back();
}

void Writer::key(std::string_view k) {
  before_value();
  append_string(out_, k);
  out_.push_back(':');
  after_key_ = true;
}

void Writer::value(std::string_view s) {
  before_value();
  append_string(out_, s);
}

void Writer::value(uint64_t v) {
  before_value();
  out_ += fmt::format("{}", v);
}

void Writer::value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::value_f64(double v) {
  before_value();
  out_ += f64_text(v);
}

void Writer::value_f32(float v) {
  before_value();
  out_ += f32_text(v);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::raw(std::string_view json) {
  // The text is not checked, so it must be one complete JSON value.
  before_value();
  out_ += json;
}

void Writer::rect(const std::array<double, 4>& r) {
  // Writes a key, so an object must be open and awaiting a member.
  key("rect");
  begin_array();
  for (const double v : r) value_f64(v);
  end_array();
}

}  // namespace velmora::core::wirejson
