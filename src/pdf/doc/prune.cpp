// A page's /XObject dictionary may name images and forms nothing draws any
// more (redaction removes the drawing operators, not the resources). An
// entry is dead when its name occurs in no name token of anything the pages
// sharing that dictionary can draw: their content streams and, through
// /Resources and /Annots, every form, pattern and appearance stream they can
// reach. The proof is conservative: a page that cannot be read in full, or
// a dictionary that some object outside those pages also refers to, keeps
// every entry.
#include "pdf/doc/prune.h"

#include <initializer_list>
#include <utility>

#include "pdf/doc/detail/chain.h"
#include "pdf/objmodel/pages.h"

namespace velmora::pdf::reshygiene {
namespace {

// One item of the orbit walk: a borrowed value and whether it sits in a
// structural position (a dictionary whose keys are PDF keys) rather than
// among the entries of a resource category (whose keys are resource names).
struct OrbitItem {
  const Object* value;
  bool structural;
  std::optional<ObjectId> id = std::nullopt;  // the object `value` is, when a reference led to it
};

// The name tokens of a stream, through the cache when the stream is an
// object; false when it does not decode.
bool stream_names(const Stream& s, std::optional<ObjectId> id, StreamNameCache& cache, NameSet& names) {
  if (id) {
    if (auto it = cache.names.find(*id); it != cache.names.end()) {
      if (!it->second) return false;
      names.insert(it->second->begin(), it->second->end());
      return true;
    }
  }
  ++cache.decodes;
  std::optional<std::string> bytes = strict_stream_bytes(s);
  std::optional<NameSet> own;
  if (bytes) {
    own.emplace();
    collect_name_tokens(*bytes, *own);
    names.insert(own->begin(), own->end());
  }
  const bool ok = own.has_value();
  if (id) cache.names.emplace(*id, std::move(own));
  return ok;
}

bool is_delimiter_or_space(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\f': case '\r': case ' ':
    case '%': case '(': case ')': case '/': case '<': case '>':
    case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool key_in(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (k == key) return true;
  }
  return false;
}

// The push step: a dictionary's entries onto the work list.
void push_entries(const Dictionary& dict, bool structural, std::vector<OrbitItem>& work) {
  for (const auto& [key, value] : dict) {
    if (!structural) {
      work.push_back({&value, true});
    } else if (key_in(key, {"A", "P", "AA", "Dest", "Parent"})) {
      continue;
    } else if (key_in(key, {"Font", "Pattern", "Shading", "XObject", "ProcSet", "ExtGState", "ColorSpace",
                            "Properties"})) {
      work.push_back({&value, false});
    } else {
      work.push_back({&value, true});
    }
  }
}

bool is_image_filter_name(const Object& o) {
  const Name* n = o.as_name();
  return n != nullptr && (n->bytes == "CCITTFaxDecode" || n->bytes == "DCTDecode" || n->bytes == "JPXDecode" ||
                          n->bytes == "JBIG2Decode");
}

// Image samples are never scanned: by /Subtype, or by an image codec filter.
bool is_image_stream(const Document& doc, const Stream& s) {
  if (s.dict.get_name("Subtype") == "Image") return true;
  const Object* filter = s.dict.get("Filter");
  if (filter == nullptr) return false;
  auto end = detail::resolve_chain(doc, *filter);
  if (!end) return false;
  if (is_image_filter_name(*end->value)) return true;
  if (const Array* a = end->value->as_array()) {
    for (const Object& e : *a) {
      if (is_image_filter_name(e)) return true;
    }
  }
  return false;
}

// The content part of a page's names; false when a stream fails.
bool content_names(const Document& doc, ObjectId page, StreamNameCache& cache, NameSet& names) {
  for (ObjectId id : page_contents(doc, page)) {
    auto end = detail::resolve_id(doc, id);
    if (!end || !end->value->is_stream()) return false;
    std::optional<ObjectId> stream_id = end->last_id ? end->last_id : std::optional<ObjectId>(id);
    if (!stream_names(*end->value->as_stream(), stream_id, cache, names)) return false;
  }
  return true;
}

// The page dictionary behind a page id, borrowed; nullptr when unreadable.
const Dictionary* page_dict(const Document& doc, ObjectId page) {
  auto end = detail::resolve_id(doc, page);
  return end ? end->value->as_dict() : nullptr;
}

// The slot of a page's own /XObject dictionary, if it has one.
std::optional<XoSlot> slot_of(const Document& doc, ObjectId page, const Dictionary& dict) {
  const Object* resources = dict.get("Resources");
  if (resources == nullptr) return std::nullopt;
  auto indirect_xobject = [&doc](const Object& xobject) -> std::optional<XoSlot> {
    auto end = detail::resolve_chain(doc, xobject);
    if (!end || !end->last_id || end->value->dict_or_stream_dict() == nullptr) return std::nullopt;
    return XoSlot{XoSlot::Kind::kIndirect, *end->last_id};
  };
  if (const Dictionary* inline_res = resources->as_dict()) {
    const Object* xobject = inline_res->get("XObject");
    if (xobject == nullptr) return std::nullopt;
    if (xobject->is_dict()) return XoSlot{XoSlot::Kind::kInPage, page};
    if (xobject->is_ref()) return indirect_xobject(*xobject);
    return std::nullopt;
  }
  if (!resources->is_ref()) return std::nullopt;
  auto res_end = detail::resolve_chain(doc, *resources);
  if (!res_end || !res_end->value->is_dict()) return std::nullopt;
  const Object* xobject = res_end->value->as_dict()->get("XObject");
  if (xobject == nullptr) return std::nullopt;
  if (xobject->is_dict()) return XoSlot{XoSlot::Kind::kInSharedResources, *res_end->last_id};
  if (xobject->is_ref()) return indirect_xobject(*xobject);
  return std::nullopt;
}

// The last id of the chain behind a page's /Resources reference, when it
// ends at a dictionary or a stream.
std::optional<ObjectId> resources_chain_end(const Document& doc, const Dictionary& page) {
  const Object* resources = page.get("Resources");
  if (resources == nullptr || !resources->is_ref()) return std::nullopt;
  auto end = detail::resolve_chain(doc, *resources);
  if (!end || end->value->dict_or_stream_dict() == nullptr) return std::nullopt;
  return end->last_id;
}

// Whether the owner is a /Pages node whose /Resources leads to exactly `slot`.
bool is_pages_node_sharing(const Document& doc, ObjectId owner, ObjectId slot) {
  const Object* object = doc.find(owner);
  const Dictionary* dict = object == nullptr ? nullptr : object->as_dict();
  if (dict == nullptr || dict->get_name("Type") != "Pages") return false;
  std::optional<ObjectId> end = resources_chain_end(doc, *dict);
  return end && *end == slot;
}

// Step 4: a group whose dictionary is an object, or lives in one, keeps its
// entries when anything but its own pages (or a /Pages node handing the
// same resources down) refers to that object.
void check_referrers(const Document& doc, const std::vector<ObjectId>& page_ids, std::map<XoSlot, XoGroup>& groups) {
  std::set<ObjectId> targets;
  for (const auto& [slot, group] : groups) {
    if (slot.kind != XoSlot::Kind::kInPage) targets.insert(slot.id);
  }
  if (targets.empty()) return;
  Referrers referrers;
  for (const auto& [id, object] : doc.objects) collect_referrers(object, id, targets, referrers);
  collect_referrers(Object(doc.trailer), ObjectId{0, 0}, targets, referrers);
  bool some_page_lacks_resources = false;
  for (ObjectId page : page_ids) {
    const Dictionary* dict = page_dict(doc, page);
    if (dict != nullptr && !dict->contains("Resources")) some_page_lacks_resources = true;
  }
  for (auto& [slot, group] : groups) {
    if (slot.kind == XoSlot::Kind::kInPage || !group.prunable) continue;
    std::set<ObjectId> accepted(group.pages.begin(), group.pages.end());
    for (ObjectId page : group.pages) {
      const Dictionary* dict = page_dict(doc, page);
      if (dict == nullptr) continue;
      if (std::optional<ObjectId> end = resources_chain_end(doc, *dict)) accepted.insert(*end);
    }
    auto it = referrers.find(slot.id);
    if (it == referrers.end()) continue;
    for (ObjectId owner : it->second) {
      if (accepted.contains(owner)) continue;
      if (some_page_lacks_resources || !is_pages_node_sharing(doc, owner, slot.id)) {
        group.prunable = false;
        break;
      }
    }
  }
}

// The /XObject dictionary a slot names, borrowed mutably; nullptr when gone.
Dictionary* xobject_dict(Document& doc, const XoSlot& slot) {
  Object* object = doc.find(slot.id);
  Dictionary* dict = object == nullptr ? nullptr : object->as_dict();
  if (dict == nullptr) return nullptr;
  switch (slot.kind) {
    case XoSlot::Kind::kIndirect:
      return dict;
    case XoSlot::Kind::kInSharedResources: {
      Object* xobject = dict->get("XObject");
      return xobject == nullptr ? nullptr : xobject->as_dict();
    }
    case XoSlot::Kind::kInPage: {
      Object* resources = dict->get("Resources");
      Dictionary* res = resources == nullptr ? nullptr : resources->as_dict();
      Object* xobject = res == nullptr ? nullptr : res->get("XObject");
      return xobject == nullptr ? nullptr : xobject->as_dict();
    }
  }
  return nullptr;
}

}  // namespace

void collect_name_tokens(std::string_view bytes, NameSet& names) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != '/') {
      ++i;
      continue;
    }
    ++i;
    std::string token;
    while (i < bytes.size() && !is_delimiter_or_space(bytes[i])) {
      if (bytes[i] == '#' && i + 2 < bytes.size()) {
        int hi = hex_digit(bytes[i + 1]);
        int lo = hex_digit(bytes[i + 2]);
        if (hi >= 0 && lo >= 0) {
          token.push_back(static_cast<char>(hi * 16 + lo));
          i += 3;
          continue;
        }
      }
      token.push_back(bytes[i]);
      ++i;
    }
    if (!token.empty()) names.insert(std::move(token));
  }
}

