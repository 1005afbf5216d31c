// The address-box pass's working data of one page and the value side of its tests, shared by
// addrbox.cpp (zones, captions, the page walk) and addrbox_values.cpp (value shapes, positions,
// blocking spans). Private to the pass.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "orchestrator/labels/addrbox.h"
#include "orchestrator/passes/textgeom.h"
#include "types/pattern.h"

namespace velmora::engine::addrbox::detail {

// A cell caption found on the page: the page spans it is made of, the span that carries its text
// and box (a page span, or the label unit of a caption printed in several spans) and its kind.
struct CaptionCell {
  std::vector<size_t> members;  // indexes into the page's spans
  FlatSpan span;
  BoxCaptionKind kind = BoxCaptionKind::City;
};

// Whether the trimmed value text `t` has the shape of a value of the caption kind.
[[nodiscard]] std::expected<bool, types::PatternError> value_shape_fits(BoxCaptionKind kind,
                                                                        std::string_view t);

// Whether value span `s` stands beside or below caption `c` (for an Apt caption also below and a
// little to the right).
[[nodiscard]] bool value_position_fits(const FlatSpan& s, const CaptionCell& c);

// Whether a span of the page other than the value (index `value`) and the caption's members
// stands between them.
[[nodiscard]] bool pair_is_blocked(std::span<const FlatSpan> spans, size_t value,
                                   const CaptionCell& c);

// Whether a span is set in a font of check boxes and ornaments (dingbat, symbol, wingding).
[[nodiscard]] bool is_ornament_font(std::string_view font);

}  // namespace velmora::engine::addrbox::detail
