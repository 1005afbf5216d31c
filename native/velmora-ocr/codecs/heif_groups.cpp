// The ISO base media box walk behind the HEIF picture count, and the union-find over image
// indexes that joins the members of each stereo or alternate group.
#include "codecs/heif_groups.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace velmora::ocrhelper {
namespace {

constexpr size_t kBoxHeaderBytes = 8;
constexpr size_t kFullBoxPrefixBytes = 4;  // version and flags

struct IsoBox {
  std::array<char, 4> type{};
  std::span<const uint8_t> body;
};

uint32_t box_be32(std::span<const uint8_t> d, size_t at) {
  return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

bool box_type_is(const IsoBox& b, const char* type) {
  return std::memcmp(b.type.data(), type, 4) == 0;
}

// The boxes laid end to end in `d`; the walk stops at the first box whose size does not fit.
std::vector<IsoBox> iso_child_boxes(std::span<const uint8_t> d) {
  std::vector<IsoBox> boxes;
  size_t pos = 0;
  while (d.size() - pos >= kBoxHeaderBytes) {
    uint64_t size = box_be32(d, pos);
    size_t header = kBoxHeaderBytes;
    if (size == 1) {  // a 64-bit size follows the type
      if (d.size() - pos < kBoxHeaderBytes + 8) break;
      size = uint64_t{box_be32(d, pos + 8)} << 32 | box_be32(d, pos + 12);
      header += 8;
    } else if (size == 0) {  // the box runs to the end of its parent
      size = d.size() - pos;
    }
    if (size < header || size > d.size() - pos) break;
    IsoBox b;
    std::copy_n(reinterpret_cast<const char*>(&d[pos + 4]), 4, b.type.data());
    b.body = d.subspan(pos + header, static_cast<size_t>(size) - header);
    boxes.push_back(b);
    pos += static_cast<size_t>(size);
  }
  return boxes;
}

std::optional<IsoBox> iso_find_box(std::span<const uint8_t> d, const char* type) {
  for (const IsoBox& b : iso_child_boxes(d)) {
    if (box_type_is(b, type)) return b;
  }
  return std::nullopt;
}

// An EntityToGroupBox: version and flags, group_id, num_entities_in_group, then the ids.
std::optional<EntityGroup> parse_entity_group(const IsoBox& b) {
  constexpr size_t kFixedBytes = kFullBoxPrefixBytes + 8;
  if (b.body.size() < kFixedBytes) return std::nullopt;
  const uint32_t count = box_be32(b.body, kFullBoxPrefixBytes + 4);
  if (count > (b.body.size() - kFixedBytes) / 4) return std::nullopt;
  EntityGroup g;
  g.type = b.type;
  g.entities.reserve(count);
  for (size_t i = 0; i < count; ++i) g.entities.push_back(box_be32(b.body, kFixedBytes + i * 4));
  return g;
}

size_t picture_root(const std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) i = parent[i];
  return i;
}

}  // namespace

std::vector<EntityGroup> read_entity_groups(std::span<const uint8_t> file) {
  std::vector<EntityGroup> groups;
  const auto meta = iso_find_box(file, "meta");
  if (!meta || meta->body.size() < kFullBoxPrefixBytes) return groups;
  const auto grpl = iso_find_box(meta->body.subspan(kFullBoxPrefixBytes), "grpl");
  if (!grpl) return groups;
  for (const IsoBox& b : iso_child_boxes(grpl->body)) {
    if (auto g = parse_entity_group(b)) groups.push_back(std::move(*g));
  }
  return groups;
}

uint64_t count_pictures(std::span<const uint32_t> image_ids, std::span<const EntityGroup> groups) {
  const size_t n = image_ids.size();
  if (n <= 1) return 1;
  std::vector<size_t> parent(n);
  for (size_t i = 0; i < n; ++i) parent[i] = i;
  for (const EntityGroup& g : groups) {
    if (std::memcmp(g.type.data(), "ster", 4) != 0 && std::memcmp(g.type.data(), "altr", 4) != 0) {
      continue;
    }
    std::vector<size_t> members;
    for (uint32_t id : g.entities) {
      const auto it = std::find(image_ids.begin(), image_ids.end(), id);
      if (it != image_ids.end()) members.push_back(static_cast<size_t>(it - image_ids.begin()));
    }
    if (members.size() < 2) continue;
    const size_t r0 = picture_root(parent, members[0]);
    for (size_t k = 1; k < members.size(); ++k) parent[picture_root(parent, members[k])] = r0;
  }
  uint64_t roots = 0;
  for (size_t i = 0; i < n; ++i) roots += parent[i] == i ? 1 : 0;
  return roots;
}

}  // namespace velmora::ocrhelper
