// The per-document OCR source: which pages are read by OCR, the reader that turns a page raster
// into words (the velmora-ocr helper, or an external reader the embedding code supplies), the
// raster resolution of each page under a pixel budget, the reading of one page into page text, and
// the facts later steps report (word counts, word heights, the last ink map, the orientation
// record).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/ocr/inkmap.h"
#include "orchestrator/ocr/ocr_word.h"
#include "orchestrator/ocr/read_ahead.h"
#include "orchestrator/ocr/vision_helper.h"
#include "pdf/text/stext.h"
#include "types/scanned_probe.h"

namespace velmora::engine {

// A word of an external reader: pixels of the submitted raster, origin top-left, y downwards.
struct ReaderWord {
  std::string text;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  float confidence = 0;
};

// The failure of an external reader; displays as its text.
struct ReaderFailure {
  std::string text;
};

// An external reader: (PNG bytes, dpi) -> words, or a failure. It has no orientation probe.
using ExternalReader = std::function<std::expected<std::vector<ReaderWord>, ReaderFailure>(
    std::string_view, uint32_t)>;

namespace ocr {

// The largest page raster the feed asks for (288 Mpx).
inline constexpr double kPagePixelBudget = 301'989'888.0;
// The OCR resolution unless the run says otherwise.
inline constexpr uint32_t kDefaultOcrDpi = 200;

// The pages of the PDF bytes that are read by OCR (from 0, ascending), from the backend's
// scanned-page probes; a probe error comes back unchanged.
[[nodiscard]] std::expected<std::vector<uint32_t>, EngineError> detect_scanned_pages(
    const PureBackend& backend, std::string_view pdf_bytes,
    std::optional<std::string_view> password = std::nullopt);

// The same pages of the PDF file at `path`, the probes reading the file on their own.
[[nodiscard]] std::expected<std::vector<uint32_t>, EngineError> detect_scanned_pages_in_file(
    const PureBackend& backend, const std::filesystem::path& path,
    std::optional<std::string_view> password = std::nullopt);

// The external reader's words converted to points, fused initials split; an empty reading of a
// raster showing lines of ink is OCR_UNREADABLE.
[[nodiscard]] std::expected<std::vector<OcrWord>, EngineError> recognize_external(
    const ExternalReader& reader, std::string_view png, uint32_t dpi);

// Whether one page's probe makes it a page read by OCR. A NaN measure satisfies no comparison.
[[nodiscard]] bool is_scanned_probe(const types::ScannedProbe& probe);

}  // namespace ocr

// What the layout of an external reader's words says of a page's orientation.
enum class LayoutVerdict : uint8_t {
  kSidewaysConfident,
  kSidewaysUnsure,
  kUpright,
  kInverted,
  kUndecided,
  kUnreadable,
};

struct PageOrientation {
  int32_t change = 0;  // degrees added to the page, 0..359
  bool mirrored = false;
  friend bool operator==(const PageOrientation&, const PageOrientation&) = default;
};

namespace ocr {

// What the layout of one reading's words says (the verdict of a page that was read).
[[nodiscard]] LayoutVerdict layout_verdict(std::span<const OcrWord> words);

// Rasterizes the page as it stands now and asks how it must be turned.
using OrientProbe = std::function<std::expected<OrientAnswer, EngineError>()>;

// Turns one page upright from the answers of `probe`: tries the candidate rotations, keeps one a
// second probe confirms, bakes it (and any mirroring) into the content. The record to keep for the
// page, or nothing when nothing was changed or the change could not be baked. Never fails.
[[nodiscard]] std::optional<PageOrientation> upright_page(const PureBackend& backend, PureDoc& doc,
                                                          uint32_t page, const OrientProbe& probe);

}  // namespace ocr

class OcrFeed {
 public:
  using Reader = std::variant<VisionHelper, ExternalReader>;

  // Never fails: the scanned set holds the pages (duplicates collapse), everything else is empty.
  [[nodiscard]] static OcrFeed with_reader(Reader reader, const std::vector<uint32_t>& scanned,
                                           uint32_t dpi);

  [[nodiscard]] std::vector<uint32_t> scanned_pages() const;
  [[nodiscard]] bool is_scanned(uint64_t page) const;
  // The feed's dpi, lowered for a page whose raster would pass the pixel budget. Never fails.
  [[nodiscard]] uint32_t page_dpi(const PureBackend& backend, const PureDoc& doc,
                                  uint32_t page) const;

  // Rasterizes and reads one page: (page text, spans, words). tick(1.0) once the raster exists,
  // tick(3.0) once its words are read.
  struct PageRead {
    pdf::stext::FlatText text;
    std::vector<OcrWord> words;
  };
  [[nodiscard]] std::expected<PageRead, EngineError> ocr_page_text_ticked(
      const PureBackend& backend, PureDoc& doc, uint32_t page,
      const std::function<void(float)>& tick);
  [[nodiscard]] std::expected<PageRead, EngineError> ocr_page_text(const PureBackend& backend,
                                                                   PureDoc& doc, uint32_t page);
  // Rasterizes and reads the page again without touching the feed's records.
  [[nodiscard]] std::expected<std::vector<OcrWord>, EngineError> reocr_words(
      const PureBackend& backend, PureDoc& doc, uint32_t page);

