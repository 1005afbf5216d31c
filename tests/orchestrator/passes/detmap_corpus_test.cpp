// Detection-to-line-rectangle mapping on the born-digital sample files: each detection of the
// recognizer driver is mapped on its page, and the pdftotext -bbox words whose centres lie inside
// the rectangles must spell the detection's value (white space dropped, letter case and
// separators ignored), once or as several whole copies of it. One line per file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/passes/detmap.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

// Pages read per file; the samples are short, this bounds a surprise.
constexpr uint32_t kDetmapCorpusMaxPages = 40;
// A word belongs to a rectangle when its centre lies inside it widened by this much.
constexpr float kDetmapCorpusSlack = 1.0F;
// At most this share of the mapped detections of the corpus may disagree with pdftotext.
constexpr double kDetmapCorpusMaxMismatchShare = 0.05;

struct DmcWord {
  std::string text;
  double x0, y0, x1, y1;
};

std::string dmc_unescape(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::string_view(from).size(), to);
    }
  }
  return s;
}

double dmc_attr(const std::string& tag, std::string_view name) {
  const size_t at = tag.find(std::string(name) + "=\"");
  if (at == std::string::npos) return 0;
  return std::strtod(tag.c_str() + at + name.size() + 2, nullptr);
}

std::vector<std::vector<DmcWord>> dmc_oracle_words(const std::string& html) {
  std::vector<std::vector<DmcWord>> pages;
  std::stringstream in(html);
  for (std::string line; std::getline(in, line);) {
    if (line.find("<page ") != std::string::npos) pages.emplace_back();
    const size_t open = line.find("<word ");
    if (open == std::string::npos || pages.empty()) continue;
    const size_t close = line.find('>', open);
    const size_t end = line.find("</word>", close);
    if (close == std::string::npos || end == std::string::npos) continue;
    const std::string tag = line.substr(open, close - open);
    pages.back().push_back(DmcWord{dmc_unescape(line.substr(close + 1, end - close - 1)),
                                   dmc_attr(tag, "xMin"), dmc_attr(tag, "yMin"),
                                   dmc_attr(tag, "xMax"), dmc_attr(tag, "yMax")});
  }
  return pages;
}

// Letters and digits only, ASCII letters lowered: copies that differ in case or separators
// compare equal.
std::string dmc_norm(std::string_view s) {
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      out.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c + 0x20));
    }
  }
  return out;
}

// Whether `joined` is one or more whole copies of `value`.
bool dmc_copies_of(const std::string& joined, const std::string& value) {
  if (value.empty() || joined.empty() || joined.size() % value.size() != 0) return false;
  for (size_t at = 0; at < joined.size(); at += value.size()) {
    if (joined.compare(at, value.size(), value) != 0) return false;
  }
  return true;
}

struct DmcCounts {
  size_t detections = 0, mapped = 0, mismatches = 0;
  bool any_text = false;
};

// Maps every detection of every page of `path` and compares the covered pdftotext words.
DmcCounts dmc_check_file(const std::filesystem::path& path, const PureBackend& backend,
                         const detect::Detector& detector, const std::string& bbox_html) {
  DmcCounts c;
  auto doc = backend.open_with_password(path, std::nullopt);
  if (!doc) return c;
  const std::vector<std::vector<DmcWord>> words = dmc_oracle_words(bbox_html);
  for (uint32_t page = 0; page < kDetmapCorpusMaxPages && page < words.size(); ++page) {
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
      std::string joined;
      for (const DmcWord& w : words[page]) {
        const double cx = (w.x0 + w.x1) / 2, cy = (w.y0 + w.y1) / 2;
        const bool inside = std::any_of(rects.begin(), rects.end(), [&](const LineRect& r) {
          return cx >= r.x0 - kDetmapCorpusSlack && cx <= r.x1 + kDetmapCorpusSlack &&
                 cy >= r.y0 - kDetmapCorpusSlack && cy <= r.y1 + kDetmapCorpusSlack;
        });
        if (inside) joined += dmc_norm(w.text);
      }
      if (!dmc_copies_of(joined, dmc_norm(d.text))) {
        ++c.mismatches;
        if (std::getenv("DETMAP_DEBUG") != nullptr) {
          std::cout << fmt::format("  p{} {} '{}' via {}: words '{}'\n", page + 1, d.entity_type,
                                   d.text, static_cast<int>(via), joined);
        }
      }
    }
  }
  return c;
}

TEST(DetmapCorpus, RectanglesLieOnTheDetectionsWords) {
  const auto files = testkit::corpus_files();
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  if (!testkit::kOracles) GTEST_SKIP() << "oracles not available";
  const PureBackend backend;
  const detect::Detector detector = detect::make_regex_detector(detect::DetectConfig{});
  size_t total_mapped = 0, total_mismatch = 0;
  for (const auto& path : files) {
    if (path.string().find("sample-files") == std::string::npos) continue;
    const testkit::ToolRun bbox = testkit::run_oracle("pdftotext -bbox -enc UTF-8 {} -", path);
    if (!bbox.ok()) continue;
    const DmcCounts c = dmc_check_file(path, backend, detector, bbox.output);
    if (!c.any_text) continue;  // image-only or unreadable: no text layer to map
    std::cout << fmt::format("{}: {} detections, {} mapped, {} mismatches\n",
                             path.filename().string(), c.detections, c.mapped, c.mismatches);
    total_mapped += c.mapped;
    total_mismatch += c.mismatches;
  }
  std::cout << fmt::format("all files: {} mapped, {} mismatches\n", total_mapped, total_mismatch);
  EXPECT_LE(static_cast<double>(total_mismatch),
            kDetmapCorpusMaxMismatchShare * static_cast<double>(std::max<size_t>(total_mapped, 1)));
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
