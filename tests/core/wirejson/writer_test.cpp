// The compact writer: float texts against Python's shortest round-trip texts (tests/data, made by
// scripts/gen-float-shortest), string escapes, and the similar-text answer's exact bytes.
#include "core/wirejson/writer.h"


#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/digest.h"

#include "core/similar/similar_request.h"

namespace velmora::core {
namespace {

using wirejson::f32_text;
using wirejson::f64_text;

// The generator's bit source (splitmix64), so the test walks the same values as the script.
struct SplitMix64 {
  uint64_t state;
  uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Sign, significant digits and decimal exponent of a float text: "-12345e-3" for -1.2345e-3, so a
// fixed and a scientific spelling of the same digits compare equal.
std::string canonical_float(std::string_view text) {
  std::string sign;
  if (text.starts_with('-')) {
    sign = "-";
    text.remove_prefix(1);
  }
  long exp = 0;
  const size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exp);
    text = text.substr(0, e);
  }
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  std::string digits = std::string(whole) + std::string(frac);
  exp += static_cast<long>(whole.size()) - 1;
  const size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) return sign + "0e0";
  exp -= static_cast<long>(lead);
  digits.erase(0, lead);
  digits.erase(digits.find_last_not_of('0') + 1);
  return sign + digits + "e" + std::to_string(exp);
}

struct FloatData {
  uint64_t seed = 0;
  size_t count = 0;
  std::string sha256;
  std::map<uint64_t, std::pair<std::string, std::string>> f64_rows;  // canonical text, repr's text
  std::map<uint32_t, std::string> f32_rows;
};

FloatData load_float_data() {
  std::ifstream in(VELMORA_SOURCE_DIR "/tests/data/float_shortest.txt");
  FloatData data;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string tag, a, b, c;
    fields >> tag >> a >> b >> c;
    uint64_t number = 0;
    std::from_chars(a.data(), a.data() + a.size(), number, tag == "count" ? 10 : 16);
    if (tag == "seed") data.seed = number;
    if (tag == "count") data.count = number;
    if (tag == "sha256") data.sha256 = a;
    if (tag == "f64") data.f64_rows[number] = {b, c};
    if (tag == "f32") data.f32_rows[static_cast<uint32_t>(number)] = b;
  }
  return data;
}


TEST(FloatWriterTest, RandomValuesMatchPythonsShortestDigits) {
  const FloatData data = load_float_data();
  ASSERT_GT(data.count, 0u);
  ASSERT_FALSE(data.f64_rows.empty());
  ASSERT_FALSE(data.f32_rows.empty());
  SplitMix64 bits{data.seed};
  std::string all;
  size_t rows_seen = 0;
  for (size_t n = 0; n < data.count;) {
    const uint64_t b = bits.next();
    const double v = std::bit_cast<double>(b);
    if (!std::isfinite(v)) continue;
    ++n;
    const std::string text = f64_text(v);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(std::bit_cast<uint64_t>(back), b) << text;
    ASSERT_TRUE(text.find_first_of(".e") != std::string::npos) << text;
    const std::string canon = canonical_float(text);
    if (auto row = data.f64_rows.find(b); row != data.f64_rows.end()) {
      ++rows_seen;
      ASSERT_EQ(canon, row->second.first) << text;
      // The layout is repr's too: the same text, character for character.
      ASSERT_EQ(text, row->second.second);
    }
    all += canon + "\n";
  }
  for (size_t n = 0; n < data.count;) {
    const uint32_t b = static_cast<uint32_t>(bits.next());
    const float v = std::bit_cast<float>(b);
    if (!std::isfinite(v)) continue;
    ++n;
    const std::string text = f32_text(v);
    float back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(std::bit_cast<uint32_t>(back), b) << text;
    const std::string canon = canonical_float(text);
    if (auto row = data.f32_rows.find(b); row != data.f32_rows.end()) {
      ++rows_seen;
      ASSERT_EQ(canon, row->second) << text;
    }
    all += canon + "\n";
  }
  EXPECT_EQ(rows_seen, data.f64_rows.size() + data.f32_rows.size());
  EXPECT_EQ(testkit::hex_sha256(all), data.sha256);
}

TEST(FloatWriterTest, IntegralAndSpecialValues) {
  struct Case {
    double v;
    std::string want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {1.0, "1.0"},       {-0.0, "-0.0"},   {0.0, "0.0"},         {100.0, "100.0"},
      {0.1, "0.1"},       {1e16, "1e+16"},  {1.5e-7, "1.5e-07"},  {123456.5, "123456.5"},
      {inf, "null"},      {-inf, "null"},   {std::nan(""), "null"}, {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_text(c.v), c.want) << c.v;
  // A 32-bit float is written from itself: widened, 0.1f would be 0.10000000149011612.
  EXPECT_EQ(f32_text(0.1f), "0.1");
  EXPECT_EQ(f32_text(16777216.0f), "16777216.0");
  EXPECT_EQ(f32_text(-0.0f), "-0.0");
  EXPECT_EQ(f32_text(std::numeric_limits<float>::infinity()), "null");
}

TEST(FloatWriterTest, StringsEscapeOnlyWhatJsonRequires) {
  std::string out;
  wirejson::append_string(out, "a\"b\\c/\n\r\t\b\f\x01\x1f\x7f \xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(out, "\"a\\\"b\\\\c/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f \xc3\xa9\xf0\x9f\x98\x80\"");
}

TEST(AnswerWriterTest, FieldOrderAndLeftOutKeys) {
  similar::Answer empty;
  EXPECT_EQ(similar::write_answer(empty), R"({"matches":[],"count":0,"probe":[]})");

  similar::Answer full;
  full.needle = "Ann \"A\"";
  full.trigger = similar::Source{2, {1, 2.5, 3, 4}, std::nullopt};
  full.matches.push_back({1, {0, std::nan(""), std::numeric_limits<double>::infinity(), -0.0}, "word", "Ann"});
  full.matches.push_back({3, {0.1, 2, 3, 4}, "existing", std::nullopt});
  full.count = 2;
  full.probe = {R"({"ok":true})", "null"};
  EXPECT_EQ(similar::write_answer(full),
            R"({"needle":"Ann \"A\"","trigger":{"page":2,"rect":[1.0,2.5,3.0,4.0]},)"
            R"("matches":[{"page":1,"rect":[0.0,null,null,-0.0],"source":"word","text":"Ann"},)"
            R"({"page":3,"rect":[0.1,2.0,3.0,4.0],"source":"existing"}],"count":2,"probe":[{"ok":true},null]})");
}

TEST(AnswerWriterTest, WriterPlacesCommasInNestedContainers) {
  wirejson::Writer w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.begin_array();
  w.end_array();
  w.value(uint64_t{7});
  w.begin_object();
  w.end_object();
  w.end_array();
  w.rect({1, 2, 3, 4});
  w.key("b");
  w.value(false);
  w.end_object();
  EXPECT_EQ(w.text(), R"({"a":[[],7,{}],"rect":[1.0,2.0,3.0,4.0],"b":false})");
}

}  // namespace
}  // namespace velmora::core
