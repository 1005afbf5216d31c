// The backend's tag-channel and annotation-string adapters: the harvest reads the document, each
// scrub opens the write frame of an edit, and the layer's values are copied into the backend's.
#include "orchestrator/backend/pure_backend.h"

#include <unordered_set>

#include "pdf/sidechannels/annotstrings.h"
#include "pdf/sidechannels/tags.h"

namespace velmora::engine {

// The strings are moved out of the harvested items, which are local to this call, and the channel
// becomes its name as an owned string.
BackendResult<std::vector<TagChannelString>> PureBackend::harvest_tag_channel(
    const PureDoc& doc) const {
  auto read = doc.doc.read();
  std::vector<pdf::tags::TagHarvestItem> items = pdf::tags::harvest_tag_strings(*read);
  std::vector<TagChannelString> out;
  out.reserve(items.size());
  for (pdf::tags::TagHarvestItem& item : items) {
    out.push_back({item.page, std::move(item.text), std::move(item.visible_text),
                   std::move(item.target), item.rect,
                   std::string(pdf::tags::channel_name(item.channel))});
  }
  return out;
}

// Both arguments are turned into the layer's own forms: the literals into a set, so repeats
// collapse, and the keys into pairs of object id and key name. The layer's pair of counts is
// returned as it comes.
BackendResult<std::pair<size_t, size_t>> PureBackend::scrub_tag_channel(
    PureDoc& doc, std::span<const std::string> literals, std::span<const TagStructKey> keys) const {
  // Opened before the scrub, so the edit is begun even when both lists are empty or the scrub then
  // fails.
  auto write = pure::begin_edit(doc);
  const std::unordered_set<std::string> texts(literals.begin(), literals.end());
  std::vector<std::pair<pdf::ObjectId, std::string>> targets;
  targets.reserve(keys.size());
  for (const TagStructKey& key : keys) targets.emplace_back(key.id, key.key);
  auto counts = pdf::tags::scrub_tag_strings(*write, texts, targets);
  if (!counts) return std::unexpected(EngineError(std::move(counts).error()));
  return *counts;
}

BackendResult<size_t> PureBackend::scrub_annot_strings(
    PureDoc& doc, std::span<const AnnotStringEntry> entries) const {
  // The write access lasts until the return, so the document cannot change between building the
  // targets and scrubbing them.
  auto write = pure::begin_edit(doc);
  std::vector<pdf::annotstrings::AnnotTarget> targets;
  targets.reserve(entries.size());
  for (const AnnotStringEntry& entry : entries)
    targets.push_back({entry.page, entry.annot, entry.key});
  // This scrub returns a plain count with no error to pass on, unlike the tag scrub.
  return pdf::annotstrings::scrub_annot_strings(*write, targets);
}

}  // namespace velmora::engine
