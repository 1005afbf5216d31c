// The value side of the address-box pass: what a cell value of each kind looks like, where it may
// stand against its caption, and which spans between them break the pair. A value is judged on
// its trimmed text alone; the page walk (addrbox.cpp) decides which caption it is tried against.
#include "orchestrator/labels/detail/addrbox_cells.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "core/filters/detail/text_scan.h"
#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/nameblock_text.h"
#include "orchestrator/passes/pageindex.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::addrbox {
namespace {

// A caption text is looked up only up to this many bytes, as the cell captions are.
constexpr size_t kCaptionMaxBytes = 48;
// A street value runs 3 to 60 characters; every other value 1 to 40 bytes.
constexpr size_t kStreetMinChars = 3;
constexpr size_t kStreetMaxChars = 60;
constexpr size_t kCellMaxBytes = 40;
// An apartment value is 1 to 6 bytes (so "Suite 400" is none).
constexpr size_t kAptMaxBytes = 6;
// A name cell has one to four words.
constexpr size_t kNameCellMaxWords = 4;

// Beside: centres within 0.7 of the taller height, the value starting at most 2 points left of
// the caption's end and at most 120 points right of it.
constexpr float kBesideCentreFactor = 0.7F;
constexpr float kBesideSlack = 2;
constexpr float kBesideMaxGap = 120;
// Below: the value's top at most 2 points above the caption's bottom, more than 2 points of
// horizontal overlap, and a gap of at most 1.6 heights.
constexpr float kBelowSlack = 2;
constexpr float kMinOverlap = 2;
constexpr float kBelowGapFactor = 1.6F;
// An apartment value may also sit below and up to 90 points right of its caption's left edge.
constexpr float kAptMaxShift = 90;
// A blocking span must reach more than 1 point into the gap between caption and value, which is
// measured half a point inside both.
constexpr float kGapInset = 0.5F;
constexpr float kMinGapReach = 1;
// The strip between caption and value on one row starts and ends 1 point inside both.
constexpr float kStripInset = 1;

const types::Pattern& addrbox_cell_word_re() {
  static const types::Pattern pattern(kCellWordSpec);
  return pattern;
}
const types::Pattern& addrbox_postal_code_re() {
  static const types::Pattern pattern(kPostalCodeSpec);
  return pattern;
}
const types::Pattern& addrbox_state_zip_re() {
  static const types::Pattern pattern(kStateZipSpec);
  return pattern;
}

bool addrbox_name_word(std::string_view w) {
  for (size_t i = 0; i < w.size();) {
    const pageindex::Utf8Char c = pageindex::decode_at(w, i);
    if (i == 0 && !types::is_uppercase(c.cp)) return false;
    if (!types::is_alphabetic(c.cp) && c.cp != U'\'' && c.cp != U'-' && c.cp != U'.') return false;
    i += c.len;
  }
  return !w.empty();
}

// A value that is itself a cell caption ("State") is never a value.
std::expected<bool, types::PatternError> addrbox_is_caption(std::string_view t) {
  if (t.size() > kCaptionMaxBytes) return false;
  auto kind = caption_kind(t);
  if (!kind) return std::unexpected(std::move(kind).error());
  return kind->has_value();
}

std::expected<bool, types::PatternError> addrbox_street_value(std::string_view t) {
  const size_t chars = types::utf8_length(t);
  if (chars < kStreetMinChars || chars > kStreetMaxChars) return false;
  if (!core::text_scan::has_ascii_digit(t)) return false;
  const std::vector<std::string_view> words = nbtext::ws_words(t);
  if (std::none_of(words.begin(), words.end(),
                   [](std::string_view w) { return core::text_scan::count_alphabetic(w) >= 2; }))
    return false;
  if (t.ends_with(':') || t.find('$') != std::string_view::npos) return false;
  auto caption = addrbox_is_caption(t);
  if (!caption) return caption;
  return !*caption;
}

bool addrbox_apt_value(std::string_view t) {
  if (t.empty() || t.size() > kAptMaxBytes) return false;
  const bool chars_ok = std::all_of(
      t.begin(), t.end(), [](char c) { return core::text_scan::is_ascii_alnum(c) || c == '-'; });
  return chars_ok && core::text_scan::has_ascii_digit(t);
}

bool addrbox_two_capitals(std::string_view t) {
  return t.size() == 2 && core::text_scan::is_ascii_upper(t[0]) &&
         core::text_scan::is_ascii_upper(t[1]);
}

std::expected<bool, types::PatternError> addrbox_cell_value(BoxCaptionKind kind,
                                                            std::string_view t) {
  if (t.empty() || t.size() > kCellMaxBytes) return false;
  auto caption = addrbox_is_caption(t);
  if (!caption) return caption;
  if (*caption) return false;
  if (kind == BoxCaptionKind::Country) {
    if (name_cell(t)) return true;
    return addrbox_state_zip_re().matches(t);
  }
  auto cell_word = addrbox_cell_word_re().matches(t);
  if (!cell_word) return cell_word;
  if (*cell_word) return false;
  switch (kind) {
    case BoxCaptionKind::City:
      return name_cell(t);
    case BoxCaptionKind::State:
      return addrbox_two_capitals(t) || name_cell(t);
    case BoxCaptionKind::Zip:
      return addrbox_postal_code_re().matches(t);
    case BoxCaptionKind::Apt:
      return addrbox_apt_value(t);
    case BoxCaptionKind::Country:
    case BoxCaptionKind::Street:
      break;
  }
  return false;
}

float addrbox_mid(const SpanBox& b) { return (b.y0 + b.y1) / 2; }

}  // namespace

