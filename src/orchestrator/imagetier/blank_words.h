// Keeping the packet's words payload from giving back what the bars hide: a word under a bar, or
// a word that still spells a detected value, keeps its box and loses its text. A third operation
// fills pages that came out without words from an older words list of the same document.
// Pages, their order and the words' boxes and order never change; only texts are emptied.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "orchestrator/imagetier/xmp_packet.h"

namespace velmora::engine::xmp {

// A bar in the words' geometry; its corners may come in either order on each axis.
struct WordBar {
  uint64_t page = 0;
  std::array<float, 4> rect{};  // x0, y0, x1, y1
};

// Literals shorter than this (in characters, after spaces are removed and the text lowercased)
// blank nothing: three letters match too many ordinary words.
inline constexpr size_t kMinLiteralChars = 4;

// The pages with every word that shares an area greater than zero with a bar of its own page
// blanked. Touching along an edge is no overlap.
[[nodiscard]] std::vector<PageWords> blank_redacted_words(std::span<const PageWords> pages,
                                                          std::span<const WordBar> bars);

// The pages with every word blanked whose lowercased text holds one of the literals (spaces
// removed, lowercased) as a whole word: the characters around the occurrence are no ASCII
// letters, and for an all-digit literal no ASCII digits either.
[[nodiscard]] std::vector<PageWords> blank_literal_words(std::span<const PageWords> pages,
                                                         std::span<const std::string> literals);

// Every page without words takes a copy of the words of the donor page with its index, when that
// donor has words; for a page listed twice among the donors the later one counts.
void backfill_empty_pages(std::vector<PageWords>& pages, std::span<const PageWords> donors);

}  // namespace velmora::engine::xmp
