#include "pdf/surgery/canonical.h"

#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "pdf/content/content.h"
#include "pdf/content/encode.h"
#include "pdf/content/fontmap.h"
#include "pdf/content/mat3.h"
#include "pdf/content/walker.h"
#include "pdf/surgery/annots.h"
#include "pdf/surgery/bar_grow.h"
#include "pdf/surgery/geom.h"
#include "pdf/surgery/gstate.h"
#include "pdf/surgery/page_content.h"
#include "pdf/surgery/resources.h"
#include "pdf/surgery/rewrite.h"
#include "pdf/surgery/structtree.h"
#include "pdf/text/pagectm.h"

namespace velmora::pdf::paint::canonical {

namespace {

// The refusal for a page frame that cannot be undone: the rectangles would
// land nowhere (or everywhere) in user space, and removing under them would
// prove nothing.
constexpr std::string_view kFrameNotInvertible = "page frame CTM not invertible";

// The inverse of the page frame, or nothing when the frame squashes the
// page (|det| below Mat3::invert's bound) or holds a non-number: a NaN
// determinant passes the bound but maps every rectangle to the empty
// bounds, which would remove nothing and still report the page painted.
std::optional<Mat3> canonical_frame_inverse(const Mat3& frame) {
  auto inverse = Mat3::invert(frame);
  if (!inverse) return std::nullopt;
  const std::array<double, 6> entries{inverse->a, inverse->b, inverse->c,
                                      inverse->d, inverse->e, inverse->f};
  for (const double v : entries) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return inverse;
}

std::vector<Rect> canonical_to_user(std::span<const CanonicalRect> rects, const Mat3& inverse) {
  std::vector<Rect> out;
  out.reserve(rects.size());
  for (const CanonicalRect& r : rects)
    out.push_back(geom::transform_rect({r.x0, r.y0, r.x1, r.y1}, inverse));
  return out;
}

// The message of an encoder failure without the surgery case's prefix, so
// the bars refusal carries it once.
std::string canonical_encoder_message(const PdfRsError& e) {
  if (const auto* failed = e.get_if<PdfRsError::SurgeryFailed>()) return failed->message;
  return e.text();
}

// Bars-only content: the page's bytes as they are, then the bars after
// whatever the content leaves open is closed.
std::expected<std::string, PdfRsError> canonical_bars_only_content(
    const std::string& content, std::span<const Rect> bars,
    std::optional<std::string_view> gs_name) {
  std::vector<ContentOp> ops;
  if (content.empty()) {
    gstate::append_bar_ops(ops, bars, gs_name);
  } else {
    const fonts::FontMap no_fonts;
    auto walked = walk_content_from(content, no_fonts, nullptr);
    if (!walked) return std::unexpected(std::move(walked.error()));
    ops = std::move(walked->ops);
    const size_t page_ops = ops.size();
    if (auto placed = gstate::rebalance_then_append_bars(ops, bars, gs_name); !placed) {
      return std::unexpected(std::move(placed.error()));
    }
    ops.erase(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(page_ops));
  }
  auto encoded = encode_ops(ops);
  if (!encoded) {
    return std::unexpected(PdfRsError::surgery(
        fmt::format("Content::encode (bars): {}", canonical_encoder_message(encoded.error()))));
  }
  std::string out;
  out.reserve(content.size() + 1 + encoded->size());
  out += content;
  out += '\n';
  out += *encoded;
  return out;
}

}  // namespace

std::expected<SplitOutcome, PdfRsError> paint_page_canonical_split(
    Document& doc, uint32_t page, std::span<const CanonicalRect> removals,
    std::span<const CanonicalRect> bars, uint8_t mode) {
  if (removals.empty() && bars.empty()) return SplitOutcome{};

  auto page_id = pagectm::page_id(doc, page);
  if (!page_id) return std::unexpected(std::move(page_id.error()));
  const pagectm::PageFrame frame = pagectm::page_frame_of(doc, *page_id);
  const auto inverse = canonical_frame_inverse(frame.ctm);
  if (!inverse) return std::unexpected(PdfRsError::surgery(std::string(kFrameNotInvertible)));
  const std::vector<Rect> user_removals = canonical_to_user(removals, *inverse);
  std::vector<Rect> user_bars = canonical_to_user(bars, *inverse);

  if (auto done = resources::materialise_inherited_resources_for(doc, std::span(&*page_id, 1));
      !done) {
    return std::unexpected(std::move(done.error()));
  }

  auto content = content_for_page(doc, *page_id);
  if (!content) return std::unexpected(std::move(content.error()));

  std::optional<std::string> gs_name;
  if (!user_bars.empty()) {
    auto bound = gstate::ensure_page_opaque_gs(doc, *page_id);
    if (!bound) return std::unexpected(std::move(bound.error()));
    gs_name = std::move(*bound);
  }
  const std::optional<std::string_view> gs_view =
      gs_name ? std::optional<std::string_view>(*gs_name) : std::nullopt;

  SplitOutcome outcome;
  structtree::ScrubbedMcids scrubbed_mcids;
  const bool removing = mode != 2;

  std::string new_content;
  if (removing) {
    std::vector<Rect> scrubbed_areas;
    // Glyphs go by the removal rectangles; samples and outlines by all a bar covers.
    const std::vector<Rect> painted = geom::painted_areas(user_removals, user_bars);
    auto ops = rewrite_page_ops_for_removal(doc, *page_id, content->bytes, user_removals, painted,
                                            outcome.notes, scrubbed_mcids, scrubbed_areas,
                                            &outcome.containers_cut);
    if (!ops) return std::unexpected(std::move(ops.error()));
    grow_bars_over_scrubbed_areas(user_bars, scrubbed_areas);
    if (auto placed = gstate::rebalance_then_append_bars(*ops, user_bars, gs_view); !placed) {
      return std::unexpected(std::move(placed.error()));
    }
    auto encoded = encode_ops_bi_safe(*ops);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    new_content = std::move(*encoded);
  } else {
    auto encoded = canonical_bars_only_content(content->bytes, user_bars, gs_view);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    new_content = std::move(*encoded);
  }

  if (auto written = page_content::write_page_content(doc, *page_id, content->stream_ids,
                                                      std::move(new_content));
      !written) {
    return std::unexpected(std::move(written.error()));
  }

  auto deleted = annots::delete_touching_link_annots(doc, *page_id, user_removals);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  if (*deleted > 0) {
    outcome.notes.push_back(
        fmt::format("deleted {} Link/FreeText annotation(s) touching redactions", *deleted));
  }

  if (removing && !scrubbed_mcids.empty()) {
    const uint64_t scrubbed =
        structtree::scrub_struct_text_alternates(doc, *page_id, scrubbed_mcids);
    if (scrubbed > 0) {
      outcome.notes.push_back(fmt::format(
          "scrubbed text alternates (/ActualText|/Alt|/E) from {} struct element(s)", scrubbed));
    }
  }

  outcome.changed = true;
  return outcome;
}

}  // namespace velmora::pdf::paint::canonical
