// Word positions of the structured text against pdftotext -bbox on the
// born-digital sample files: each pdftotext word is paired with one
// occurrence of its text in our words, one to one, and of the pairs at
// least 90% per file lie within 2 pt of pdftotext's box (left and right
// edges and vertical centre), in the canonical page frame. One line per
// file, and the figure over all files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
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

using Word = testkit::BboxWord;

// One of our words: its characters with their boxes.
struct OurWord {
  std::u32string chars;
  std::vector<CharBox> boxes;
};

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

// Every occurrence of each text among our words, as the box of the
// characters it covers. pdftotext and the assembler may cut words
// differently (a subscript is a word of its own in one and not the other),
// so a text is looked for inside our words.
std::vector<Word> occurrences(const std::vector<OurWord>& ours, const std::u32string& want) {
  std::vector<Word> out;
  for (const OurWord& o : ours) {
    for (size_t at = o.chars.find(want); at != std::u32string::npos;
         at = o.chars.find(want, at + 1)) {
      Word sub{"", INFINITY, INFINITY, -INFINITY, -INFINITY};
      for (size_t k = at; k < at + want.size(); ++k) {
        sub.x0 = std::min(sub.x0, o.boxes[k].x0);
        sub.y0 = std::min(sub.y0, o.boxes[k].y0);
        sub.x1 = std::max(sub.x1, o.boxes[k].x1);
        sub.y1 = std::max(sub.y1, o.boxes[k].y1);
      }
      out.push_back(sub);
    }
  }
  return out;
}

// The most pairs of an oracle word and one of our occurrences that agree,
// each word and each occurrence in at most one pair (augmenting paths).
size_t max_agreeing_pairs(const std::vector<const Word*>& oracle, const std::vector<Word>& ours) {
  std::vector<std::vector<size_t>> edges(oracle.size());
  for (size_t i = 0; i < oracle.size(); ++i) {
    for (size_t j = 0; j < ours.size(); ++j) {
      if (agrees(*oracle[i], ours[j])) edges[i].push_back(j);
    }
  }
  constexpr size_t kFree = SIZE_MAX;
  std::vector<size_t> owner(ours.size(), kFree);
  std::vector<char> seen;
  auto augment = [&](auto&& self, size_t i) -> bool {
    for (size_t j : edges[i]) {
      if (seen[j]) continue;
      seen[j] = 1;
      if (owner[j] == kFree || self(self, owner[j])) {
        owner[j] = i;
        return true;
      }
    }
    return false;
  };
  size_t pairs = 0;
  for (size_t i = 0; i < oracle.size(); ++i) {
    seen.assign(ours.size(), 0);
    pairs += augment(augment, i) ? 1 : 0;
  }
  return pairs;
}

struct PairCounts {
  size_t both = 0;   // pdftotext words paired with an occurrence of ours
  size_t close = 0;  // of those, paired with one that agrees
};

// One page: the words of each text, one to one against our occurrences of
// it; a text pdftotext finds n times and we m times gives min(n, m) pairs.
PairCounts compare_page(const std::vector<Word>& oracle, const std::vector<OurWord>& ours,
                        size_t page) {
  std::map<std::u32string, std::vector<const Word*>> by_text;
  for (const Word& w : oracle) {
    const std::vector<char32_t> scalars = types::utf8_scalars(w.text);
    const std::u32string want(scalars.begin(), scalars.end());
    if (!want.empty()) by_text[want].push_back(&w);
  }
  PairCounts c;
  for (const auto& [text, words] : by_text) {
    const std::vector<Word> found = occurrences(ours, text);
    const size_t pairs = max_agreeing_pairs(words, found);
    c.both += std::min(words.size(), found.size());
    c.close += pairs;
    if (pairs < std::min(words.size(), found.size()) && std::getenv("BBOX_DEBUG") != nullptr) {
      std::cout << fmt::format("  p{} '{}': {} of {} pdftotext occurrences placed\n", page + 1,
                               words.front()->text, pairs, words.size());
    }
  }
  return c;
}

TEST(StextBboxCorpus, WordBoxesAgreeWithPdftotext) {
  const auto files = testkit::corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  size_t checked = 0;
  PairCounts total;
  for (const auto& path : files) {
    if (path.string().find("sample-files") == std::string::npos) continue;
    auto doc = load_from_memory(testkit::read_file(path), loadopts::bounded());
    if (!doc || (doc->trailer.contains("Encrypt") && !doc->security)) continue;
    auto list = page_list(*doc);
    if (!list) continue;
    std::vector<std::vector<Word>> pages;
    if (testkit::kOracles) {
      const auto oracle = testkit::run_oracle("pdftotext -bbox -enc UTF-8 {} -", path);
      if (!oracle.ok()) continue;
      for (testkit::BboxPage& page : testkit::parse_bbox_html(oracle.output)) {
        pages.push_back(std::move(page.words));
      }
    }
    PairCounts file;
    for (size_t i = 0; i < list->size(); ++i) {
      if (testkit::kOracles && (i >= pages.size() || pages[i].empty())) continue;
      auto st = extract_page_stext(*doc, static_cast<uint32_t>(i));
      if (!st) continue;  // refused pages are the page check's
      const std::vector<OurWord> ours = our_words(*st);
      if (!testkit::kOracles) continue;  // the sanitizer tree reads the pages only
      const PairCounts page = compare_page(pages[i], ours, i);
      file.both += page.both;
      file.close += page.close;
    }
    ++checked;
    if (file.both == 0) continue;
    const double share = static_cast<double>(file.close) / static_cast<double>(file.both);
    std::cout << fmt::format("[bbox] {}: {} of {} paired words within {} pt ({:.1f}%)\n",
                             path.filename().string(), file.close, file.both, kTolerance,
                             100 * share);
    EXPECT_GE(share, kMinShare) << path;
    total.both += file.both;
    total.close += file.close;
  }
  EXPECT_GT(checked, 0u);
  if (total.both > 0) {
    std::cout << fmt::format(
        "[bbox] all sample files: {} of {} paired words within {} pt ({:.1f}%)\n", total.close,
        total.both, kTolerance,
        100 * static_cast<double>(total.close) / static_cast<double>(total.both));
  }
}

}  // namespace
}  // namespace velmora::pdf::stext
