#include "orchestrator/backend/query_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "types/unicode.h"

namespace velmora::engine::query {

namespace {

enum class QueryCharClass : uint8_t { kOrdinary, kDash, kReplacement };

QueryCharClass query_char_class(char32_t c) {
  if (c == U'\u2014' || c == U'\u2015') return QueryCharClass::kDash;
  if (c == U'\uFFFD') return QueryCharClass::kReplacement;
  return QueryCharClass::kOrdinary;
}

// The word being assembled; its box starts empty (+inf, -inf) so the first corner sets it.
struct QueryWordDraft {
  CanonicalWord word;
  QueryCharClass cls = QueryCharClass::kOrdinary;
  bool open = false;

  void start(QueryCharClass c) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    word = CanonicalWord{{}, kInf, kInf, -kInf, -kInf};
    cls = c;
    open = true;
  }
  void add(const pdf::stext::StChar& ch) {
    types::append_utf8(word.text, ch.ch);
    const pdf::stext::CharBox b = ch.bbox();
    // The corners as 32-bit values; an all-NaN axis leaves the box as it was.
    word.x0 = std::min(word.x0, static_cast<float>(b.x0));
    word.y0 = std::min(word.y0, static_cast<float>(b.y0));
    word.x1 = std::max(word.x1, static_cast<float>(b.x1));
    word.y1 = std::max(word.y1, static_cast<float>(b.y1));
  }
  void close(std::vector<CanonicalWord>& out) {
    if (open) out.push_back(std::move(word));
    open = false;
  }
};

}  // namespace

float round_two_decimals(float v) {
  // nearbyint rounds in the current mode, which the engine never changes from
  // round-to-nearest-even.
  return static_cast<float>(std::nearbyint(static_cast<double>(v) * 100.0) / 100.0);
}

std::vector<CanonicalWord> split_line_words(const pdf::stext::StLine& line) {
  std::vector<CanonicalWord> out;
  QueryWordDraft draft;
  for (const pdf::stext::StChar& ch : line.chars) {
    if (types::is_unicode_space(ch.ch)) {
      draft.close(out);
      continue;
    }
    const QueryCharClass cls = query_char_class(ch.ch);
    if (draft.open && (cls == QueryCharClass::kDash || cls != draft.cls)) draft.close(out);
    if (!draft.open) draft.start(cls);
    draft.add(ch);
  }
  draft.close(out);
  return out;
}

std::optional<WordEntry> word_in_page_space(CanonicalWord word, const PageSpace& space) {
  const pdf::boxframe::Rect4 box =
      pdf::boxframe::rect_to_box(space, {word.x0, word.y0, word.x1, word.y1});
  const auto w = static_cast<float>(space.width);
  const auto h = static_cast<float>(space.height);
  const auto x0 = static_cast<float>(box.x0);
  const auto y0 = static_cast<float>(box.y0);
  const auto x1 = static_cast<float>(box.x1);
  const auto y1 = static_cast<float>(box.y1);
  // The box is measured from the media box's corner, so it is tested against the page's own
  // extent: against the stored corners a box such as [0 -792 612 0] would lose every word.
  // Written so that a NaN edge fails every test and drops the word.
  const bool inside = x1 > 0 && x0 < w && y1 > 0 && y0 < h;
  if (!inside || !(x1 - x0 > kMinWordExtent) || !(y1 - y0 > kMinWordExtent)) return std::nullopt;
  return WordEntry{std::move(word.text), round_two_decimals(x0), round_two_decimals(y0),
                   round_two_decimals(x1), round_two_decimals(y1)};
}

std::vector<UnderlineSegment> underline_candidates(
    std::span<const pdf::drawings::VectorEvent> events) {
  std::vector<UnderlineSegment> out;
  for (const pdf::drawings::VectorEvent& event : events) {
    if (const auto* stroke = std::get_if<pdf::drawings::StrokeEvent>(&event)) {
      for (const pdf::drawings::Segment& s : stroke->lines) {
        const auto x0 = static_cast<float>(s.x0);
        const auto y0 = static_cast<float>(s.y0);
        const auto x1 = static_cast<float>(s.x1);
        const auto y1 = static_cast<float>(s.y1);
        if (std::fabs(y0 - y1) < kMaxUnderlineSlope && std::fabs(x1 - x0) >= kMinUnderlineLength)
          out.push_back({std::min(x0, x1), std::max(x0, x1), (y0 + y1) * 0.5F});
      }
      continue;
    }
    const auto& fill = std::get<pdf::drawings::FillEvent>(event);
    if (!fill.padded_box || fill.no_components) continue;
    const pdf::drawings::Rect& box = *fill.padded_box;
    if (fill.max_component < kMaxUnderlineBarComponent &&
        box.x1 - box.x0 >= kMinUnderlineBarWidth && box.y1 - box.y0 < kMaxUnderlineBarHeight) {
      out.push_back({static_cast<float>(box.x0), static_cast<float>(box.x1),
                     static_cast<float>(box.y0 + box.y1) * 0.5F});
    }
  }
  return out;
}

std::vector<UnderlineSegment> underlines_in_page_space(std::vector<UnderlineSegment> segments,
                                                       const PageSpace& space) {
  if (space.rotation == 90 || space.rotation == 270) return {};
  for (UnderlineSegment& s : segments) {
    const auto [left_x, left_y] = pdf::boxframe::point_to_box(space, s.x_left, s.y);
    const auto [right_x, right_y] = pdf::boxframe::point_to_box(space, s.x_right, s.y);
    static_cast<void>(right_y);  // a row of the frame is a row of the stored page
    const auto x_left = static_cast<float>(std::min(left_x, right_x));
    const auto x_right = static_cast<float>(std::max(left_x, right_x));
    s = {round_two_decimals(x_left), round_two_decimals(x_right),
         round_two_decimals(static_cast<float>(left_y))};
  }
  return segments;
}

}  // namespace velmora::engine::query
