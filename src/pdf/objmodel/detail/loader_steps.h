// The loader's steps, shared by its source files: reading the
// cross-reference chain, parsing the objects it lists, decryption and the
// expansion of object streams. Only loader*.cpp include this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/error.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/object.h"
#include "pdf/objmodel/parser.h"

namespace velmora::pdf::detail {

// Sections decoded at the same time. Each decode may grow to its output
// limit before the budget sees it, so the bound keeps what a load of many
// sections near the cap holds in memory, and decodes past the budget, to a
// few sections' worth instead of one per worker thread.
inline constexpr ptrdiff_t kMaxSectionsInFlight = 2;

// The state of one load. `buf` is the input from the header on; every
// offset the file declares counts from its first byte, and `base` turns such
// an offset back into a position in the caller's bytes.
struct LoadContext {
  std::string_view buf;
  uint64_t base = 0;
  const LoadOptions& options;
  Document& doc;
  // Offsets of cross-reference streams: those objects are not loaded.
  std::set<uint64_t> xref_stream_offsets;
  // Set when the file is encrypted and no password opened it (and the caller
  // allowed that): nothing is decrypted and object streams stay closed.
  bool undecrypted = false;
  // Objects the table lists that could not be read (bad offset, bad header,
  // malformed body, undecryptable, unreadable object stream), with why. They
  // are absent from doc.objects; check_unreadable decides whether that fails
  // the load.
  std::map<ObjectId, ObjError> unreadable;
  // Decoded bytes of every object and xref stream so far (added to from the
  // worker threads), and what the whole load may decode; see decode_section.
  std::atomic<uint64_t> expanded{0};
  uint64_t expansion_budget = 0;
  // Set by the first decode that finds the budget spent.
  std::atomic<bool> budget_spent{false};
  // Held by each section decode (see kMaxSectionsInFlight).
  std::counting_semaphore<kMaxSectionsInFlight> decode_slots{kMaxSectionsInFlight};

  // Records a tolerance; the list is capped (see kMaxWarnings).
  void warn(std::string code, std::optional<ObjectId> object, uint64_t offset);
  // An error whose offset is a position in the caller's bytes.
  [[nodiscard]] ObjError error(ObjErrorKind kind, std::string message, uint64_t rel_offset) const;
};

// Warnings kept per document; one "warnings-capped" entry marks the cut.
inline constexpr size_t kMaxWarnings = 1000;

// What the cross-reference chain gave.
struct XrefChain {
  std::map<uint32_t, XrefEntry> entries;  // newest wins, free entries included
  Dictionary trailer;                     // the newest section's
  XrefForm form = XrefForm::kTable;       // the newest section's
};

// Reads the section at `startxref` and every section its /Prev and
// /XRefStm entries lead to (loader_xref.cpp).
[[nodiscard]] std::expected<XrefChain, ObjError> read_xref_chain(LoadContext& ctx,
                                                                 uint64_t startxref);

// Parses every in-file object of doc.xref into doc.objects, in parallel
// chunks merged in object order (loader_objects.cpp).
[[nodiscard]] std::expected<void, ObjError> load_in_file_objects(LoadContext& ctx);

// Opens the security handler from the trailer's /Encrypt when there is one,
// and decrypts every loaded object (loader_crypt.cpp).
[[nodiscard]] std::expected<void, ObjError> decrypt_document(LoadContext& ctx);

// Expands every object stream that doc.xref points into, adds the objects
// it holds and drops the streams themselves (loader_objstm.cpp).
[[nodiscard]] std::expected<void, ObjError> load_object_streams(LoadContext& ctx);

// Fails with the error of the first unreadable object that the trailer
// reaches through references; unreadable objects nothing reaches are
// dropped with an "object-unreadable" warning each (loader.cpp).
[[nodiscard]] std::expected<void, ObjError> check_unreadable(LoadContext& ctx);

// Decodes a stream's filter chain (Crypt stages skipped) with the output of
// every stage bounded by `cap`; a stage past it is kDecompressionLimit
// "couldn't decompress stream". The last stage is also bounded by what the
// load's expansion budget has left, and a section whose stored bytes already
// pass that is not decoded at all: taking the load past its budget is
// kDecompressionLimit expansion_budget_error() (at offset 0, as no one
// section is at fault). `rel_offset` places errors. Safe to call from
// several threads; at most kMaxSectionsInFlight decode at once.
[[nodiscard]] std::expected<std::string, ObjError> decode_section(LoadContext& ctx,
                                                                  const Stream& stream,
                                                                  uint64_t cap,
                                                                  uint64_t rel_offset);

// Runs body(i) for i in [0, n), on the shared pool when the options allow.
void for_each_chunk(const LoadContext& ctx, size_t n, const std::function<void(size_t)>& body);

// Turns what the parser tolerated into warnings for object `id` at `rel_offset`.
void note_warnings(LoadContext& ctx, const ParseNotes& notes, ObjectId id, uint64_t rel_offset);

// A parser error (offset within `buf`) moved to a position in the caller's bytes.
[[nodiscard]] ObjError rebase(const LoadContext& ctx, ObjError e);

// "n g" of an id, for messages.
[[nodiscard]] std::string id_text(ObjectId id);

}  // namespace velmora::pdf::detail