  // Starts reading `pages` ahead, on a pool of OCR helpers of their own (read_ahead_workers), when
  // the reader is the velmora-ocr helper and two or more pages are to be read; the readings are
  // handed to ocr_page_text_ticked and reocr_words as they ask for those pages in ascending order.
  // What they get is what they would have read themselves: a page the pool could not read, or one
  // whose raster an edit since has changed, is read by them as before. Ends an earlier read-ahead;
  // never fails.
  void read_ahead(const PureBackend& backend, PureDoc& doc, std::vector<uint32_t> pages);
  // Ends the read-ahead, its helpers and threads; the pages not yet asked for are read as before.
  void stop_read_ahead() { ahead_.reset(); }
  // Ends the feed's read-ahead when the scope ends, however it ends (no feed: nothing).
  class AheadScope {
   public:
    explicit AheadScope(OcrFeed* feed) : feed_(feed) {}
    AheadScope(const AheadScope&) = delete;
    AheadScope& operator=(const AheadScope&) = delete;
    ~AheadScope() {
      if (feed_ != nullptr) feed_->stop_read_ahead();
    }

   private:
    OcrFeed* feed_;
  };
  [[nodiscard]] bool reading_ahead() const { return ahead_ != nullptr; }

  // Turns every scanned page upright before any is read; never fails. With the velmora-ocr helper
  // and two or more scanned pages, the first orientation probe of each page is made ahead on a pool
  // of helpers (as read_ahead reads pages), which ends with the pre-pass; the record, the log lines
  // and their order are what the pre-pass makes on its own.
  void upright_scanned_pages(const PureBackend& backend, PureDoc& doc);
  [[nodiscard]] LayoutVerdict read_layout(const PureBackend& backend, PureDoc& doc, uint32_t page,
                                          uint32_t dpi);

  [[nodiscard]] const std::vector<float>& heights() const { return heights_; }
  [[nodiscard]] const std::optional<InkMap>& ink() const { return ink_; }
  [[nodiscard]] const std::map<uint32_t, PageOrientation>& orientation() const {
    return orientation_;
  }
  [[nodiscard]] const std::map<uint64_t, uint64_t>& page_word_counts() const {
    return page_word_counts_;
  }
  [[nodiscard]] uint32_t dpi() const { return dpi_; }
  [[nodiscard]] Reader& reader() { return reader_; }

 private:
  OcrFeed(Reader reader, uint32_t dpi) : reader_(std::move(reader)), dpi_(dpi) {}
  // The reader's words for one raster of the page (helper or external). A raster the helper read
  // before, byte for byte at the same dpi, gives the words it gave then: the passes of a run read a
  // page again whenever its text is asked for, and the helper answers one raster with one reading.
  // `ahead`: the words a read-ahead worker's helper read from this raster, taken instead of asking.
  [[nodiscard]] std::expected<std::vector<OcrWord>, EngineError> read_raster(
      uint32_t page, std::string_view png, uint32_t dpi,
      std::optional<std::vector<OcrWord>> ahead = std::nullopt);
  // What the read-ahead's workers do with a page: read its words, or probe its orientation.
  enum class AheadKind : uint8_t { kWords, kOrient };
  void start_ahead(const PureBackend& backend, PureDoc& doc, std::vector<uint32_t> pages,
                   AheadKind kind);
  // The read-ahead's result for the page at `dpi` and the raster the run takes it with. While the
  // document is the one the pool rendered, that is the pool's own raster, and the run's
  // decoded-bytes tally counts it as rasterize_page_png would have. After an edit the run renders
  // the page itself (`raster` is that render or its failure) and keeps the pool's result only when
  // the pool's raster is the same, byte for byte. Nullopt, with nothing rendered, when there is no
  // read-ahead of `kind` or it gave nothing for the page.
  struct AheadTake {
    BackendResult<RasterPng> raster;
    std::optional<ocr::AheadPage> page;  // set only when the result is the raster's
  };
  [[nodiscard]] std::optional<AheadTake> take_ahead(const PureBackend& backend, PureDoc& doc,
                                                    uint32_t page, uint32_t dpi, AheadKind kind);
  // The page's raster at `dpi` for reading its words: the read-ahead's (with the words its worker
  // read from it) when it has the page, else the run's own render. A failed render is refused
  // with the page named.
  struct PageRaster {
    RasterPng raster;
    std::optional<std::vector<OcrWord>> ahead_words;
  };
  [[nodiscard]] std::expected<PageRaster, EngineError> page_raster(const PureBackend& backend,
                                                                   PureDoc& doc, uint32_t page,
                                                                   uint32_t dpi);

  // A reading: the page, the raster's SHA-256 and the dpi it was read at.
  using ReadingKey = std::tuple<uint32_t, std::array<unsigned char, 32>, uint32_t>;

  std::vector<float> heights_;
  Reader reader_;
  std::optional<InkMap> ink_;
  std::set<uint32_t> scanned_;
  std::map<uint32_t, PageOrientation> orientation_;
  std::set<uint32_t> heights_taken_;
  std::map<uint64_t, uint64_t> page_word_counts_;
  uint32_t dpi_ = ocr::kDefaultOcrDpi;
  std::map<ReadingKey, std::vector<OcrWord>> readings_;
  // The read-ahead, what it does and the edit generation of the document it renders.
  std::unique_ptr<ocr::ReadAheadPool> ahead_;
  AheadKind ahead_kind_ = AheadKind::kWords;
  uint64_t ahead_generation_ = 0;
};

// The feed as the pipeline context's OCR source: it reads the scanned pages of the context's
// document through the backend.
class FeedPageSource;  // feed_source.h

}  // namespace velmora::engine
