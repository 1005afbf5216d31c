/*
 * Answers read-only questions about a PDF: its text, words, underlines, image regions,
 * scanned-page counts and filled rectangles. Queries on an open PureDoc hold its read access while
 * they work; the whole-document probes load the file or bytes themselves and check the page count
 * against the budget before walking the pages. Words and underlines pass through the page's box
 * frame, so their coordinates are measured from the media box's corner. Failures are treated
 * differently: a page without words or underlines to give yields an empty list, while a probe or
 * region scan stops at the first page that fails.
 */
#include "orchestrator/backend/pure_backend.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "orchestrator/backend/query_geometry.h"
#include "orchestrator/entry/docbudget.h"
#include "pdf/content/page_readers.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/boxframe.h"
#include "pdf/text/drawings_events.h"
#include "pdf/text/pagectm.h"
#include "pdf/text/scanned_probe.h"
#include "pdf/text/stext.h"

namespace velmora::engine {

namespace {

// The page's box frame, or nothing when the page has no readable media box (its words then have
// no place in box coordinates) or is not in the document.
std::optional<query::PageSpace> query_page_space(const pdf::Document& doc, uint32_t page) {
  auto frame = pdf::boxframe::page_box_frame(doc, page);
  if (!frame || !frame->has_media) return std::nullopt;
  return *frame;
}

// Gives an empty list, not an error, for a page that is missing or has no usable frame, so one bad
// page does not cost the caller the words of the others. The order is blocks, lines, then words as
// the text extraction delivers them.
std::vector<WordEntry> query_page_words(const pdf::Document& doc, uint32_t page) {
  std::vector<WordEntry> out;
  if (!pure::page_object_id(doc, page)) return out;
  const auto space = query_page_space(doc, page);
  if (!space) return out;
  const pdf::stext::StextPage text = pdf::stext::extract_page_stext_lenient(doc, page);
  for (const pdf::stext::StBlock& block : text.blocks) {
    for (const pdf::stext::StLine& line : block.lines) {
      for (query::CanonicalWord& word : query::split_line_words(line)) {
        // The conversion gives nothing for a word that lies wholly off the page, is too thin or
        // has a NaN edge, so the list can be shorter than the line's words.
        if (auto entry = query::word_in_page_space(std::move(word), *space))
          out.push_back(std::move(*entry));
      }
    }
  }
  return out;
}

// Works in two steps: underline_candidates picks near-level strokes and thin dark bars from the
// drawing, then underlines_in_page_space moves them into the frame. A bar is reduced to its middle
// line, so one from y 700 to 701 enters the second step at 700.5.
std::vector<UnderlineSegment> query_page_underlines(const pdf::Document& doc, uint32_t page) {
  const auto space = query_page_space(doc, page);
  if (!space) return {};
  // A quarter-turned page keeps no segments, so its drawing is not walked at all.
  if (space->rotation == 90 || space->rotation == 270) return {};
  auto events = pdf::drawings::page_vector_events(doc, page);
  // A drawing that cannot be walked looks the same to the caller as a page without underlines.
  if (!events) return {};
  return query::underlines_in_page_space(query::underline_candidates(*events), *space);
}

// The whole-document probes read the file on their own. An encrypted file that the password does
// not open is left to the main open, which asks for one; any other failure is the caller's.
// Returns nothing (and no error) for the encrypted case.
std::expected<std::optional<pdf::Document>, EngineError> query_load_for_probe(
    const std::filesystem::path& path, std::optional<std::string_view> password,
    std::string_view what) {
  auto loaded = pure::load_pdf_document(path, password);
  if (!loaded) {
    // The root cause is tested rather than the outer error, so context added while loading does
    // not hide the password case.
    if (loaded.error().root_cause().kind() == ErrorKind::kNeedsPassword)
      return std::optional<pdf::Document>();
    return std::unexpected(
        std::move(loaded).error().context(fmt::format("open({}) {}", what, path.string())));
  }
  return std::optional<pdf::Document>(std::move(*loaded));
}

// The page count of a probe's document, checked against the run's page budget. `label` names the
// document in the error (its path, or the caller's label for bytes).
std::expected<uint32_t, EngineError> query_probe_page_count(const pdf::Document& doc,
                                                            std::string_view label,
                                                            std::string_view what) {
  // The list is built only for its size here; the probes then address pages by index from 0.
  auto pages = pdf::page_list(doc);
  if (!pages)
    return std::unexpected(
        EngineError(std::move(pages).error()).context(fmt::format("open({}) {}", what, label)));
  // Checked before any page is walked, so a document over the budget costs no probing. The
  // budget's error goes up without the label.
  if (auto within = docbudget::check_pages(pages->size()); !within)
    return std::unexpected(std::move(within).error());
  // Past the 32-bit page numbers no budget would have let the file through.
  return static_cast<uint32_t>(
      std::min<size_t>(pages->size(), std::numeric_limits<uint32_t>::max()));
}

// One scanned-page probe per page of a loaded document, under the page budget.
std::expected<std::vector<types::ScannedProbe>, EngineError> query_probe_every_page(
    const pdf::Document& doc, std::string_view label) {
  // The entry at index i belongs to page i, since one is added per page in order and a failing
  // page ends the whole call instead of being skipped.
  auto count = query_probe_page_count(doc, label, "probe");
  if (!count) return std::unexpected(std::move(count).error());
  std::vector<types::ScannedProbe> out;
  out.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    auto probe = pdf::stext::scanned_probe_counts(doc, i);
    if (!probe)
      return std::unexpected(
          EngineError(std::move(probe).error()).context(fmt::format("probe {}", i)));
    out.push_back(*probe);
  }
  return out;
}

}  // namespace

