#include "orchestrator/ocr/feed_source.h"

#include <utility>

#include <fmt/format.h>

namespace velmora::engine {

bool FeedPageSource::reads_page(uint64_t page) const { return feed_.is_scanned(page); }

std::expected<FlatText, EngineError> FeedPageSource::read_page(uint64_t page) {
  // Only scanned pages come here, and the feed never holds one past 32-bit page numbers.
  if (!feed_.is_scanned(page))
    return std::unexpected(
        EngineError::plain(fmt::format("OCR feed: page {} is not a scanned page", page)));
  auto read = feed_.ocr_page_text(backend_, doc_, static_cast<uint32_t>(page));
  if (!read) return std::unexpected(std::move(read).error());
  return std::move(read->text);
}

std::map<uint64_t, uint64_t> FeedPageSource::page_words() const {
  return feed_.page_word_counts();
}

}  // namespace velmora::engine
