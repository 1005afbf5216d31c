// The save never writes the document it is given. It prepares a copy
// (stale trailer keys gone, resources scrubbed, unreachable objects swept,
// objects renumbered 1..N in the order of their old ids, the catalog XMP
// decoded) and writes that copy once plainly and, for an input that was
// encrypted, once more through the input's own security handler, so that
// the output opens with the same passwords while the forensic scan still
// gets bytes it can search.
#include "pdf/doc/gc.h"

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf/doc/decode.h"
#include "pdf/doc/outwrite.h"
#include "pdf/doc/serialize.h"
#include "pdf/objmodel/crypt.h"
#include "pdf/objmodel/writer.h"

namespace velmora::pdf::gc {
namespace {

PdfRsError writer_failure(const ObjError& e) {
  return IoError(std::make_error_code(std::errc::io_error), e.text());
}

// Rewrites references through `map`; `dangling_to_null` turns the ones the
// map lacks into null.
void remap(Object& object, const RenumberMap& map, bool dangling_to_null) {
  std::vector<Object*> work{&object};
  while (!work.empty()) {
    Object* o = work.back();
    work.pop_back();
    if (const ObjectId* ref = o->as_ref()) {
      auto it = map.find(*ref);
      if (it != map.end()) {
        *o = Object(it->second);
      } else if (dangling_to_null) {
        *o = Object(Null{});
      }
    } else if (Array* a = o->as_array()) {
      for (Object& e : *a) work.push_back(&e);
    } else if (Dictionary* d = o->dict_or_stream_dict()) {
      for (auto& [key, value] : d->entries()) work.push_back(&value);
    }
  }
}

// Step 5: the catalog XMP stays readable in the saved file.
void decode_catalog_metadata(Document& doc, GcReport& report) {
  std::optional<ObjectId> id = catalog_metadata_id(doc);
  Object* object = id ? doc.find(*id) : nullptr;
  Stream* stream = object == nullptr ? nullptr : object->as_stream();
  if (stream == nullptr) return;
  std::optional<std::vector<std::string>> names = loadopts::filter_names(*stream);
  if (names && !names->empty()) {
    bool only_crypt = true;
    for (const std::string& n : *names) only_crypt = only_crypt && n == "Crypt";
    if (only_crypt) return;
  }
  if (!stream->dict.contains("Filter")) return;
  if (loadopts::decompress_in_place_bounded(*stream)) {
    report.metadata_decoded = true;
  } else {
    report.metadata_decode_failed = true;
  }
}

// Step 6: objects 1..N, generation 0, in ascending order of their old ids.
void renumber(Document& doc) {
  RenumberMap map;
  uint32_t next = 0;
  for (const auto& [id, object] : doc.objects) map.emplace(id, ObjectId{++next, 0});
  std::map<ObjectId, Object> renumbered;
  for (auto& [id, object] : doc.objects) {
    remap_refs_or_null(object, map);
    renumbered.emplace(map.at(id), std::move(object));
  }
  doc.objects = std::move(renumbered);
  for (auto& [key, value] : doc.trailer.entries()) remap_refs_or_null(value, map);
  doc.declared_size = 0;
  doc.xref.clear();
  doc.xref_form = XrefForm::kTable;
}

std::string_view method_name(CryptMethod m) {
  switch (m) {
    case CryptMethod::kRc4: return "V2";
    case CryptMethod::kAesV2: return "AESV2";
    case CryptMethod::kAesV3: return "AESV3";
    case CryptMethod::kNone: return "None";
    case CryptMethod::kIdentity: return "Identity";
  }
  return "None";
}

Object hex(std::string bytes) { return Object(String{std::move(bytes), true}); }

// The encryption dictionary that describes the handler's state to a reader.
Dictionary encryption_dictionary(const SecurityHandler& h) {
  const EncryptParams& p = h.params();
  Dictionary d;
  d.set("Filter", Object(Name{p.filter.empty() ? std::string("Standard") : p.filter}));
  d.set("V", Object(int64_t{p.v}));
  d.set("R", Object(int64_t{p.r}));
  d.set("Length", Object(int64_t{p.length_bits}));
  if (p.v >= 4) {
    Dictionary filters;
    for (const auto& [name, method] : p.crypt_filters) {
      // Identity is predefined; it never appears in /CF.
      if (method == CryptMethod::kIdentity || name == "Identity") continue;
      Dictionary entry;
      entry.set("Type", Object(Name{"CryptFilter"}));
      entry.set("CFM", Object(Name{std::string(method_name(method))}));
      filters.set(name, Object(std::move(entry)));
    }
    d.set("CF", Object(std::move(filters)));
    d.set("StmF", Object(Name{p.stm_f}));
    d.set("StrF", Object(Name{p.str_f}));
    if (!p.ef_f.empty()) d.set("EFF", Object(Name{p.ef_f}));
  }
  d.set("O", hex(p.o));
  d.set("U", hex(p.u));
  if (p.v >= 5) {
    d.set("OE", hex(p.oe));
    d.set("UE", hex(p.ue));
    if (!p.perms.empty()) d.set("Perms", hex(p.perms));
  }
  d.set("P", Object(int64_t{p.p}));
  if (p.v >= 4 && !p.encrypt_metadata) d.set("EncryptMetadata", Object(false));
  return d;
}

// Step 8.1: a metadata stream that the handler does not encrypt is marked
// with the identity Crypt filter, as readers expect. Returns the cause of a
// failure.
std::optional<std::string> exempt_metadata(Document& doc) {
  std::optional<ObjectId> id = catalog_metadata_id(doc);
  if (!id) return std::nullopt;
  Object* object = doc.find(*id);
  Stream* stream = object == nullptr ? nullptr : object->as_stream();
  if (stream == nullptr) return std::string("catalog /Metadata is not a stream");
  Dictionary& d = stream->dict;
  Object* filter = d.get("Filter");
  if (filter == nullptr) {
    d.set("Filter", Object(Name{"Crypt"}));
  } else if (filter->is_name("Crypt")) {
    // already exempt
  } else if (const Name* n = filter->as_name()) {
    *filter = Object(Array{Object(Name{"Crypt"}), Object(*n)});
    if (Object* parms = d.get("DecodeParms")) *parms = Object(Array{Object(Null{}), *parms});
  } else if (Array* a = filter->as_array()) {
    if (a->empty() || !a->front().is_name("Crypt")) {
      a->insert(a->begin(), Object(Name{"Crypt"}));
      if (Object* parms = d.get("DecodeParms"); parms != nullptr && parms->is_array()) {
        parms->as_array()->insert(parms->as_array()->begin(), Object(Null{}));
      }
    }
  } else {
    return fmt::format("catalog /Metadata has a malformed /Filter ({})", object_kind_name(*filter));
  }
  return std::nullopt;
}

// Steps 8.3 and 8.4 on the encryption dictionary object.
void complete_crypt_filters(Document& doc, bool encrypt_metadata) {
  const Object* entry = doc.trailer.get("Encrypt");
  const ObjectId* ref = entry == nullptr ? nullptr : entry->as_ref();
  Object* object = ref == nullptr ? nullptr : doc.find(*ref);
  Dictionary* encrypt = object == nullptr ? nullptr : object->as_dict();
  Object* cf = encrypt == nullptr ? nullptr : encrypt->get("CF");
  Dictionary* filters = cf == nullptr ? nullptr : cf->as_dict();
  if (filters == nullptr) return;
  for (auto& [name, value] : filters->entries()) {
    Dictionary* f = value.as_dict();
    if (f == nullptr) continue;
    std::string_view cfm = f->get_name("CFM");
    int64_t length = cfm == "V2" || cfm == "AESV2" ? 16 : cfm == "AESV3" ? 32 : 0;
    if (length != 0) {
      if (!f->contains("Length")) f->set("Length", Object(length));
      if (!f->contains("AuthEvent")) f->set("AuthEvent", Object(Name{"DocOpen"}));
    }
    if (!encrypt_metadata) f->set("EncryptMetadata", Object(false));
  }
}

// Step 8.2: the encrypted copy's encryption dictionary and file identifier;
// the reason when no object number is left for the dictionary.
std::optional<std::string> attach_encryption(Document& doc, const SecurityHandler& h) {
  auto id = doc.next_object_id();
  if (!id) return id.error().text();
  doc.objects.emplace(*id, Object(encryption_dictionary(h)));
  doc.trailer.set("Encrypt", Object(*id));
  // R2-R4 keys depend on the first identifier; a reader needs it in the file.
  if (!doc.trailer.contains("ID")) doc.trailer.set("ID", Object(Array{hex(h.params().id0), hex(h.params().id0)}));
  return std::nullopt;
}

}  // namespace

ReachableSet reachable_from_trailer(const Document& doc) {
  ReachableSet reached;
  std::vector<ObjectId> ids;
  std::vector<const Object*> objects;
  for (const auto& [key, value] : doc.trailer) objects.push_back(&value);
  auto drain = [&]() {
    while (!objects.empty()) {
      const Object* o = objects.back();
      objects.pop_back();
      if (const ObjectId* ref = o->as_ref()) {
        if (reached.insert(*ref).second) ids.push_back(*ref);
      } else if (const Array* a = o->as_array()) {
        for (const Object& e : *a) objects.push_back(&e);
      } else if (const Dictionary* d = o->dict_or_stream_dict()) {
        for (const auto& [key, value] : *d) objects.push_back(&value);
      }
    }
  };
  drain();
  while (!ids.empty()) {
    ObjectId id = ids.back();
    ids.pop_back();
    // An object that is itself a reference is drained as one, so every
    // link of a chain is marked, not just its end.
    if (const Object* o = doc.find(id)) {
      objects.push_back(o);
      drain();
    }
  }
  return reached;
}

SweepCounts sweep_unreachable(Document& doc) {
  ReachableSet reached = reachable_from_trailer(doc);
  SweepCounts counts;
  counts.before = doc.objects.size();
  std::erase_if(doc.objects, [&reached](const auto& entry) { return !reached.contains(entry.first); });
  counts.after = doc.objects.size();
  counts.deleted = counts.before - counts.after;
  return counts;
}

std::optional<ObjectId> catalog_metadata_id(const Document& doc) {
  const Object* root = doc.trailer.get("Root");
  const ObjectId* root_id = root == nullptr ? nullptr : root->as_ref();
  if (root_id == nullptr) return std::nullopt;
  const Object* catalog = doc.find(*root_id);
  if (catalog == nullptr) return std::nullopt;
  const Dictionary* dict = doc.resolve(*catalog).as_dict();
  const Object* metadata = dict == nullptr ? nullptr : dict->get("Metadata");
  const ObjectId* id = metadata == nullptr ? nullptr : metadata->as_ref();
  if (id == nullptr) return std::nullopt;
  return *id;
}

void remap_refs(Object& object, const RenumberMap& map) { remap(object, map, false); }

void remap_refs_or_null(Object& object, const RenumberMap& map) { remap(object, map, true); }

namespace {

// A document that names /Encrypt but was not decrypted on load: it cannot be saved.
bool gc_undecrypted(const Document& doc) {
  return doc.trailer.contains("Encrypt") && doc.security == nullptr;
}

std::unexpected<PdfRsError> gc_undecrypted_refusal() {
  return std::unexpected(PdfRsError::surgery("save_gc: encrypted documents are not supported"));
}

}  // namespace

std::expected<GcOutput, PdfRsError> save_gc_bytes(const Document& doc) {
  // Refused before the copy is made.
  if (gc_undecrypted(doc)) return gc_undecrypted_refusal();
  return save_gc_bytes(Document(doc));
}

std::expected<GcOutput, PdfRsError> save_gc_bytes(Document&& doc) {
  if (gc_undecrypted(doc)) return gc_undecrypted_refusal();
  // Held here: the working document's own handle is dropped below.
  const std::shared_ptr<const SecurityHandler> held = doc.security;
  const SecurityHandler* security = held.get();
  GcOutput out;
  GcReport& report = out.report;
  Document work = std::move(doc);
  for (std::string_view key : serialize::kStaleTrailerKeys) work.trailer.remove(key);
  // A decrypted document still names the input's encryption dictionary;
  // the output gets a fresh one below, and the old one must not survive.
  work.trailer.remove("Encrypt");
  work.security.reset();

  report.resources = reshygiene::scrub_resources(work);
  SweepCounts swept = sweep_unreachable(work);
  report.objects_before = swept.before;
  report.objects_deleted = swept.deleted;
  report.objects_after = swept.after;
  decode_catalog_metadata(work, report);
  renumber(work);

  auto plain = write_document(work);
  if (!plain) return std::unexpected(writer_failure(plain.error()));
  if (security == nullptr) {
    out.bytes = std::move(plain->bytes);
    return out;
  }

  bool encrypt_metadata = security->encrypt_metadata();
  std::optional<std::string> cause;
  // The plain bytes are written: the working document is not read again.
  Document encrypted = std::move(work);
  if (!encrypt_metadata) cause = exempt_metadata(encrypted);
  std::optional<WriteResult> sealed;
  if (!cause) cause = attach_encryption(encrypted, *security);
  if (!cause) {
    complete_crypt_filters(encrypted, encrypt_metadata);
    WriteOptions options;
    options.encrypt = security;
    auto written = write_document(encrypted, options);
    if (written) {
      sealed = std::move(*written);
    } else {
      cause = written.error().text();
    }
  }
  if (cause) {
    report.warning = fmt::format("re-encrypt with original parameters (V={} R={}) failed: {}; output saved without encryption",
                                 security->params().v, security->params().r, *cause);
    out.bytes = std::move(plain->bytes);
    return out;
  }
  report.plain_bytes = std::move(plain->bytes);
  report.encrypted = true;
  out.bytes = std::move(sealed->bytes);
  return out;
}

std::expected<GcReport, PdfRsError> save_gc(const Document& doc, std::string_view path) {
  auto saved = save_gc_bytes(doc);
  if (!saved) return std::unexpected(saved.error());
  if (auto ok = outwrite::write_output_atomic(path, saved->bytes); !ok) return std::unexpected(ok.error());
  return std::move(saved->report);
}

}  // namespace velmora::pdf::gc
