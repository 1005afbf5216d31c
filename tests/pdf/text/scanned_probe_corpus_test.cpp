// The scanned-page measures over the corpus: every page of every file that
// loads is probed; image-only pages (pdftotext finds no word, the page draws
// images) read as scanned and the text pages of the sample files as not,
// under the scanned-page rule of the OCR feed. One line per file. Without
// the oracles (the sanitizer tree) every page is still probed.
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/loadopts.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/scanned_probe.h"
#include "support/corpus.h"
#include "support/tools.h"

namespace velmora::pdf::stext {
namespace {

// The OCR feed's rule: a page is read by OCR when any of these holds.
bool scanned(const types::ScannedProbe& p) {
  const uint64_t t = p.page_chars;
  return t < 50 || (p.image_draws > 50 && t < 500) || p.replacement_ratio >= 0.3f ||
         p.font_replacement_max >= 0.35f || (p.image_fraction >= 0.15f && (t < 500 || p.invisible_ratio >= 0.9f)) ||
         (p.dark_glyph_shapes >= 20 && (t < 500 || p.invisible_ratio >= 0.9f));
}

// True when the U+FFFD measures alone make the page scanned. Math fonts
// that name their glyphs "pi" or "element" give U+FFFD (the glyph-name
// table knows the Latin names only), so math-heavy text pages are read by
// OCR as well: safe, and shown as 'r' in the verdicts.
bool undecodable(const types::ScannedProbe& p) {
  return p.replacement_ratio >= 0.3f || p.font_replacement_max >= 0.35f;
}

// Pages with at least this many pdftotext words are text pages.
constexpr size_t kTextPageWords = 100;

TEST(ScannedProbeCorpus, ImageOnlyPagesScannedTextPagesNot) {
  const auto files = testkit::corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  size_t image_only = 0, text_pages = 0;
  for (const auto& path : files) {
    auto doc = load_from_memory(testkit::read_file(path), loadopts::bounded());
    if (!doc || (doc->trailer.contains("Encrypt") && !doc->security)) continue;
    auto list = page_list(*doc);
    if (!list) continue;
    const bool sample = path.string().find("sample-files") != std::string::npos;
    // The same pdftotext run as the word test's, from the oracle cache.
    std::vector<std::string> oracle_pages;
    if (sample && testkit::kOracles)
      oracle_pages = testkit::pdftotext_raw_pages(path).value_or(oracle_pages);
    std::string verdicts;
    for (size_t i = 0; i < list->size(); ++i) {
      auto probe = scanned_probe_counts(*doc, static_cast<uint32_t>(i));
      if (!probe) {
        verdicts += 'x';
        continue;
      }
      const bool s = scanned(*probe);
      verdicts += s && undecodable(*probe) ? 'r' : s ? '1' : '0';
      if (i >= oracle_pages.size()) continue;
      std::stringstream ws(oracle_pages[i]);
      size_t words = 0;
      for (std::string w; ws >> w;) ++words;
      if (words == 0 && probe->image_draws > 0) {
        ++image_only;
        EXPECT_TRUE(s) << path << " page " << i + 1 << " draws only images";
      } else if (words >= kTextPageWords && !undecodable(*probe)) {
        ++text_pages;
        EXPECT_FALSE(s) << path << " page " << i + 1 << ": " << words << " words, probe chars " << probe->page_chars
                        << " fraction " << probe->image_fraction << " outlines " << probe->dark_glyph_shapes;
      }
    }
    if (sample) std::cout << fmt::format("[scanned] {}: {}\n", path.filename().string(), verdicts);
  }
  std::cout << fmt::format("[scanned] {} image-only and {} text pages of the sample files checked\n", image_only,
                           text_pages);
  if (testkit::kOracles) {
    EXPECT_GT(text_pages, 0u);
  }
}

}  // namespace
}  // namespace velmora::pdf::stext
