// Content surgery over the shared corpus: on sampled pages of sampled files, a rectangle over the
// page's first line of text is removed and barred. Each page either completes or refuses with the
// surgery's coded text, never crashes; a file whose pages completed saves, passes qpdf --check and
// no longer shows a word inside any of the rectangles (pdftotext -bbox). Without the oracles (the
// sanitizer tree) the saved file is loaded back and its own text read there instead.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/doc/gc.h"
#include "pdf/doc/loadopts.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/surgery/canonical.h"
#include "pdf/text/stext.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "support/tools.h"
#include "types/unicode.h"

namespace velmora::pdf::paint {
namespace {

namespace fs = std::filesystem;

// Every this many-th file of the corpus list is painted (the sample-files
// folder, real documents, always): the qpdf test files are many small
// variations of the same few pages.
constexpr size_t kSurgeryCorpusFileStride = 4;
// Pages painted per file: the first and the middle one.
constexpr size_t kSurgeryCorpusPagesPerFile = 2;
constexpr int kSurgeryCorpusToolSeconds = 60;

struct SurgeryCorpusPage {
  uint32_t index = 0;
  CanonicalRect rect;
};

// The box of the first line of the page's text that holds a character
// other than white space with finite coordinates.
std::optional<CanonicalRect> surgery_corpus_first_line(const stext::StextPage& page) {
  for (const stext::StBlock& block : page.blocks) {
    for (const stext::StLine& line : block.lines) {
      std::optional<CanonicalRect> box;
      for (const stext::StChar& c : line.chars) {
        if (types::is_unicode_space(c.ch)) continue;
        const stext::CharBox b = c.bbox();
        if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) ||
            !std::isfinite(b.y1))
          continue;
        if (!box) box = CanonicalRect{b.x0, b.y0, b.x1, b.y1};
        box->x0 = std::min(box->x0, b.x0);
        box->y0 = std::min(box->y0, b.y0);
        box->x1 = std::max(box->x1, b.x1);
        box->y1 = std::max(box->y1, b.y1);
      }
      if (box && box->x1 - box->x0 > 0.01 && box->y1 - box->y0 > 0.01) return box;
    }
  }
  return std::nullopt;
}

bool surgery_corpus_centre_inside(double x0, double y0, double x1, double y1,
                                  const CanonicalRect& r) {
  const double cx = (x0 + x1) / 2;
  const double cy = (y0 + y1) / 2;
  return cx > r.x0 && cx < r.x1 && cy > r.y0 && cy < r.y1;
}

// The words pdftotext -bbox reads on page `index` (from 0) whose centre lies
// inside `r`; nothing when the tool gives no clean result.
std::optional<std::vector<std::string>> surgery_corpus_words_inside(const fs::path& file,
                                                                    uint32_t index,
                                                                    const CanonicalRect& r) {
  const testkit::ToolRun run =
      // -cropbox: the words in the crop box's frame, the one the rectangles are in.
      testkit::run_tool(fmt::format("pdftotext -cropbox -bbox -f {0} -l {0} {1} -", index + 1,
                                    testkit::shell_quote(file.string())),
                        kSurgeryCorpusToolSeconds);
  if (!run.ok()) return std::nullopt;
  static const std::regex word(
      R"re(<word xMin="([-0-9.e+]+)" yMin="([-0-9.e+]+)" xMax="([-0-9.e+]+)" yMax="([-0-9.e+]+)">([^<]*)</word>)re");
  std::vector<std::string> inside;
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), word);
       it != std::sregex_iterator(); ++it) {
    if (surgery_corpus_centre_inside(std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                                     std::stod((*it)[4]), r)) {
      inside.push_back((*it)[5]);
    }
  }
  return inside;
}

// The characters the project's own reader still finds inside `r`.
std::vector<char32_t> surgery_corpus_chars_inside(const Document& doc, uint32_t index,
                                                  const CanonicalRect& r) {
  std::vector<char32_t> inside;
  auto page = stext::extract_page_stext(doc, index);
  if (!page) return inside;
  for (const stext::StBlock& block : page->blocks) {
    for (const stext::StLine& line : block.lines) {
      for (const stext::StChar& c : line.chars) {
        if (types::is_unicode_space(c.ch)) continue;
        const stext::CharBox b = c.bbox();
        if (surgery_corpus_centre_inside(b.x0, b.y0, b.x1, b.y1, r)) inside.push_back(c.ch);
      }
    }
  }
  return inside;
}

