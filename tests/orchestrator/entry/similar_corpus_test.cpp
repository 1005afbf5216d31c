// The similar-text mode as the editor uses it, on real files: needles drawn with a fixed seed from
// the words of corpus PDFs (born-digital samples, a PDF library's test files, blank tax forms),
// each asked of `--similar` with the page words `--dump-words` gives for the file. Every word
// match, cut out of its page by pdftotext, must read as the needle, and the matches on each page
// must be as many as the whole-word occurrences of the needle that this test counts on the same
// lines.
//
// "Whole word", as the search defines it: the needle (trimmed, at least 3 characters) occurs in a
// line's text (its words joined with single spaces, both sides in the search's case key
// needle::lower_key) where neither the character before it and its first character, nor its last
// character and the character after it, are both letters or both digits (a digit: 0-9, or from
// U+00B2 a character of general category N; a letter: A-Z, a-z, or from U+00AA an alphabetic
// character); occurrences are taken from the left and do not overlap. A line is cut from the words
// sorted by vertical centre, top first: a word joins the line when its centre lies within half the
// larger of its height and the line's first word's height from that first word's centre.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/similar/needle.h"
#include "support/engine_process.h"
#include "support/test_util.h"
#include "support/tools.h"
#include "types/merge_sort.h"
#include "types/unicode.h"

