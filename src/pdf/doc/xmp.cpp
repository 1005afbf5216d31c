#include "pdf/doc/xmp.h"

#include <utility>

#include <fmt/format.h>

#include "pdf/doc/decode.h"
#include "pdf/doc/gc.h"
#include "types/checked.h"
#include "types/utf8.h"

namespace velmora::pdf::xmp {
namespace {

// Follows `id` through references to the first object that is not one.
// Returns that object's id, or nothing for a missing object or a chain past
// kMaxReferenceHops.
std::optional<ObjectId> settle(const Document& doc, ObjectId id) {
  for (size_t hop = 0; hop < kMaxReferenceHops; ++hop) {
    const Object* o = doc.find(id);
    if (o == nullptr) return std::nullopt;
    if (!o->is_ref()) return id;
    id = *o->as_ref();
  }
  return std::nullopt;
}

// A value, or the object its references lead to; nullptr when they lead nowhere.
const Object* deref(const Document& doc, const Object* value) {
  if (value == nullptr || !value->is_ref()) return value;
  auto id = settle(doc, *value->as_ref());
  return id ? doc.find(*id) : nullptr;
}

// Whether the document's own structure, every trailer entry but /Info, reaches `id`: an /Info
// that points at the catalog, a page tree node or a page names an object the document needs.
bool reached_without_info(Document& doc, ObjectId id) {
  Dictionary trailer = doc.trailer;
  doc.trailer.remove("Info");
  const bool reached = gc::reachable_from_trailer(doc).contains(id);
  doc.trailer = std::move(trailer);
  return reached;
}

std::expected<ObjectId, PdfRsError> next_object_id(const Document& doc) {
  auto id = doc.next_object_id();
  if (!id) return std::unexpected(PdfRsError(std::move(id.error())));
  return *id;
}

Stream metadata_stream(std::string_view packet) {
  Stream s;
  s.dict.set("Type", Object(Name{"Metadata"}));
  s.dict.set("Subtype", Object(Name{"XML"}));
  s.dict.set("Length", Object(static_cast<int64_t>(packet.size())));
  s.data = std::string(packet);
  return s;
}

// The metadata stream without its Crypt steps, for decoding: /Filter keeps
// the other names (one name alone, else an array) and a /DecodeParms array
// loses the Crypt entries' parameters.
Stream without_crypt(const Stream& stream, const std::vector<std::string>& names) {
  Stream copy = stream;
  Array kept;
  for (const std::string& n : names) {
    if (n != "Crypt") kept.push_back(Object(Name{n}));
  }
  copy.dict.set("Filter", kept.size() == 1 ? kept[0] : Object(std::move(kept)));
  Object* parms = copy.dict.get("DecodeParms");
  Array* parr = parms == nullptr ? nullptr : parms->as_array();
  if (parr == nullptr || parr->empty()) return copy;
  if (parr->size() == names.size()) {
    // One entry per filter: drop exactly the Crypt filters' entries, wherever
    // they stand.
    Array rest;
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] != "Crypt") rest.push_back((*parr)[i]);
    }
    *parr = std::move(rest);
  } else {
    // The format puts the Crypt filter first; its parameters go with it.
    parr->erase(parr->begin());
  }
  if (parr->size() == 1) {
    Object only = (*parr)[0];
    *parms = std::move(only);
  }
  return copy;
}

