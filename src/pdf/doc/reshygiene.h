// Resource hygiene before a save: every /Resources dictionary keeps only the eight standard categories,
// then dead page XObjects are pruned (prune.h); also the strict decoding of a page's content.
// Sweeping the objects this detaches is gc's; strict stream decoding itself is decode.h's.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "pdf/doc/decode.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::reshygiene {

// What one scrub changed. Returned by value; the save keeps it in its report.
struct HygieneReport {
  size_t resource_keys_removed = 0;  // keys removed from resource dictionaries
  size_t xobjects_removed = 0;       // entries removed from /XObject dictionaries (pruning)
  size_t pages_not_pruned = 0;       // pages whose /XObject dictionary the pruning could not prove dead
  size_t streams_decoded = 0;        // stream decodes the pruning made (each stream object at most once)
  friend bool operator==(const HygieneReport&, const HygieneReport&) = default;
};

using KeySet = std::set<std::string, std::less<>>;

// The eight standard resource categories: ExtGState, ColorSpace, Pattern,
// Shading, XObject, Font, ProcSet, Properties (byte for byte). Never fails.
[[nodiscard]] KeySet allowed_resource_keys();

// Removes from `resources`, in its order, every key not in `allowed`,
// adding one to `counter` per key. Values are not looked at.
void scrub_nonstandard_keys(const KeySet& allowed, size_t& counter, Dictionary& resources);

// Scrubs every inline /Resources dictionary of a dictionary or stream object,
// and every shared resources dictionary object (each once), then prunes dead
// page XObjects. Whatever does not resolve is left as it is; never fails.
HygieneReport scrub_resources(Document& doc);

// The page's content streams decoded strictly and joined, each followed by
// one line feed; empty for a page without /Contents. Nothing when a listed
// object is missing, is not a stream or does not decode strictly. Not
// counted in the decoded-bytes tally. Reads only.
[[nodiscard]] std::optional<std::string> strict_page_content(const Document& doc, ObjectId page);

}  // namespace velmora::pdf::reshygiene