namespace velmora {
namespace {

using nlohmann::json;
namespace needle = core::similar::needle;

constexpr int kSimcNeedles = 200;
constexpr uint64_t kSimcSeed = 0x51'3111'a7e5'2024;
// pdftotext's crop takes whole pixels; at ten pixels a point the cut falls within 0.1 pt of the
// match. The crop keeps every character it touches, so a quarter point of padding only covers the
// hundredths by which the engine's and pdftotext's boxes of one glyph differ.
constexpr double kSimcPixelsPerPoint = 10.0;
constexpr double kSimcPadPoints = 0.25;
// Cut-outs run this many at a time.
constexpr int kSimcCropProcesses = 4;

// Unrotated files only: the cut-out converts page space to the page's top-left corner directly.
const std::vector<std::string> kSimcFiles = {
    "sample-files/002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf",
    "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf",
    "sample-files/006-pdflatex-outline/pdflatex-outline.pdf",
    "sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf",
    "sample-files/011-google-doc-document/google-doc-document.pdf",
    "sample-files/026-latex-multicolumn/multicolumn.pdf",
    "qpdf/qpdf/qtest/qpdf/issue-202.pdf",
    "qpdf/qpdf/qtest/qpdf/deterministic-id-in.pdf",
    "qpdf/qpdf/qtest/qpdf/minimal-signed-restricted.pdf",
    "qpdf/qpdf/qtest/qpdf/resolved-field-conflicts.pdf",
    "forms/f1040sc.pdf",
    "forms/f4506t.pdf",
    "forms/f8949.pdf",
    "forms/fss4.pdf",
    "forms/fw8ben.pdf",
};

struct SimcWord {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text;
  [[nodiscard]] double centre() const { return (y0 + y1) * 0.5; }
  [[nodiscard]] double height() const { return y1 - y0; }
};

struct SimcFile {
  std::filesystem::path pdf;
  std::string dump;                          // the --dump-words answer: the request's "words"
  std::vector<std::vector<SimcWord>> pages;  // by page index
  std::vector<double> heights;               // pdftotext's page heights (with the oracles)
  std::vector<std::set<std::string>> oracle_words;  // pdftotext's words of each page, simc_key
};

// A needle to ask for: a word of a page, asked as the editor's needle at a trigger, or as a drag
// over the word's box (the service then reads the needle under it).
struct SimcNeedle {
  size_t file = 0;
  uint64_t page = 0;
  SimcWord word;
  bool drag = false;
};

uint64_t simc_next(uint64_t& state) {  // splitmix64: the same draws on every platform
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A text in the search's case key, without white space: the form in which a cut-out is compared.
std::string simc_key(std::string_view text) {
  std::string out;
  for (const char32_t c : velmora::types::utf8_scalars(needle::lower_key(text))) {
    if (!velmora::types::is_unicode_space(c)) velmora::types::append_utf8(out, c);
  }
  return out;
}

SimcFile simc_load(const std::string& rel) {
  SimcFile f;
  f.pdf = std::filesystem::path(VELMORA_CORPUS_DIR) / rel;
  testing_util::TempDir dir;
  const auto dump = testkit::run_engine_in(dir.path(), {"--dump-words", f.pdf.string()});
  EXPECT_EQ(dump.exit, 0) << dump.err;
  f.dump = dump.out;
  while (!f.dump.empty() && f.dump.back() == '\n') f.dump.pop_back();
  for (const auto& page : json::parse(f.dump)) {
    EXPECT_EQ(page.at("page").get<size_t>(), f.pages.size());
    auto& words = f.pages.emplace_back();
    for (const auto& w : page.at("words")) {
      words.push_back({w[0].get<double>(), w[1].get<double>(), w[2].get<double>(),
                       w[3].get<double>(), w[4].get<std::string>()});
    }
  }
  if (testkit::kOracles) {
    const auto bbox = testkit::run_oracle("pdftotext -q -bbox -enc UTF-8 {} -", f.pdf);
    EXPECT_TRUE(bbox.ok()) << rel;
    for (const auto& p : testkit::parse_bbox_html(bbox.output)) {
      f.heights.push_back(p.height);
      auto& words = f.oracle_words.emplace_back();
      for (const auto& w : p.words) words.insert(simc_key(w.text));
    }
    EXPECT_EQ(f.heights.size(), f.pages.size()) << rel;
  }
  return f;
}

// The words worth asking for: their text is its own needle (nothing to trim or unwrap), maps to
// characters and, with the oracles, is a word pdftotext reads on the same page (the two extractors
// place some accents and superscripts differently: "Grudzi´nski" against "Grudziński"); each
// distinct text (by case key) once, at its first place.
std::vector<SimcNeedle> simc_candidates(const SimcFile& f, size_t file) {
  std::vector<SimcNeedle> out;
  std::set<std::string> seen;
  for (size_t p = 0; p < f.pages.size(); ++p) {
    for (const auto& w : f.pages[p]) {
      if (w.text.find("\xEF\xBF\xBD") != std::string::npos) continue;
      if (needle::normalize_needle(w.text) != w.text) continue;
      if (!f.oracle_words.empty() && !f.oracle_words.at(p).contains(simc_key(w.text))) continue;
      if (!seen.insert(needle::lower_key(w.text)).second) continue;
      out.push_back({file, p, w, false});
    }
  }
  return out;
}

// 0 other, 1 digit, 2 letter.
int simc_class(char32_t c) {
  if ((c >= U'0' && c <= U'9') || (c >= 0xB2 && velmora::types::is_numeric_category(c))) return 1;
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return 2;
  if (c >= 0xAA && velmora::types::is_alphabetic(c)) return 2;
  return 0;
}

bool simc_splits(char32_t a, char32_t b) {
  const int k = simc_class(a);
  return k != 0 && k == simc_class(b);
}

size_t simc_count_in(const std::vector<char32_t>& line, const std::vector<char32_t>& n) {
  size_t count = 0;
  size_t at = 0;
  while (at + n.size() <= line.size()) {
    const size_t end = at + n.size();
    const bool whole = std::equal(n.begin(), n.end(), line.begin() + static_cast<long>(at)) &&
                       (at == 0 || !simc_splits(line[at - 1], line[at])) &&
                       (end == line.size() || !simc_splits(line[end - 1], line[end]));
    if (whole) {
      ++count;
      at = end;
    } else {
      ++at;
    }
  }
  return count;
}

// The lines of a page: words with text, top first, each line left to right.
std::vector<std::vector<const SimcWord*>> simc_lines(const std::vector<SimcWord>& words) {
  std::vector<const SimcWord*> order;
  for (const auto& w : words) {
    if (!w.text.empty()) order.push_back(&w);
  }
  velmora::types::stable_merge_sort(
      order, [](const SimcWord* a, const SimcWord* b) { return a->centre() > b->centre(); });
  std::vector<std::vector<const SimcWord*>> lines;
  for (const SimcWord* w : order) {
    const SimcWord* first = lines.empty() ? nullptr : lines.back().front();
    if (first != nullptr &&
        std::abs(w->centre() - first->centre()) <= std::max(w->height(), first->height()) * 0.5) {
      lines.back().push_back(w);
    } else {
      lines.push_back({w});
    }
  }
  for (auto& line : lines) {
    velmora::types::stable_merge_sort(
        line, [](const SimcWord* a, const SimcWord* b) { return a->x0 < b->x0; });
  }
  return lines;
}

// The whole-word occurrences of `text` on each page.
std::vector<size_t> simc_expected_counts(const SimcFile& f, const std::string& text) {
  const std::string_view trimmed = needle::trim_ws_nl(text);
  std::vector<size_t> out(f.pages.size(), 0);
  if (needle::char_count(trimmed) < 3) return out;
  const auto n = velmora::types::utf8_scalars(needle::lower_key(trimmed));
  for (size_t p = 0; p < f.pages.size(); ++p) {
    for (const auto& line : simc_lines(f.pages[p])) {
      std::string joined;
      for (const SimcWord* w : line) joined += (joined.empty() ? "" : " ") + w->text;
      out[p] += simc_count_in(velmora::types::utf8_scalars(needle::lower_key(joined)), n);
    }
  }
  return out;
}

// What pdftotext reads inside a rectangle of page space, as simc_key.
std::string simc_read_back(const SimcFile& f, uint64_t page, const json& rect) {
  const double s = kSimcPixelsPerPoint;
  const double h = f.heights.at(page);
  const auto x = static_cast<long>(std::floor((rect[0].get<double>() - kSimcPadPoints) * s));
  const auto y = static_cast<long>(std::floor((h - rect[3].get<double>() - kSimcPadPoints) * s));
  const auto w = static_cast<long>(std::ceil((rect[2].get<double>() + kSimcPadPoints) * s)) - x;
  const auto hh =
      static_cast<long>(std::ceil((h - rect[1].get<double>() + kSimcPadPoints) * s)) - y;
  const auto cut = testkit::run_tool(
      fmt::format("pdftotext -q -enc UTF-8 -r {} -f {} -l {} -x {} -y {} -W {} -H {} {} -", 72 * s,
                  page + 1, page + 1, x, y, w, hh, testkit::shell_quote(f.pdf.string())));
  EXPECT_TRUE(cut.ok()) << "pdftotext failed on page " << page;
  return simc_key(cut.output);
}

// simc_read_back of every rectangle, a few pdftotext processes at a time.
std::vector<std::string> simc_read_back_all(const SimcFile& f,
                                            const std::vector<std::pair<uint64_t, json>>& places) {
  std::vector<std::string> out(places.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int k = 0; k < kSimcCropProcesses; ++k) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < places.size(); i = next++) {
        out[i] = simc_read_back(f, places[i].first, places[i].second);
      }
    });
  }
  for (auto& w : workers) w.join();
  return out;
}

