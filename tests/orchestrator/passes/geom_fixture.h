// Flat pages built in code for the geometry tests: spans laid out at given positions with one box
// per character, text-layer or OCR shaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/passes/pageindex.h"
#include "orchestrator/passes/textgeom.h"

namespace velmora::engine::geomtest {

struct GeomPage {
  std::string text;
  std::vector<FlatSpan> spans;
  uint64_t chars = 0;

  // A span of upright characters `cw` wide and `h` high from (x, y).
  FlatSpan& add(std::string_view s, float x, float y, float cw = 5, float h = 10) {
    return add_laid(s, [&](size_t i) { return SpanBox{x + cw * i, y, x + cw * (i + 1), y + h}; });
  }
  // A span of characters stacked downwards from (x, y), each `w` wide and `ch` high.
  FlatSpan& add_column(std::string_view s, float x, float y, float w = 10, float ch = 10) {
    return add_laid(s, [&](size_t i) { return SpanBox{x, y + ch * i, x + w, y + ch * (i + 1)}; });
  }
  // A span whose character i sits at (x + dx * i, y + dy * i), each cw x h.
  FlatSpan& add_slanted(std::string_view s, float x, float y, float dx, float dy, float cw = 10,
                        float h = 10) {
    return add_laid(s, [&](size_t i) {
      return SpanBox{x + dx * i, y + dy * i, x + dx * i + cw, y + dy * i + h};
    });
  }
  // An OCR word: no character boxes, the box given.
  FlatSpan& add_ocr(std::string_view s, SpanBox box) {
    FlatSpan& sp = start_span(s);
    sp.bbox = box;
    sp.size = box.y1 - box.y0;
    return sp;
  }
  void gap(std::string_view s = " ") {
    text += s;
    chars += count(s);
  }
  void newline() { gap("\n"); }

  template <class Lay>
  FlatSpan& add_laid(std::string_view s, Lay lay) {
    FlatSpan& sp = start_span(s);
    size_t i = 0;
    for (size_t off = 0; off < s.size(); off += pageindex::decode_at(s, off).len, ++i) {
      const SpanBox b = lay(i);
      sp.chars.push_back(CharBox{sp.byte_start + off, b.x0, b.x1, b.y0, b.y1});
      if (i == 0) {
        sp.bbox = b;
      } else {
        sp.bbox = SpanBox{std::min(sp.bbox.x0, b.x0), std::min(sp.bbox.y0, b.y0),
                          std::max(sp.bbox.x1, b.x1), std::max(sp.bbox.y1, b.y1)};
      }
    }
    sp.size = sp.bbox.y1 - sp.bbox.y0;
    return sp;
  }

 private:
  static uint64_t count(std::string_view s) {
    uint64_t n = 0;
    for (size_t off = 0; off < s.size(); off += pageindex::decode_at(s, off).len) ++n;
    return n;
  }
  FlatSpan& start_span(std::string_view s) {
    FlatSpan sp;
    sp.text = std::string(s);
    sp.byte_start = text.size();
    sp.byte_end = sp.byte_start + s.size();
    sp.char_start = chars;
    sp.char_end = chars + count(s);
    text += s;
    chars = sp.char_end;
    spans.push_back(std::move(sp));
    return spans.back();
  }
};

}  // namespace velmora::engine::geomtest
