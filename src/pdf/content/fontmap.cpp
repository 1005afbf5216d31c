// Font maps of pages and forms. A page's map walks up its /Parent chain, skipping names a nearer level already
// defined before parsing anything; the cache makes a font object reached by several names or levels one parse
// and one shared record, which is what lets the walker compare fonts by handle.
#include "pdf/content/fontmap.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velmora::pdf::fonts {
namespace {

// Follows a reference chain to a direct object, failing with the reader's
// not-found error for the missing link.
std::expected<const Object*, ObjError> dereference(const Document& doc, const Object& o) {
  const Object* cur = &o;
  for (int hops = 0; hops <= kMaxReferenceChain; ++hops) {
    const ObjectId* id = cur->as_ref();
    if (id == nullptr) return cur;
    auto found = doc.get(*id);
    if (!found) return std::unexpected(found.error());
    cur = *found;
  }
  return std::unexpected(make_error(ObjErrorKind::kCorrupt,
                                    fmt::format("reference chain longer than {} links", kMaxReferenceChain)));
}

// A value that is a dictionary, or a reference to one; nullptr otherwise.
const Dictionary* dict_value(const Document& doc, const Object* o) {
  if (o == nullptr) return nullptr;
  const Object* r = resolve(doc, *o);
  return r == nullptr ? nullptr : r->as_dict();
}

// A reference fetched one level (no further dereference); a direct value
// as it is; nullptr for a missing object.
const Object* fetch_one(const Document& doc, const Object& o) {
  const ObjectId* id = o.as_ref();
  return id == nullptr ? &o : doc.find(*id);
}

void add_fonts(const Document& doc, const Dictionary& fonts, FontCache& cache, FontMap& map, bool keep_nearer) {
  for (const auto& [name, value] : fonts) {
    std::string key = name_key(name);
    if (keep_nearer && map.contains(key)) continue;
    if (SharedFont f = parse_font_shared(doc, value, cache)) map.insert_or_assign(std::move(key), std::move(f));
  }
}

FontResource gs_record(const Document& doc, const Object& value) {
  FontResource rec = empty_font_record();
  rec.gs_kind = GsKind::kNothing;
  const Dictionary* params = dict_value(doc, &value);
  const Object* font_entry = params == nullptr ? nullptr : params->get("Font");
  const Object* fetched = font_entry == nullptr ? nullptr : fetch_one(doc, *font_entry);
  const Array* arr = fetched == nullptr ? nullptr : fetched->as_array();
  if (arr == nullptr) return rec;
  std::optional<double> size;
  if (arr->size() >= 2) {
    double v = 0;
    const Object* s = fetch_one(doc, (*arr)[1]);
    if (s != nullptr && s->number(v)) size = v;
  }
  std::optional<FontResource> font;
  if (!arr->empty()) {
    if (const Object* f = fetch_one(doc, (*arr)[0])) font = parse_font(doc, *f);
  }
  if (!size) return rec;
  if (font) {
    font->gs_kind = GsKind::kFontAndSize;
    font->gs_size = *size;
    return std::move(*font);
  }
  rec.gs_kind = GsKind::kSizeOnly;
  rec.gs_size = *size;
  return rec;
}

}  // namespace

std::string gs_font_key(std::string_view name) { return "\xEF\xBF\xBFgs:" + name_key(name); }

FontResource empty_font_record() { return FontResource{}; }

void absorb_gs_fonts(const Document& doc, const Dictionary& resources, FontMap& map) {
  const Dictionary* ext = dict_value(doc, resources.get("ExtGState"));
  if (ext == nullptr) return;
  for (const auto& [name, value] : *ext) {
    std::string key = gs_font_key(name);
    if (map.contains(key)) continue;
    map.emplace(std::move(key), std::make_shared<const FontResource>(gs_record(doc, value)));
  }
}

SharedFont parse_font_shared(const Document& doc, const Object& font, FontCache& cache) {
  const ObjectId* id = font.as_ref();
  if (id == nullptr) {
    auto f = parse_font(doc, font);
    return f ? std::make_shared<const FontResource>(std::move(*f)) : nullptr;
  }
  if (auto it = cache.find(*id); it != cache.end()) return it->second;
  SharedFont out;
  if (const Object* target = resolve(doc, font)) {
    if (auto f = parse_font(doc, *target)) out = std::make_shared<const FontResource>(std::move(*f));
  }
  cache.emplace(*id, out);
  return out;
}

std::expected<FontMap, PdfRsError> fonts_for_page(const Document& doc, ObjectId page) {
  FontMap map;
  FontCache own;
  FontCache* shared = nullptr;
  std::unique_lock<std::mutex> held;
  if (FontMemo* memo = FontMemoUse::newest(doc)) {
    if (memo->lock_ != nullptr) held = std::unique_lock(*memo->lock_);
    shared = &memo->fonts_;
    // Cleared before the map, never during it: within one map a font object has one handle.
    if (shared->size() > kFontMemoMaxFonts) shared->clear();
  }
  FontCache& cache = shared != nullptr ? *shared : own;
  ObjectId current = page;
  for (int level = 1;; ++level) {
    auto found = doc.get(current);
    if (!found) return std::unexpected(PdfRsError(found.error()));
    auto target = dereference(doc, **found);
    if (!target) return std::unexpected(PdfRsError(target.error()));
    const Dictionary* node = (*target)->as_dict();
    if (node == nullptr) {
      return std::unexpected(PdfRsError(make_error(
          ObjErrorKind::kCorrupt, fmt::format("type mismatch: expected Dictionary, found {}", object_kind_name(**target)))));
    }
    if (const Dictionary* res = dict_value(doc, node->get("Resources"))) {
      absorb_gs_fonts(doc, *res, map);
      if (const Dictionary* fonts = dict_value(doc, res->get("Font"))) add_fonts(doc, *fonts, cache, map, true);
    }
    const Object* parent = node->get("Parent");
    if (parent == nullptr || !parent->is_ref() || level >= kMaxResourceLevels) break;
    current = *parent->as_ref();
  }
  return map;
}

FontMap fonts_for_xobject(const Document& doc, const Dictionary& form) {
  FontMap map;
  const Dictionary* res = dict_value(doc, form.get("Resources"));
  if (res == nullptr) return map;
  absorb_gs_fonts(doc, *res, map);
  const Dictionary* fonts = dict_value(doc, res->get("Font"));
  if (fonts == nullptr) return map;
  FontCache cache;
  add_fonts(doc, *fonts, cache, map, false);
  return map;
}

}  // namespace velmora::pdf::fonts