std::string simc_request(const SimcFile& f, const SimcNeedle& n) {
  const auto& w = n.word;
  const std::string rect = fmt::format("[{},{},{},{}]", w.x0, w.y0, w.x1, w.y1);
  const std::string place = n.drag
                                ? fmt::format(R"("drag":[{{"page":{},"rect":{}}}])", n.page, rect)
                                : fmt::format(R"("trigger":{{"page":{},"rect":{}}},"needle":{})",
                                              n.page, rect, json(w.text).dump());
  return fmt::format(R"({{"words":{},"mode":"redact",{}}})", f.dump, place);
}

TEST(SimilarCorpusTest, WordMatchesReadBackAsTheNeedleAndCountAsWholeWords) {
  std::vector<SimcFile> files;
  std::vector<std::vector<SimcNeedle>> candidates;
  for (const auto& rel : kSimcFiles) {
    if (!std::filesystem::exists(std::filesystem::path(VELMORA_CORPUS_DIR) / rel)) {
      GTEST_SKIP() << "corpus file missing: " << rel;
    }
    SCOPED_TRACE(rel);
    files.push_back(simc_load(rel));
    candidates.push_back(simc_candidates(files.back(), files.size() - 1));
    ASSERT_FALSE(candidates.back().empty()) << "no word to ask for";
  }

  // The needles, file by file in turn, each a text not drawn before from that file; every other
  // one asked as a drag.
  std::vector<SimcNeedle> needles;
  uint64_t state = kSimcSeed;
  std::vector<std::set<size_t>> drawn(files.size());
  for (int k = 0; k < kSimcNeedles; ++k) {
    const size_t file = static_cast<size_t>(k) % files.size();
    const auto& pool = candidates[file];
    if (drawn[file].size() == pool.size()) continue;
    size_t at = simc_next(state) % pool.size();
    while (!drawn[file].insert(at).second) at = (at + 1) % pool.size();
    needles.push_back(pool[at]);
    needles.back().drag = k % 2 == 1;
  }

  testing_util::TempDir dir;
  size_t matches_checked = 0;
  size_t misreads = 0;
  for (const auto& n : needles) {
    const SimcFile& f = files[n.file];
    SCOPED_TRACE(fmt::format("{} page {} {} '{}'", f.pdf.filename().string(), n.page,
                             n.drag ? "drag over" : "needle", n.word.text));
    testing_util::write_file(dir.file("spec.json"), simc_request(f, n));
    const auto run = testkit::run_engine_in(dir.path(), {"--similar", "spec.json"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const json answer = json::parse(run.out);
    ASSERT_TRUE(answer.contains("needle")) << run.out.substr(0, 300);
    const std::string text = answer.at("needle").get<std::string>();
    if (!n.drag) {
      EXPECT_EQ(text, n.word.text);
    }
    EXPECT_EQ(answer.at("trigger").at("page").get<uint64_t>(), n.page);

    std::vector<size_t> per_page(f.pages.size(), 0);
    std::vector<std::pair<uint64_t, json>> places;
    for (const auto& m : answer.at("matches")) {
      ASSERT_EQ(m.at("source").get<std::string>(), "word");
      const auto page = m.at("page").get<uint64_t>();
      ASSERT_LT(page, f.pages.size());
      ++per_page[page];
      places.emplace_back(page, m.at("rect"));
    }
    if (testkit::kOracles) {
      const std::string key = simc_key(text);
      const auto read = simc_read_back_all(f, places);
      for (size_t i = 0; i < places.size(); ++i) {
        ++matches_checked;
        if (read[i].find(key) != std::string::npos) continue;
        ++misreads;
        ADD_FAILURE() << "page " << places[i].first << " " << places[i].second.dump()
                      << ": pdftotext reads «" << read[i] << "»";
      }
    }
    EXPECT_EQ(answer.at("count").get<size_t>(), answer.at("matches").size());
    EXPECT_EQ(per_page, simc_expected_counts(f, text)) << "matches per page";
  }
  EXPECT_EQ(needles.size(), static_cast<size_t>(kSimcNeedles));
  fmt::print(
      "similar corpus: {} needles over {} files, {} word matches cut out and read back, "
      "{} misread\n",
      needles.size(), files.size(), matches_checked, misreads);
}

}  // namespace
}  // namespace velmora