// Unlike the word query, a page that does not exist is an error here. The extraction itself is the
// lenient one and reports no failure.
BackendResult<pdf::stext::FlatText> PureBackend::extract_page_flat(const PureDoc& doc,
                                                                   uint32_t page) const {
  auto read = doc.doc.read();
  auto id = pure::page_object_id(*read, page);
  if (!id) return std::unexpected(std::move(id).error().context(fmt::format("load_pdf_page {}", page)));
  return pdf::stext::flatten_stext(pdf::stext::extract_page_stext_lenient_at(*read, *id));
}

BackendResult<std::vector<PageWords>> PureBackend::extract_word_rects(const PureDoc& doc,
                                                                      uint32_t page_count) const {
  // Held until the return, because the page readers below all work on this one document by
  // reference.
  auto read = doc.doc.read();
  // The pages are read a few at a time; each keeps its place in the list.
  std::vector<PageWords> out(page_count);
  // Each call writes only its own slot of a list already at full size, so the readers share no
  // element and nothing may grow the list meanwhile. A page number past the document's end still
  // gets its entry, with no words.
  pdf::read_pages_in_parallel(*read, page_count, pdf::kPageReadersMax, [&](size_t p) {
    const auto page = static_cast<uint32_t>(p);
    out[p] = {page, query_page_words(*read, page)};
  });
  return out;
}

BackendResult<std::vector<PageUnderlines>> PureBackend::extract_underlines(
    const PureDoc& doc, uint32_t page_count) const {
  auto read = doc.doc.read();
  std::vector<PageUnderlines> out(page_count);
  pdf::read_pages_in_parallel(*read, page_count, pdf::kPageReadersMax, [&](size_t p) {
    const auto page = static_cast<uint32_t>(p);
    // The segments come first and the page second, the reverse of the word entries above.
    out[p] = {query_page_underlines(*read, page), page};
  });
  return out;
}

