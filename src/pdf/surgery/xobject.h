// Copy-on-write rewriting of form XObjects: a form with something under a removal rectangle is
// rewritten into a new object (its text cut glyph by glyph, its paths painted wholly under a
// rectangle dropped, its inner forms' draws pointed at their copies) and the drawing stream binds
// the copy under a fresh name; the form itself is never changed. Also the small services the page
// rewrite and the in-place container rewrite share: projection into a form's space, form and
// container lookups, the tiling-pattern test, the reserved-name check and the renaming bookkeeping.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/fontmap.h"
#include "pdf/content/hidden.h"
#include "pdf/content/mat3.h"
#include "pdf/content/walker.h"
#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"
#include "pdf/surgery/bindings.h"
#include "pdf/surgery/geom.h"
#include "pdf/surgery/resources.h"

namespace velmora::pdf::paint::xobject {

// Form rewrites per page, counted apart for forms that draw text and for the
// others: a page drawing one form thousands of times must not copy it
// thousands of times. A spent budget leaves further forms unchanged.
inline constexpr uint64_t kMaxTextFormRewrites = 4096;
inline constexpr uint64_t kMaxOtherFormRewrites = 4096;
// Forms nested deeper than this below the page refuse the page when they
// are drawn under a rectangle; the content walker stops at the same depth.
inline constexpr uint32_t kMaxFormRewriteDepth = 12;

// What one page's form rewrites share; owned by the page's operation rewrite
// and handed down by reference for the page's whole rewrite.
struct PageRewriteState {
  uint64_t text_forms_left = kMaxTextFormRewrites;
  uint64_t other_forms_left = kMaxOtherFormRewrites;
  hidden::TextOracle oracle;
  bindings::BindingCache cache;
  // Form id on the rewrite path -> the id its copy will be stored under,
  // taken as soon as a form below draws it again (a form drawing itself, or
  // a loop of forms), so that the inner draw can name the copy before the
  // copy exists.
  std::map<ObjectId, ObjectId> pending_copies;
};

// A binding that a rewrite below may have left without a use: the object
// whose resources hold it and the name's key.
struct ReleasedBinding {
  ObjectId owner;
  std::string name;
  friend bool operator==(const ReleasedBinding&, const ReleasedBinding&) = default;
};

struct RewriteResult {
  bool changed = false;
  ObjectId copy;  // meaningful when changed
  std::vector<ReleasedBinding> released;
};

// Draw-site operation index -> old name key -> new name key.
struct DoRenames {
  std::map<size_t, std::map<std::string, std::string>> by_site;

  // Records one renaming; a second one of the same site and old name
  // replaces the first.
  static void changed(DoRenames& renames, const DoSite& site, std::string new_name);

  struct Finished {
    std::map<size_t, std::map<std::string, std::string>> renames;
    std::set<std::string> old_names;
  };
  [[nodiscard]] static Finished finish(DoRenames renames);
};

// Rewrites the form `form` (drawn with `site_state`, under `rects` already in
// the form's space; its image samples and path outlines under `painted`, the
// page's bars and removal rectangles in the same space) into a copy and
// returns its id, or not changed when nothing of it lies under them. `node` is the drawing stream's
// chain with the form's scope pushed on it, `fonts` the drawing stream's
// fonts composed with the form's. `depth` is 1 for a form the page draws;
// `path` holds the ids of the forms on the way down, innermost last. Errors:
// the walk's, glyph surgery's and the residual check's, the reserved-name
// refusal, "encode (xobject): {}" and the PDF layer's lookup errors.
[[nodiscard]] std::expected<RewriteResult, PdfRsError> rewrite_xobject_paint(
    Document& doc, const ResolvedXObject& form, const hidden::SharedNode& node,
    const fonts::FontMap& fonts, const TextState& site_state, std::span<const Rect> rects,
    std::span<const Rect> painted, uint32_t depth, std::vector<ObjectId>& path,
    PageRewriteState& state);

// The same with samples and outlines cleared under `rects` alone.
[[nodiscard]] inline std::expected<RewriteResult, PdfRsError> rewrite_xobject_paint(
    Document& doc, const ResolvedXObject& form, const hidden::SharedNode& node,
    const fonts::FontMap& fonts, const TextState& site_state, std::span<const Rect> rects,
    uint32_t depth, std::vector<ObjectId>& path, PageRewriteState& state) {
  return rewrite_xobject_paint(doc, form, node, fonts, site_state, rects, rects, depth, path,
                               state);
}

// The rectangles of the drawing stream's space, as the form drawn with
// `site_matrix` sees them in its own space; empty when none can reach its
// /BBox. A singular placement gives the all-enclosing rectangle when the
// grown /BBox meets a rectangle (or there is no /BBox). Never fails.
[[nodiscard]] std::vector<Rect> project_into(const ResolvedXObject& form, const Mat3& site_matrix,
                                             std::span<const Rect> rects);

// The form XObject `id` resolved; nothing for an object that is not a form
// stream. Errors: the PDF layer's not-found error, a reference that cannot be
// followed.
[[nodiscard]] std::expected<SharedResolved, PdfRsError> resolve_xobject_by_id(const Document& doc,
                                                                              ObjectId id);

// Any stream (pattern cell, mask group) resolved as the content engine does.
// Errors as resolve_xobject_by_id, and a surgery error for a stream that does
// not resolve.
[[nodiscard]] std::expected<SharedResolved, PdfRsError> resolve_container_by_id(const Document& doc,
                                                                                ObjectId id);

// True for a stream with /PatternType 1 or, failing that, an /XStep or /YStep
// entry. Never fails.
[[nodiscard]] bool is_tiling_pattern_stream(const Document& doc, ObjectId id);

// The parent's fonts with each of the form's entries put over them.
[[nodiscard]] fonts::FontMap compose_fonts(const fonts::FontMap& parent,
                                           const fonts::FontMap& form_fonts);

// The names a new binding of stream `stream` must avoid: every XObject name
// it draws, nested streams included, and every XObject name bound along its
// scope chain. Errors: a refusal when the walk over what it draws is not
// complete.
[[nodiscard]] std::expected<std::set<std::string>, PdfRsError> reserved_or_refuse(
    const Document& doc, bindings::BindingCache& cache, const hidden::SharedNode& node,
    ObjectId stream, std::span<const ContentOp> ops);

// The refusal of a form draw under the rectangles that the page's form
// budget (`draws_text` picks which) no longer covers: left unchanged, the
// form would keep drawing what lies under them. Never fails.
[[nodiscard]] PdfRsError form_budget_refusal(ObjectId form, bool draws_text);

// The refusal of the in-place container rewrite past one of its work limits,
// named by `label`. Never fails.
[[nodiscard]] PdfRsError over_budget(std::string_view label);

// `op` with every name operand whose key is in `renames` replaced by the new
// name. Never fails.
[[nodiscard]] ContentOp repoint_do(const ContentOp& op,
                                   const std::map<std::string, std::string>& renames);

// "encode (container): {}" with the encoder's error text. Never fails.
[[nodiscard]] PdfRsError container_encode_error(const PdfRsError& encoder_error);

}  // namespace velmora::pdf::paint::xobject
