// A multi-page TIFF is proved clean the way an attacker would read it: the file the helper wrote is
// walked again, and each page is decoded on its own through a copy whose header points at that
// page's directory, then read by OCR. Only the pages' texts are compared, never the bars, so every
// readable copy of a literal counts, wherever it stands; then the road's detector reads each
// page for values the road never found.
#include "orchestrator/imagetier/tiff_output.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/detect/shared_ner.h"
#include "orchestrator/imagetier/tiff_walk.h"
#include "orchestrator/labels/instaddr_memo.h"
#include "orchestrator/ocr/verify_ocr.h"
#include "types/utf8.h"

namespace velmora::engine::imagetier {

namespace {

// The same word names the format to the OCR helper's encoder and the output kind in the leak
// error.
constexpr std::string_view kTiffFormatWord = "tiff";

// Words are joined by one space, so a literal that OCR split into "Jane" and "Doe" stands in the
// text as "Jane Doe". The later comparison ignores white space, so a split inside a word does not
// hide a literal either.
std::string to_output_joined_text(std::span<const OcrWord> words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    text += words[i].text;
  }
  return text;
}

// The result holds page i's picture at index i, since pages are rendered in order and the first
// failure drops the whole list. Cancellation is checked before each render, so a cancelled run
// waits for one page at most.
std::expected<std::vector<std::string>, EngineError> to_output_render_pages(
    const Options& opts, std::string_view pdf, std::string_view document, PdfKitRasterizer& render,
    uint32_t page_count, std::span<const PngDensity> density) {
  std::vector<std::string> pngs;
  pngs.reserve(page_count);
  for (uint32_t i = 0; i < page_count; ++i) {
    if (auto ok = opts.cancel.check(document, "image page unwrap"); !ok) {
      return std::unexpected(std::move(ok).error());
    }
    auto page = render.rasterize_pdf_page(pdf, static_cast<int32_t>(i), opts.dpi);
    if (!page) return std::unexpected(std::move(page).error());
    // The density only changes what the PNG says about itself, as the pixels were already rendered
    // at opts.dpi. With two entries for three pages, the third page says opts.dpi on both axes.
    pngs.push_back(png_with_density(
        page->png, i < density.size() ? density[i] : PngDensity{opts.dpi, opts.dpi}));
  }
  return pngs;
}

// The words of page i of the finished TIFF as OCR reads them.
std::expected<std::vector<OcrWord>, EngineError> to_output_page_words(const Options& opts,
                                                                     std::string_view tiff,
                                                                     const TiffWalk& walk,
                                                                     uint32_t i,
                                                                     VisionHelper& ocr) {
  // Messages count pages from 1, while i indexes the walk from 0.
  const uint32_t k = i + 1;
  std::optional<std::string> copy;
  if (i < walk.pages.size())
    copy = tiff_page_copy(tiff, walk.pages[i].ifd_offset, walk.little_endian);
  if (!copy) {
    return std::unexpected(
        EngineError::plain(fmt::format("re-read the finished TIFF: no page {}", k)));
  }
  // The helper receives the whole file, not a cut-out page. Only the header differs, so a decoder
  // that opens the first directory gets this page.
  auto png = with_ctx(ocr.decode_image(*copy),
                      [k] { return fmt::format("re-read page {} of the finished TIFF", k); });
  if (!png) return std::unexpected(std::move(png).error());
  // OCR is told opts.dpi and not the page's stated density, because opts.dpi is the resolution the
  // pixels were rendered at.
  return ctx(ocr.recognize(png->png, opts.dpi), "final verify OCR");
}

}  // namespace

// Items and count measure different things. Two survivors, one with three boxes and one with none,
// give four items (three with a rectangle, one without) but a count of 2.
EngineError image_leak_unresolved(std::span<const Survivor> survivors, ImageKind kind) {
  std::vector<residue::Unresolved> items;
  const auto item = [](std::optional<std::array<float, 4>> rect) {
    return residue::Unresolved{uint64_t{1}, "UNKNOWN", rect, "page", {}};
  };
  for (const Survivor& s : survivors) {
    if (s.second.empty()) items.push_back(item(std::nullopt));
    for (const OcrRect& box : s.second) items.push_back(item(box));
  }
  EngineError leak = EngineError::ImageVerifyLeak{std::string(kind_word(kind)), survivors.size()};
  return EngineError::with_unresolved(std::move(items), std::move(leak));
}

// Only the first box of a value is carried over, so a value seen in several places still gives one
// item and the item count matches the number in the message. Pages arrive counted from 0 and leave
// counted from 1.
EngineError image_undetected_unresolved(std::span<const verify_ocr::VerifyResult> missed,
                                        ImageKind kind) {
  std::vector<residue::Unresolved> items;
  for (const verify_ocr::VerifyResult& r : missed) {
    std::optional<std::array<float, 4>> rect;
    if (!r.survivors.empty()) rect = r.survivors.front();
    items.push_back(residue::Unresolved{r.page + 1, r.category, rect, "page", {}});
  }
  return EngineError::with_unresolved(
      std::move(items),
      EngineError::plain(fmt::format("IMAGE_VERIFY_UNDETECTED: {} value(s) that the run did not "
                                     "detect can still be read in the final {} output \u2014 no "
                                     "output written",
                                     missed.size(), kind_word(kind))));
}

// The rules-only branch returns before the shared model is asked for, so such a run cannot fail on
// a model that does not load.
std::expected<detect::Detector, EngineError> road_detector(const Options& opts) {
  if (opts.tier1_detect) return detect::make_regex_detector(opts.detect);
  auto engine = detect::shared_ner();
  if (!engine) return std::unexpected(std::move(engine).error());
  return detect::make_full_detector_inner(std::move(*engine), opts.detect, true);
}

