// The per-document state every step after the detection spine works on: the detections and the
// bars painted so far with what each bar hides, a per-page cache of extracted text and geometry,
// a memo of detector results, the detector, the OCR source and the small lists later steps fill.
// Lent mutably to one step at a time; used by the run's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/backend/paint_types.h"
#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/detect/detection_tuple.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/entry/cancel.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/labels/instaddr_memo.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/pageindex.h"
#include "orchestrator/passes/textgeom.h"
#include "types/digest.h"
#include "types/field_type.h"

namespace velmora::engine {

class OcrFeed;

// One detection in a page's text.
struct PipelineDetection {
  std::string text;
  std::string category;
  uint64_t page = 0;        // from 0
  uint64_t byte_start = 0;  // in the page text that was detected
  uint64_t byte_end = 0;    // exclusive
  friend bool operator==(const PipelineDetection&, const PipelineDetection&) = default;
};

// One bar painted on the document, in the canonical frame, with what it hides.
struct PaintedRect {
  std::string text;               // the literal hidden; empty when the bar hides no known literal
  std::string category;           // the literal's entity type, or a pass's own category word
  std::optional<uint32_t> group;  // shared by the bars of one multi-rectangle occurrence
  uint64_t page = 0;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  bool contextual = false;  // painted through paint_contextual
  uint8_t kind = 0;         // the LineRect kind it was painted with (its removal-band shrink)
  friend bool operator==(const PaintedRect&, const PaintedRect&) = default;
};

// What a caller hands to paint and paint_contextual.
struct PaintItem {
  uint64_t page = 0;
  LineRect rect;
  std::string text;
  std::string category;
};

// What goes to the backend's painting: page, rectangle and the kind (PaintRect::shrink).
using BarRequest = PaintRect;

// The record the spine keeps beside each of its bar requests.
struct BarRecord {
  std::string text;
  std::string category;
  std::optional<uint32_t> group;
  friend bool operator==(const BarRecord&, const BarRecord&) = default;
};

// OCR text read from the image regions of a text page.
struct RegionExtract {
  std::string text;
  std::vector<FlatSpan> spans;
  std::string page_key;  // spine::alnum_lower of the page's text-layer text
  uint64_t page = 0;
};

// What one pass of the pass table reports.
struct PassReport {
  std::string name;
  std::string summary;
  uint64_t detections_added = 0;
  uint64_t painted_added = 0;
};

// A labeled form box's value cell that got a bar.
struct FormBoxValue {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  uint64_t page = 0;
  std::string value;
};

// The cell of a labeled form box that got a bar.
struct FormBoxBar {
  uint64_t page = 0;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

// The document's OCR source as the context uses it: which pages it reads, reading one, and the
// word counts of the pages it read.
class OcrPageSource {
 public:
  virtual ~OcrPageSource();
  [[nodiscard]] virtual bool reads_page(uint64_t page) const = 0;
  [[nodiscard]] virtual std::expected<FlatText, EngineError> read_page(uint64_t page) = 0;
  [[nodiscard]] virtual std::map<uint64_t, uint64_t> page_words() const = 0;
  // The OCR feed behind the source, for the steps that read pages again (output verification,
  // the blind rescan's scanned-page test); none for a source that is no feed.
  [[nodiscard]] virtual OcrFeed* ocr_feed() { return nullptr; }
};

// One page's extracted text and geometry with the page's stale counter at extraction time. The
// spine's readings are shared with the address memo, which keeps a page's first reading after the
// cache has dropped it.
struct CachedPage {
  // An entry of its own for `text`, as a fresh reading is kept.
  [[nodiscard]] static CachedPage holding(FlatText text, uint64_t snapshot) {
    return {std::make_shared<const FlatText>(std::move(text)), snapshot};
  }

