// Residue records of the output verification: a repair that was made, and a
// piece of residue that no repair removed. The forensic layer produces them;
// the error type, the status JSON and the job events only carry them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::engine::residue {

// One repair made on the saved output.
struct Repair {
  std::string category;
  std::optional<uint64_t> page;  // counted from 1; absent for whole-file repairs
  std::string action;            // "removed_hidden_copy", "removed_text", ...
  friend bool operator==(const Repair&, const Repair&) = default;
};

// One copy of a removed value that survived every repair.
struct Unresolved {
  std::optional<uint64_t> page;  // counted from 1; absent for "unknown"
  std::string category;
  std::optional<std::array<float, 4>> rect;
  // "page" for a copy on a page; else the kind of place the byte scan found it in
  // ("content-stream", "name", "xmp", "embedded-file", "string", ...), or "unknown".
  std::string where;
  std::vector<std::string> tried;     // repair steps tried, in order
  std::optional<std::string> object;  // the object that holds it ("12 0 R"), when known
  friend bool operator==(const Unresolved&, const Unresolved&) = default;
};

}  // namespace velmora::engine::residue
