// A pipeline context over a small document built in the test: the PDF from PdfBuilder, opened by
// PureBackend, a context with the regex detector and no OCR source, and a stand-in for the
// detection spine (detect every page, map each detection, paint its rectangles with occurrence
// groups) so that the document passes can be run over real painting.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/detect/detect_config.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/pageindex.h"
#include "orchestrator/run/pipeline.h"
#include "pdf/objmodel/pages.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::testkit {

// One line of Helvetica text at (x, y) in PDF user space (origin bottom-left).
struct FixtureLine {
  double x = 72;
  double y = 720;
  std::string text;
  double size = 12;
};

// `text` as a PDF literal string body: parentheses and backslashes escaped.
[[nodiscard]] inline std::string fixture_pdf_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A document of US Letter pages, one list of lines per page, set in Helvetica (font /F1).
[[nodiscard]] inline std::string fixture_pdf_with_lines(
    const std::vector<std::vector<FixtureLine>>& pages) {
  PdfBuilder builder;
  for (const std::vector<FixtureLine>& lines : pages) {
    builder.add_page().font("F1");
    std::string ops;
    for (const FixtureLine& line : lines) {
      ops += fmt::format("BT /F1 {} Tf 1 0 0 1 {} {} Tm ({}) Tj ET\n", line.size, line.x, line.y,
                         fixture_pdf_escape(line.text));
    }
    builder.content(ops);
  }
  return builder.build();
}

// The opened document and its context. Not movable: the context borrows the backend and the
// document held beside it.
class PipelineFixture {
 public:
  // Opens `pdf_bytes`; fails the calling test (and returns nullptr) when the backend refuses.
  [[nodiscard]] static std::unique_ptr<PipelineFixture> open(
      std::string_view pdf_bytes, std::unique_ptr<engine::OcrPageSource> ocr = nullptr,
      engine::detect::Detector detector = {}) {
    auto opened =
        engine::PureBackend().open_bytes_with_password(pdf_bytes, "fixture", std::nullopt);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message());
    if (!opened) return nullptr;
    return std::unique_ptr<PipelineFixture>(
        new PipelineFixture(std::move(*opened), std::move(ocr), std::move(detector)));
  }

  PipelineFixture(const PipelineFixture&) = delete;
  PipelineFixture& operator=(const PipelineFixture&) = delete;

  // The stand-in spine: every page's text through ctx.detect_page, each detection recorded in
  // ctx.detections, mapped by detmap and painted (groups for multi-rectangle occurrences, taken
  // from ctx.next_group). Returns the number of bars painted or the first error.
  [[nodiscard]] std::expected<uint64_t, engine::EngineError> seed() {
    uint64_t painted = 0;
    for (uint64_t page = 0; page < ctx->page_count; ++page) {
      auto flat = ctx->extract_page(page);
      if (!flat) return std::unexpected(std::move(flat).error());
      auto found = ctx->detect_page(flat->text, page);
      if (!found) return std::unexpected(std::move(found).error());
      engine::PageIndex index(flat->text, flat->spans);
      std::vector<engine::PaintItem> items;
      std::vector<engine::LineRect> rects;
      for (uint32_t n = 0; n < found->size(); ++n) {
        const engine::detect::DetectionTuple& d = (*found)[n];
        ctx->detections.push_back(
            engine::PipelineDetection{d.text, d.entity_type, page, d.start, d.end});
        engine::DetSpan det{d.text, d.entity_type, d.start, d.end};
        for (engine::LineRect r : engine::detmap::line_rects_for_detection_in(index, det).first) {
          r.occurrence = n;  // one occurrence per detection
          rects.push_back(r);
          items.push_back(engine::PaintItem{page, r, d.text, d.entity_type});
        }
      }
      auto groups = engine::pipeline::allocate_occurrence_groups(rects, ctx->next_group);
      auto done = ctx->paint_inner(items, groups, false);
      if (!done) return std::unexpected(std::move(done).error());
      painted += *done;
    }
    return painted;
  }

  // The document as save_gc writes it, in a file of the fixture's temporary directory; an empty
  // path (and a failed test) when the save fails.
  [[nodiscard]] std::filesystem::path save(std::string_view name = "out.pdf") {
    const std::filesystem::path out = std::filesystem::path(dir_.path()) / std::string(name);
    auto saved = backend.save_gc(doc, out);
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().message());
    if (!saved) return {};
    return out;
  }

  // pdftotext of the saved document (all pages), or nullopt when the save or the tool fails.
  [[nodiscard]] std::optional<std::string> saved_text() {
    const std::filesystem::path out = save();
    if (out.empty()) return std::nullopt;
    ToolRun run = run_tool("pdftotext -enc UTF-8 " + shell_quote(out.string()) + " -", 60);
    if (!run.ok()) return std::nullopt;
    return run.output;
  }

  engine::PureBackend backend;
  engine::PureDoc doc;
  std::optional<engine::PipelineCtx> ctx;

 private:
  PipelineFixture(engine::PureDoc opened, std::unique_ptr<engine::OcrPageSource> ocr,
                  engine::detect::Detector detector)
      : doc(std::move(opened)) {
    uint64_t pages = 0;
    {
      auto read = doc.doc.read();
      auto list = pdf::page_list(*read);
      EXPECT_TRUE(list.has_value());
      if (list) pages = list->size();
    }
    if (!detector) detector = engine::detect::make_regex_detector(engine::detect::DetectConfig{});
    ctx.emplace(engine::PipelineCtx::new_with_ocr(backend, doc, pages, std::move(detector),
                                                  std::move(ocr)));
  }

  testing_util::TempDir dir_;
};

}  // namespace velmora::testkit
