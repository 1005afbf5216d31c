// Pages of positioned spans for the label-pass tests: a pipeline context over a blank document of
// US Letter pages whose page text comes from an OCR source that serves GeomPage texts, so a test
// lays out captions and values to the point (character boxes included) and runs a pass over real
// painting.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../passes/geom_fixture.h"
#include "orchestrator/run/pipeline.h"
#include "support/pipeline_fixture.h"

namespace velmora::engine::labeltest {

using geomtest::GeomPage;

// Serves page i as pages[i]; every page of the list is an OCR page.
class GeomPageSource : public OcrPageSource {
 public:
  explicit GeomPageSource(std::vector<GeomPage> pages) : pages_(std::move(pages)) {}
  bool reads_page(uint64_t page) const override { return page < pages_.size(); }
  std::expected<FlatText, EngineError> read_page(uint64_t page) override {
    FlatText flat;
    flat.text = pages_.at(page).text;
    flat.spans = pages_.at(page).spans;
    return flat;
  }
  std::map<uint64_t, uint64_t> page_words() const override {
    std::map<uint64_t, uint64_t> out;
    for (uint64_t i = 0; i < pages_.size(); ++i) out[i] = pages_[i].spans.size();
    return out;
  }

 private:
  std::vector<GeomPage> pages_;
};

// A context over as many blank pages as `pages` holds, reading each through GeomPageSource.
[[nodiscard]] inline std::unique_ptr<testkit::PipelineFixture> open_pages(
    std::vector<GeomPage> pages) {
  std::vector<std::vector<testkit::FixtureLine>> blank(pages.size());
  auto src = std::make_unique<GeomPageSource>(std::move(pages));
  return testkit::PipelineFixture::open(testkit::fixture_pdf_with_lines(blank), std::move(src));
}

}  // namespace velmora::engine::labeltest
