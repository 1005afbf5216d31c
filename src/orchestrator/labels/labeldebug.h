// Debug lines of the label passes (acctlabel, idlabel, doblabel, ssnlabel, fieldid): written to
// standard error only while REDACT_LABELGEOM_DEBUG is set (any value, also empty). Each pass
// starts its lines with "[<pass>-debug] p<page>"; quoted texts use fmt's escaped form ({:?}).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

namespace velmora::engine::labeldebug {

// Read each time it is asked (the passes ask once per page).
[[nodiscard]] inline bool enabled() { return std::getenv("REDACT_LABELGEOM_DEBUG") != nullptr; }

// One line on standard error, newline added.
template <typename... Args>
void line(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, "{}\n", fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace velmora::engine::labeldebug
