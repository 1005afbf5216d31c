/*
 * Runs the backend's three document-level scrubs one after another on the one document in the
 * pipeline context, turning each report into at most one line on standard error. Counts and key
 * names go only to those lines; the caller gets just success or the first error.
 */
#include "orchestrator/run/scrub.h"

#include <cstdio>

#include <fmt/format.h>

#include "orchestrator/entry/debug_quote.h"

namespace velmora::engine::run::scrub {

// A field added to HiddenChannelOptions later keeps its default until it is also listed here.
HiddenChannelOptions all_channels() {
  return HiddenChannelOptions{.outline = true,
                              .actions = true,
                              .associated_files = true,
                              .optional_content = true,
                              .signature_values = true,
                              .private_data = true,
                              .optional_content_names = true};
}

// An empty span gives "[]", since the separator is written only before the second and later names.
std::string name_list(std::span<const std::string> names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(names[i]);
  }
  out += "]";
  return out;
}

std::expected<void, EngineError> scrub_hidden_channels(PipelineCtx& ctx, std::string_view label) {
  auto hidden = ctx.backend.scrub_hidden_channels(ctx.doc, all_channels());
  if (!hidden) return std::unexpected(std::move(hidden).error().context("catalog scrub"));
  // Either result is enough for the line: no keys and 2 cleared fields print "cleared [] + 2 sig
  // field(s)".
  if (!hidden->keys_removed.empty() || hidden->sig_fields_cleared > 0) {
    fmt::print(stderr, "[{}] catalog scrub: cleared {} + {} sig field(s)\n", label,
               name_list(hidden->keys_removed), hidden->sig_fields_cleared);
  }
  auto info = ctx.backend.scrub_info_dict(ctx.doc);
  // Nothing here undoes the catalog scrub, so an error at this point leaves ctx.doc partly
  // scrubbed.
  if (!info) return std::unexpected(std::move(info).error().context("info-dict scrub"));
  if (!info->removed_keys.empty()) {
    fmt::print(stderr, "[{}] info scrub: deleted /Info {}\n", label, name_list(info->removed_keys));
  }
  // The strip cannot fail; the backend's result type is shared with the operations that can.
  auto meta = ctx.backend.strip_object_metadata(ctx.doc);
  if (!meta) return std::unexpected(std::move(meta).error().context("object metadata"));
  const MetadataStripReport& m = *meta;
  // JPEGs left as they were also trigger the line, even when nothing was removed.
  if (m.metadata_removed > 0 || m.thumbs_removed > 0 || m.jpegs_stripped > 0 || m.jpegs_left > 0) {
    fmt::print(stderr,
               "[{}] object metadata: removed {} /Metadata, {} /Thumb; stripped {} JPEG(s) of {} "
               "metadata byte(s); {} JPEG(s) left as-is\n",
               label, m.metadata_removed, m.thumbs_removed, m.jpegs_stripped, m.jpeg_bytes_stripped,
               m.jpegs_left);
  }
  return {};
}

}  // namespace velmora::engine::run::scrub
