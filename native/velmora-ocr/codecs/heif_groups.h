// How many distinct pictures a HEIF or AVIF file holds: the top-level images, with every stereo
// pair ("ster") and every set of alternates ("altr") counted as one picture. libheif of this
// vintage has no entity-group API, so the `grpl` box under the file's `meta` box is read here by
// a bounds-checked box walk; malformed boxes end the walk and count as absent.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::ocrhelper {

struct EntityGroup {
  std::array<char, 4> type{};      // the grouping type, e.g. "ster", "altr"
  std::vector<uint32_t> entities;  // entity (item) ids, in file order
};

// The entity groups of the file's top-level `meta`/`grpl` box, in file order; empty when there
// is none or the boxes are malformed. Never reads outside the span.
[[nodiscard]] std::vector<EntityGroup> read_entity_groups(std::span<const uint8_t> file);

// The picture count over the top-level image ids (their order gives the image indexes): each
// image its own set, every "ster" or "altr" group with at least two known members joined into
// the set of its first member; the number of sets that remain. 1 for at most one image.
[[nodiscard]] uint64_t count_pictures(std::span<const uint32_t> image_ids,
                                      std::span<const EntityGroup> groups);

}  // namespace velmora::ocrhelper
