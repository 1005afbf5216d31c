// The page rewrite copies the page's operations once, in order, deciding each one from maps built
// before the copy: shows to cut glyph by glyph, form draws to point at rewritten copies, and the
// draws of pattern cells and mask groups whose text was cut in place (containers.h), whose marked
// content is recorded as removed; the paths painted under a bar then leave the copy
// (path_removal.h), and the images drawn under a bar are scrubbed or taken out (image_scrub.h)
// rather than left there for the bars to hide, since a bar is an object on top and deleting it
// would show what lies under it. Glyphs go by the removal rectangles, which are narrowed across
// the line so that a bar's padding does not cut the neighbouring lines; samples and outlines go
// by everything a bar covers, since the value's ink reaches the bar's whole height.
#include "pdf/surgery/rewrite.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pdf/content/fontmap.h"
#include "pdf/content/hidden.h"
#include "pdf/content/mat3.h"
#include "pdf/content/refusal.h"
#include "pdf/content/walker.h"
#include "pdf/images/draws.h"
#include "pdf/objmodel/error.h"
#include "pdf/surgery/bindings.h"
#include "pdf/surgery/containers.h"
#include "pdf/surgery/glyph_surgery.h"
#include "pdf/surgery/image_scrub.h"
#include "pdf/surgery/path_removal.h"
#include "pdf/surgery/residual.h"
#include "pdf/surgery/resources.h"
#include "pdf/surgery/xobject.h"
#include "pdf/text/rectindex.h"

