// Reading back the bars the image tier recorded in a wrapped picture's XMP packet: the `coords`
// element of the redact namespace holds a JSON list of the bars with their page, rectangle and
// replacement token. The OCR checks of redacted pictures compare what they read against it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/imagetier/xmp_packet.h"

namespace velmora::engine::imageapply {

// One recorded bar: page index, rectangle (PDF user space of the wrapped page, origin
// bottom-left) and the token drawn on it, when it carries one.
struct VerifyRect {
  uint64_t page = 0;
  std::array<float, 4> rect{};
  std::optional<std::string> token;
  friend bool operator==(const VerifyRect&, const VerifyRect&) = default;
};

// The packet's element reader, shared with the packet writer's module.
using xmp::redact_tag_value;

// The bars of the packet's coords element. Nothing when the element is missing, its text is not
// a JSON array, or any item lacks a "rect" of exactly four numbers (one bad item discards the
// list: a partial list would pass bars over unchecked). A "page" that is not a non-negative
// integer reads as 0; a "token" that is not a string reads as none.
[[nodiscard]] std::optional<std::vector<VerifyRect>> coords_with_tokens_from_xmp(
    std::string_view xmp);

}  // namespace velmora::engine::imageapply
