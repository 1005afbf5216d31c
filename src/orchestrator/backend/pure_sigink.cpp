// The backend's signature-ink adapters: the scan reads one page's paths and images, the strip
// rewrites the page's content without the ink inside the given rectangles and prunes the images
// it no longer draws. Ink the strip finds but cannot remove (drawn by a form) comes back in the
// report's unremovable boxes, never as an empty report.
#include "orchestrator/backend/pure_backend.h"

#include <fmt/format.h>

#include "pdf/sidechannels/sigcand.h"

namespace velmora::engine {

BackendResult<SigScan> PureBackend::signature_scan(const PureDoc& doc, uint32_t page) const {
  auto read = doc.doc.read();
  auto scan = pdf::sigcand::scan_page(*read, page);
  if (!scan) return std::unexpected(EngineError(std::move(scan).error()));
  return std::move(*scan);
}

BackendResult<StripReport> PureBackend::strip_signature_ink(
    PureDoc& doc, uint32_t page, std::span<const RemovalRect> removals) const {
  auto content = page_content_bytes(doc, page);
  if (!content) return std::unexpected(std::move(content).error());
  auto stripped = [&] {
    auto read = doc.doc.read();
    return pdf::sigcand::strip_within(*read, page, *content, removals);
  }();
  if (!stripped)
    return std::unexpected(EngineError(std::move(stripped).error())
                               .context(fmt::format("strip signature ink {}", page)));
  if (!stripped->has_value()) return StripReport{};
  auto& [bytes, report] = **stripped;
  // Only unremovable ink: the content is unchanged, so the document stays as it is, and the
  // report says what is still there.
  if (!report.removed_any()) return std::move(report);
  auto stored = set_page_content_bytes(doc, page, std::move(bytes));
  if (!stored) return std::unexpected(std::move(stored).error());
  auto write = pure::begin_edit(doc);
  auto pruned = pdf::sigcand::prune_xobject_names(*write, page, report.names);
  if (!pruned)
    return std::unexpected(EngineError(std::move(pruned).error())
                               .context(fmt::format("prune signature images {}", page)));
  return std::move(report);
}

}  // namespace velmora::engine