std::optional<std::string> metadata_bytes(const Stream& stream) {
  auto names = loadopts::filter_names(stream);
  if (!names || names->empty()) return stream.data;
  size_t crypts = 0;
  for (const std::string& n : *names) crypts += n == "Crypt" ? 1 : 0;
  if (crypts == names->size()) return stream.data;  // the identity crypt filter
  auto decoded = crypts == 0 ? loadopts::decompressed_content_bounded(stream)
                             : loadopts::decompressed_content_bounded(without_crypt(stream, *names));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

std::expected<InfoScrubOutcome, PdfRsError> scrub_info_dict(Document& doc, std::string_view creator) {
  InfoScrubOutcome outcome;
  const Object creator_value(String{std::string(creator), false});
  Dictionary* info = nullptr;
  if (Object* entry = doc.trailer.get("Info")) {
    if (entry->is_dict()) {
      info = entry->as_dict();
    } else if (const ObjectId* ref = entry->as_ref()) {
      auto id = settle(doc, *ref);
      Object* target = id && !reached_without_info(doc, *id) ? doc.find(*id) : nullptr;
      info = target == nullptr ? nullptr : target->as_dict();
    }
  }
  if (info != nullptr) {
    for (const auto& [key, value] : info->entries()) {
      outcome.deleted_keys.push_back(types::to_utf8_lossy(key));
    }
    *info = Dictionary();
    info->set("Creator", creator_value);
    outcome.found_existing = true;
    outcome.creator_written = true;
    return outcome;
  }
  auto id = next_object_id(doc);
  if (!id) return std::unexpected(id.error());
  Dictionary fresh;
  fresh.set("Creator", creator_value);
  doc.objects[*id] = Object(std::move(fresh));
  doc.trailer.set("Info", Object(*id));
  outcome.creator_written = true;
  return outcome;
}

std::expected<void, PdfRsError> embed_redaction_xmp(Document& doc, std::string_view packet) {
  Stream stream = metadata_stream(packet);
  const Object* root = doc.trailer.get("Root");
  if (root == nullptr) {
    return std::unexpected(
        PdfRsError(make_error(ObjErrorKind::kCorrupt, "missing required dictionary key \"Root\"")));
  }
  const ObjectId* root_ref = root->as_ref();
  if (root_ref == nullptr) return std::unexpected(PdfRsError::surgery("trailer /Root not a reference"));
  const ObjectId catalog_id = settle(doc, *root_ref).value_or(*root_ref);
  const Object* catalog = doc.find(catalog_id);
  const Dictionary* catalog_dict = catalog == nullptr ? nullptr : catalog->as_dict();
  if (catalog_dict != nullptr) {
    if (const ObjectId* meta = catalog_dict->get("Metadata") == nullptr
                                   ? nullptr
                                   : catalog_dict->get("Metadata")->as_ref()) {
      // Reuse the number only when it holds a stream (or nothing): a crafted
      // /Metadata that names the catalog, a page or any other dictionary
      // must not have that object overwritten by the packet.
      const Object* old = doc.find(*meta);
      if (*meta != catalog_id && (old == nullptr || old->is_stream())) {
        doc.objects[*meta] = Object(std::move(stream));
        return {};
      }
    }
  }
  auto id = next_object_id(doc);
  if (!id) return std::unexpected(id.error());
  doc.objects[*id] = Object(std::move(stream));
  Object* writable = doc.find(catalog_id);
  if (writable == nullptr) return std::unexpected(PdfRsError(not_found_error(catalog_id)));
  Dictionary* dict = writable->as_dict();
  if (dict == nullptr) {
    return std::unexpected(PdfRsError(make_error(
        ObjErrorKind::kCorrupt,
        fmt::format("invalid object type: expected Dictionary, found {}", object_kind_name(*writable)))));
  }
  dict->set("Metadata", Object(*id));
  return {};
}

std::optional<std::string> read_metadata_xmp(const Document& doc) {
  const Object* catalog = deref(doc, doc.trailer.get("Root"));
  const Dictionary* cat = catalog == nullptr ? nullptr : catalog->as_dict();
  if (cat == nullptr) return std::nullopt;
  const Object* meta = deref(doc, cat->get("Metadata"));
  const Stream* stream = meta == nullptr ? nullptr : meta->as_stream();
  if (stream == nullptr) return std::nullopt;
  auto bytes = metadata_bytes(*stream);
  if (!bytes || !types::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace velmora::pdf::xmp