// A refusal the caller can tell apart: the surgery case with a text, or the
// object model's error for the page's objects.
bool surgery_corpus_coded(const PdfRsError& e) {
  if (const auto* failed = e.get_if<PdfRsError::SurgeryFailed>()) return !failed->message.empty();
  return e.kind() == PdfRsError::Kind::kObjectModel ||
         e.kind() == PdfRsError::Kind::kMissingPageField;
}

// The refusal's kind for the summary: its first word up to a colon or space.
std::string surgery_corpus_refusal_tag(const PdfRsError& e) {
  const auto* failed = e.get_if<PdfRsError::SurgeryFailed>();
  const std::string text = failed != nullptr ? failed->message : e.text();
  return text.substr(0, std::min(text.find_first_of(": "), size_t{40}));
}

TEST(SurgeryCorpusTest, FirstLinesAreRemovedOrRefusedWithACode) {
  const std::vector<fs::path> files = testkit::corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not found";

  size_t painted_files = 0;
  size_t completed_pages = 0;
  std::map<std::string, size_t> refusals;
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path& file = files[i];
    const bool real_document = file.string().find("/sample-files/") != std::string::npos;
    if (!real_document && i % kSurgeryCorpusFileStride != 0) continue;
    SCOPED_TRACE(file.string());
    auto doc = load_from_memory(testkit::read_file(file), loadopts::bounded());
    if (!doc) continue;
    auto pages = page_list(*doc);
    if (!pages || pages->empty()) continue;

    std::vector<uint32_t> sample{0};
    if (pages->size() > 1) sample.push_back(static_cast<uint32_t>(pages->size() / 2));
    sample.resize(std::min(sample.size(), kSurgeryCorpusPagesPerFile));

    std::vector<SurgeryCorpusPage> completed;
    for (const uint32_t index : sample) {
      auto text = stext::extract_page_stext(*doc, index);
      if (!text) continue;  // a page that does not walk is not painted
      const auto line = surgery_corpus_first_line(*text);
      if (!line) continue;
      const std::vector<CanonicalRect> rects{*line};
      auto out = canonical::paint_page_canonical_split(*doc, index, rects, rects, 0);
      if (!out) {
        EXPECT_TRUE(surgery_corpus_coded(out.error()))
            << "page " << index << ": " << out.error().text();
        ++refusals[surgery_corpus_refusal_tag(out.error())];
        continue;
      }
      completed.push_back({index, *line});
    }
    if (completed.empty()) continue;
    ++painted_files;
    completed_pages += completed.size();

    auto saved = gc::save_gc_bytes(*doc);
    ASSERT_TRUE(saved) << saved.error().text();
    if (!testkit::kOracles) {
      auto reloaded = load_from_memory(saved->bytes, loadopts::bounded());
      ASSERT_TRUE(reloaded) << reloaded.error().text();
      for (const SurgeryCorpusPage& p : completed) {
        EXPECT_TRUE(surgery_corpus_chars_inside(*reloaded, p.index, p.rect).empty())
            << "page " << p.index;
      }
      continue;
    }
    const fs::path out_file = testkit::write_temp_file(saved->bytes);
    // A file qpdf already warns about keeps the warnings of the pages the
    // surgery did not touch; only a clean original must stay clean.
    std::string check;
    const int status = testkit::qpdf_check(out_file, &check);
    if (status != 0) {
      const int original = testkit::qpdf_check(file);
      EXPECT_TRUE(status == 3 && original != 0) << "qpdf --check " << status << ": " << check;
    }
    for (const SurgeryCorpusPage& p : completed) {
      const auto inside = surgery_corpus_words_inside(out_file, p.index, p.rect);
      if (!inside) continue;  // pdftotext gives no verdict on this file
      EXPECT_TRUE(inside->empty())
          << "page " << p.index << " still shows '" << inside->front() << "'";
    }
    std::error_code ignored;
    fs::remove(out_file, ignored);
  }
  std::string tally;
  for (const auto& [tag, n] : refusals) tally += fmt::format(" {}={}", tag, n);
  std::printf("surgery corpus: %zu files painted, %zu pages completed, refusals:%s\n",
              painted_files, completed_pages, tally.c_str());
}

}  // namespace
}  // namespace velmora::pdf::paint
