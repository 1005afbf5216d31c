// The saved-stream inventory of the forensic scan: each stream object of the re-read output with
// its role, its filter names, its decoded bytes when they can be had within the limit, and
// otherwise why not and whether the scan must inflate the stored data itself. Streams are decoded
// one at a time, handed to the caller and dropped, so memory holds one decoded stream whatever the
// file holds. Searching the bytes is left to the scan.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::engine::forensic {

// A stream's role. Image, soft mask, ICC profile and font program hold pixel, colour or font data;
// the other three can hold text.
enum class StreamClass : uint8_t {
  kImage = 0,
  kSoftMask = 1,
  kIccProfile = 2,
  kFontProgram = 3,
  kEmbeddedFile = 4,
  kMetadata = 5,
  kContentOrOther = 6,
};

// The label printed in the scan's notes ("image", "soft-mask", ...).
[[nodiscard]] std::string_view class_label(StreamClass cls);
// True for the classes that can hold text (embedded file, metadata, content or other).
[[nodiscard]] bool class_holds_text(StreamClass cls);

struct SavedStream {
  // Filter names in chain order; empty without filters or when the chain cannot be resolved.
  std::vector<std::string> filters;
  // The fully decoded data; absent without filters, when decoding failed, or when it produced
  // nothing while the inflate probe failed.
  std::optional<std::string> decoded;
  // Why the decoded bytes are missing or not to be relied on.
  std::optional<std::string> note;
  pdf::ObjectId id;
  bool chain_unresolved = false;
  // The decoded copy is missing or incomplete: the scan inflates the stored data window by window.
  bool inflate_raw = false;
  StreamClass cls = StreamClass::kContentOrOther;

  // Whether a stream that could not be decoded makes the output unverifiable: never without a
  // note; always when the chain is unresolved; never when the chain ends in an image codec; else
  // exactly for the text-bearing classes.
  [[nodiscard]] bool is_unreadable() const;
};

// The class of every stream object, from the references that name it (/Mask, /SMask, /FontFile*,
// [/ICCBased ...]) and its own /Subtype and /Type. Every object is visited once through an explicit
// work list; references are not followed. Never fails.
[[nodiscard]] std::map<pdf::ObjectId, StreamClass> stream_classes(const pdf::Document& doc);

// The inventory record of one stream, decoded under `limit` bytes; the inflate probe stops at
// `probe_budget` bytes of output (a bomb is held there and counts as inflating). Never fails.
[[nodiscard]] SavedStream inventory_stream(const pdf::Document& doc, pdf::ObjectId id,
                                           const pdf::Stream& stream, StreamClass cls,
                                           uint64_t limit, uint64_t probe_budget);

// Calls `visit` with the record of every stream object, in ascending id order, building each one
// just before its call and dropping it after. `probe_budget` as above. Never fails.
void saved_streams(const pdf::Document& doc, uint64_t limit, uint64_t probe_budget,
                   const std::function<void(SavedStream&)>& visit);

// The inflate probe: inflates `data` as zlib data to its end without keeping the output, and,
// when that fails and more than 2 bytes are there, as raw deflate from the third byte. Nothing
// when one of them succeeds (or reaches `budget` bytes of output), else the text of the first
// (zlib) failure. Never fails.
[[nodiscard]] std::optional<std::string> inflate_probe(std::string_view data, uint64_t budget);

// Whether the bytes begin like a font program (TrueType, OpenType, Type 1, bare CFF, PFB).
[[nodiscard]] bool is_font_program(std::string_view bytes);

}  // namespace velmora::engine::forensic
