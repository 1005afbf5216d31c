// Pattern sources filled in at compile time: a template's every "{}" replaced by one fixed
// sub-pattern, after a prefix. Braces with anything inside ("{0,60}") are repetitions and stay.
// The specs of a pattern table can so hold the text that is compiled, and the all-tables test
// compiles exactly what the passes run.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::engine::fieldid::detail {

// A pattern source of at most N bytes, with its length.
template <size_t N>
struct ExpandedSource {
  char bytes[N + 1] = {};
  size_t size = 0;
  [[nodiscard]] constexpr std::string_view view() const { return {bytes, size}; }
};

// Length of prefix + tmpl with every "{}" replaced by fill.
[[nodiscard]] consteval size_t expanded_size(std::string_view prefix, std::string_view tmpl,
                                             std::string_view fill) {
  size_t n = prefix.size();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const bool hole = tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}';
    n += hole ? fill.size() : 1;
    if (hole) ++i;
  }
  return n;
}

template <size_t N>
[[nodiscard]] consteval ExpandedSource<N> expand(std::string_view prefix, std::string_view tmpl,
                                                 std::string_view fill) {
  ExpandedSource<N> out;
  const auto put = [&out](std::string_view s) {
    for (const char c : s) out.bytes[out.size++] = c;
  };
  put(prefix);
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
      put(fill);
      ++i;
    } else {
      put(tmpl.substr(i, 1));
    }
  }
  return out;
}

// prefix + tmpl with its holes filled, as a static of its own.
template <const std::string_view& Prefix, const std::string_view& Template,
          const std::string_view& Fill>
inline constexpr auto kExpanded = expand<expanded_size(Prefix, Template, Fill)>(Prefix, Template,
                                                                                Fill);

}  // namespace velmora::engine::fieldid::detail
