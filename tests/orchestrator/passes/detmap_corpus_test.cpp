// Detection-to-line-rectangle mapping on the born-digital sample files: each detection of the page
// detector the engine runs (the recognizers with the bundled person-name model) is mapped on its
// page, and the pdftotext -bbox words whose centres lie inside the rectangles must spell the
// detection's value (white space dropped, letter case and separators ignored), once or as several
// whole copies of it. One line per file; every disagreement is a failure printed with its words.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ner/ner_engine.h"
#include "ner/ner_test_util.h"
#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/passes/detmap.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

// Pages read per file: the model runs over every page read, and the first pages of the samples
// already hold their names, addresses and numbers.
constexpr uint32_t kDetmapCorpusMaxPages = 3;
// A word belongs to a rectangle when its centre lies inside it widened by this much.
constexpr float kDetmapCorpusSlack = 1.0F;

using DmcWord = testkit::BboxWord;
using DmcPage = testkit::BboxPage;

// The code point at `at` (advanced past it); a stray byte reads as itself.
char32_t dmc_next_cp(std::string_view s, size_t& at) {
  const auto b = static_cast<unsigned char>(s[at++]);
  const int tail = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t cp = tail == 0 ? b : b & (0x3F >> tail);
  for (int i = 0; i < tail && at < s.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[at++]) & 0x3F);
  }
  return cp;
}

// Right-to-left letters (Hebrew, Arabic and their presentation forms): the two extractors give
// them in different orders and forms, so they are compared only as being there.
bool dmc_rtl_cp(char32_t cp) {
  return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
         (cp >= 0xFE70 && cp <= 0xFEFF);
}

// Punctuation outside ASCII (quotes, dashes, Latin-1 signs): pdftotext glues it to its word.
bool dmc_punct_cp(char32_t cp) {
  return (cp >= 0x80 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 || (cp >= 0x2000 && cp <= 0x206F) ||
         (cp >= 0x3000 && cp <= 0x303F);
}

// Letters and digits only, ASCII letters lowered, right-to-left letters dropped: copies that
// differ in case or separators compare equal.
std::string dmc_norm(std::string_view s) {
  std::string out;
  for (size_t at = 0; at < s.size();) {
    const size_t from = at;
    const char32_t cp = dmc_next_cp(s, at);
    if (cp >= 0x80) {
      if (!dmc_rtl_cp(cp) && !dmc_punct_cp(cp)) out.append(s.substr(from, at - from));
    } else if ((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z')) {
      out.push_back(static_cast<char>(cp));
    } else if (cp >= 'A' && cp <= 'Z') {
      out.push_back(static_cast<char>(cp + 0x20));
    }
  }
  return out;
}

bool dmc_has_rtl(std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    if (dmc_rtl_cp(dmc_next_cp(s, at))) return true;
  }
  return false;
}

// Whether `joined` holds the bytes of `value` in any order: the line order of words with
// right-to-left letters differs between the extractors. A value of right-to-left letters alone
// leaves both empty.
bool dmc_same_letters(std::string joined, std::string value) {
  std::sort(joined.begin(), joined.end());
  std::sort(value.begin(), value.end());
  return joined == value;
}

// Whether the pdftotext words of one occurrence spell `text`. The mapping widens a value to the
// white-space token holding it (a name glued to digits, a host name inside a URL), so the value
// may start inside the first word and end inside the last; a further whole word is a mismatch
// (the caller also tries the widened token itself, for a token pdftotext splits in two).
bool dmc_occurrence_covered(const std::vector<std::string>& words, const std::string& text) {
  if (words.empty()) return false;
  const std::string value = dmc_norm(text);
  std::string joined;
  bool rtl = false;
  for (const std::string& w : words) {
    joined += dmc_norm(w);
    rtl = rtl || dmc_has_rtl(w);
  }
  if (dmc_has_rtl(text)) return rtl && dmc_same_letters(joined, value);
  if (value.empty()) return false;
  if (joined == value) return true;
  const size_t first = dmc_norm(words.front()).size(), last = dmc_norm(words.back()).size();
  for (size_t at = joined.find(value); at != std::string::npos; at = joined.find(value, at + 1)) {
    if (at < std::max<size_t>(first, 1) && at + value.size() + last > joined.size()) return true;
  }
  return false;
}

// The white-space tokens of `text` that [start, end) touches: what the mapping covers. pdftotext
// may split one of them where the page has no space ("S" and a raised "2" of "S2").
std::string dmc_whole_tokens(std::string_view text, size_t start, size_t end) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  end = std::min(end, text.size());
  start = std::min(start, end);
  while (start > 0 && !space(text[start - 1])) --start;
  while (end < text.size() && !space(text[end])) ++end;
  return std::string(text.substr(start, end - start));
}

