// The editor-reload packet of a PDF run: every bar the run painted, in the geometry the editor
// works in (unrotated media box, y upwards), the page words with the text under the bars and the
// detected values blanked, the underlines of each page and the OCR feed's page turns, merged with
// the bars that an earlier packet of the same document listed, embedded in the document before
// the save. The step never fails the run: what goes wrong is written to standard error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/imagetier/xmp_packet.h"
#include "orchestrator/ocr/feed.h"
#include "orchestrator/run/pipeline.h"
#include "orchestrator/run/wordindex.h"

namespace velmora::engine::run::editorxmp {

// Painted rects reaching further than this past a page edge are cut to the page.
inline constexpr float kPageEdgeSlack = 1.0F;
// Painted rects no wider or higher than this are degenerate.
inline constexpr float kMinBarExtent = 0.01F;
// A token bar is the painted rect whose every coordinate lies within this of its grown box.
inline constexpr float kTokenBarTolerance = 0.01F;

struct EditorGeometry {
  std::vector<xmp::XmpCoordEntry> coords;  // one per kept painted rect, in record order
  std::string coords_json;
  std::string words_json;
  std::string underlines_json;
};

// The coords, words and underlines payloads of the run's document. Painted rects on pages whose
// size cannot be read are skipped; rects partly off the page keep their part on it; rects wholly
// off the page and degenerate ones are dropped. Cut and dropped rects are each counted in one
// standard-error line naming `label`.
[[nodiscard]] EditorGeometry build_editor_geometry(PipelineCtx& ctx, uint64_t page_count,
                                                   const wordindex::OcrWordIndex& ocr_words,
                                                   std::string_view label);

// Builds the packet (with the earlier packet's bars kept first) and embeds it in ctx.doc; an
// embedding failure is a warning on standard error. Returns nothing and never fails.
void write_editor_xmp(PipelineCtx& ctx, uint64_t page_count, bool ocr,
                      const wordindex::OcrWordIndex& ocr_words,
                      const std::map<uint32_t, PageOrientation>& orientation,
                      std::string_view label);

}  // namespace velmora::engine::run::editorxmp