  std::shared_ptr<const FlatText> flat;  // never null
  uint64_t snapshot = 0;
};

using TextDigest = types::Sha256;

class PipelineCtx {
 public:
  // The memo is emptied when a miss finds this many entries: it caps the memory of the texts'
  // results while a run re-detects the same few pages many times.
  static constexpr size_t kDetectMemoCap = 4096;
  // Two bars of one page whose four coordinates each differ by less than this are one bar.
  static constexpr float kSameBarTolerance = 0.1F;

  // All lists and maps empty, counters 0, next_group 0, stale = page_count zeros.
  [[nodiscard]] static PipelineCtx new_with_ocr(PureBackend& backend, PureDoc& doc,
                                                uint64_t page_count, detect::Detector detector,
                                                std::unique_ptr<OcrPageSource> ocr);

  PipelineCtx(PipelineCtx&&) = default;
  PipelineCtx(const PipelineCtx&) = delete;
  PipelineCtx& operator=(const PipelineCtx&) = delete;
  PipelineCtx& operator=(PipelineCtx&&) = delete;
  ~PipelineCtx();

  // The page's text and spans (a copy; the cache keeps its own). A cached entry taken before the
  // page's last content change is not used: it is dropped and the page is read again. Errors of
  // the backend or the OCR source come back unchanged and add no entry.
  [[nodiscard]] std::expected<FlatText, EngineError> extract_page(uint64_t page);
  // The same text and spans without the copy: the cache's own entry, read (and copied into the
  // cache) first when the cache has no current one. It stands until the cache next changes (an
  // extract or invalidation of this page, a paint, a refresh), so a caller reads it before it calls
  // anything else on the context. Errors as extract_page's.
  [[nodiscard]] std::expected<const FlatText*, EngineError> page_text(uint64_t page);
  // The same entry, held: it stays readable whatever the context does next (the cache drops its
  // own hold of it at the page's next change). Errors as extract_page's.
  [[nodiscard]] std::expected<std::shared_ptr<const FlatText>, EngineError> held_page_text(
      uint64_t page);
  // Marks the page's content as changed: its counter goes up, its cache entry goes.
  void invalidate(uint64_t page);
  // Marks every page changed when a paint cut pattern cells or mask groups in place: other pages
  // may draw them.
  void invalidate_if_containers_cut(std::span<const PagePaintResult> painted);
  // Drops the page's cache entry when it predates the page's last change. Never extracts.
  void refresh_if_stale(uint64_t page);
  // The detector's findings for (text, page), memoised by page and text digest. A detector
  // failure (a pattern past its limit, a model failure) is returned and not memoised: an
  // unread page must never pass as a page without findings.
  [[nodiscard]] std::expected<std::vector<detect::DetectionTuple>, EngineError> detect_page(
      std::string_view text, uint64_t page);
  // Whether detect_page holds the findings for (text, page) already.
  [[nodiscard]] bool detection_known(std::string_view text, uint64_t page) const;
  // Hands `text`, the page's text as it stands, to the model's background reader, so that the
  // detection of it finds its windows read: once for each count of the page's changes, and only
  // for a page a bar changed (one no bar changed reads as the spine read it, which the detector
  // has met) whose findings are not known yet. Nothing without a reader.
  void hand_to_model(uint64_t page, std::string_view text);
  // Hands `text` to the model's background reader unless detect_page holds its findings for
  // `page` already; for texts that are not the page's own text (a scan's text layer, the joined
  // tag strings), which are read once whatever the page's changes. Nothing without a reader.
  void hand_text_to_model(uint64_t page, std::string_view text);

  // Paints the items (no group) and records the bars; returns how many bars were painted.
  [[nodiscard]] std::expected<uint64_t, EngineError> paint(std::span<const PaintItem> items);
  // As paint, the bars marked contextual (label- or layout-driven passes).
  [[nodiscard]] std::expected<uint64_t, EngineError> paint_contextual(
      std::span<const PaintItem> items);
  // Paints items with their groups (groups parallel to items; a shorter list leaves the rest
  // without a group). Only bars the backend paints are recorded. A bar with a literal that no
  // bar can cover (too small, non-finite, off the document) refuses the whole call with the
  // CONTENT_UNREADABLE unpaintable-detection message before anything is painted; such a bar
  // without a literal or from a contextual call is dropped: not sent, not recorded, not counted.
  [[nodiscard]] std::expected<uint64_t, EngineError> paint_inner(
      std::span<const PaintItem> items, std::span<const std::optional<uint32_t>> groups,
      bool contextual);

