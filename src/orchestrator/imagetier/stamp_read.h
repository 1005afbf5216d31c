// Reading back the bars that an earlier output of the engine listed in its own packet: when such
// a document comes back, its bars are already burnt into the pages, and the packet written for
// the new output lists them again (marked permanent) beside the new ones. Older builds wrote
// rectangles of quarter-turned pages in another frame; they are moved into the media box here.
// Nothing here reports an error: what cannot be read makes the list shorter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/imagetier/xmp_packet.h"

namespace velmora::engine::stamp {

// Two bars are one when each coordinate lies within this of the other's (inclusive).
inline constexpr double kSameBarTolerance = 0.05;

// One bar of the earlier packet: its rectangle in media-box coordinates rounded to hundredths,
// its page, and the item that re-emits it (keys entity_type, group, origin, page, permanent,
// rect in byte order; only checked values of entity_type, origin and group survive).
struct ArrivalBar {
  std::array<double, 4> rect{};
  uint64_t page = 0;
  nlohmann::json item;
};

// A version text's numbers as far as they read: the major number, the minor one (0 when missing
// or unreadable) and the patch (none when missing or unreadable).
struct EngineVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  std::optional<uint64_t> patch;
};

// The leading ASCII digits of a dot-separated part; nothing without one or past 64 bits.
[[nodiscard]] std::optional<uint64_t> lead(std::string_view part);
// The trimmed text split at "."; nothing when the first part gives no number.
[[nodiscard]] std::optional<EngineVersion> parse_engine_version(std::string_view text);

// The rectangle of an earlier packet in media-box coordinates: builds before 0.11.2 (and packets
// without a version) wrote quarter-turned pages' rectangles shifted by W - H along y.
[[nodiscard]] std::array<double, 4> stamped_rect_to_mediabox(
    const std::array<double, 4>& rect, uint32_t rotation, std::optional<std::string_view> version,
    float media_width, float media_height);

// The bars of the document's own packet, in its order. Nothing when the document has no packet,
// the packet no coords element, or that element's text is not a JSON array; unusable items
// (no object, page not an integer below the page count, rect not four finite numbers) are
// skipped. Never fails.
[[nodiscard]] std::optional<std::vector<ArrivalBar>> read_arrival_bars(const PureBackend& backend,
                                                                       const PureDoc& doc);

// Whether some arrival bar lies on `page` within kSameBarTolerance of `rect` in every coordinate.
[[nodiscard]] bool covered_by_arrival(std::span<const ArrivalBar> bars, uint64_t page,
                                      const std::array<float, 4>& rect);

// The coords payload of the arrival bars' items followed by every run item no arrival bar
// covers; nothing without arrival bars, "[]" when the JSON writer refuses a text.
[[nodiscard]] std::optional<std::string> union_coords_json(
    std::span<const ArrivalBar> bars, std::span<const xmp::XmpCoordEntry> items);
// The same for the edits application's items, each written in the edits form.
[[nodiscard]] std::optional<std::string> union_coords_json(std::span<const ArrivalBar> bars,
                                                           std::span<const xmp::CoordEntry> items);

}  // namespace velmora::engine::stamp
