// The form box harvest: two walks of the field tree. The widget walk judges every field's own value
// once and carries the verdict down to the field's widgets, so a parent holding the value gives one
// record per widget kid; the cell walk lists every rectangle on a page for the letter-box rows of
// form_boxes.h. A value is left out when the cross-reference pass will paint it everywhere anyway
// (unless it is a comb field, whose letters are drawn one per cell and so are never found as one
// word), and when a number field holds an amount of money.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/labeled/field_classifier.h"
#include "orchestrator/backend/form_box_patterns.h"
#include "orchestrator/backend/form_boxes.h"
#include "orchestrator/backend/form_objects.h"
#include "orchestrator/backend/form_runs.h"
#include "orchestrator/backend/prox_resolver.h"
#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/passes/crossref_literals.h"
#include "pdf/text/pagectm.h"

namespace velmora::engine {

namespace pure {

namespace {

namespace fc = core::field_classifier;
using fc::FieldKind;

// What an accepted value hands down to its widgets.
struct BoxState {
  bool comb = false;
  bool line2_by_proximity = false;
  FieldKind kind = FieldKind::kNone;
  friend auto operator<=>(const BoxState&, const BoxState&) = default;
};

// The reads one harvest shares between its two walks.
struct FormBoxWalk {
  const pdf::Document& doc;
  const FormPageMap& pages;
  ProxResolverPure& resolver;
  const FormFieldRuns& runs;
  // Page frames by page index; none for a page whose frame cannot be built.
  std::map<uint32_t, std::optional<pdf::Mat3>> frames;
  // Nodes already walked, with the state they were walked under: a /Kids array naming one node
  // many times would otherwise make the walks exponential in the depth.
  std::set<std::pair<const pdf::Dictionary*, std::optional<BoxState>>> boxed;
  std::set<const pdf::Dictionary*> celled;
};

bool form_box_is_name_kind(FieldKind kind) { return kind <= FieldKind::kSpouseFull; }

// The number kinds the money test applies to: the social security numbers to the card number (23).
constexpr uint8_t kFormBoxFirstNumberKind = 16;
constexpr uint8_t kFormBoxLastNumberKind = 23;

// The field's rectangle in its page's canonical frame, with the page: nothing without a /Rect, a
// /P in the page map, a page frame, or finite mapped corners.
std::optional<std::pair<uint32_t, std::array<float, 4>>> form_box_canonical_rect(
    FormBoxWalk& walk, const pdf::Dictionary& dict) {
  const auto rect = read_rect_pure(walk.doc, dict);
  const auto page = field_page_pure(dict, walk.pages);
  if (!rect || !page) return std::nullopt;
  auto frame = walk.frames.find(*page);
  if (frame == walk.frames.end()) {
    auto built = pdf::pagectm::page_frame(walk.doc, *page);
    frame = walk.frames.emplace(*page, built ? std::optional<pdf::Mat3>(built->ctm) : std::nullopt)
                .first;
  }
  if (!frame->second) return std::nullopt;
  const auto box = canonical_form_box(*rect, *frame->second);
  if (!box) return std::nullopt;
  return std::pair{*page, *box};
}

// The classifier's kind for the field's name and alternate name. A rule that hits its pattern
// limit leaves the field unclassified, as a field nothing is known about.
FieldKind form_box_classify(const FormBoxWalk& walk, const pdf::Dictionary& dict,
                            std::string_view qualified, const fc::FieldHints& hints) {
  const std::string alternate = string_attr(walk.doc, dict, "TU");
  return fc::classify_field(qualified, alternate, hints).value_or(FieldKind::kNone);
}

// A money amount in a number field. A pattern limit hit counts as no amount, so the value keeps
// its box.
bool form_box_is_money(FieldKind kind, std::string_view value) {
  const auto code = static_cast<uint8_t>(kind);
  if (code < kFormBoxFirstNumberKind || code > kFormBoxLastNumberKind) return false;
  static const types::Pattern money(kFormMoneySpec);
  return money.matches(value).value_or(false);
}

// The verdict on a field's own value: the state it sets, or nothing when it is refused.
std::optional<BoxState> judge_box_value(FormBoxWalk& walk, const pdf::Dictionary& dict,
                                        std::string_view qualified, std::string_view value) {
  const fc::FieldHints hints = field_hints_with_run(walk.doc, dict, walk.runs);
  BoxState state{.comb = hints.comb};
  state.kind = form_box_classify(walk, dict, qualified, hints);
  if (state.kind == FieldKind::kNone) {
    // A caption printed near the field is trusted for names, the second address line and the
    // pieces of a social security number. A piece of a number typed across boxes holds too few
    // digits for the cross-reference pass to find it anywhere else, so this box is the only
    // place it gets painted; a whole number in one field is left to that pass below.
    const FieldKind near = walk.resolver.resolve(dict, qualified, hints);
    if (form_box_is_name_kind(near) || near == FieldKind::kSsn || near == FieldKind::kSpouseSsn) {
      state.kind = near;
    }
    if (near == FieldKind::kAddress2) {
      state.kind = near;
      state.line2_by_proximity = true;
    }
  }
  const auto code = static_cast<uint8_t>(state.kind);
  if (code >= static_cast<uint8_t>(FieldKind::kOccupation) || state.kind == FieldKind::kState ||
      state.kind == FieldKind::kCountry) {
    return std::nullopt;
  }
  if (!state.comb && crossref::value_propagates_via_crossref(code, value)) return std::nullopt;
  if (form_box_is_money(state.kind, value)) return std::nullopt;
  return state;
}

bool form_box_paintable(const std::array<float, 4>& r) {
  return r[2] - r[0] > kGridMinPaintSide && r[3] - r[1] > kGridMinPaintSide;
}

void walk_box_pure(FormBoxWalk& walk, const pdf::Object& node, std::string_view parent,
                   std::optional<BoxState> state, int depth, std::vector<FormBoxRect>& out) {
  if (depth > kMaxFormFieldDepth) return;
  const pdf::Dictionary* dict = resolve_dict(walk.doc, node);
  if (dict == nullptr || !walk.boxed.emplace(dict, state).second) return;
  const std::string qualified = qualified_name_pure(walk.doc, parent, *dict);
  if (const auto own = own_string_value(walk.doc, *dict); own && !own->empty()) {
    if (const auto accepted = judge_box_value(walk, *dict, qualified, *own)) state = accepted;
  }
  if (state) {
    if (const auto placed = form_box_canonical_rect(walk, *dict);
        placed && form_box_paintable(placed->second)) {
      out.push_back(FormBoxRect{.value = field_value_inheritable(walk.doc, *dict),
                                .page = placed->first,
                                .rect = placed->second,
                                .comb = state->comb,
                                .line2_by_proximity = state->line2_by_proximity,
                                .kind = state->kind});
    }
  }
  for (const pdf::Object& kid : field_kids(walk.doc, *dict)) {
    walk_box_pure(walk, kid, qualified, state, depth + 1, out);
  }
}

void collect_grid_cells_pure(FormBoxWalk& walk, const pdf::Object& node, std::string_view parent,
                             int depth, std::vector<GridCell>& cells) {
  if (depth > kMaxFormFieldDepth) return;
  const pdf::Dictionary* dict = resolve_dict(walk.doc, node);
  if (dict == nullptr || !walk.celled.insert(dict).second) return;
  const std::string qualified = qualified_name_pure(walk.doc, parent, *dict);
  if (const auto placed = form_box_canonical_rect(walk, *dict)) {
    const fc::FieldHints hints = field_hints_with_run(walk.doc, *dict, walk.runs);
    GridCell cell;
    cell.value = own_string_value(walk.doc, *dict).value_or(std::string());
    cell.page = placed->first;
    cell.rect = placed->second;
    cell.comb = hints.comb;
    cell.kind = form_box_classify(walk, *dict, qualified, hints);
    if (cell.kind == FieldKind::kNone)
      cell.prox_kind = walk.resolver.resolve(*dict, qualified, hints);
    cells.push_back(std::move(cell));
  }
  for (const pdf::Object& kid : field_kids(walk.doc, *dict)) {
    collect_grid_cells_pure(walk, kid, qualified, depth + 1, cells);
  }
}

}  // namespace

}  // namespace pure

BackendResult<std::vector<FormBoxRect>> PureBackend::harvest_form_box_rects(
    const PureDoc& doc) const {
  auto read = doc.doc.read();
  const pdf::Document& document = *read;
  std::vector<FormBoxRect> out;
  const auto fields = pure::acroform_fields(document);
  if (!fields) return out;
  const pure::FormPageMap pages = pure::form_page_map(document);
  pure::ProxResolverPure resolver(document, pages);
  const pure::FormFieldRuns runs(document, *fields, pages);
  pure::FormBoxWalk walk{.doc = document, .pages = pages, .resolver = resolver, .runs = runs};
  for (const pdf::Object& field : *fields)
    pure::walk_box_pure(walk, field, "", std::nullopt, 0, out);
  std::vector<pure::GridCell> cells;
  for (const pdf::Object& field : *fields) pure::collect_grid_cells_pure(walk, field, "", 0, cells);
  for (FormBoxRect& cell : pure::grid_cell_rects(cells)) out.push_back(std::move(cell));
  return out;
}

}  // namespace velmora::engine