  // The Cancelled error (document label, stage) when the job was cancelled or skipped.
  [[nodiscard]] std::expected<void, EngineError> check_cancelled(std::string_view stage) const;
  // source_path's last component ("" when it ends with '/'), or "document" without a path.
  [[nodiscard]] std::string document_label() const;
  // Non-contextual bars with a literal that no detection holds, in painting order.
  [[nodiscard]] std::vector<const PaintedRect*> unbacked_painted() const;
  // Page -> OCR word count of the pages the OCR source read; empty without one.
  [[nodiscard]] std::map<uint64_t, uint64_t> ocr_page_words() const;
  // Whether the page's text comes from the OCR source.
  [[nodiscard]] bool is_ocr_page(uint64_t page) const;

  // --- fields ---------------------------------------------------------------
  std::vector<PipelineDetection> detections;
  std::vector<PaintedRect> painted;  // in painting order
  std::vector<FormBoxValue> form_box_values;
  std::vector<std::pair<std::string, types::FieldType>> form_pii;
  std::vector<FormBoxBar> form_box_bars;
  std::vector<RegionExtract> regions;
  InstAddrMemo inst_addr;
  std::vector<uint64_t> reverted_pages;
  std::vector<std::pair<BarRequest, BarRequest>> token_overlays;  // (before, after widening)
  std::vector<uint64_t> stale;                                    // content-change counter per page
  std::optional<std::string> source_path;
  // The input document's bytes, for a run that has them but no file to reopen (the autofix pass
  // restores a blacked-out page from them when source_path is absent).
  std::optional<std::string> source_bytes;
  std::unique_ptr<OcrPageSource> ocr;
  PureBackend& backend;
  PureDoc& doc;
  std::map<uint64_t, CachedPage> page_cache;
  std::map<std::pair<uint64_t, TextDigest>, std::vector<detect::DetectionTuple>> detect_memo;
  detect::Detector detector;
  // The model's reader of page texts in the background (detect::PageReadAhead), for the passes
  // that detect pages: empty without a model, and once the passes are done.
  detect::PageReadAhead model_ahead;
  // The pages handed to it, each with its count of changes at the time.
  std::map<uint64_t, uint64_t> model_handed;
  uint64_t page_count = 0;
  std::shared_ptr<const JobCancelState> cancel;
  uint64_t job_generation = 0;
  uint64_t memo_calls = 0;
  uint64_t memo_misses = 0;
  // Recorded bars compared with an item to find a repeat, over all painting calls.
  uint64_t repeat_probes = 0;
  uint32_t next_group = 0;

 private:
  PipelineCtx(PureBackend& backend, PureDoc& doc, uint64_t page_count, detect::Detector detector,
              std::unique_ptr<OcrPageSource> ocr);
  // The page's counter, 0 beyond the list.
  [[nodiscard]] uint64_t stale_of(uint64_t page) const;
};

namespace pipeline {

// The literal's rectangles on the page, located by its text (the mapping's status dropped).
[[nodiscard]] std::vector<LineRect> literal_to_line_rects_in(PageIndex& index,
                                                             std::string_view literal,
                                                             std::string_view category);

// One group per rectangle: none for a key (LineRect::occurrence) held by one rectangle only,
// else the group first given to that key in this call, new ones taken from `next` in order of
// first appearance.
[[nodiscard]] std::vector<std::optional<uint32_t>> allocate_occurrence_groups(
    std::span<const LineRect> rects, uint32_t& next);

}  // namespace pipeline
}  // namespace velmora::engine
