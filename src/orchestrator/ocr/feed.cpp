#include "orchestrator/ocr/feed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/ocr/ocr_words.h"
#include "orchestrator/ocr/pagetext.h"
#include "pdf/decoded_bytes.h"
#include "types/checked.h"
#include "types/digest.h"
#include "types/utf8.h"

namespace velmora::engine {

namespace feed_detail {

inline constexpr double kPointsPerInch = 72.0;
// The budget as the page-budget line prints it: 288 Mpx.
inline constexpr uint64_t kPagePixelBudgetMpx = 288;

// Below this many characters a page's text layer is too thin to stand for the page.
inline constexpr uint64_t kFewCharacters = 50;
// A page made of many picture tiles with little text is a scan cut into strips.
inline constexpr uint64_t kManyImageDraws = 50;
// Up to this many characters, a picture or outline signal outweighs the text layer.
inline constexpr uint64_t kModestCharacters = 500;
inline constexpr float kReplacementShare = 0.3F;
inline constexpr float kWorstFontShare = 0.35F;
inline constexpr float kPictureShare = 0.15F;
inline constexpr float kInvisibleShare = 0.9F;
inline constexpr uint64_t kOutlineShapes = 20;

// A word needs this many characters, trimmed, for its height to tell the scan's resolution.
inline constexpr size_t kHeightWordChars = 2;

}  // namespace feed_detail

namespace {

// A page the render helper could not draw (it timed out, refused the page or is gone) cannot be
// read: that is the coded refusal of an unread page, naming the page, not the helper's bare error.
// Other failures (a cancellation, a budget stop) go on as they are.
EngineError feed_render_refusal(EngineError error, uint32_t page) {
  if (error.root_cause().kind() != ErrorKind::kComponent) return error;
  return EngineError(EngineError::OcrUnreadable{
      fmt::format("the page could not be rendered: {}", error.message()), page});
}

}  // namespace

namespace ocr {

bool is_scanned_probe(const types::ScannedProbe& probe) {
  using namespace feed_detail;
  // Every float comparison below is false for NaN, which is what a measure that is not a number
  // must give.
  const bool modest_text = probe.page_chars < kModestCharacters;
  const bool invisible_layer = probe.invisible_ratio >= kInvisibleShare;
  if (probe.page_chars < kFewCharacters) return true;
  if (probe.image_draws > kManyImageDraws && modest_text) return true;
  if (probe.replacement_ratio >= kReplacementShare) return true;
  if (probe.font_replacement_max >= kWorstFontShare) return true;
  if (probe.image_fraction >= kPictureShare && (modest_text || invisible_layer)) return true;
  if (probe.dark_glyph_shapes >= kOutlineShapes && (modest_text || invisible_layer)) return true;
  return false;
}

namespace {

// The indexes of the probes that make their page a page read by OCR, or the probes' error.
std::expected<std::vector<uint32_t>, EngineError> feed_scanned_of(
    BackendResult<std::vector<types::ScannedProbe>> probes) {
  if (!probes) return std::unexpected(std::move(probes).error());
  std::vector<uint32_t> out;
  for (size_t i = 0; i < probes->size(); ++i) {
    if (is_scanned_probe((*probes)[i])) out.push_back(static_cast<uint32_t>(i));
  }
  return out;
}

}  // namespace

std::expected<std::vector<uint32_t>, EngineError> detect_scanned_pages(
    const PureBackend& backend, std::string_view pdf_bytes,
    std::optional<std::string_view> password) {
  return feed_scanned_of(backend.scanned_probes_bytes(pdf_bytes, "<bytes>", password));
}

std::expected<std::vector<uint32_t>, EngineError> detect_scanned_pages_in_file(
    const PureBackend& backend, const std::filesystem::path& path,
    std::optional<std::string_view> password) {
  return feed_scanned_of(backend.scanned_probes(path, password));
}

std::expected<std::vector<OcrWord>, EngineError> recognize_external(const ExternalReader& reader,
                                                                    std::string_view png,
                                                                    uint32_t dpi) {
  auto read = reader(png, dpi);
  if (!read) {
    return std::unexpected(EngineError(
        EngineError::OcrUnreadable{fmt::format("the OCR reader failed: {}", read.error().text)}));
  }
  const double scale = feed_detail::kPointsPerInch / static_cast<double>(dpi);
  std::vector<OcrWord> words;
  words.reserve(read->size());
  for (ReaderWord& w : *read) {
    words.push_back(OcrWord{std::move(w.text), static_cast<float>(w.x * scale),
                            static_cast<float>(w.y * scale),
                            static_cast<float>((w.x + w.w) * scale),
                            static_cast<float>((w.y + w.h) * scale), w.confidence});
  }
  words = split_fused_initials(std::move(words));
  if (!words.empty()) return words;
  // An empty reading is only believed for a raster that shows no lines of ink.
  const std::optional<uint64_t> lines = measure_png(png, dpi);
  if (!lines) {
    return std::unexpected(EngineError(EngineError::OcrUnreadable{
        "the OCR reader read no words and the page raster could not be decoded to check it"}));
  }
  if (*lines > 0) {
    return std::unexpected(EngineError(EngineError::OcrUnreadable{
        fmt::format("the OCR reader read no words on a page showing {} line(s) of text", *lines)}));
  }
  return words;
}

}  // namespace ocr

OcrFeed OcrFeed::with_reader(Reader reader, const std::vector<uint32_t>& scanned, uint32_t dpi) {
  OcrFeed feed(std::move(reader), dpi);
  feed.scanned_.insert(scanned.begin(), scanned.end());
  return feed;
}

std::vector<uint32_t> OcrFeed::scanned_pages() const {
  return std::vector<uint32_t>(scanned_.begin(), scanned_.end());
}

bool OcrFeed::is_scanned(uint64_t page) const {
  return page <= UINT32_MAX && scanned_.contains(static_cast<uint32_t>(page));
}

namespace {

// The feed's dpi for the page, lowered under the pixel budget, and the page's size when it was.
struct FeedPageDpi {
  uint32_t dpi = 0;
  double width = 0;
  double height = 0;
  bool lowered = false;
};

FeedPageDpi feed_page_dpi(uint32_t asked, const PureBackend& backend, const PureDoc& doc,
                          uint32_t page) {
  if (asked == 0) return {asked};
  auto dims = backend.page_dims_media(doc, page);
  if (!dims) return {asked};
  const double width = dims->width;
  const double height = dims->height;
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return {asked};
  const double per_point = static_cast<double>(asked) / feed_detail::kPointsPerInch;
  const double pixels = (per_point * width) * (per_point * height);
  if (pixels <= ocr::kPagePixelBudget) return {asked};
  const double scaled =
      std::floor(static_cast<double>(asked) * std::sqrt(ocr::kPagePixelBudget / pixels));
  const uint32_t lowered = static_cast<uint32_t>(std::max(1.0, scaled));
  if (lowered == asked) return {asked};
  return {lowered, width, height, true};
}

}  // namespace

uint32_t OcrFeed::page_dpi(const PureBackend& backend, const PureDoc& doc, uint32_t page) const {
  const uint32_t asked = dpi_;
  const FeedPageDpi chosen = feed_page_dpi(asked, backend, doc, page);
  if (!chosen.lowered) return chosen.dpi;
  const double width = chosen.width;
  const double height = chosen.height;
  const uint32_t lowered = chosen.dpi;
  fmt::print(stderr,
             "[ocr] page {} is {:.0f}x{:.0f} pt — rasterizing at {} dpi                          "
             "instead of {} to stay within the {} Mpx page budget\n",
             page, width, height, lowered, asked, feed_detail::kPagePixelBudgetMpx);
  return lowered;
}

std::expected<std::vector<OcrWord>, EngineError> OcrFeed::read_raster(
    uint32_t page, std::string_view png, uint32_t dpi, std::optional<std::vector<OcrWord>> ahead) {
  // Only the helper's readings are kept: it reads one raster the same way every time, while an
  // external reader is the embedding code's and may answer differently when asked again.
  auto* helper = std::get_if<VisionHelper>(&reader_);
  if (helper == nullptr)
    return ocr::recognize_external(std::get<ExternalReader>(reader_), png, dpi);
  const ReadingKey key{page, types::sha256(png), dpi};
  if (auto it = readings_.find(key); it != readings_.end()) return it->second;
  std::expected<std::vector<OcrWord>, EngineError> words =
      ahead ? std::move(*ahead) : helper->recognize(png, dpi, page);
  // Failures are not kept: a page that could not be read is asked again.
  if (words) readings_.emplace(std::move(key), *words);
  return words;
}

std::expected<OcrFeed::PageRead, EngineError> OcrFeed::ocr_page_text_ticked(
    const PureBackend& backend, PureDoc& doc, uint32_t page,
    const std::function<void(float)>& tick) {
  const uint32_t dpi = page_dpi(backend, doc, page);
  auto raster = page_raster(backend, doc, page, dpi);
  if (!raster) return std::unexpected(std::move(raster).error());
  if (tick) tick(1.0F);
  auto words = read_raster(page, raster->raster.png, dpi, std::move(raster->ahead_words));
  if (!words) {
    // The reader does not know which page it read; the refusal names it.
    if (const auto* unread = words.error().get_if<EngineError::OcrUnreadable>(); unread && !unread->page) {
      return std::unexpected(EngineError(EngineError::OcrUnreadable{unread->detail, page}));
    }
    return std::unexpected(std::move(words).error());
  }
  if (tick) tick(3.0F);

  ink_ = InkMap::from_png(raster->raster.png, dpi);
  page_word_counts_.try_emplace(page, words->size());
  // Heights and counts keep the first reading: a page read again after painting must not weigh
  // twice in the resolution estimate.
  if (heights_taken_.insert(page).second) {
    for (const OcrWord& w : *words) {
      if (types::utf8_length(types::trim_unicode_space(w.text)) < feed_detail::kHeightWordChars)
        continue;
      const float h = (w.bottom - w.top) * static_cast<float>(dpi) /
                      static_cast<float>(feed_detail::kPointsPerInch);
      if (std::isfinite(h) && h > 0) heights_.push_back(h);
    }
  }

  PageRead out;
  if (!words->empty()) {
    const std::vector<std::vector<size_t>> blocks{ocr::word_order(*words)};
    out.text = ocr::assemble_pagetext(*words, ink_ ? &*ink_ : nullptr, blocks);
  }
  out.words = std::move(*words);
  return out;
}

std::expected<OcrFeed::PageRead, EngineError> OcrFeed::ocr_page_text(const PureBackend& backend,
                                                                     PureDoc& doc, uint32_t page) {
  return ocr_page_text_ticked(backend, doc, page, {});
}

std::expected<std::vector<OcrWord>, EngineError> OcrFeed::reocr_words(const PureBackend& backend,
                                                                      PureDoc& doc, uint32_t page) {
  const uint32_t dpi = page_dpi(backend, doc, page);
  auto raster = page_raster(backend, doc, page, dpi);
  if (!raster) return std::unexpected(std::move(raster).error());
  return read_raster(page, raster->raster.png, dpi, std::move(raster->ahead_words));
}

std::expected<OcrFeed::PageRaster, EngineError> OcrFeed::page_raster(const PureBackend& backend,
                                                                     PureDoc& doc, uint32_t page,
                                                                     uint32_t dpi) {
  std::optional<AheadTake> ahead = take_ahead(backend, doc, page, dpi, AheadKind::kWords);
  BackendResult<RasterPng> raster =
      ahead ? std::move(ahead->raster) : backend.rasterize_page_png(doc, page, dpi);
  if (!raster) return std::unexpected(feed_render_refusal(std::move(raster).error(), page));
  PageRaster out{.raster = std::move(*raster), .ahead_words = std::nullopt};
  if (ahead && ahead->page) out.ahead_words = std::move(ahead->page->words);
  return out;
}

namespace {

// What one read-ahead worker holds, on its own thread: its OCR helper, started on the first page
// it reads, and (through the thread's render client) its render helper, both ended with it.
struct FeedAheadWorker {
  std::optional<VisionHelper> helper;
  explicit FeedAheadWorker(const render_client::ThreadClientSettings& render) {
    render_client::reset_thread_client(render.config, render.path);
  }
  FeedAheadWorker(const FeedAheadWorker&) = delete;
  FeedAheadWorker& operator=(const FeedAheadWorker&) = delete;
  ~FeedAheadWorker() {
    helper.reset();
    render_client::reset_thread_client();
  }
};

// The settings a worker's helper copies from the run's own.
struct FeedAheadSettings {
  render_client::ThreadClientSettings render;
  std::string path;
  ocr::RequestDeadline deadline;
  std::array<std::chrono::milliseconds, 2> retry_waits{};
};

// `orient`: the workers probe each page's orientation instead of reading its words.
ocr::ReadAheadPool::MakeJob feed_ahead_jobs(FeedAheadSettings settings,
                                            std::shared_ptr<const std::string> source,
                                            std::map<uint32_t, uint32_t> dpis, bool orient) {
  return [settings = std::move(settings), source = std::move(source), dpis = std::move(dpis),
          orient](const std::shared_ptr<const std::atomic<bool>>& stop) {
    auto worker = std::make_shared<FeedAheadWorker>(settings.render);
    return ocr::ReadAheadPool::Job(
        [settings, dpis, source, stop, worker,
         orient](uint32_t page) -> std::optional<ocr::AheadPage> {
          const auto dpi = dpis.find(page);
          if (dpi == dpis.end() || stop->load()) return std::nullopt;
          auto raster = render_client::rasterize_serialized(*source, page, dpi->second);
          if (!raster || stop->load()) return std::nullopt;
          if (!worker->helper) {
            auto spawned = VisionHelper::spawn(settings.path);
            if (!spawned) return std::nullopt;
            spawned->set_deadline(settings.deadline);
            spawned->set_retry_waits(settings.retry_waits);
            spawned->set_stop(stop);
            worker->helper.emplace(std::move(*spawned));
          }
          if (orient) {
            std::vector<std::string> notes;
            auto answer = worker->helper->orient(raster->png, dpi->second, page, &notes);
            if (!answer) return std::nullopt;
            return ocr::AheadPage{
                std::move(raster->png), raster->width, raster->height, dpi->second, {}, *answer,
                std::move(notes)};
          }
          auto words = worker->helper->recognize(raster->png, dpi->second, page);
          if (!words) return std::nullopt;
          return ocr::AheadPage{std::move(raster->png), raster->width, raster->height, dpi->second,
                                std::move(*words)};
        });
  };
}

}  // namespace

void OcrFeed::read_ahead(const PureBackend& backend, PureDoc& doc, std::vector<uint32_t> pages) {
  start_ahead(backend, doc, std::move(pages), AheadKind::kWords);
}

void OcrFeed::start_ahead(const PureBackend& backend, PureDoc& doc, std::vector<uint32_t> pages,
                          AheadKind kind) {
  ahead_.reset();
  // An external reader is the embedding code's, with no promise that it bears calls from several
  // threads at once.
  const auto* helper = std::get_if<VisionHelper>(&reader_);
  if (helper == nullptr) return;
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  const size_t workers = ocr::read_ahead_workers(pages.size());
  if (workers == 0) return;
  auto source = backend.render_source(doc);
  if (!source) return;
  std::map<uint32_t, uint32_t> dpis;
  for (const uint32_t p : pages) dpis.emplace(p, feed_page_dpi(dpi_, backend, doc, p).dpi);
  ahead_kind_ = kind;
  ahead_generation_ = doc.edit_generation;
  ahead_ = std::make_unique<ocr::ReadAheadPool>(
      std::move(pages), workers,
      feed_ahead_jobs(FeedAheadSettings{render_client::thread_client_settings(), helper->path(),
                                        helper->deadline(), helper->retry_waits()},
                      std::make_shared<const std::string>(std::move(*source)), std::move(dpis),
                      kind == AheadKind::kOrient));
}

std::optional<OcrFeed::AheadTake> OcrFeed::take_ahead(const PureBackend& backend, PureDoc& doc,
                                                      uint32_t page, uint32_t dpi, AheadKind kind) {
  if (!ahead_ || ahead_kind_ != kind) return std::nullopt;
  std::optional<ocr::AheadPage> got = ahead_->take(page);
  if (ahead_->finished()) ahead_.reset();
  if (!got || got->dpi != dpi) return std::nullopt;
  if (doc.edit_generation != ahead_generation_) {
    // The pool rendered the document as it was before an edit, which may or may not have changed
    // this page: its result stands only for a raster the page still renders to.
    AheadTake take{backend.rasterize_page_png(doc, page, dpi), std::nullopt};
    if (take.raster && take.raster->png == got->png) take.page = std::move(got);
    return take;
  }
  const auto pixels = types::checked_mul<uint64_t>(got->width, got->height);
  const auto bytes = pixels ? types::checked_mul<uint64_t>(*pixels, 4) : std::nullopt;
  pdf::add_decoded_bytes(bytes ? *bytes : std::numeric_limits<uint64_t>::max());
  AheadTake take{RasterPng{std::move(got->png), got->width, got->height}, std::nullopt};
  take.page = std::move(got);
  return take;
}

}  // namespace velmora::engine
