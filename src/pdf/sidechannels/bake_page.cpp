// Page baking. The idea: every /Annots entry gets an id first (an inline dictionary a copy of its
// own, so that stamping and the document-level steps can name it), then an action; the stamps go
// into one suffix stream after the old content, which is wrapped so that its unmatched Q cannot pop
// below the page's initial state and its unclosed q cannot leave the stamps nested in its state.
#include "pdf/sidechannels/bake_page.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "pdf/content/content.h"
#include "pdf/doc/reshygiene.h"
#include "pdf/sidechannels/bake_helpers.h"
#include "pdf/sidechannels/stamp.h"
#include "pdf/sidechannels/synth.h"
#include "pdf/sidechannels/visibility.h"

namespace velmora::pdf::bake::page {
namespace {

enum class AnnotAction : uint8_t { kKeep, kStamp, kRemove, kKeepLink };

// What the baker decided for one /Annots element.
struct AnnotEntry {
  Object element;  // the element as the array held it
  std::optional<ObjectId> id;
  AnnotAction action = AnnotAction::kKeep;
  ScreenVisibility visibility = ScreenVisibility::kShown;  // kKeepLink only
  bool link_appearance = false;                            // kKeepLink: shown and has a stream
};

constexpr std::string_view kPageNotDict = "page object is not a dictionary";

PdfRsError bake_page_fixed_error(std::string_view text) {
  return PdfRsError::MissingPageField{text};
}

// The dictionary an id names, or nullptr (a stream is not a dictionary here). Returns borrowed.
const Dictionary* bake_page_dict_at(const Document& doc, ObjectId id) {
  const Object* o = doc.find(id);
  return o != nullptr ? o->as_dict() : nullptr;
}

bool bake_page_is_widget(const Document& doc, ObjectId id) {
  const Dictionary* d = bake_page_dict_at(doc, id);
  return d != nullptr && d->get_name("Subtype") == "Widget";
}

// Adds `value` as a new object; the id-space limit is the only error.
std::expected<ObjectId, PdfRsError> bake_page_add_object(Document& doc, Object value) {
  auto id = doc.next_object_id();
  if (!id) return std::unexpected(PdfRsError(id.error()));
  doc.objects[*id] = std::move(value);
  return *id;
}

Object bake_page_stream(std::string data) {
  Stream s;
  s.dict.set("Length", Object(static_cast<int64_t>(data.size())));
  s.data = std::move(data);
  return Object(std::move(s));
}

// Step 2: ids. An inline dictionary is copied into a new object (the inline element is kept as
// it is; an unused copy is swept at the end of the bake).
std::expected<std::vector<AnnotEntry>, PdfRsError> bake_page_entries(Document& doc,
                                                                     const Array& elements) {
  std::vector<AnnotEntry> entries;
  entries.reserve(elements.size());
  for (const Object& element : elements) {
    AnnotEntry e{.element = element};
    if (const Dictionary* d = element.as_dict()) {
      auto id = bake_page_add_object(doc, Object(*d));
      if (!id) return std::unexpected(std::move(id.error()));
      e.id = *id;
    } else if (const ObjectId* r = element.as_ref()) {
      e.id = resolve_to_dict_id(doc, *r);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// Step 3: text and choice widgets without an appearance (or every one under NeedAppearances) get
// a synthesised one before the actions are chosen, so that it is stamped like any other.
void bake_page_synthesize(Document& doc, const std::vector<AnnotEntry>& entries,
                          bool need_appearances, BakeReport& report) {
  for (const AnnotEntry& e : entries) {
    if (!e.id) continue;
    const Dictionary* d = bake_page_dict_at(doc, *e.id);
    if (d == nullptr || d->get_name("Subtype") != "Widget") continue;
    if (!need_appearances && appearance_stream_id(doc, *d)) continue;
    const Dictionary widget = *d;  // the synthesis writes into the document
    appearance::synthesize_widget_appearance(doc, *e.id, widget, report);
  }
}

// Step 4 for one entry.
void bake_page_choose(const Document& doc, AnnotEntry& e, bool bake_annotations, bool bake_forms,
                      BakeReport& report) {
  const Dictionary* d = e.id ? bake_page_dict_at(doc, *e.id) : nullptr;
  if (d == nullptr) {
    e.action = AnnotAction::kRemove;
    return;
  }
  const std::string_view subtype = d->get_name("Subtype");
  if (subtype == "Link") {
    ++report.links_seen;
    const Object* ap = d->get("AP");
    if (ap == nullptr || !bake_annotations || resolve(doc, *ap).is_null()) {
      e.action = AnnotAction::kKeep;
      return;
    }
    e.action = AnnotAction::kKeepLink;
    e.visibility = shown_on_screen(doc, *d);
    e.link_appearance =
        e.visibility == ScreenVisibility::kShown && appearance_stream_id(doc, *d).has_value();
    return;
  }
  const bool widget = subtype == "Widget";
  if (widget ? !bake_forms : !bake_annotations) {
    e.action = AnnotAction::kKeep;
    return;
  }
  if (shown_on_screen(doc, *d) != ScreenVisibility::kShown) {
    e.action = AnnotAction::kRemove;
    ++(widget ? report.hidden_widgets_removed : report.annots_removed);
    return;
  }
  if (!appearance_stream_id(doc, *d)) {
    e.action = AnnotAction::kRemove;
    ++(widget ? report.widgets_without_appearance_removed : report.annots_removed);
    return;
  }
  e.action = AnnotAction::kStamp;
}

bool bake_page_draws(const AnnotEntry& e) {
  return e.action == AnnotAction::kStamp ||
         (e.action == AnnotAction::kKeepLink && e.link_appearance);
}

// Step 6: widgets are never listed; the field strip handles them.
void bake_page_followups(const Document& doc, const std::vector<AnnotEntry>& entries,
                         BakeFollowups& followups) {
  for (const AnnotEntry& e : entries) {
    if (e.action == AnnotAction::kStamp && !bake_page_is_widget(doc, *e.id))
      followups.strip_ids.push_back(*e.id);
    if (e.action == AnnotAction::kKeepLink) followups.kept_links.emplace_back(*e.id, e.visibility);
  }
  for (const AnnotEntry& e : entries) {
    if (e.action == AnnotAction::kRemove && e.id && e.element.is_ref() &&
        !bake_page_is_widget(doc, *e.id)) {
      followups.strip_ids.push_back(*e.id);
    }
  }
}

// Steps 7 and 8: the suffix text, closing what the old content left open, then the stamps.
std::expected<std::pair<uint64_t, std::string>, PdfRsError> bake_page_suffix(
    Document& doc, ObjectId page, const std::vector<AnnotEntry>& entries, BakeReport& report) {
  uint64_t p = 0;
  uint64_t s = 0;
  if (auto content = reshygiene::strict_page_content(doc, page)) {
    std::tie(p, s) = q_balance(*content);
  } else {
    report.notes.push_back(
        fmt::format("page {}: content unreadable; assuming balanced q/Q", fmt_id(page)));
  }
  std::string suffix;
  for (uint64_t i = 0; i < s; ++i) suffix += "Q\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const AnnotEntry& e = entries[i];
    if (!bake_page_draws(e)) continue;
    const Dictionary* d = bake_page_dict_at(doc, *e.id);
    if (d == nullptr) return std::unexpected(bake_page_fixed_error("annot vanished mid-bake"));
    const Dictionary annot = *d;  // stamping writes into the document
    const bool widget = annot.get_name("Subtype") == "Widget";
    auto snippet = stamp_annot(doc, page, *e.id, annot, report);
    if (!snippet) {
      report.notes.push_back(fmt::format("page {} annot #{} ({}): stamp failed: {}", fmt_id(page),
                                         i, fmt_id(*e.id), snippet.error()));
      continue;
    }
    suffix += *snippet;
    if (e.action == AnnotAction::kKeepLink) {
      ++report.links_stamped;
    } else {
      ++(widget ? report.widgets_stamped : report.annots_stamped);
    }
  }
  return std::pair{p, std::move(suffix)};
}

// Step 9: the array without the stamped and removed entries. A referenced array is changed in
// place, so every page sharing it sees the result.
std::expected<void, PdfRsError> bake_page_write_annots(Document& doc, ObjectId page,
                                                       const Object& annots_value,
                                                       const std::vector<AnnotEntry>& entries) {
  Array kept;
  for (const AnnotEntry& e : entries) {
    if (e.action == AnnotAction::kKeep) kept.push_back(e.element);
    if (e.action == AnnotAction::kKeepLink) kept.emplace_back(*e.id);
  }
  if (const ObjectId* r = annots_value.as_ref()) {
    ObjectId at = *r;
    for (int hop = 0; hop < kMaxRefHops; ++hop) {
      Object* o = doc.find(at);
      if (o == nullptr) break;
      if (Array* array = o->as_array()) {
        *array = std::move(kept);
        return {};
      }
      const ObjectId* next = o->as_ref();
      if (next == nullptr) break;
      at = *next;
    }
    return std::unexpected(bake_page_fixed_error("/Annots reference dangling"));
  }
  Object* page_object = doc.find(page);
  Dictionary* page_dict = page_object != nullptr ? page_object->as_dict() : nullptr;
  if (page_dict == nullptr) return std::unexpected(bake_page_fixed_error(kPageNotDict));
  page_dict->set("Annots", Object(std::move(kept)));
  return {};
}

// Step 10: [q-prefix?] + old content + [suffix].
std::expected<void, PdfRsError> bake_page_rebuild(Document& doc, ObjectId page, uint64_t p,
                                                  std::string suffix) {
  std::optional<ObjectId> prefix;
  if (p > 0) {
    std::string qs;
    for (uint64_t i = 0; i < p; ++i) qs += "q\n";
    auto id = bake_page_add_object(doc, bake_page_stream(std::move(qs)));
    if (!id) return std::unexpected(std::move(id.error()));
    prefix = *id;
  }
  auto suffix_id = bake_page_add_object(doc, bake_page_stream(std::move(suffix)));
  if (!suffix_id) return std::unexpected(std::move(suffix_id.error()));
  return plumbing::rebuild_page_contents(doc, page, prefix, suffix_id->num);
}

}  // namespace

std::pair<uint64_t, uint64_t> q_balance(std::string_view content) {
  // Counted as the operations stream by, so a long content stream is never held as operations.
  auto balance = save_balance_of(content, kMaxWalkOps);
  if (!balance) return {0, 0};
  const auto p = static_cast<int64_t>(balance->surplus_restores);
  return {balance->surplus_restores,
          static_cast<uint64_t>(std::max<int64_t>(0, balance->net + p))};
}

std::expected<void, PdfRsError> bake_page(Document& doc, ObjectId page, bool bake_annotations,
                                          bool bake_forms, bool need_appearances,
                                          BakeReport& report, BakeFollowups& followups) {
  const Dictionary* page_dict = bake_page_dict_at(doc, page);
  if (page_dict == nullptr) return std::unexpected(bake_page_fixed_error(kPageNotDict));
  const Object* annots = page_dict->get("Annots");
  if (annots == nullptr) return {};
  const Object annots_value = *annots;
  const Array* elements = resolve(doc, annots_value).as_array();
  if (elements == nullptr || elements->empty()) return {};
  const Array elements_copy = *elements;

  auto listed = bake_page_entries(doc, elements_copy);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<AnnotEntry>& entries = *listed;
  if (bake_forms) bake_page_synthesize(doc, entries, need_appearances, report);
  for (AnnotEntry& e : entries) bake_page_choose(doc, e, bake_annotations, bake_forms, report);
  if (std::ranges::all_of(entries,
                          [](const AnnotEntry& e) { return e.action == AnnotAction::kKeep; }))
    return {};
  ++report.pages_changed;
  bake_page_followups(doc, entries, followups);

  std::optional<std::pair<uint64_t, std::string>> suffix;
  if (std::ranges::any_of(entries, bake_page_draws)) {
    auto built = bake_page_suffix(doc, page, entries, report);
    if (!built) return std::unexpected(std::move(built.error()));
    suffix = std::move(*built);
  }
  if (auto written = bake_page_write_annots(doc, page, annots_value, entries); !written)
    return written;
  if (suffix) return bake_page_rebuild(doc, page, suffix->first, std::move(suffix->second));
  return {};
}

}  // namespace velmora::pdf::bake::page