// Opens the file on its own instead of using a PureDoc. The regions of all pages go into one flat
// list in page order, each carrying its page index; a page without regions leaves no trace in it.
BackendResult<std::vector<ImageRegion>> PureBackend::image_regions(
    const std::filesystem::path& path, std::optional<std::string_view> password) const {
  auto loaded = query_load_for_probe(path, password, "regions");
  if (!loaded) return std::unexpected(std::move(loaded).error());
  std::vector<ImageRegion> out;
  // The outer result holds a load error and the inner optional the password case, so both must be
  // tested before the document is used.
  if (!*loaded) return out;
  const pdf::Document& doc = **loaded;
  auto count = query_probe_page_count(doc, path.string(), "regions");
  if (!count) return std::unexpected(std::move(count).error());
  for (uint32_t i = 0; i < *count; ++i) {
    auto regions = pdf::stext::page_ocr_regions(doc, i);
    if (!regions)
      return std::unexpected(
          EngineError(std::move(regions).error()).context(fmt::format("image_regions {}", i)));
    for (const pdf::stext::ImageOcrRegion& r : *regions) {
      out.push_back({i, r.page_chars, static_cast<float>(r.x0), static_cast<float>(r.y0),
                     static_cast<float>(r.x1), static_cast<float>(r.y1), r.area_fraction,
                     r.outlines, r.bare});
    }
  }
  return out;
}

BackendResult<std::vector<types::ScannedProbe>> PureBackend::scanned_probes(
    const std::filesystem::path& path, std::optional<std::string_view> password) const {
  auto loaded = query_load_for_probe(path, password, "probe");
  if (!loaded) return std::unexpected(std::move(loaded).error());
  // An empty list here means the password did not open the file, so callers must not read it as
  // "no page is scanned".
  if (!*loaded) return std::vector<types::ScannedProbe>{};
  return query_probe_every_page(**loaded, path.string());
}

// The in-memory twin of scanned_probes: it repeats the password rule itself because
// query_load_for_probe takes a path, and `label` stands where the path would in errors.
BackendResult<std::vector<types::ScannedProbe>> PureBackend::scanned_probes_bytes(
    std::string_view bytes, std::string_view label,
    std::optional<std::string_view> password) const {
  auto loaded = pure::load_pdf_bytes(bytes, label, password);
  if (!loaded) {
    if (loaded.error().root_cause().kind() == ErrorKind::kNeedsPassword)
      return std::vector<types::ScannedProbe>{};
    return std::unexpected(std::move(loaded).error().context(fmt::format("open(probe) {}", label)));
  }
  return query_probe_every_page(*loaded, label);
}

BackendResult<std::vector<FilledRect>> PureBackend::enumerate_filled_rects(const PureDoc& doc,
                                                                           uint32_t page) const {
  auto read = doc.doc.read();
  // Checked first so that a missing page is an error, while a failed walk of an existing page only
  // degrades to an empty list.
  if (auto id = pure::page_object_id(*read, page); !id)
    return std::unexpected(std::move(id).error().context(fmt::format("load_page {}", page)));
  auto events = pdf::drawings::page_vector_events(*read, page);
  if (!events) {
    std::fprintf(stderr,
                 "[getdrawings] enumerate_filled_rects: page walk failed (%s); degrading to empty "
                 "(no fills read back for this page)\n",
                 events.error().text().c_str());
    return std::vector<FilledRect>{};
  }
  std::vector<FilledRect> out;
  for (const pdf::drawings::VectorEvent& event : *events) {
    // Strokes are skipped, so a rectangle that is only outlined is not reported.
    const auto* fill = std::get_if<pdf::drawings::FillEvent>(&event);
    if (fill == nullptr) continue;
    // The extents are passed on as the walk gives them, only narrowed to 32-bit; no box frame is
    // applied, unlike for words and underlines.
    out.push_back({static_cast<float>(fill->extent.x0), static_cast<float>(fill->extent.y0),
                   static_cast<float>(fill->extent.x1), static_cast<float>(fill->extent.y1),
                   static_cast<float>(fill->rgb.r), static_cast<float>(fill->rgb.g),
                   static_cast<float>(fill->rgb.b)});
  }
  return out;
}

}  // namespace velmora::engine