struct DmcCounts {
  size_t detections = 0, mapped = 0, mismatches = 0, off_page = 0;
  bool any_text = false;
};

// Maps every detection of every page of `path` and compares the covered pdftotext words.
DmcCounts dmc_check_file(const std::filesystem::path& path, const PureBackend& backend,
                         const detect::Detector& detector, const std::string& bbox_html) {
  DmcCounts c;
  auto doc = backend.open_with_password(path, std::nullopt);
  if (!doc) return c;
  const std::vector<DmcPage> pages = testkit::parse_bbox_html(bbox_html);
  for (uint32_t page = 0; page < kDetmapCorpusMaxPages && page < pages.size(); ++page) {
    auto flat = backend.extract_page_flat(*doc, page);
    if (!flat) break;
    if (flat->spans.empty()) continue;
    c.any_text = true;
    auto found = detector(flat->text, page);
    EXPECT_TRUE(found.has_value()) << path.filename();
    if (!found) continue;
    PageIndex index(flat->text, flat->spans);
    for (const detect::DetectionTuple& d : *found) {
      ++c.detections;
      auto [rects, via] = detmap::line_rects_for_detection_in(
          index, DetSpan{d.text, d.entity_type, d.start, d.end});
      if (!detmap::is_mapped(via, rects.size())) continue;
      ++c.mapped;
      // pdftotext reports no word outside the page, so such a value has nothing to compare with.
      const DmcPage& oracle = pages[page];
      if (std::all_of(rects.begin(), rects.end(), [&](const LineRect& r) {
            return r.x1 <= 0 || r.y1 <= 0 || r.x0 >= oracle.width || r.y0 >= oracle.height;
          })) {
        ++c.off_page;
        continue;
      }
      // Each occurrence of the value on the page is compared on its own.
      std::vector<uint32_t> occurrences;
      for (const LineRect& r : rects) occurrences.push_back(r.occurrence);
      std::sort(occurrences.begin(), occurrences.end());
      occurrences.erase(std::unique(occurrences.begin(), occurrences.end()), occurrences.end());
      bool covered = true;
      std::string shown;
      for (const uint32_t occurrence : occurrences) {
        std::vector<std::string> inside;
        std::string words_shown;
        for (const DmcWord& w : oracle.words) {
          const double cx = (w.x0 + w.x1) / 2, cy = (w.y0 + w.y1) / 2;
          if (std::any_of(rects.begin(), rects.end(), [&](const LineRect& r) {
                return r.occurrence == occurrence && cx >= r.x0 - kDetmapCorpusSlack &&
                       cx <= r.x1 + kDetmapCorpusSlack && cy >= r.y0 - kDetmapCorpusSlack &&
                       cy <= r.y1 + kDetmapCorpusSlack;
              })) {
            inside.push_back(w.text);
            words_shown +=
                fmt::format(" '{}' [{:.1f} {:.1f} {:.1f} {:.1f}]", w.text, w.x0, w.y0, w.x1, w.y1);
          }
        }
        if (!dmc_occurrence_covered(inside, d.text) &&
            !dmc_occurrence_covered(inside, dmc_whole_tokens(flat->text, d.start, d.end))) {
          covered = false;
          shown += fmt::format(" occurrence {}:{}", occurrence,
                               words_shown.empty() ? " none" : words_shown);
        }
      }
      if (!covered) {
        ++c.mismatches;
        std::string boxes;
        for (const LineRect& r : rects) {
          boxes += fmt::format(" [{:.1f} {:.1f} {:.1f} {:.1f}]", r.x0, r.y0, r.x1, r.y1);
        }
        ADD_FAILURE() << fmt::format(
            "{} page {}: {} '{}' [{}, {}) via {}, rectangles{}; words by{}",
            path.filename().string(), page + 1, d.entity_type, d.text, d.start, d.end,
            static_cast<int>(via), boxes, shown);
      }
    }
  }
  return c;
}

