// Classes come from a reference walk over every object (first role met wins) and then the stream's
// own /Subtype and /Type, which override it. Each stream is then decoded once under the caller's
// limit, after a probe that inflates its stored Flate data without keeping the output, so a
// stream that the lenient decoder "recovers" is still known to be incomplete.
#include "orchestrator/forensics/forensic_inventory.h"

#include <fmt/format.h>

#include <utility>

#include "pdf/doc/decode.h"
#include "pdf/objmodel/filters.h"
#include "types/utf8.h"

namespace velmora::engine::forensic {
namespace {

// One read of the probe. The output is thrown away, so the size only trades calls for memory.
constexpr size_t kFsProbeChunk = 65536;

void fs_record(const pdf::Document& doc, const pdf::Object& value, StreamClass cls,
               std::map<pdf::ObjectId, StreamClass>& classes) {
  const pdf::ObjectId* ref = value.as_ref();
  if (ref == nullptr) return;
  const pdf::Object* target = doc.find(*ref);
  if (target == nullptr || !target->is_stream()) return;
  classes.emplace(*ref, cls);  // the first role met wins
}

// Name-valued entry, treating a present non-name as absent.
const pdf::Name* fs_name_entry(const pdf::Dictionary& dict, std::string_view key) {
  const pdf::Object* o = dict.get(key);
  return o == nullptr ? nullptr : o->as_name();
}

enum class FsInflateEnd { kClean, kBudget, kFailed };

struct FsInflateRun {
  FsInflateEnd end = FsInflateEnd::kClean;
  uint64_t total = 0;
  std::string error;
};

// Inflates `data` to its end (or to `budget` bytes) without keeping the output. Data that merely
// breaks off before its end marker reads as ending there, as lenient readers show it; only data
// that goes bad fails. Empty data has nothing to inflate and nothing to hide.
FsInflateRun fs_drain(std::string_view data, pdf::InflateMode mode, uint64_t budget) {
  FsInflateRun run;
  if (data.empty()) return run;
  pdf::InflateReader reader(data, mode);
  while (true) {
    auto piece = reader.next(kFsProbeChunk);
    run.total = reader.total();
    if (!piece) {
      run.end = FsInflateEnd::kFailed;
      run.error = piece.error().message;
      return run;
    }
    if (piece->empty()) break;
    if (run.total >= budget) {
      run.end = FsInflateEnd::kBudget;
      return run;
    }
  }
  if (!reader.complete() && !reader.stop_reason().empty()) {
    run.end = FsInflateEnd::kFailed;
    run.error = reader.stop_reason();
  }
  return run;
}

bool fs_plain_flate(const pdf::loadopts::FilterChain& chain) {
  return chain.size() == 1 && chain[0].name == "FlateDecode" && !chain[0].parms.has_value();
}

}  // namespace

std::string_view class_label(StreamClass cls) {
  switch (cls) {
    case StreamClass::kImage:
      return "image";
    case StreamClass::kSoftMask:
      return "soft-mask";
    case StreamClass::kIccProfile:
      return "icc-profile";
    case StreamClass::kFontProgram:
      return "font-program";
    case StreamClass::kEmbeddedFile:
      return "embedded-file";
    case StreamClass::kMetadata:
      return "metadata";
    case StreamClass::kContentOrOther:
      return "content-or-other";
  }
  return "content-or-other";
}

bool class_holds_text(StreamClass cls) { return static_cast<uint8_t>(cls) > 3; }

bool SavedStream::is_unreadable() const {
  if (!note) return false;
  if (chain_unresolved) return true;
  if (!filters.empty()) {
    const std::string& last = filters.back();
    if (last == "DCTDecode" || last == "JPXDecode" || last == "JBIG2Decode" ||
        last == "CCITTFaxDecode") {
      return false;  // the data ends in pixels, not text
    }
  }
  return class_holds_text(cls);
}

std::map<pdf::ObjectId, StreamClass> stream_classes(const pdf::Document& doc) {
  std::map<pdf::ObjectId, StreamClass> classes;
  // Phase 1: every object once, last in first out; nested values are pushed, references are not
  // followed, so the work is bounded by the size of the object table.
  std::vector<const pdf::Object*> work;
  work.reserve(doc.objects.size());
  for (const auto& [id, obj] : doc.objects) work.push_back(&obj);
  while (!work.empty()) {
    const pdf::Object* o = work.back();
    work.pop_back();
    if (const pdf::Array* arr = o->as_array()) {
      if (arr->size() >= 2 && (*arr)[0].is_name("ICCBased")) {
        fs_record(doc, (*arr)[1], StreamClass::kIccProfile, classes);
      }
      for (auto it = arr->rbegin(); it != arr->rend(); ++it) work.push_back(&*it);
      continue;
    }
    const pdf::Dictionary* dict = o->dict_or_stream_dict();
    if (dict == nullptr) continue;
    for (const auto& [key, value] : *dict) {
      if (key == "Mask" || key == "SMask") {
        fs_record(doc, value, StreamClass::kSoftMask, classes);
      } else if (key == "FontFile" || key == "FontFile2" || key == "FontFile3") {
        fs_record(doc, value, StreamClass::kFontProgram, classes);
      } else if (key == "DestOutputProfile") {
        fs_record(doc, value, StreamClass::kIccProfile, classes);
      } else if (key == "EF") {
        // A filespec's embedded files, whatever their own /Type says.
        if (const pdf::Dictionary* ef = value.as_dict()) {
          for (const auto& [which, file] : *ef) {
            fs_record(doc, file, StreamClass::kEmbeddedFile, classes);
          }
        }
      }
    }
    for (auto it = dict->entries().rbegin(); it != dict->entries().rend(); ++it) {
      work.push_back(&it->second);
    }
  }
  // Phase 2: the stream's own entries decide over the walk.
  for (const auto& [id, obj] : doc.objects) {
    const pdf::Stream* s = obj.as_stream();
    if (s == nullptr) continue;
    const pdf::Name* subtype = fs_name_entry(s->dict, "Subtype");
    const pdf::Name* type = fs_name_entry(s->dict, "Type");
    if (subtype != nullptr && subtype->bytes == "Image" &&
        (type == nullptr || type->bytes == "XObject")) {
      classes[id] = StreamClass::kImage;
    } else if (type != nullptr && type->bytes == "Metadata") {
      classes[id] = StreamClass::kMetadata;
    } else if (type != nullptr && type->bytes == "EmbeddedFile") {
      classes[id] = StreamClass::kEmbeddedFile;
    } else {
      classes.emplace(id, StreamClass::kContentOrOther);
    }
  }
  return classes;
}

std::optional<std::string> inflate_probe(std::string_view data, uint64_t budget) {
  const FsInflateRun zlib = fs_drain(data, pdf::InflateMode::kZlib, budget);
  if (zlib.end != FsInflateEnd::kFailed) return std::nullopt;
  if (data.size() <= 2) return zlib.error;
  const FsInflateRun raw = fs_drain(data.substr(2), pdf::InflateMode::kRaw, budget);
  if (raw.end != FsInflateEnd::kFailed && raw.total > 0) return std::nullopt;
  return zlib.error;
}

SavedStream inventory_stream(const pdf::Document& doc, pdf::ObjectId id, const pdf::Stream& stream,
                             StreamClass cls, uint64_t limit, uint64_t probe_budget) {
  SavedStream rec;
  rec.id = id;
  rec.cls = cls;
  auto chain = pdf::loadopts::filter_chain(stream, &doc);
  if (!chain) {
    rec.note = chain.error().text();
    rec.chain_unresolved = true;
    rec.inflate_raw = true;
    return rec;
  }
  if (chain->empty()) return rec;
  for (const auto& step : *chain) rec.filters.push_back(types::to_utf8_lossy(step.name));
  const bool plain_flate = fs_plain_flate(*chain);

  std::optional<std::string> probe_note;
  if ((*chain)[0].name == "FlateDecode") {
    if (auto failure = inflate_probe(stream.data, probe_budget)) {
      probe_note = fmt::format("FlateDecode: {}", *failure);
    }
  }

  auto decoded = pdf::loadopts::needs_chain_resolution(stream)
                     ? pdf::loadopts::decode_chain(stream, &doc, limit)
                     : pdf::loadopts::model_decode(stream, limit);
  if (decoded) {
    if (!(decoded->empty() && probe_note)) rec.decoded = std::move(*decoded);
    rec.inflate_raw = probe_note.has_value();
    rec.note = std::move(probe_note);
    return rec;
  }
  rec.inflate_raw = true;
  if (!probe_note && plain_flate &&
      decoded.error().kind == pdf::ObjErrorKind::kDecompressionLimit) {
    return rec;  // simply too large to hold: inflated window by window, nothing to report
  }
  rec.note = decoded.error().text();
  return rec;
}

void saved_streams(const pdf::Document& doc, uint64_t limit, uint64_t probe_budget,
                   const std::function<void(SavedStream&)>& visit) {
  const auto classes = stream_classes(doc);
  for (const auto& [id, obj] : doc.objects) {
    const pdf::Stream* s = obj.as_stream();
    if (s == nullptr) continue;
    const auto it = classes.find(id);
    const StreamClass cls = it == classes.end() ? StreamClass::kContentOrOther : it->second;
    SavedStream rec = inventory_stream(doc, id, *s, cls, limit, probe_budget);
    visit(rec);
  }
}

bool is_font_program(std::string_view b) {
  if (b.size() < 4) return false;
  constexpr std::string_view kSignatures[] = {"true",
                                              "ttcf",
                                              "OTTO",
                                              std::string_view("\x00\x01\x00\x00", 4),
                                              "%!PS-AdobeFont",
                                              "%!FontType1",
                                              std::string_view("\x01\x00\x04", 3),
                                              "\x80\x01"};
  for (std::string_view sig : kSignatures) {
    if (b.starts_with(sig)) return true;
  }
  return false;
}

}  // namespace velmora::engine::forensic