bool name_cell(std::string_view text) {
  const std::vector<std::string_view> words = nbtext::ws_words(text);
  if (words.empty() || words.size() > kNameCellMaxWords) return false;
  return std::all_of(words.begin(), words.end(), addrbox_name_word);
}

namespace detail {

std::expected<bool, types::PatternError> value_shape_fits(BoxCaptionKind kind, std::string_view t) {
  if (kind == BoxCaptionKind::Street) return addrbox_street_value(t);
  return addrbox_cell_value(kind, t);
}

bool value_position_fits(const FlatSpan& s, const CaptionCell& c) {
  const SpanBox& sb = s.bbox;
  const SpanBox& cb = c.span.bbox;
  const float h = std::max(labelgeom::eff_height(sb), labelgeom::eff_height(cb));
  const bool beside = std::fabs(addrbox_mid(cb) - addrbox_mid(sb)) <= kBesideCentreFactor * h &&
                      sb.x0 >= cb.x1 - kBesideSlack && sb.x0 - cb.x1 <= kBesideMaxGap;
  if (beside) return true;
  const bool below = cb.y1 <= sb.y0 + kBelowSlack &&
                     std::min(sb.x1, cb.x1) - std::max(sb.x0, cb.x0) > kMinOverlap &&
                     sb.y0 - cb.y1 <= kBelowGapFactor * h;
  if (below) return true;
  if (c.kind != BoxCaptionKind::Apt) return false;
  const float raw_h = std::max({labelgeom::height_of(sb), labelgeom::height_of(cb), 1.0F});
  return sb.y0 >= cb.y1 - kBelowSlack && sb.y0 - cb.y1 <= kBelowGapFactor * raw_h &&
         sb.x0 >= cb.x0 - kBelowSlack && sb.x0 - cb.x0 <= kAptMaxShift;
}

bool pair_is_blocked(std::span<const FlatSpan> spans, size_t value, const CaptionCell& c) {
  const SpanBox& sb = spans[value].bbox;
  const SpanBox& cb = c.span.bbox;
  const float hs = labelgeom::eff_height(sb);
  const bool one_row = std::fabs(addrbox_mid(cb) - addrbox_mid(sb)) <=
                       kBesideCentreFactor * std::max(hs, labelgeom::height_of(cb));
  const bool gap_between = sb.y0 - kGapInset > cb.y1 + kGapInset;
  if (!one_row && !gap_between) return false;
  for (size_t k = 0; k < spans.size(); ++k) {
    if (k == value || std::find(c.members.begin(), c.members.end(), k) != c.members.end()) continue;
    const FlatSpan& s2 = spans[k];
    if (types::trim_unicode_space(s2.text).empty() || detmap::span_is_rotated(s2)) continue;
    const SpanBox& b2 = s2.bbox;
    if (one_row) {
      if (std::fabs(addrbox_mid(b2) - addrbox_mid(sb)) <= kBesideCentreFactor * hs &&
          std::min(b2.x1, sb.x0 - kStripInset) - std::max(b2.x0, cb.x1 + kStripInset) > kMinOverlap)
        return true;
      continue;
    }
    if (std::min(b2.y1, sb.y0 - kGapInset) - std::max(b2.y0, cb.y1 + kGapInset) > kMinGapReach &&
        std::min(b2.x1, sb.x1) - std::max(b2.x0, sb.x0) > kMinOverlap)
      return true;
  }
  return false;
}

bool is_ornament_font(std::string_view font) {
  const std::string lower = core::text_scan::ascii_lower(font);
  for (std::string_view word : {"dingbat", "symbol", "wingding"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace detail
}  // namespace velmora::engine::addrbox
