// The OCR feed as the pipeline context's page source: the scanned pages of the context's document
// are read through the feed, the others come from the text layer.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <utility>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/pure_doc.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/ocr/feed.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine {

class FeedPageSource : public OcrPageSource {
 public:
  // Borrows the backend and the document, which must outlive the source (the run holds both
  // beside the pipeline context).
  FeedPageSource(OcrFeed feed, const PureBackend& backend, PureDoc& doc)
      : feed_(std::move(feed)), backend_(backend), doc_(doc) {}

  [[nodiscard]] bool reads_page(uint64_t page) const override;
  [[nodiscard]] std::expected<FlatText, EngineError> read_page(uint64_t page) override;
  [[nodiscard]] std::map<uint64_t, uint64_t> page_words() const override;
  [[nodiscard]] OcrFeed* ocr_feed() override { return &feed_; }

  [[nodiscard]] OcrFeed& feed() { return feed_; }

 private:
  OcrFeed feed_;
  const PureBackend& backend_;
  PureDoc& doc_;
};

}  // namespace velmora::engine
