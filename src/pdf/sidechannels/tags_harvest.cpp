// The harvest of alternate texts: page marked content with the text drawn
// inside each scope and its box, nested content streams, dictionaries nested
// in objects, and the alternates objects hold themselves (with their id and
// key, so that the scrub can remove them by address).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/fontmap.h"
#include "pdf/content/walker.h"
#include "pdf/doc/decode.h"
#include "pdf/objmodel/pages.h"
#include "pdf/sidechannels/tags.h"
#include "pdf/text/pagectm.h"
#include "types/utf8.h"

namespace velmora::pdf::tags {

namespace {

// Nesting below an object that the nested-dictionary walk still enters.
constexpr int kMaxHarvestNestedDepth = 16;

using HarvestBox = std::array<float, 4>;

// An empty text and one of only Unicode white space both count as blank. The text itself is not
// trimmed, so items that pass keep their outer spaces.
bool harvest_blank(std::string_view text) { return types::trim_unicode_space(text).empty(); }

// The first box is taken as it is: starting from a zero box would stretch every union to the page
// origin. Boxes (10,10,20,20) and (15,5,30,12) unite to (10,5,30,20).
void harvest_unite(std::optional<HarvestBox>& into, const HarvestBox& b) {
  if (!into) {
    into = b;
    return;
  }
  (*into)[0] = std::fmin((*into)[0], b[0]);
  (*into)[1] = std::fmin((*into)[1], b[1]);
  (*into)[2] = std::fmax((*into)[2], b[2]);
  (*into)[3] = std::fmax((*into)[3], b[3]);
}

// The alternates of one property list, in kPropertyListKeys order.
using HarvestListTexts = std::vector<std::pair<TagChannel, std::string>>;

// Blank texts stay in the result and the callers drop them. A key that is missing or does not lead
// to a string is skipped without ending the loop.
HarvestListTexts harvest_list_texts(const Document& doc, const Dictionary& list) {
  HarvestListTexts out;
  for (const auto& [key, channel] : kPropertyListKeys) {
    const Object* v = list.get(key);
    if (v == nullptr) continue;
    if (auto text = alternate_text(doc, *v)) out.emplace_back(channel, std::move(*text));
  }
  return out;
}

// An open marked-content sequence of the page scan.
struct HarvestOpen {
  HarvestListTexts texts;
  // Operation index of the opening operator.
  size_t begin = 0;
  // Set only when /MCID is a direct integer; it ties the sequence to the structure element that
  // owns it.
  std::optional<int64_t> mcid;
};

// A closed (or never closed) sequence that carries alternates.
struct HarvestScope {
  size_t begin = 0;
  // Index of the closing EMC, or the operation count if none came; equal to `begin` for a DP
  // point.
  size_t end = 0;
  HarvestListTexts texts;
};

// Gives back an entry in every case, even when operands are missing or the property list cannot be
// resolved. The page scan pushes one entry per BDC, and without it the matching EMC would close
// the enclosing sequence instead.
HarvestOpen harvest_open_bdc(const Document& doc, const Dictionary* page_props, const ContentOp& op,
                             size_t index) {
  HarvestOpen open{{}, index, std::nullopt};
  if (op.operands.size() < 2) return open;
  // Operand 0 is the tag; operand 1 is the property list, either inline or as a name to look up in
  // the page's /Properties.
  const Object& operand = op.operands[1];
  const Dictionary* list = nullptr;
  if (operand.is_dict()) {
    list = operand.as_dict();
  } else if (const Name* n = operand.as_name()) {
    const Object* entry = page_props != nullptr ? page_props->get(n->bytes) : nullptr;
    if (entry != nullptr) list = property_list_dict(doc, *entry);
  }
  if (list == nullptr) return open;
  open.texts = harvest_list_texts(doc, *list);
  if (const Object* mcid = list->get("MCID"); mcid != nullptr) open.mcid = direct_int(*mcid);
  return open;
}

// A sequence can feed both outputs: its alternates become a scope, its id a range for structure
// elements. A BDC at 4 with /MCID 7 closed at 9 adds (4, 9) under 7, even when it holds no
// alternate.
void harvest_close(HarvestOpen&& open, size_t end, PageGeom& geom,
                   std::vector<HarvestScope>& scopes) {
  if (!open.texts.empty()) scopes.push_back(HarvestScope{open.begin, end, std::move(open.texts)});
  if (open.mcid) geom.mcid_scopes[*open.mcid].emplace_back(open.begin, end);
}

// The text items of the page walk, by operation index. Empty when the
// fonts, the frame or the walk fail.
void harvest_page_items(const Document& doc, ObjectId page, uint32_t index, std::string_view bytes,
                        PageGeom& geom) {
  auto fonts = fonts::fonts_for_page(doc, page);
  if (!fonts) return;
  auto frame = pagectm::page_frame(doc, index);
  if (!frame) return;
  // The walk reads the same bytes that the caller decoded into operations, because `op_index` is
  // later compared with the scan's operation indexes.
  auto walk = walk_content_canonical_counted(bytes, *fonts, doc, page, frame->ctm);
  if (!walk) return;
  for (const TextItem& item : walk->items) {
    // The corners are put in order first, since the union and the readers of the box expect x0 <=
    // x1 and y0 <= y1.
    const HarvestBox box{static_cast<float>(std::fmin(item.x0, item.x1)),
                         static_cast<float>(std::fmin(item.y0, item.y1)),
                         static_cast<float>(std::fmax(item.x0, item.x1)),
                         static_cast<float>(std::fmax(item.y0, item.y1))};
    geom.items[item.op_index] = {item.text, box};
  }
}

// One page: its scopes with alternates become items, its geometry is kept
// for the object alternates.
void harvest_page(const Document& doc, ObjectId page, size_t index,
                  std::vector<TagHarvestItem>& out, std::map<size_t, PageGeom>& geoms) {
  auto content = content_for_page(doc, page);
  if (!content) return;
  const std::string& bytes = content->bytes;
  // Returning here, or at the other early exits, leaves the page without an entry in `geoms`;
  // object alternates on that page then keep an empty visible text and no box.
  if (bytes.size() < 2 || !may_hold_property_lists(bytes)) return;
  auto ops = decode_content_hardened(bytes);
  if (!ops) return;

  PageGeom geom;
  // If this yields no text items, the scan below still reports the alternates, just without drawn
  // text or boxes.
  harvest_page_items(doc, page, static_cast<uint32_t>(index), bytes, geom);

  const Dictionary* props = page_properties(doc, page);
  std::vector<HarvestOpen> stack;
  std::vector<HarvestScope> scopes;
  // The stack pairs each EMC with the latest open sequence. For BDC at 0, BMC at 2, text at 3, EMC
  // at 4 and EMC at 5, the first EMC closes the BMC and the second gives the BDC the range 0 to 5,
  // which includes the text at 3.
  for (size_t i = 0; i < ops->size(); ++i) {
    const ContentOp& op = (*ops)[i];
    if (op.op == "BDC") {
      stack.push_back(harvest_open_bdc(doc, props, op, i));
    } else if (op.op == "DP") {
      // A point encloses nothing: its alternates come without drawn text or a box.
      HarvestOpen point = harvest_open_bdc(doc, props, op, i);
      // With begin equal to end, scope_visuals finds no item in between, so the visible text stays
      // empty and the box unset.
      if (!point.texts.empty()) scopes.push_back(HarvestScope{i, i, std::move(point.texts)});
    } else if (op.op == "BMC") {
      // BMC has no property list but is still closed by an EMC, so it needs an entry of its own to
      // keep the pairing right.
      stack.push_back(HarvestOpen{{}, i, std::nullopt});
    } else if (op.op == "EMC" && !stack.empty()) {
      HarvestOpen top = std::move(stack.back());
      stack.pop_back();
      harvest_close(std::move(top), i, geom, scopes);
    }
  }
  // Sequences still open at the end of the content reach up to the operation count, so the last
  // operation is inside them.
  for (HarvestOpen& open : stack) harvest_close(std::move(open), ops->size(), geom, scopes);

  for (HarvestScope& scope : scopes) {
    // Each alternate of a scope becomes its own item, so a list with /ActualText and /Alt gives
    // two items with the same visible text and box.
    for (auto& [channel, text] : scope.texts) {
      if (harvest_blank(text)) continue;
      auto [visible, rect] = geom.scope_visuals(scope.begin, scope.end);
      out.push_back(
          TagHarvestItem{index, std::move(text), std::move(visible), std::nullopt, rect, channel});
    }
  }
  // Kept even when the page gave no items, because structure elements look up their marked content
  // here. The move has to come after the loop above, which still reads `geom`.
  geoms[index] = std::move(geom);
}

// The alternates of the property lists a nested stream's BDC operators name:
// every operand, inline lists and names of the stream's own /Properties.
void harvest_nested_stream(const Document& doc, const Stream& stream,
                           std::vector<TagHarvestItem>& out) {
  auto bytes = loadopts::plain_content_bounded(stream);
  if (!bytes || bytes->size() < 2 || !may_hold_property_lists(*bytes)) return;
  auto ops = decode_content_hardened(*bytes);
  if (!ops) return;
  const Dictionary* props = stream_properties(doc, stream.dict);
  // No stack is needed: these items carry no drawn text or box, so where a sequence ends does not
  // matter.
  for (const ContentOp& op : *ops) {
    if (!takes_property_list(op.op)) continue;
    for (const Object& operand : op.operands) {
      const Dictionary* list = nullptr;
      if (operand.is_dict()) {
        list = operand.as_dict();
      } else if (const Name* n = operand.as_name()) {
        const Object* entry = props != nullptr ? props->get(n->bytes) : nullptr;
        if (entry != nullptr) list = property_list_dict(doc, *entry);
      }
      if (list == nullptr) continue;
      for (auto& [channel, text] : harvest_list_texts(doc, *list)) {
        if (harvest_blank(text)) continue;
        out.push_back(
            TagHarvestItem{std::nullopt, std::move(text), {}, std::nullopt, std::nullopt, channel});
      }
    }
  }
}

// The keys an object alternate is read from, in order; /E and /T only of
// structure elements.
constexpr std::array<std::pair<std::string_view, TagChannel>, 4> kHarvestObjectKeys = {{
    {"ActualText", TagChannel::ActualText},
    {"Alt", TagChannel::Alt},
    {"E", TagChannel::E},
    {"T", TagChannel::T},
}};

// The visible text and box of the marked content an element owns on `page`.
void harvest_owned_visuals(const PageGeom& geom, size_t page, const std::vector<OwnMcid>& own,
                           TagHarvestItem& item) {
  for (const OwnMcid& r : own) {
    // An id whose page is unknown is accepted for the item's page; one known to live on another
    // page is skipped, since the same number can occur on several pages.
    if (r.page && *r.page != page) continue;
    auto scopes = geom.mcid_scopes.find(r.mcid);
    if (scopes == geom.mcid_scopes.end()) continue;
    // One id may have been opened several times on the page; the texts are joined in closing order
    // and the boxes united.
    for (const auto& [b, e] : scopes->second) {
      auto [visible, rect] = geom.scope_visuals(b, e);
      if (!visible.empty()) {
        if (!item.visible_text.empty()) item.visible_text += ' ';
        item.visible_text += visible;
      }
      if (rect) harvest_unite(item.rect, *rect);
    }
  }
}

// One object's own alternates, with the page and visuals of the marked
// content it owns.
void harvest_object(const Document& doc, ObjectId id, const Dictionary& d,
                    const std::map<ObjectId, size_t>& page_of_id,
                    const std::map<size_t, PageGeom>& geoms, std::vector<TagHarvestItem>& out) {
  const bool shaped = struct_elem_shaped(d);
  std::optional<size_t> element_page;
  if (const Object* pg = d.get("Pg"); pg != nullptr && pg->is_ref()) {
    // /Pg counts only as a reference to a listed page; otherwise the page stays unknown and may
    // still come from an owned id below.
    if (auto it = page_of_id.find(*pg->as_ref()); it != page_of_id.end()) element_page = it->second;
  }
  std::vector<OwnMcid> own;
  if (const Object* k = d.get("K"); k != nullptr)
    collect_own_mcids(doc, *k, element_page, page_of_id, own, 0);

  for (const auto& [key, channel] : kHarvestObjectKeys) {
    // Other dictionaries use these keys for other things: the /T of a form field, for example, is
    // its name.
    if (!shaped && (channel == TagChannel::E || channel == TagChannel::T)) continue;
    const Object* v = d.get(key);
    if (v == nullptr) continue;
    auto text = alternate_text(doc, *v);
    if (!text || harvest_blank(*text)) continue;

    // The id and key stored here are the address that scrub_tag_strings takes to remove exactly
    // this entry.
    TagHarvestItem item{element_page, std::move(*text), {}, std::pair{id, std::string(key)},
                        std::nullopt, channel};
    // Without a usable /Pg the item goes to the page of the first owned id that has one. Content
    // owned on further pages does not add to its text or box.
    if (!item.page) {
      auto first = std::ranges::find_if(own, [](const OwnMcid& r) { return r.page.has_value(); });
      if (first != own.end()) item.page = first->page;
    }
    if (item.page) {
      if (auto g = geoms.find(*item.page); g != geoms.end())
        harvest_owned_visuals(g->second, *item.page, own, item);
    }
    out.push_back(std::move(item));
  }
}

}  // namespace

// Both ends are excluded: with items at 3, 5 and 9, the range 3 to 9 gives only the item at 5. The
// map's order makes the text follow the drawing order of the operations.
std::pair<std::string, std::optional<std::array<float, 4>>> PageGeom::scope_visuals(
    size_t b, size_t e) const {
  std::string text;
  std::optional<HarvestBox> box;
  for (auto it = items.upper_bound(b); it != items.end() && it->first < e; ++it) {
    if (!text.empty()) text += ' ';
    text += it->second.first;
    harvest_unite(box, it->second.second);
  }
  return {text, box};
}

namespace nested_direct_alternates {

// Reads a dictionary's own alternates before going into its values. Depth 16 is still read and 17
// is not, which bounds the recursion.
void walk(const Document& doc, const Object& o, int depth, bool skip_own,
          std::vector<std::pair<TagChannel, std::string>>& out) {
  if (depth > kMaxHarvestNestedDepth) return;
  if (const Array* a = o.as_array()) {
    for (const Object& e : *a) walk(doc, e, depth + 1, false, out);
  } else if (const Stream* s = o.as_stream()) {
    // A stream's own alternates are not read here, whatever `skip_own` says; harvest_object
    // reports them with their address.
    for (const auto& [key, value] : s->dict) walk(doc, value, depth + 1, false, out);
  } else if (const Dictionary* d = o.as_dict()) {
    if (!skip_own) {
      const bool shaped = struct_elem_shaped(*d);
      for (const auto& [key, object_channel] : kHarvestObjectKeys) {
        if (!shaped && (object_channel == TagChannel::E || object_channel == TagChannel::T))
          continue;
        // Reported under the same channel as marked content, so that harvest_tag_strings can drop
        // a text already found there.
        const TagChannel channel =
            object_channel == TagChannel::ActualText ? TagChannel::SpanActualText : object_channel;
        const Object* v = d->get(key);
        if (v == nullptr) continue;
        if (auto text = alternate_text(doc, *v)) out.emplace_back(channel, std::move(*text));
      }
    }
    for (const auto& [key, value] : *d) walk(doc, value, depth + 1, false, out);
  }
}

}  // namespace nested_direct_alternates

// The order of the passes matters: the pages fill `geoms` before the object alternates read it,
// and the content items must exist before the nested dictionaries are compared with them.
std::vector<TagHarvestItem> harvest_tag_strings(const Document& doc) {
  std::vector<TagHarvestItem> out;

  std::vector<ObjectId> pages;
  // If the pages cannot be listed, the harvest goes on with none; streams, nested dictionaries and
  // objects are still read.
  if (auto listed = page_list(doc)) pages = std::move(*listed);
  std::map<ObjectId, size_t> page_of_id;
  // A page object listed twice keeps its first index.
  for (size_t i = 0; i < pages.size(); ++i) page_of_id.emplace(pages[i], i);

  std::map<size_t, PageGeom> geoms;
  for (size_t i = 0; i < pages.size(); ++i) harvest_page(doc, pages[i], i, out, geoms);

  for (ObjectId id : nested_content_streams(doc)) {
    const Object* obj = doc.find(id);
    if (obj != nullptr && obj->is_stream()) harvest_nested_stream(doc, *obj->as_stream(), out);
  }

  // A property list in a page's /Resources is also a nested dictionary, so its /ActualText would
  // turn up again below. Texts already harvested from content are therefore entered first.
  std::set<std::string> seen_spans;
  for (const TagHarvestItem& item : out) {
    if (item.channel == TagChannel::SpanActualText) seen_spans.insert(item.text);
  }
  std::set<std::pair<TagChannel, std::string>> taken;
  std::vector<std::pair<TagChannel, std::string>> nested;
  for (const auto& [id, obj] : doc.objects) {
    nested.clear();
    // The object's own keys are skipped because the last pass reports them with their id and key.
    nested_direct_alternates::walk(doc, obj, 0, true, nested);
    for (auto& [channel, text] : nested) {
      if (harvest_blank(text)) continue;
      if (channel == TagChannel::SpanActualText) {
        // A span text is listed once in this pass and not at all if content already gave it. The
        // other channels are compared only among nested dictionaries: "Logo" as /Alt in two of
        // them gives one item.
        if (!seen_spans.insert(text).second) continue;
      } else if (!taken.emplace(channel, text).second) {
        continue;
      }
      out.push_back(
          TagHarvestItem{std::nullopt, std::move(text), {}, std::nullopt, std::nullopt, channel});
    }
  }

  // Equal texts are not merged here, since each item names a different entry for the scrub to
  // remove.
  for (const auto& [id, obj] : doc.objects) {
    if (const Dictionary* d = obj.dict_or_stream_dict())
      harvest_object(doc, id, *d, page_of_id, geoms, out);
  }
  return out;
}

}  // namespace velmora::pdf::tags
