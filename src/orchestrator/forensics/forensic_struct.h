// The structure proof of a saved file: the file is re-serialised from its own parsed document and
// must come out byte for byte the same; only then are the recorded ranges of its structural numbers
// (object headers, references, lengths, /Size, font widths, the xref table, startxref) and of the
// kerning numbers of its page text arrays known to be true. Searching the bytes for redacted values
// is the byte scan's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/objmodel/writer.h"

namespace velmora::engine::forensic_struct {

// [start, end) byte offsets, end exclusive.
using ByteRange = pdf::ByteSpan;

// Object number -> how many references name it (generation ignored).
using ReferenceCounts = std::map<uint32_t, uint32_t>;

// What a successful proof found.
struct StructureProof {
  // Structural ranges of the saved file, sorted by (start, end), without
  // duplicates; they do not overlap.
  std::vector<ByteRange> spans;
  // Kerning numbers of filtered content streams, as ranges of each stream's
  // decoded data; every list sorted and without duplicates.
  std::map<pdf::ObjectId, std::vector<ByteRange>> stream_spans;
  // Where the stored data of every stream lies in the saved file.
  std::map<pdf::ObjectId, ByteRange> stream_data_ranges;
};

// The one sentence every refusal of the classic re-serialisation becomes.
inline constexpr std::string_view kNotClassicMessage =
    "the saved file is not a classic cross-reference serialization of the document writer";

// The bytes, spans and stream data ranges of a classic re-serialisation.
struct SpanWrite {
  std::string bytes;
  std::vector<ByteRange> spans;  // in writing order
  std::map<pdf::ObjectId, ByteRange> stream_data;
};

// The writer's own reference counter and width-key test, which decide what
// it spans: reference_counts(doc) counts every reference of every object
// value and of the trailer under its object number (stream data excluded);
// widths_key(dict, key) is 0 for a flat widths array, 1 for a CID widths
// array (one inner level), 2 for anything else. Neither fails.
using pdf::reference_counts;
using pdf::widths_key;

// The document written in the save's classic layout with its structural
// spans recorded (the same writer the save uses). `counts` must be
// reference_counts(doc). Nothing when the document is not a classic
// serialisation: an xref stream section, a header marker byte below 0x80,
// an XRef, ObjStm or Linearized object.
[[nodiscard]] std::optional<SpanWrite> write_with_spans(const pdf::Document& doc,
                                                        const ReferenceCounts& counts);

// One decoded content part of a page.
struct ContentUnit {
  pdf::ObjectId id;
  bool decoded = false;  // the part carried a /Filter and `data` is its decoding
  std::string data;
};

// (unit index, range inside that unit's data)
using UnitSpan = std::pair<size_t, ByteRange>;

// The ranges of the numbers standing directly inside the one array operand
// of a TJ between BT and ET, over the units joined by `separator`, each given
// in the unit it lies in (a range running past its unit is dropped).
// Nothing when the content holds anything the tokenizer does not fully
// understand (inline images, unbalanced brackets, an operator inside an
// array, ...). Never reads outside the units.
[[nodiscard]] std::optional<std::set<UnitSpan>> unit_spans(std::span<const ContentUnit> units,
                                                           std::string_view separator);

// The id of a page /Contents element that can be analysed: a reference to a
// stream whose dictionary holds only /Length, /Filter and /DecodeParms,
// referenced exactly once, the only object of its number. Never fails.
[[nodiscard]] std::optional<pdf::ObjectId> page_parts(const pdf::Document& doc,
                                                      const ReferenceCounts& counts,
                                                      const pdf::Object& element);

// Proves that `saved` is the classic serialisation of `doc` (which must have
// been parsed from exactly these bytes) and returns its structural ranges.
// Failure is a message, not an error of the save: kNotClassicMessage, or
// "re-serialization differs from the saved bytes ({} vs {} bytes, first
// difference at {})". Pages whose content cannot be selected, decoded or
// tokenized only contribute no ranges.
[[nodiscard]] std::expected<StructureProof, std::string> prove(std::string_view saved,
                                                               const pdf::Document& doc);

}  // namespace velmora::engine::forensic_struct

namespace velmora::engine::forensic {
// The byte scan's name for the proof's module.
namespace structure = ::velmora::engine::forensic_struct;
}  // namespace velmora::engine::forensic