namespace velmora::pdf::paint::canonical {
namespace {

// Room beyond the page's operation count that the new list reserves for
// shows split by glyph surgery.
constexpr size_t kRewriteSpareOps = 8;

// True when something the page's resources reach may draw pattern cells or
// soft-mask groups: the /Resources the page's scope takes (its own, then its
// ancestors'), and every object they refer to, at any depth. The page can
// draw nothing they do not reach, so pages that reach none skip the log walk.
// Testing every object of the document instead would cost each page the
// whole document.
bool page_may_draw_containers(const Document& doc, ObjectId page) {
  std::vector<const Object*> todo;
  ObjectId cur = page;
  for (int level = 1;; ++level) {  // the chain hidden::page_scope follows
    const Object* node = doc.find(cur);
    if (node == nullptr || !node->is_dict()) break;
    if (const Object* resources = node->as_dict()->get("Resources")) todo.push_back(resources);
    const Object* parent = node->as_dict()->get("Parent");
    if (parent == nullptr || !parent->is_ref()) break;
    const auto end = hidden::resolve_chain(doc, *parent);
    if (!end || level == hidden::kMaxScopeLevels) break;
    cur = end->id;
  }
  for (const Object* resources : todo) {
    if (hidden::doc_may_draw_containers::hit(doc, *resources, 0)) return true;
  }
  std::unordered_set<ObjectId, hidden::IdHash> seen;
  while (!todo.empty()) {
    const Object* value = todo.back();
    todo.pop_back();
    if (const ObjectId* ref = value->as_ref(); ref != nullptr) {
      const Object* target = seen.insert(*ref).second ? doc.find(*ref) : nullptr;
      if (target == nullptr) continue;
      if (hidden::doc_may_draw_containers::hit(doc, *target, 0)) return true;
      todo.push_back(target);
    } else if (const Array* a = value->as_array(); a != nullptr) {
      for (const Object& e : *a) todo.push_back(&e);
    } else if (const Dictionary* d = value->dict_or_stream_dict(); d != nullptr) {
      for (const auto& entry : *d) todo.push_back(&entry.second);
    }
  }
  return false;
}

std::expected<void, PdfRsError> check_page_dict(const Document& doc, ObjectId page) {
  const Object* obj = doc.find(page);
  if (obj == nullptr) return std::unexpected(PdfRsError(not_found_error(page)));
  const Object& target = doc.resolve(*obj);
  if (!target.is_dict()) {
    return std::unexpected(PdfRsError(type_mismatch_error("Dictionary", target)));
  }
  return {};
}

}  // namespace

std::expected<std::vector<ContentOp>, PdfRsError> rewrite_page_ops_for_removal(
    Document& doc, ObjectId page, std::string_view content, std::span<const Rect> removals,
    std::span<const Rect> painted, std::vector<std::string>& notes,
    structtree::ScrubbedMcids& scrubbed_mcids, std::vector<Rect>& scrubbed_areas,
    bool* containers_cut) {
  if (containers_cut != nullptr) *containers_cut = false;
  if (content.empty()) return std::vector<ContentOp>{};

  auto fonts = fonts::fonts_for_page(doc, page);
  if (!fonts) return std::unexpected(std::move(fonts.error()));
  // One walk in the page's scope gives its operations, its text and the forms it draws. The forms
  // are listed there, not entered, so the operations and text are the page's own, as a walk of
  // the content alone reads them.
  const hidden::SharedNode node = hidden::ScopeNode::root(hidden::page_scope(doc, page));
  auto walked = walk_level(content, *fonts, ResolutionScope{&doc, node}, nullptr);
  if (!walked) return std::unexpected(std::move(walked.error()));
  // Moved into the new list below, one by one, rather than copied: a big page is held once.
  std::vector<ContentOp>& ops = walked->ops;

  const rectindex::RectYIndex index(removals);
  std::unordered_map<size_t, const TextItem*> text_hits;
  for (const TextItem& item : walked->items) {
    for (const size_t k : index.band_candidates(item.y0, item.y1)) {
      const Rect& r = removals[k];
      if (r.x0 < item.x1 && item.x0 < r.x1 && r.y0 < item.y1 && item.y0 < r.y1) {
        text_hits[item.op_index] = &item;
        break;
      }
    }
  }

  if (auto checked = check_page_dict(doc, page); !checked) return std::unexpected(checked.error());
  const std::vector<DoSite> do_sites = std::move(walked->do_sites);

  // Forms drawn under a rectangle: rewritten into copies, drawn under new names.
  xobject::PageRewriteState state;
  xobject::DoRenames renames;
  std::vector<Binding> new_bindings;
  std::set<std::string> release_candidates;
  std::optional<std::set<std::string>> reserved;
  resources::NameCounters name_counters;  // the copies' names, while `reserved` only grows
  for (const DoSite& site : do_sites) {
    auto form = xobject::resolve_xobject_by_id(doc, site.id);
    if (!form) return std::unexpected(std::move(form.error()));
    if (!*form) continue;
    const std::vector<Rect> projected = xobject::project_into(**form, site.ctm, removals);
    const std::vector<Rect> projected_paint = xobject::project_into(**form, site.ctm, painted);
    if (projected.empty() && projected_paint.empty()) continue;
    const bool draws_text = state.oracle.draws_text(doc, site.id, node);
    uint64_t& left = draws_text ? state.text_forms_left : state.other_forms_left;
    if (left == 0) {
      // Left unchanged, the form would go on drawing what lies under the
      // rectangle, and the residual check reads only the page's own shows.
      return std::unexpected(walk_refusal(fmt::format(
          "form {} {} R is drawn under a removal rectangle after the page has spent its {} "
          "rewrites of forms that {}",
          site.id.num, site.id.gen,
          draws_text ? xobject::kMaxTextFormRewrites : xobject::kMaxOtherFormRewrites,
          draws_text ? "show text" : "show no text")));
    }
    --left;
    const hidden::SharedNode form_node = hidden::ScopeNode::push(node, (*form)->scope);
    const fonts::FontMap composed = xobject::compose_fonts(*fonts, (*form)->fonts);
    std::vector<ObjectId> path;
    auto rewritten = xobject::rewrite_xobject_paint(doc, **form, form_node, composed, site.state,
                                                    projected, projected_paint, 1, path, state);
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    for (const xobject::ReleasedBinding& released : rewritten->released) {
      if (released.owner == page) release_candidates.insert(released.name);
    }
    if (!rewritten->changed) continue;
    if (!reserved) {
      auto names = xobject::reserved_or_refuse(doc, state.cache, node, page, ops);
      if (!names) return std::unexpected(std::move(names.error()));
      reserved = std::move(*names);
    }
    std::string new_name = resources::unique_resource_name(site.key, *reserved, name_counters);
    reserved->insert(new_name);
    xobject::DoRenames::changed(renames, site, new_name);
    new_bindings.push_back(Binding{std::move(new_name), rewritten->copy});
  }
  xobject::DoRenames::Finished finished = xobject::DoRenames::finish(std::move(renames));
  release_candidates.insert(finished.old_names.begin(), finished.old_names.end());

  // Text of pattern cells and mask groups lives in their own streams: those
  // are cut in place, and the page operations that draw them are known. Cells
  // and groups that show no text are never rewritten, so one of them that
  // can draw an image refuses the page there.
  std::set<size_t> container_draws;
  if (!painted.empty() && page_may_draw_containers(doc, page)) {
    auto containers =
        xobject::rewrite_page_hidden_containers(doc, page, content, *fonts, removals, painted);
    if (!containers) return std::unexpected(std::move(containers.error()));
    container_draws = std::move(*containers);
    // A rewritten container is drawn by this page at least once.
    if (containers_cut != nullptr) *containers_cut = !container_draws.empty();
  }

  std::vector<ContentOp> out;
  out.reserve(ops.size() + kRewriteSpareOps);
  structtree::McidStack mcids;
  for (size_t i = 0; i < ops.size(); ++i) {
    ContentOp& op = ops[i];
    structtree::track_mcid_stack(mcids, op);
    if (container_draws.contains(i)) structtree::record_active_mcids(scrubbed_mcids, mcids);
    if (const auto renamed = finished.renames.find(i); renamed != finished.renames.end()) {
      structtree::record_active_mcids(scrubbed_mcids, mcids);
      out.push_back(xobject::repoint_do(op, renamed->second));
      continue;
    }
    if (const auto hit = text_hits.find(i); hit != text_hits.end()) {
      glyph_surgery::GlyphOutcome cut =
          glyph_surgery::rewrite_text_op_per_glyph_ex(op, *hit->second, removals, &index);
      if (cut.changed) structtree::record_active_mcids(scrubbed_mcids, mcids);
      for (ContentOp& piece : cut.ops) out.push_back(std::move(piece));
      continue;
    }
    out.push_back(std::move(op));
  }
  text_hits.clear();
  *walked = LevelWalk{};
  (void)path_removal::remove_paths_under(out, node, painted, path_removal::LineStart::kDefaults,
                                         &scrubbed_mcids);

  // Images under the rectangles: each draw is pointed at a scrubbed copy under a fresh name or
  // taken out, and the areas whose samples change are handed to the bar growing.
  std::vector<image_scrub::ImageAction> image_actions = image_scrub::plan_image_actions(
      doc, images::image_xobjects_for_page(doc, page), out, painted, &scrubbed_areas);
  if (!image_actions.empty()) {
    std::vector<size_t> image_draws;
    image_draws.reserve(image_actions.size());
    for (const image_scrub::ImageAction& action : image_actions) {
      image_draws.push_back(static_cast<size_t>(action.draw_index));
      if (action.note) {
        notes.push_back(fmt::format("image draw @op{}: {}", action.draw_index, *action.note));
      }
    }
    structtree::record_mcids_at_indices(scrubbed_mcids, out, image_draws);
    const hidden::SharedNode image_node = hidden::ScopeNode::root(hidden::page_scope(doc, page));
    auto names = xobject::reserved_or_refuse(doc, state.cache, image_node, page, out);
    if (!names) return std::unexpected(std::move(names.error()));
    if (!reserved) reserved.emplace();
    reserved->insert(names->begin(), names->end());
    image_scrub::collect_image_action_names(image_actions, release_candidates);
    if (auto applied = image_scrub::apply_image_actions(doc, std::move(image_actions), out,
                                                        new_bindings, *reserved);
        !applied) {
      return std::unexpected(std::move(applied.error()));
    }
  }

  const std::vector<std::string> dropped =
      xobject::prune_page_bindings(doc, page, new_bindings, release_candidates, out);
  if (!new_bindings.empty() || !dropped.empty()) {
    if (auto patched = resources::patch_page_xobject_resources(doc, page, new_bindings, dropped);
        !patched) {
      return std::unexpected(std::move(patched.error()));
    }
  }

  if (auto proven =
          residual::verify_and_fix_residual_text(out, *fonts, removals, &scrubbed_mcids, nullptr);
      !proven) {
    return std::unexpected(std::move(proven.error()));
  }
  return out;
}

}  // namespace velmora::pdf::paint::canonical