void collect_referrers(const Object& object, ObjectId owner, const std::set<ObjectId>& targets,
                       Referrers& referrers) {
  std::vector<const Object*> work{&object};
  while (!work.empty()) {
    const Object* o = work.back();
    work.pop_back();
    if (const ObjectId* ref = o->as_ref()) {
      if (targets.contains(*ref)) referrers[*ref].push_back(owner);
    } else if (const Array* a = o->as_array()) {
      for (const Object& e : *a) work.push_back(&e);
    } else if (const Dictionary* d = o->dict_or_stream_dict()) {
      for (const auto& [key, value] : *d) work.push_back(&value);
    }
  }
}

std::optional<NameSet> page_orbit_names(const Document& doc, ObjectId page) {
  StreamNameCache cache;
  return page_orbit_names(doc, page, cache);
}

std::optional<NameSet> page_orbit_names(const Document& doc, ObjectId page, StreamNameCache& cache) {
  NameSet names;
  if (!content_names(doc, page, cache, names)) return std::nullopt;
  const Dictionary* dict = page_dict(doc, page);
  if (dict == nullptr) return std::nullopt;
  std::vector<OrbitItem> work;
  if (const Object* resources = dict->get("Resources")) work.push_back({resources, true});
  if (const Object* annots = dict->get("Annots")) work.push_back({annots, true});
  std::set<ObjectId> followed;
  size_t taken = 0;
  while (!work.empty()) {
    if (taken == kOrbitBudget) return std::nullopt;
    ++taken;
    OrbitItem item = work.back();
    work.pop_back();
    const Object& v = *item.value;
    if (const Stream* s = v.as_stream()) {
      push_entries(s->dict, true, work);
      if (is_image_stream(doc, *s)) continue;
      if (!stream_names(*s, item.id, cache, names)) return std::nullopt;
    } else if (const Array* a = v.as_array()) {
      for (const Object& e : *a) work.push_back({&e, true});
    } else if (const Dictionary* d = v.as_dict()) {
      push_entries(*d, item.structural, work);
    } else if (const ObjectId* ref = v.as_ref()) {
      if (!followed.insert(*ref).second) continue;
      const Object* target = doc.find(*ref);
      if (target != nullptr) work.push_back({target, item.structural, *ref});
    }
  }
  return names;
}

