// The values of the backend's page reading queries. Word and underline coordinates are in the
// unrotated page space with y growing upwards, each rounded to two decimals; filled rectangles and
// image regions are in the page's canonical frame (origin top-left, y downwards).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/sidechannels/sigcand.h"

namespace velmora::engine {

// One word of a page: its characters (UTF-8) and the box holding their corners.
struct WordEntry {
  std::string text;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  friend bool operator==(const WordEntry&, const WordEntry&) = default;
};

// The kept words of page `page` (from 0) in reading order.
struct PageWords {
  uint32_t page = 0;
  std::vector<WordEntry> words;
  friend bool operator==(const PageWords&, const PageWords&) = default;
};

// A horizontal rule that looks like an underline: from x_left to x_right at height y.
struct UnderlineSegment {
  float x_left = 0;
  float x_right = 0;
  float y = 0;
  friend bool operator==(const UnderlineSegment&, const UnderlineSegment&) = default;
};

// The underline segments of page `page` (from 0); empty for a quarter-turned page.
struct PageUnderlines {
  std::vector<UnderlineSegment> segments;
  uint32_t page = 0;
  friend bool operator==(const PageUnderlines&, const PageUnderlines&) = default;
};

// An image of page `page` that the OCR feed should read: the page's character count
// (`page_chars`), the image's box and its share of the media box (`area_fraction`), as the
// text layer measured them.
struct ImageRegion {
  uint32_t page = 0;
  uint64_t page_chars = 0;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  float area_fraction = 0;
  // A run of text drawn as filled outlines rather than an image.
  bool outlines = false;
  // A picture that no text layer covers.
  bool bare = false;
  friend bool operator==(const ImageRegion&, const ImageRegion&) = default;
};

// A fill's tight box and its colour as red, green and blue in 0 to 1.
struct FilledRect {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  float r = 0;
  float g = 0;
  float b = 0;
  friend bool operator==(const FilledRect&, const FilledRect&) = default;
};

// The signature-ink candidates of one page: its painted paths and drawn images with their boxes
// in the canonical frame and the counts a signature judge weighs.
using SigScan = pdf::sigcand::SigScan;

}  // namespace velmora::engine
