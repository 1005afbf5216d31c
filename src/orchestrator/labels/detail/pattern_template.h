// Pattern sources filled in at compile time: a template's every "{}" replaced by one fixed
// sub-pattern, between a head and a tail. Braces with anything inside ("{0,60}") are repetitions
// and stay. The specs of a pattern table can so hold the text that is compiled, and the
// all-tables test compiles exactly what the passes run.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::engine::labeltemplate {

// A pattern source of at most N bytes, with its length.
template <size_t N>
struct ExpandedSource {
  char bytes[N + 1] = {};
  size_t size = 0;
  [[nodiscard]] constexpr std::string_view view() const { return {bytes, size}; }
};

// Whether the template holds a "{}" hole at byte i.
[[nodiscard]] consteval bool is_hole(std::string_view tmpl, size_t i) {
  return tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}';
}

// Length of head + tmpl with every "{}" replaced by fill + tail.
[[nodiscard]] consteval size_t expanded_size(std::string_view head, std::string_view tmpl,
                                             std::string_view fill, std::string_view tail) {
  size_t n = head.size() + tail.size();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const bool hole = is_hole(tmpl, i);
    n += hole ? fill.size() : 1;
    if (hole) ++i;
  }
  return n;
}

template <size_t N>
[[nodiscard]] consteval ExpandedSource<N> expand(std::string_view head, std::string_view tmpl,
                                                 std::string_view fill, std::string_view tail) {
  ExpandedSource<N> out;
  const auto put = [&out](std::string_view s) {
    for (const char c : s) out.bytes[out.size++] = c;
  };
  put(head);
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (is_hole(tmpl, i)) {
      put(fill);
      ++i;
    } else {
      put(tmpl.substr(i, 1));
    }
  }
  put(tail);
  return out;
}

inline constexpr std::string_view kNothing;

// Head + tmpl with its holes filled + tail, as a static of its own.
template <const std::string_view& Head, const std::string_view& Template,
          const std::string_view& Fill, const std::string_view& Tail = kNothing>
inline constexpr auto kExpanded = expand<expanded_size(Head, Template, Fill, Tail)>(Head, Template,
                                                                                    Fill, Tail);

}  // namespace velmora::engine::labeltemplate
