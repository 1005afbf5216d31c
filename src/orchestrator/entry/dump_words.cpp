// The word dump: every word of a PDF with its box, in the editor packet's word-list format. With
// OCR on, the pages that are scans are read by the OCR helper and their words replace the text
// layer's.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/query_types.h"
#include "orchestrator/entry/side_modes.h"
#include "orchestrator/imagetier/xmp_packet.h"
#include "orchestrator/ocr/feed.h"
#include "orchestrator/ocr/vision_helper.h"
#include "orchestrator/run/wordindex.h"
#include "pdf/objmodel/pages.h"

namespace velmora::engine::dump_words {

namespace {

// Reads the scanned pages through the OCR helper and puts their words in place of the text layer's.
// A page OCR could not read keeps its text-layer words.
std::expected<void, EngineError> dump_merge_ocr_words(const PureBackend& backend, PureDoc& doc,
                                                      const std::vector<uint32_t>& scanned,
                                                      std::vector<PageWords>& pages) {
  auto helper = VisionHelper::spawn(ocr::default_helper_path());
  if (!helper) return std::unexpected(std::move(helper).error().context("spawn velmora-ocr"));
  OcrFeed feed =
      OcrFeed::with_reader(OcrFeed::Reader(std::move(*helper)), scanned, ocr::kDefaultOcrDpi);
  feed.upright_scanned_pages(backend, doc);

  std::vector<run::wordindex::OcrPageResult> results;
  for (uint32_t page : scanned) {
    auto read = feed.ocr_page_text_ticked(backend, doc, page, [](float) {});
    if (!read) {
      fmt::print(stderr, "dump-words: page {} OCR failed: {}\n", page, read.error().message());
      continue;
    }
    results.push_back(run::wordindex::OcrPageResult{page, std::move(read->text.text),
                                                    std::move(read->text.spans)});
  }
  const std::set<uint32_t> scanned_set(scanned.begin(), scanned.end());
  const run::wordindex::OcrWordIndex index =
      run::wordindex::build_ocr_word_index(backend, doc, scanned_set, results);
  for (PageWords& entry : pages) {
    auto found = index.find(entry.page);
    if (found != index.end() && !found->second.empty()) entry.words = found->second;
  }
  return {};
}

}  // namespace

std::expected<std::string, EngineError> dump_words_json_opts(
    const std::string& input, const std::optional<std::string>& password, bool ocr) {
  const PureBackend backend;
  auto opened = backend.open_with_password(input, password);
  if (!opened)
    return std::unexpected(std::move(opened).error().context(fmt::format("open {}", input)));
  PureDoc& doc = *opened;
  if (auto baked = backend.bake(doc); !baked)
    return std::unexpected(std::move(baked).error().context("bake_document"));

  uint32_t page_count = 0;
  {
    auto read = doc.doc.read();
    auto list = pdf::page_list(*read);
    if (!list) return std::unexpected(EngineError(std::move(list).error()));
    page_count = static_cast<uint32_t>(list->size());
  }

  std::vector<uint32_t> scanned;
  if (ocr) {
    auto probed = ocr::detect_scanned_pages_in_file(backend, input, password);
    if (!probed) return std::unexpected(std::move(probed).error().context("detect_scanned_pages"));
    scanned = std::move(*probed);
  }
  // One entry per page; a page whose text cannot be read has no words.
  auto pages = backend.extract_word_rects(doc, page_count);
  if (!pages) return std::unexpected(std::move(pages).error());
  if (!scanned.empty()) {
    if (auto merged = dump_merge_ocr_words(backend, doc, scanned, *pages); !merged) {
      return std::unexpected(std::move(merged).error());
    }
  }
  return xmp::words_to_json(*pages);
}

}  // namespace velmora::engine::dump_words
