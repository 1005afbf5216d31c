// The leak sweep over the real text layers of the corpus samples: every page reads without an
// error, every recorded value is the text at its own range of its page, every bar is finite, and
// the painted file is one qpdf accepts with the painted values gone from its text.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/forensics/leaksweep.h"
#include "support/corpus.h"
#include "support/pipeline_fixture.h"
#include "support/tools.h"

namespace velmora::engine::leaksweep {
namespace {

TEST(LeaksweepCorpus, SampleFilesSweepCleanly) {
  const auto files = testkit::corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  // Enough pages to meet the samples' layouts, few enough to keep the suite quick.
  constexpr uint64_t kPagesPerFile = 3;
  size_t read = 0;
  size_t hits = 0;
  for (const auto& path : files) {
    if (path.string().find("sample-files") == std::string::npos) continue;
    const std::string bytes = testkit::read_file(path);
    auto opened = PureBackend().open_bytes_with_password(bytes, "corpus", std::nullopt);
    if (!opened) continue;  // encrypted or refused: not the pass's input
    auto fx = testkit::PipelineFixture::open(bytes);
    if (!fx) continue;
    fx->ctx->page_count = std::min(fx->ctx->page_count, kPagesPerFile);
    std::map<uint64_t, std::string> texts;
    for (uint64_t p = 0; p < fx->ctx->page_count; ++p) {
      if (auto flat = fx->ctx->extract_page(p)) texts[p] = flat->text;
    }
    auto report = run(*fx->ctx);
    ASSERT_TRUE(report.has_value()) << path.filename() << ": " << report.error().message();
    ++read;
    for (const PipelineDetection& d : fx->ctx->detections) {
      ++hits;
      const std::string& text = texts[d.page];
      ASSERT_LE(d.byte_end, text.size()) << path.filename();
      EXPECT_EQ(text.substr(d.byte_start, d.byte_end - d.byte_start), d.text) << path.filename();
      std::cout << fmt::format("{} page {}: {} ({} chars)\n", path.filename().string(), d.page + 1,
                               d.category, d.text.size());
    }
    for (const PaintedRect& r : fx->ctx->painted) {
      EXPECT_TRUE(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) &&
                  std::isfinite(r.y1))
          << path.filename() << " page " << r.page;
    }
    if (fx->ctx->painted.empty() || !testkit::kOracles) continue;
    const std::filesystem::path out = fx->save();
    ASSERT_FALSE(out.empty()) << path.filename();
    const testkit::ToolRun check =
        testkit::run_tool("qpdf --check " + testkit::shell_quote(out.string()));
    EXPECT_FALSE(check.status > 0 && check.status != 3) << path.filename() << check.output;
    auto pages = testkit::pdftotext_raw_pages(out);
    if (!pages) continue;
    for (const PaintedRect& r : fx->ctx->painted) {
      if (r.page < pages->size()) {
        EXPECT_EQ((*pages)[r.page].find(r.text), std::string::npos)
            << path.filename() << " page " << r.page + 1 << ": a painted " << r.category;
      }
    }
  }
  std::cout << fmt::format("{} files read, {} hits\n", read, hits);
  EXPECT_GT(read, 0U);
}

}  // namespace
}  // namespace velmora::engine::leaksweep
