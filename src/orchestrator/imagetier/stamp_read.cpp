/*
 * Recovers the bars recorded in a PDF's XMP packet and merges them with new items into one coords
 * list. read_arrival_bars parses the packet's coords and hands each element to stamp_arrival_bar,
 * which checks it, maps its rectangle to the media box according to the recorded engine version,
 * and builds a new item from the accepted fields. union_coords_json later puts those items first
 * and leaves out new ones that covered_by_arrival matches. A missing or unreadable list yields
 * nothing, whereas a readable list without usable bars yields an empty vector.
 */
#include "orchestrator/imagetier/stamp_read.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "pdf/doc/xmp.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/boxframe.h"
#include "types/utf8.h"

namespace velmora::engine::stamp {

namespace {

// What the version test needs of one page: its media box size and its rotation, as the page's
// box frame (the geometry the packet's rectangles are in) has them.
struct StampPageRow {
  float width = 0;
  float height = 0;
  uint32_t rotation = 0;
};

StampPageRow stamp_page_row(const PureDoc& doc, uint32_t page) {
  auto read = doc.doc.read();
  auto frame = pdf::boxframe::page_box_frame(*read, page);
  // The zero row has rotation 0, so stamped_rect_to_mediabox leaves the rectangles of such a page
  // as they are.
  if (!frame) return {};
  return {static_cast<float>(frame->width), static_cast<float>(frame->height),
          frame->rotation % 360};
}

bool stamp_upper_digit_or_underscore(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool stamp_digit(char c) { return c >= '0' && c <= '9'; }
bool stamp_hex(char c) {
  return stamp_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An entity type as the engine writes them: US_SSN, PERSON, IBAN_CODE; a word with more than
// two digits is more likely a value than a category.
bool stamp_entity_type_ok(std::string_view s) {
  if (s.empty() || s.size() > 48) return false;
  if (!std::all_of(s.begin(), s.end(), stamp_upper_digit_or_underscore)) return false;
  return std::count_if(s.begin(), s.end(), stamp_digit) <= 2;
}

bool stamp_uuid(std::string_view s) {
  // The groups hold 32 hex digits, which with four hyphens make 36 characters.
  static constexpr std::array<size_t, 5> kParts = {8, 4, 4, 4, 12};
  size_t at = 0;
  for (size_t i = 0; i < kParts.size(); ++i) {
    if (i != 0) {
      if (at >= s.size() || s[at] != '-') return false;
      ++at;
    }
    // Near the end substr returns a shorter part, which the size test refuses. The offset never
    // passes s.size(), so substr cannot throw.
    const std::string_view part = s.substr(at, kParts[i]);
    if (part.size() != kParts[i] || !std::all_of(part.begin(), part.end(), stamp_hex)) return false;
    at += kParts[i];
  }
  // Anything after the fifth group makes the text no UUID.
  return at == s.size();
}

// "det-" and one to six digits (the engine's detection groups), or a UUID (the editor's groups).
bool stamp_group_ok(std::string_view s) {
  if (s.starts_with("det-")) {
    const std::string_view digits = s.substr(4);
    return !digits.empty() && digits.size() <= 6 &&
           std::all_of(digits.begin(), digits.end(), stamp_digit);
  }
  return stamp_uuid(s);
}

// For example, 12.345678 becomes 1235 / 100 = 12.35; halves round away from zero.
double stamp_round_hundredths(double v) { return std::round(v * 100.0) / 100.0; }

std::optional<std::string_view> stamp_string(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  // The view points into the string held by obj, so it must not outlive or be used after a change
  // to that element.
  return std::string_view(it->get_ref<const std::string&>());
}

// The element as an arrival bar, or nothing when it is not usable.
std::optional<ArrivalBar> stamp_arrival_bar(const nlohmann::json& element, uint64_t page_count,
                                            const std::optional<std::string>& version,
                                            const std::function<StampPageRow(uint32_t)>& row_of) {
  if (!element.is_object()) return std::nullopt;
  const auto page_it = element.find("page");
  // Page indexes are zero-based; a negative or fractional number such as -1 or 1.0 fails this
  // test.
  if (page_it == element.end() || !page_it->is_number_unsigned()) return std::nullopt;
  const uint64_t page = page_it->get<uint64_t>();
  // Checked before the index is narrowed to 32 bits for the row lookup. If the page list could not
  // be read, the count is 0 and every element is refused.
  if (page >= page_count) return std::nullopt;
  const auto rect_it = element.find("rect");
  if (rect_it == element.end() || !rect_it->is_array() || rect_it->size() != 4) return std::nullopt;
  std::array<double, 4> rect{};
  for (size_t k = 0; k < 4; ++k) {
    const nlohmann::json& n = (*rect_it)[k];
    if (!n.is_number()) return std::nullopt;
    rect[k] = n.get<double>();
    if (!std::isfinite(rect[k])) return std::nullopt;
  }
  const StampPageRow row = row_of(static_cast<uint32_t>(page));
  const std::array<double, 4> mapped =
      stamped_rect_to_mediabox(rect, row.rotation, version, row.width, row.height);

  ArrivalBar bar;
  bar.page = page;
  for (size_t k = 0; k < 4; ++k) bar.rect[k] = stamp_round_hundredths(mapped[k]);
  // Built anew rather than copied, so unknown keys in the packet are not carried on, and
  // "permanent" is true whatever the element said.
  bar.item = nlohmann::json::object();
  bar.item["page"] = page;
  bar.item["rect"] = bar.rect;
  bar.item["permanent"] = true;
  // An optional field that fails its test is left out, but the bar itself is kept.
  if (auto v = stamp_string(element, "entity_type"); v && stamp_entity_type_ok(*v))
    bar.item["entity_type"] = *v;
  if (auto v = stamp_string(element, "origin"); v && (*v == "user" || *v == "engine"))
    bar.item["origin"] = *v;
  if (auto v = stamp_string(element, "group"); v && stamp_group_ok(*v)) bar.item["group"] = *v;
  return bar;
}

// The arrival bars' kept items, then each new item no arrival bar covers, in the new item's own
// form; "[]" when the writer refuses a text (invalid UTF-8).
template <class Entry>
std::optional<std::string> stamp_union(std::span<const ArrivalBar> bars,
                                       std::span<const Entry> items) {
  // Without arrival bars there is nothing to merge, so the result is none even when there are new
  // items.
  if (bars.empty()) return std::nullopt;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // The kept items come over with their keys in the sorted order they were built in.
  for (const ArrivalBar& bar : bars) list.push_back(nlohmann::ordered_json(bar.item));
  // New items are compared with the arrival bars only, so duplicates among the new items
  // themselves all stay.
  for (const Entry& item : items)
    if (!covered_by_arrival(bars, item.page, item.rect)) list.push_back(xmp::coord_item(item));
  try {
    return list.dump();
  } catch (const nlohmann::json::exception&) {
    return std::string("[]");
  }
}

}  // namespace

std::optional<uint64_t> lead(std::string_view part) {
  uint64_t n = 0;
  size_t digits = 0;
  for (char c : part) {
    if (!stamp_digit(c)) break;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as the product could wrap: 18446744073709551615 still passes,
    // while a last digit of 6 is refused.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
    ++digits;
  }
  // Separates a part without leading digits from a real 0: "2-beta" gives 2, "0" gives 0 and
  // "beta" gives none.
  if (digits == 0) return std::nullopt;
  return n;
}

std::optional<EngineVersion> parse_engine_version(std::string_view text) {
  text = types::trim_unicode_space(text);
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t dot = text.find('.', at);
    parts.push_back(
        text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  // The loop pushes a part before it can stop, so parts[0] exists even for empty text.
  const std::optional<uint64_t> major = lead(parts[0]);
  if (!major) return std::nullopt;
  EngineVersion v{*major, 0, std::nullopt};
  if (parts.size() > 1) v.minor = lead(parts[1]).value_or(0);
  // An absent patch stays unset instead of becoming 0: "0.11.2-beta" gives 0, 11, 2, while "0.11"
  // gives 0, 11 and no patch.
  if (parts.size() > 2) v.patch = lead(parts[2]);
  return v;
}

std::array<double, 4> stamped_rect_to_mediabox(const std::array<double, 4>& rect, uint32_t rotation,
                                               std::optional<std::string_view> version,
                                               float media_width, float media_height) {
  const std::optional<EngineVersion> v = version ? parse_engine_version(*version) : std::nullopt;
  // Together with the next test this sets the boundary at 0.11.2: 0.11.2, 0.12.0 and 1.0 count as
  // media box builds, while 0.11.1, 0.11 and a missing or unreadable version do not.
  const bool patch_high = v && v->patch && *v->patch >= 2;
  const bool media_box_build =
      v && (v->major != 0 || v->minor >= 12 || (v->minor == 11 && patch_high));
  if (media_box_build || (rotation != 90 && rotation != 270)) return rect;
  // Only the y values move. On a 612 x 792 page rotated by 90, the shift is 180, so {100, 50, 200,
  // 70} becomes {100, 230, 200, 250}.
  const double shift = static_cast<double>(media_height) - static_cast<double>(media_width);
  return {rect[0], rect[1] + shift, rect[2], rect[3] + shift};
}

std::optional<std::vector<ArrivalBar>> read_arrival_bars(const PureBackend& /*backend*/,
                                                         const PureDoc& doc) {
  std::optional<std::string> packet;
  uint64_t page_count = 0;
  {
    // This read handle ends with the block, before stamp_page_row takes its own for the row
    // lookups below.
    auto read = doc.doc.read();
    packet = pdf::xmp::read_metadata_xmp(*read);
    if (auto pages = pdf::page_list(*read)) page_count = pages->size();
  }
  if (!packet) return std::nullopt;
  const std::optional<std::string> coords = xmp::redact_tag_value(*packet, "coords");
  if (!coords) return std::nullopt;
  const nlohmann::json list = nlohmann::json::parse(*coords, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return std::nullopt;

  std::optional<std::string> version;
  if (auto text = xmp::redact_tag_value(*packet, "engineVersion")) {
    const std::string_view trimmed = types::trim_unicode_space(*text);
    if (!trimmed.empty()) version = std::string(trimmed);
  }
  // Rows are kept per page, so a page with many bars has its box frame worked out once.
  std::map<uint32_t, StampPageRow> rows;
  const std::function<StampPageRow(uint32_t)> row_of = [&](uint32_t page) {
    auto it = rows.find(page);
    if (it == rows.end()) it = rows.emplace(page, stamp_page_row(doc, page)).first;
    return it->second;
  };
  std::vector<ArrivalBar> bars;
  for (const nlohmann::json& element : list) {
    // An unusable element is skipped without giving up the rest of the list.
    if (auto bar = stamp_arrival_bar(element, page_count, version, row_of))
      bars.push_back(std::move(*bar));
  }
  return bars;
}

bool covered_by_arrival(std::span<const ArrivalBar> bars, uint64_t page,
                        const std::array<float, 4>& rect) {
  return std::any_of(bars.begin(), bars.end(), [&](const ArrivalBar& bar) {
    if (bar.page != page) return false;
    // All four edges must lie within the tolerance, limit included. The negated <= also makes a
    // NaN coordinate count as not covered, so its item is kept.
    for (size_t k = 0; k < 4; ++k)
      if (!(std::abs(static_cast<double>(rect[k]) - bar.rect[k]) <= kSameBarTolerance))
        return false;
    return true;
  });
}

std::optional<std::string> union_coords_json(std::span<const ArrivalBar> bars,
                                             std::span<const xmp::XmpCoordEntry> items) {
  return stamp_union(bars, items);
}

std::optional<std::string> union_coords_json(std::span<const ArrivalBar> bars,
                                             std::span<const xmp::CoordEntry> items) {
  return stamp_union(bars, items);
}

}  // namespace velmora::engine::stamp
