// Word positions of the structured text against pdftotext -bbox on the
// born-digital sample files: of the words both find (same text), at least
// 90% per file lie within 2 pt of pdftotext's box (left and right edges and
// vertical centre), in the canonical page frame. One line per file.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/loadopts.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/stext.h"
#include "support/corpus.h"
#include "support/tools.h"
#include "types/unicode.h"

namespace velmora::pdf::stext {
namespace {

constexpr double kTolerance = 2.0;
constexpr double kMinShare = 0.90;

struct Word {
  std::string text;
  double x0, y0, x1, y1;
};

// One of our words: its characters with their boxes.
struct OurWord {
  std::u32string chars;
  std::vector<CharBox> boxes;
};

std::string unescape(std::string s) {
  const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                                           {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::string_view(from).size(), to);
    }
  }
  return s;
}

double attr(const std::string& tag, std::string_view name) {
  const size_t at = tag.find(std::string(name) + "=\"");
  if (at == std::string::npos) return NAN;
  return std::strtod(tag.c_str() + at + name.size() + 2, nullptr);
}

// pdftotext -bbox: per page, the words with their boxes.
std::vector<std::vector<Word>> oracle_words(const std::string& html) {
  std::vector<std::vector<Word>> pages;
  std::stringstream in(html);
  for (std::string line; std::getline(in, line);) {
    if (line.find("<page ") != std::string::npos) pages.emplace_back();
    const size_t open = line.find("<word ");
    if (open == std::string::npos || pages.empty()) continue;
    const size_t close = line.find('>', open);
    const size_t end = line.find("</word>", close);
    if (close == std::string::npos || end == std::string::npos) continue;
    const std::string tag = line.substr(open, close - open);
    pages.back().push_back(Word{unescape(line.substr(close + 1, end - close - 1)), attr(tag, "xMin"),
                                attr(tag, "yMin"), attr(tag, "xMax"), attr(tag, "yMax")});
  }
  return pages;
}

// Our words: characters of one line between spaces.
std::vector<OurWord> our_words(const StextPage& page) {
  std::vector<OurWord> out;
  for (const StBlock& b : page.blocks) {
    for (const StLine& l : b.lines) {
      OurWord w;
      auto flush = [&] {
        if (!w.chars.empty()) out.push_back(std::move(w));
        w = OurWord{};
      };
      for (const StChar& c : l.chars) {
        if (c.synthetic || types::is_unicode_space(c.ch)) {
          flush();
          continue;
        }
        w.chars.push_back(c.ch);
        w.boxes.push_back(c.bbox());
      }
      flush();
    }
  }
  return out;
}

bool agrees(const Word& a, const Word& b) {
  return std::fabs(a.x0 - b.x0) <= kTolerance && std::fabs(a.x1 - b.x1) <= kTolerance &&
         std::fabs((a.y0 + a.y1) / 2 - (b.y0 + b.y1) / 2) <= kTolerance;
}

TEST(StextBboxCorpus, WordBoxesAgreeWithPdftotext) {
  const auto files = testing::corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  size_t checked = 0;
  for (const auto& path : files) {
    if (path.string().find("sample-files") == std::string::npos) continue;
    auto doc = load_from_memory(testing::read_file(path), loadopts::bounded());
    if (!doc || (doc->trailer.contains("Encrypt") && !doc->security)) continue;
    auto list = page_list(*doc);
    if (!list) continue;
    const auto oracle =
        testing::run_tool("pdftotext -bbox -enc UTF-8 " + testing::shell_quote(path.string()) + " -");
    if (!oracle.ok()) continue;
    const auto pages = oracle_words(oracle.output);
    size_t both = 0, close = 0;
    for (size_t i = 0; i < list->size() && i < pages.size(); ++i) {
      if (pages[i].empty()) continue;
      auto st = extract_page_stext(*doc, static_cast<uint32_t>(i));
      if (!st) continue;  // refused pages are the page check's
      // pdftotext and the assembler may cut words differently (a subscript
      // is a word of its own in one and not the other), so a pdftotext word
      // is looked for inside our words, with the box of the characters it
      // covers.
      const std::vector<OurWord> ours = our_words(*st);
      for (const Word& w : pages[i]) {
        const std::vector<char32_t> scalars = types::utf8_scalars(w.text);
        const std::u32string want(scalars.begin(), scalars.end());
        if (want.empty()) continue;
        bool found = false, ok = false;
        for (const OurWord& o : ours) {
          for (size_t at = o.chars.find(want); at != std::u32string::npos && !ok; at = o.chars.find(want, at + 1)) {
            found = true;
            Word sub{"", INFINITY, INFINITY, -INFINITY, -INFINITY};
            for (size_t k = at; k < at + want.size(); ++k) {
              sub.x0 = std::min(sub.x0, o.boxes[k].x0);
              sub.y0 = std::min(sub.y0, o.boxes[k].y0);
              sub.x1 = std::max(sub.x1, o.boxes[k].x1);
              sub.y1 = std::max(sub.y1, o.boxes[k].y1);
            }
            ok = agrees(w, sub);
          }
          if (ok) break;
        }
        if (!found) continue;
        ++both;
        close += ok ? 1 : 0;
        if (!ok && std::getenv("BBOX_DEBUG") != nullptr) {
          std::cout << fmt::format("  p{} '{}' oracle {:.1f} {:.1f} {:.1f} {:.1f}\n", i + 1, w.text, w.x0, w.y0, w.x1,
                                   w.y1);
        }
      }
    }
    if (both == 0) continue;
    ++checked;
    const double share = static_cast<double>(close) / static_cast<double>(both);
    std::cout << fmt::format("[bbox] {}: {} of {} shared words within {} pt ({:.1f}%)\n", path.filename().string(),
                             close, both, kTolerance, 100 * share);
    EXPECT_GE(share, kMinShare) << path;
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace velmora::pdf::stext
