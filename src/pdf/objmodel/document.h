// A loaded PDF document: the eager object table, the trailer and what the
// loader learned about the file. Loading is in loader.h, writing in writer.h.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/objmodel/error.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf {

class SecurityHandler;  // crypt.h

// How the file's newest cross-reference section was written.
enum class XrefForm { kTable, kStream };

// One cross-reference entry as the file declared it.
struct XrefEntry {
  enum class Type { kFree, kInFile, kInObjectStream };
  Type type = Type::kFree;
  uint64_t offset = 0;          // kInFile: byte offset of "n g obj"
  uint32_t stream_num = 0;      // kInObjectStream: the object stream's number
  uint32_t index_in_stream = 0;  // kInObjectStream: position inside it
  uint16_t gen = 0;
};

// A repair or tolerance the loader applied; kept so that callers can tell
// "loaded cleanly" from "loaded after recovery".
struct LoadWarning {
  std::string code;  // e.g. "xref-offset-reaimed"
  std::optional<ObjectId> object;
  uint64_t offset = 0;
};

struct Document {
  std::string version = "1.7";     // text after "%PDF-"
  std::string header_marker;       // bytes after "%" on the second line, if binary
  XrefForm xref_form = XrefForm::kTable;
  Dictionary trailer;
  std::map<ObjectId, Object> objects;
  std::map<uint32_t, XrefEntry> xref;  // merged over the /Prev chain, newest wins
  // The newest section's /Size, held by the loader to the table: at most
  // the highest object number it lists or holds + 1 (a larger /Size names
  // no object and must not steer the numbering of new ones).
  uint32_t declared_size = 0;
  // Present when the file was encrypted and has been decrypted on load; the
  // writer re-encrypts with it when asked to.
  std::shared_ptr<const SecurityHandler> security;
  std::vector<LoadWarning> warnings;
  // Bytes before "%PDF-" in the input; every offset in `xref` counts from the
  // header, so add this to get a position in the input.
  uint64_t header_offset = 0;
  // The newest cross-reference section's offset, as startxref declared it
  // (counted from the header).
  uint64_t startxref = 0;

  // The highest object number in use: of the object table, of the
  // cross-reference entries, and declared_size - 1 held to
  // limits::kMaxObjectNumber.
  [[nodiscard]] uint32_t max_object_number() const;
  // The id for a new object: max_object_number() + 1, generation 0, or
  // kLimit "limit:parser-max-object-number: no object number left" when
  // that passes limits::kMaxObjectNumber.
  [[nodiscard]] std::expected<ObjectId, ObjError> next_object_id() const;
  // Borrowed pointer to the object, or nullptr when absent.
  [[nodiscard]] const Object* find(ObjectId id) const;
  [[nodiscard]] Object* find(ObjectId id);
  // Borrowed pointer to the object, or kNotFound "object ID {} {} not found".
  [[nodiscard]] std::expected<const Object*, ObjError> get(ObjectId id) const;
  // Follows one reference; returns `o` itself when it is not a reference,
  // and a static null for a dangling reference.
  [[nodiscard]] const Object& resolve(const Object& o) const;
};

}  // namespace velmora::pdf
