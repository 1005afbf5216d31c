// The compact writer of the engine's JSON answers: fields in the order the caller writes them, no
// space anywhere, integers in decimal, floats as the shortest text that reads back as the same
// value (a 32-bit float as its own shortest text, never widened), a value that is not finite as
// null, and strings escaped only where JSON requires it. What the answers hold is left to the
// services.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::core::wirejson {

// The shortest decimal text that reads back as `v`, laid out as Python's repr: "1.0", "-0.0",
// "0.1", "1e+16", "1.5e-07"; "null" when `v` is not finite. Never fails.
[[nodiscard]] std::string f64_text(double v);
// The same for a 32-bit float, from the float itself.
[[nodiscard]] std::string f32_text(float v);

// Appends `s` (UTF-8) as a JSON string: quotation mark, backslash and the controls below 0x20
// escaped (\b \f \n \r \t, the others as \u00XX), every other byte as it is.
void append_string(std::string& out, std::string_view s);

// `s` between quotation marks as a message quotes a name the caller sent: a backslash before each
// quotation mark or backslash, \n \r \t \0 for those controls and \u{XX} for the other C0 and C1
// controls, so that a name that breaks lines still reads as one line. An ill-formed sequence reads
// as U+FFFD. Never fails.
[[nodiscard]] std::string quoted_literal(std::string_view s);

// Builds one compact JSON text. The caller keeps the grammar (a key before each value of an
// object); the writer places the commas.
class Writer {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(uint64_t v);
  void value(bool v);
  void value_f64(double v);
  void value_f32(float v);
  void null();
  // A JSON text written elsewhere, placed as one value.
  void raw(std::string_view json);
  // The key "rect" and the four coordinates, each by f64_text.
  void rect(const std::array<double, 4>& r);

  [[nodiscard]] const std::string& text() const { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace velmora::core::wirejson
