// Text visibility over the shared corpus. Every page of every file that loads either gets a model
// or fails with the error of the page layer; a model's indexes agree with the page's operations and
// every glyph gets one of the fixed reason words. On the sample files, glyphs judged visible must
// show ink in pdftoppm's rendering of the page (not in the sanitizer tree,
// where every page still gets its model checked).
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/loadopts.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/thread_pool.h"
#include "pdf/text/textvis.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::textvis {
namespace {

using velmora::testkit::corpus_files;
using velmora::testkit::read_file;

// Rendering resolution: two pixels per point, so that a glyph of 4 pt is
// several pixels tall and anti-aliasing cannot wash it out.
constexpr int kDpi = 144;
constexpr double kScale = kDpi / 72.0;
// A glyph shows ink when the lightest and darkest pixels of its box differ
// by this much (of 255): a quarter of the contrast a visible glyph has.
constexpr int kInkRange = 64;
// Share of visible glyphs of a page that must show ink; thin marks (a dot,
// a hairline accent) can fall between pixels.
constexpr double kMinInkShare = 0.95;

const std::set<std::string_view>& reason_words() {
  static const std::set<std::string_view> kWords{"not a page-content text operator",
                                                 "render-mode",
                                                 "optional-content-off",
                                                 "optional-content",
                                                 "degenerate-glyph",
                                                 "off-page",
                                                 "partly-off-page",
                                                 "tiny",
                                                 "small",
                                                 "clip-not-rectangular",
                                                 "clipped",
                                                 "partly-clipped",
                                                 "font",
                                                 "transparency",
                                                 "colour",
                                                 "annotation-over",
                                                 "translucent-over",
                                                 "covered",
                                                 "drawn-over",
                                                 "background",
                                                 "low-contrast"};
  return kWords;
}

bool undecrypted(const Document& doc) { return doc.trailer.contains("Encrypt") && !doc.security; }

// The page in grey at kDpi; empty (no pixels) when pdftoppm fails.
velmora::testkit::Raster render_page(const std::string& file, uint32_t page_number) {
  return velmora::testkit::render_pdftoppm(file, fmt::format("-r {} -gray -f {} -l {}", kDpi, page_number,
                                                             page_number))
      .value_or(velmora::testkit::Raster{});
}

bool shows_ink(const velmora::testkit::Raster& g, const Rect& box) {
  const int x0 = std::max(0, static_cast<int>(std::floor(box.x0 * kScale)));
  const int y0 = std::max(0, static_cast<int>(std::floor(box.y0 * kScale)));
  const int x1 = std::min(g.width, static_cast<int>(std::ceil(box.x1 * kScale)));
  const int y1 = std::min(g.height, static_cast<int>(std::ceil(box.y1 * kScale)));
  int lo = 255;
  int hi = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const int v = g.at(x, y);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  return hi - lo >= kInkRange;
}

// Checks the model's indexes and judges every glyph; returns the boxes of
// the glyphs judged visible.
std::vector<Rect> check_model(const PageTextVis& vis, const std::string& where) {
  for (const auto& [k, st] : vis.ops) {
    EXPECT_EQ(st.op, k) << where;
    EXPECT_LT(k, vis.op_count) << where;
  }
  for (size_t i = 1; i < vis.painted.size(); ++i) {
    EXPECT_LE(vis.painted[i - 1].op, vis.painted[i].op) << where;
  }
  std::vector<Rect> visible;
  for (const auto& block : vis.stext.blocks) {
    for (const auto& line : block.lines) {
      for (const auto& c : line.chars) {
        if (c.synthetic || c.ch == U' ') continue;
        EXPECT_LT(c.op_index, vis.op_count) << where;
        const stext::CharBox b = c.bbox();
        const Rect box{b.x0, b.y0, b.x1, b.y1};
        const GlyphVis v = vis.judge(c.op_index, box, c.size);
        if (v.is_visible()) {
          EXPECT_TRUE(v.reason.empty()) << where;
          visible.push_back(box);
        } else {
          EXPECT_TRUE(reason_words().contains(v.reason)) << where << ": " << v.reason;
        }
      }
    }
  }
  return visible;
}

// A sample page's glyphs judged visible, to be held against its rendering.
struct InkCheck {
  std::string file;
  uint32_t page = 0;  // from 1
  std::string where;
  std::vector<Rect> visible;
  long inked = -1;  // -1: no verdict from the renderer
};

TEST(TextVisCorpus, EveryPageGetsAModelWhoseVisibleGlyphsShowInk) {
  const auto files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  size_t pages = 0, failed = 0, glyphs = 0;
  std::vector<InkCheck> checks;
  for (const auto& path : files) {
    auto doc = load_from_memory(read_file(path), loadopts::bounded());
    if (!doc || undecrypted(*doc)) continue;
    auto list = page_list(*doc);
    if (!list) continue;
    const bool sample = path.string().find("sample-files") != std::string::npos;
    for (uint32_t i = 0; i < list->size(); ++i) {
      ++pages;
      const std::string where = fmt::format("{} page {}", path.filename().string(), i + 1);
      auto vis = page_text_vis(*doc, i);
      if (!vis) {
        ++failed;
        std::cout << fmt::format("[textvis] {}: {}\n", where, vis.error().text().substr(0, 200));
        continue;
      }
      std::vector<Rect> visible = check_model(*vis, where);
      glyphs += visible.size();
      if (!sample || visible.empty() || !velmora::testkit::kOracles) continue;
      checks.push_back(InkCheck{path.string(), i + 1, where, std::move(visible)});
    }
  }
  // Nearly all the time goes into pdftoppm, one page per run; spread the
  // pages over the pool.
  ThreadPool::shared().parallel_for(checks.size(), [&checks](size_t k) {
    InkCheck& c = checks[k];
    const velmora::testkit::Raster img = render_page(c.file, c.page);
    if (img.width == 0) return;
    c.inked = std::count_if(c.visible.begin(), c.visible.end(),
                            [&img](const Rect& r) { return shows_ink(img, r); });
  });
  for (const InkCheck& c : checks) {
    if (c.inked < 0) continue;  // no verdict from the renderer
    EXPECT_GE(static_cast<double>(c.inked), kMinInkShare * static_cast<double>(c.visible.size()))
        << c.where << ": " << c.inked << " of " << c.visible.size() << " visible glyphs show ink";
  }
  std::cout << fmt::format(
      "[textvis] {} pages, {} without a model, {} visible glyphs, {} sample pages rendered\n",
      pages, failed, glyphs, checks.size());
}

}  // namespace
}  // namespace velmora::pdf::textvis