// Two kinds of error leave here: a failure of the detection itself, passed on unchanged, and the
// refusal built from the values it found. An empty result is the only success.
std::expected<void, EngineError> check_undetected(std::span<const OcrWord> words, uint64_t page,
                                                  std::span<const OcrRect> bars,
                                                  std::span<const std::string> literals,
                                                  const detect::Detector& detector,
                                                  ImageKind kind) {
  InstAddrMemo memo;
  FlatText read = verify_ocr::reread_text(words);
  // A page of nothing but white space adds no page to the memo, but the detection below still runs
  // on its words. The emptiness test has to come before the text is moved away.
  if (!types::trim_unicode_space(read.text).empty())
    memo.pages.push_back(instaddr::InstAddrPage{page, std::move(read.text), std::move(read.spans)});
  // The detector takes 32-bit page numbers. Clamping sends page 4294967296 to UINT32_MAX, where a
  // bare cast would wrap it to page 0.
  const verify_ocr::PageDetect detect = [&detector](std::string_view text, uint64_t p) {
    return detector(text, static_cast<uint32_t>(std::min<uint64_t>(p, UINT32_MAX)));
  };
  auto missed = verify_ocr::undetected_values(words, page, bars, literals, detect, memo);
  if (!missed) return std::unexpected(std::move(missed).error());
  if (missed->empty()) return {};
  return std::unexpected(image_undetected_unresolved(*missed, kind));
}

// The inner loop stops at the first page that holds the literal. With the texts "A B" and "AB",
// the literal "AB" counts once.
size_t readable_literal_count(std::span<const std::string> page_texts,
                              std::span<const std::string> literals) {
  size_t readable = 0;
  for (const std::string& literal : literals) {
    for (const std::string& text : page_texts) {
      if (verify_ocr::normalized_contains(text, literal)) {
        ++readable;
        break;
      }
    }
  }
  return readable;
}

// The steps run from cheap to costly: render, join, check the page count, read by OCR, compare
// literals, and only then run the detector. The TIFF is handed back only after the last check that
// applies has passed.
std::expected<std::string, EngineError> multi_page_tiff_output(
    const Options& opts, std::string_view redacted_pdf, std::string_view document,
    VisionHelper& ocr, PdfKitRasterizer render, uint32_t page_count,
    std::span<const std::string> literals, std::span<const PngDensity> density) {
  auto pngs = to_output_render_pages(opts, redacted_pdf, document, render, page_count, density);
  { PdfKitRasterizer stopped = std::move(render); }
  // The render error is looked at only after the rasterizer has been moved into a scope that ends,
  // so it is released on failure too.
  if (!pngs) return std::unexpected(std::move(pngs).error());
  auto tiff = ctx(ocr.encode_pages(*pngs, kTiffFormatWord), "encode tiff output");
  // Swapping with an empty vector gives the pictures' memory back at once, on success and on
  // failure; clear() would keep the vector's own buffer.
  std::vector<std::string>().swap(*pngs);
  if (!tiff) return std::unexpected(std::move(tiff).error());

  auto walk = ctx(tiff_walk(*tiff), "re-read the finished TIFF");
  if (!walk) return std::unexpected(std::move(walk).error());
  // This equality lets the loops below use one index for the walk's pages, the words and the bars.
  if (walk->pages.size() != page_count) {
    return std::unexpected(EngineError::plain(fmt::format(
        "the finished TIFF reads back as {} page(s), and {} were written; no output written",
        walk->pages.size(), page_count)));
  }
  // With no literals the walk is the only check made: neither OCR nor the detector runs.
  if (literals.empty()) return std::move(*tiff);

  // The words are kept beside the joined texts so that the detector pass can reuse them without a
  // second OCR run.
  std::vector<std::vector<OcrWord>> words;
  std::vector<std::string> texts;
  words.reserve(page_count);
  texts.reserve(page_count);
  for (uint32_t i = 0; i < page_count; ++i) {
    if (auto ok = opts.cancel.check(document, "image page verify"); !ok) {
      return std::unexpected(std::move(ok).error());
    }
    auto read = to_output_page_words(opts, *tiff, *walk, i, ocr);
    if (!read) return std::unexpected(std::move(read).error());
    // The text must be joined before the words are moved from.
    texts.push_back(to_output_joined_text(*read));
    words.push_back(std::move(*read));
  }
  // Counting waits until every page is read, so the number covers the whole document and not just
  // the first leaking page.
  const size_t readable = readable_literal_count(texts, literals);
  if (readable > 0) {
    return std::unexpected(EngineError::ImageVerifyLeak{std::string(kTiffFormatWord), readable});
  }
  // The detector is made only once the literal check has passed, so a refused output does not load
  // the model.
  auto detector = road_detector(opts);
  if (!detector) return std::unexpected(std::move(detector).error());
  // The bars may be missing altogether or cover fewer pages than the TIFF. Such pages are checked
  // with an empty span.
  const auto bars = verify_ocr::wrapped_rects_by_page(redacted_pdf);
  for (uint32_t i = 0; i < page_count; ++i) {
    std::span<const OcrRect> page_bars;
    if (bars && i < bars->size()) page_bars = (*bars)[i];
    if (auto ok = check_undetected(words[i], i, page_bars, literals, *detector, ImageKind::kTiff);
        !ok)
      return std::unexpected(std::move(ok).error());
  }
  return std::move(*tiff);
}

}  // namespace velmora::engine::imagetier