TEST(DetmapCorpus, RectanglesLieOnTheDetectionsWords) {
  const auto files = testkit::corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  if (!testkit::kOracles) GTEST_SKIP() << "oracles not available";
  auto engine = ner::NerEngine::load(ner::testing::bundled_model_dir().string());
  if (!engine) GTEST_SKIP() << "person-name model not loaded: " << engine.error().message();
  const PureBackend backend;
  const detect::Detector detector = detect::make_full_detector_inner(
      std::make_shared<const ner::NerEngine>(std::move(*engine)), detect::DetectConfig{}, false);
  size_t total_detections = 0, total_mapped = 0, total_mismatch = 0;
  for (const auto& path : files) {
    if (path.string().find("sample-files") == std::string::npos) continue;
    const testkit::ToolRun bbox = testkit::run_oracle("pdftotext -bbox -enc UTF-8 {} -", path);
    if (!bbox.ok()) continue;
    const DmcCounts c = dmc_check_file(path, backend, detector, bbox.output);
    if (!c.any_text) continue;  // image-only or unreadable: no text layer to map
    std::cout << fmt::format("{}: {} detections, {} mapped, {} mismatches ({} off the page)\n",
                             (path.parent_path().filename() / path.filename()).string(),
                             c.detections, c.mapped, c.mismatches, c.off_page);
    total_detections += c.detections;
    total_mapped += c.mapped;
    total_mismatch += c.mismatches;
  }
  std::cout << fmt::format("all files: {} detections, {} mapped, {} mismatches\n", total_detections,
                           total_mapped, total_mismatch);
  // The model finds names in the samples; none at all means the detector read nothing.
  EXPECT_GT(total_mapped, 0U);
}

// The samples hold few personal values, so a letter built here carries them: every value the
// recognizers find must be covered exactly by its rectangles.
TEST(DetmapCorpus, BuiltLetterValuesAreCoveredExactly) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles not available";
  const std::vector<std::string> lines = {
      "Jane Q. Doe",
      "123 Main Street, Springfield, IL 62704",
      "Re: your account 4471 0092 3365",
      "SSN 231-54-7698 and again 231 54 7698",
      "Phone (217) 555-0142, e-mail jane.doe@gmail.com",
      "Account Summary",
  };
  std::string ops = "BT /F1 11 Tf 14 TL 72 720 Td";
  for (const std::string& l : lines) ops += " (" + l + ") Tj T*";
  ops += " ET";
  const std::string bytes = testkit::PdfBuilder().add_page().font("F1").content(ops).build();
  const std::filesystem::path path = testkit::write_temp_file(bytes);
  const testkit::ToolRun bbox =
      testkit::run_tool("pdftotext -bbox -enc UTF-8 '" + path.string() + "' -");
  ASSERT_TRUE(bbox.ok());
  const DmcCounts c = dmc_check_file(
      path, PureBackend{}, detect::make_regex_detector(detect::DetectConfig{}), bbox.output);
  std::cout << fmt::format("built letter: {} detections, {} mapped, {} mismatches\n", c.detections,
                           c.mapped, c.mismatches);
  EXPECT_GE(c.detections, 3U);
  EXPECT_EQ(c.mapped, c.detections);
  EXPECT_EQ(c.mismatches, 0U);
}

}  // namespace
}  // namespace velmora::engine