void prune_dead_page_xobjects(Document& doc, HygieneReport& report) {
  std::vector<ObjectId> page_ids;
  if (auto pages = page_list(doc)) page_ids = std::move(*pages);
  std::map<XoSlot, XoGroup> groups;
  StreamNameCache cache;
  for (ObjectId page : page_ids) {
    const Dictionary* dict = page_dict(doc, page);
    if (dict == nullptr) continue;
    std::optional<XoSlot> slot = slot_of(doc, page, *dict);
    if (!slot) continue;
    XoGroup& group = groups[*slot];
    group.pages.push_back(page);
    std::optional<NameSet> names = page_orbit_names(doc, page, cache);
    if (!names) {
      group.prunable = false;
    } else {
      group.names.merge(*names);
    }
  }
  report.streams_decoded += cache.decodes;
  check_referrers(doc, page_ids, groups);
  for (const auto& [slot, group] : groups) {
    if (!group.prunable) {
      report.pages_not_pruned += group.pages.size();
      continue;
    }
    Dictionary* xobjects = xobject_dict(doc, slot);
    if (xobjects == nullptr) continue;
    std::vector<std::string> dead;
    for (const auto& [key, value] : *xobjects) {
      if (!group.names.contains(key)) dead.push_back(key);
    }
    for (const std::string& key : dead) xobjects->remove(key);
    report.xobjects_removed += dead.size();
  }
}

}  // namespace velmora::pdf::reshygiene
