// A turn recorded for a page is {change, mirrored}: the road mirrored the page first (about its
// vertical centre line), then set /Rotate to `change` degrees clockwise and baked it. Undoing it is
// the same two steps backwards: a /Rotate of 360 - change baked, then the mirror again (a second
// mirror flips back). A bar moves with the page by the same two steps.
#include "orchestrator/imagetier/page_turns.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/entry/panic.h"
#include "orchestrator/imagetier/xmp_packet.h"
#include "pdf/doc/xmp.h"
#include "pdf/text/pagectm.h"

namespace velmora::engine::imagetier {

namespace {

constexpr int32_t kTurnFullCircle = 360;
constexpr std::string_view kTurnContext = "turn wrapped pages back";

// A page's size in points, across and up.
using TurnPageSize = std::pair<float, float>;

// One point of the turned page's space, turned clockwise by `degrees` on a page of `size`; the
// size is turned with it.
std::pair<float, float> turn_point_cw(float x, float y, TurnPageSize size, int32_t degrees) {
  const auto [w, h] = size;
  switch (degrees) {
    case 90:
      return {y, w - x};
    case 180:
      return {w - x, h - y};
    case 270:
      return {h - y, x};
    default:
      return {x, y};
  }
}

std::expected<std::string, EngineError> turn_fail(EngineError e) {
  return std::unexpected(std::move(e).context(std::string(kTurnContext)));
}

// The coords payload with each listed page's bars moved back with it; items it cannot read stay
// as they are (the bar readers judge them).
std::string turn_coords_back(std::string_view coords, const xmp::OrientationMap& turns,
                             const std::map<uint32_t, TurnPageSize>& sizes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::parse(coords, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return std::string(coords);
  for (nlohmann::ordered_json& item : list) {
    if (!item.is_object()) continue;
    const auto page = item.find("page");
    const auto rect = item.find("rect");
    if (page == item.end() || !page->is_number_unsigned() || rect == item.end() ||
        !rect->is_array() || rect->size() != 4)
      continue;
    const auto index = page->get<uint64_t>();
    const auto turn = turns.find(static_cast<uint32_t>(index));
    const auto size = sizes.find(static_cast<uint32_t>(index));
    if (index > UINT32_MAX || turn == turns.end() || size == sizes.end()) continue;
    std::array<float, 4> box{};
    bool numbers = true;
    for (size_t i = 0; i < 4; ++i) {
      numbers = numbers && (*rect)[i].is_number();
      if (numbers) box[i] = (*rect)[i].get<float>();
    }
    if (!numbers) continue;
    const std::array<float, 4> back =
        unturned_box(box, size->second.first, size->second.second, turn->second);
    *rect = nlohmann::ordered_json::array({back[0], back[1], back[2], back[3]});
  }
  return list.dump();
}

// Bakes the inverse of `turn` into `page`.
std::expected<void, EngineError> turn_page_back(const PureBackend& backend, PureDoc& doc,
                                                uint32_t page, const PageOrientation& turn) {
  const int32_t back = (kTurnFullCircle - turn.change % kTurnFullCircle) % kTurnFullCircle;
  if (back != 0) {
    if (auto set = backend.set_page_rotation(doc, page, back); !set) return set;
    if (auto baked = backend.flatten_page_rotation(doc, page); !baked) return baked;
  }
  if (turn.mirrored) return backend.flatten_page_mirror(doc, page);
  return {};
}

}  // namespace

std::array<float, 4> unturned_box(const std::array<float, 4>& box, float width, float height,
                                  const PageOrientation& turn) {
  int32_t back = (kTurnFullCircle - turn.change % kTurnFullCircle) % kTurnFullCircle;
  if (back % 90 != 0) back = 0;
  const TurnPageSize size{width, height};
  auto [ax, ay] = turn_point_cw(box[0], box[1], size, back);
  auto [bx, by] = turn_point_cw(box[2], box[3], size, back);
  const float turned_width = back == 90 || back == 270 ? height : width;
  if (turn.mirrored) {
    ax = turned_width - ax;
    bx = turned_width - bx;
  }
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

std::expected<std::string, EngineError> unturned_wrapped(std::string_view pdf_bytes) {
  const PureBackend backend;
  auto opened = backend.open_bytes_with_password(pdf_bytes, "wrapped", std::nullopt);
  if (!opened) return turn_fail(std::move(opened).error());
  PureDoc& doc = *opened;
  std::optional<std::string> packet;
  {
    auto read = doc.doc.read();
    packet = pdf::xmp::read_metadata_xmp(*read);
  }
  const std::optional<std::string> listed =
      packet ? xmp::redact_tag_value(*packet, "pageOrientation") : std::nullopt;
  const xmp::OrientationMap turns =
      listed ? xmp::orientations_from_json(*listed) : xmp::OrientationMap{};
  if (turns.empty()) return std::string(pdf_bytes);

  std::map<uint32_t, TurnPageSize> sizes;
  for (const auto& [page, turn] : turns) {
    {
      auto read = doc.doc.read();
      auto frame = pdf::pagectm::page_frame(*read, page);
      if (!frame) return turn_fail(EngineError(std::move(frame).error()));
      sizes[page] = {static_cast<float>(frame->x1 - frame->x0),
                     static_cast<float>(frame->y1 - frame->y0)};
    }
    if (auto done = turn_page_back(backend, doc, page, turn); !done)
      return turn_fail(std::move(done).error());
  }
  const std::string coords =
      turn_coords_back(xmp::redact_tag_value(*packet, "coords").value_or("[]"), turns, sizes);
  const bool ocr = xmp::redact_tag_value(*packet, "ocr") == "true";
  const std::string version =
      xmp::redact_tag_value(*packet, "engineVersion").value_or(std::string(kEngineVersion));
  const std::string rewritten =
      xmp::build_redact_xmp(version, coords, ocr, std::nullopt, std::nullopt, std::nullopt);
  if (auto embedded = backend.embed_redaction_xmp(doc, rewritten); !embedded)
    return turn_fail(std::move(embedded).error());
  auto bytes = pure::serialized_bytes(doc);
  if (!bytes) return turn_fail(std::move(bytes).error());
  return std::string(*bytes);
}

}  // namespace velmora::engine::imagetier
