// The term-index mode as the editor uses it, on real files: the engine's findings on a corpus file,
// with the text of the words under each one, go to `--term-index` in fresh processes. Every process
// must answer the same bytes, and every occurrence an entry lists (each folded from the words of
// one finding) must lie on words that pdftotext reads as that entry's term.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/terms/model.h"
#include "core/terms/normalize.h"
#include "core/terms/term_request.h"
#include "support/engine_process.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing_util::TempDir;
using testing_util::write_file;
namespace terms = core::terms;

constexpr int kProcesses = 20;

const std::filesystem::path kCorpus = VELMORA_CORPUS_DIR;

struct PageWords {
  double height = 0;
  std::vector<terms::RectWord> words;  // page space, y up
};

bool centre_in(const terms::Rect& word, const terms::Rect& r) {
  const double cx = (word[0] + word[2]) / 2;
  const double cy = (word[1] + word[3]) / 2;
  return cx >= r[0] && cx <= r[2] && cy >= r[1] && cy <= r[3];
}

// A text key without its spaces: pdftotext and the engine cut some runs into words differently
// ("S2:" against "S 2 :"), which the term's characters do not depend on.
std::string without_spaces(std::string s) {
  std::erase(s, ' ');
  return s;
}

// The words pdftotext reads whose centre lies in the rectangle (page space), in its reading order.
std::string oracle_text_under(const testkit::BboxPage& page, const terms::Rect& r) {
  std::string out;
  for (const auto& w : page.words) {
    if (!centre_in({w.x0, page.height - w.y1, w.x1, page.height - w.y0}, r)) continue;
    if (!out.empty()) out += ' ';
    out += w.text;
  }
  return out;
}

// The request the editor would send for a file: each finding of the engine as the engine's words
// whose centre lies in it, one redacted occurrence per word, the words of one finding sharing a
// group, so that the service has to fold them back into one occurrence. Findings on glyphs the
// engine cannot map to text (U+FFFD) are left out, and with the oracle's pages so are findings in
// which one of the engine's words reads otherwise in pdftotext (a glyph one of the two cannot map):
// those say nothing of the service. `skipped` counts both.
std::string term_request_for(const std::string& cwd, const std::filesystem::path& pdf,
                             const std::vector<testkit::BboxPage>* oracle, size_t& skipped,
                             size_t& total) {
  const auto detect = testkit::run_engine_in(cwd, {pdf.string(), "--detect-only", "--no-ocr"});
  EXPECT_EQ(detect.exit, 0) << detect.err;
  const auto words = testkit::run_engine_in(cwd, {"--dump-words", pdf.string()});
  EXPECT_EQ(words.exit, 0) << words.err;
  const json findings = json::parse(detect.out);
  std::map<uint64_t, PageWords> pages;
  for (const auto& p : findings.at("pages"))
    pages[p.at("page").get<uint64_t>()].height = p.at("height").get<double>();
  for (const auto& p : json::parse(words.out)) {
    auto& page = pages[p.at("page").get<uint64_t>()];
    for (const auto& w : p.at("words")) {
      page.words.push_back(
          {{w[0].get<double>(), w[1].get<double>(), w[2].get<double>(), w[3].get<double>()},
           w[4].get<std::string>()});
    }
  }
  json inputs = json::array();
  size_t n = 0;
  for (const auto& f : findings.at("findings")) {
    const uint64_t page = f.at("page").get<uint64_t>();
    const auto& r = f.at("rect");
    const double h = pages[page].height;
    // Findings are given from the page's top-left corner; the term index works in page space.
    const terms::Rect rect{r[0].get<double>(), h - r[3].get<double>(), r[2].get<double>(),
                           h - r[1].get<double>()};
    json fragments = json::array();
    bool unmapped = false;
    for (const auto& w : pages[page].words) {
      if (!centre_in(w.rect, rect)) continue;
      unmapped = unmapped || w.text.find("\xEF\xBF\xBD") != std::string::npos;
      if (oracle && page < oracle->size()) {
        unmapped = unmapped || without_spaces(oracle_text_under((*oracle)[page], w.rect)) != w.text;
      }
      fragments.push_back({{"id", fmt::format("f{}.{}", n, fragments.size())},
                           {"page", page},
                           {"rect", {w.rect[0], w.rect[1], w.rect[2], w.rect[3]}},
                           {"text", w.text},
                           {"entity_type", f.at("entity_type")},
                           {"redacted", true},
                           {"group", fmt::format("g{}", n)}});
    }
    ++n;
    if (unmapped) {
      ++skipped;
      continue;
    }
    for (auto& frag : fragments) inputs.push_back(std::move(frag));
  }
  total = n;
  return json{{"inputs", inputs}}.dump();
}

terms::TermType type_named(const std::string& name) {
  for (int k = 0; k < 8; ++k) {
    if (terms::term_type_name(static_cast<terms::TermType>(k)) == name)
      return static_cast<terms::TermType>(k);
  }
  ADD_FAILURE() << "type " << name;
  return terms::TermType::kOther;
}

TEST(TermIndexCorpusTest, FreshProcessesAnswerTheSameBytesAndOccurrencesLieOnTheirTerms) {
  std::vector<std::string> files = {"forms/f1040sc.pdf", "forms/f4506t.pdf"};
  // The 117 pages of detection are minutes under the sanitizers; the forms carry the case there.
  if (testkit::kOracles)
    files.push_back("sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf");
  for (const auto& rel : files) {
    SCOPED_TRACE(rel);
    const auto pdf = kCorpus / rel;
    if (!std::filesystem::exists(pdf)) GTEST_SKIP() << "corpus file missing: " << pdf;
    std::vector<testkit::BboxPage> pages;
    if (testkit::kOracles) {
      const auto bbox = testkit::run_oracle("pdftotext -bbox -enc UTF-8 {} -", pdf);
      ASSERT_TRUE(bbox.ok());
      pages = testkit::parse_bbox_html(bbox.output);
    }
    TempDir dir;
    size_t skipped = 0;
    size_t total = 0;
    write_file(
        dir.file("spec.json"),
        term_request_for(dir.path(), pdf, testkit::kOracles ? &pages : nullptr, skipped, total));
    // The two extractors disagree on a few words of the mathematics (Greek letters in fonts
    // without a text map); everything else is compared.
    EXPECT_LE(skipped * 20, total) << skipped << " of " << total << " findings left out";

    std::optional<std::string> first;
    for (int k = 0; k < kProcesses; ++k) {
      const auto run = testkit::run_engine_in(dir.path(), {"--term-index", "spec.json"});
      ASSERT_EQ(run.exit, 0) << run.err;
      EXPECT_EQ(run.err, "");
      if (!first) {
        first = run.out;
      } else {
        ASSERT_EQ(run.out, *first) << "process " << k << " answered other bytes";
      }
    }

    if (!testkit::kOracles) continue;
    const json answer = json::parse(*first);
    std::map<std::string, json> folded_by_id;
    for (const auto& f : answer.at("folded")) {
      for (const auto& id : f.at("member_ids")) folded_by_id[id.get<std::string>()] = f;
    }
    size_t checked = 0;
    for (const auto& e : answer.at("model").at("entries")) {
      const auto type = type_named(e.at("type").get<std::string>());
      const auto key = e.at("group_key").get<std::string>();
      for (const auto& id : e.at("occurrence_ids")) {
        const auto& f = folded_by_id.at(id.get<std::string>());
        const auto page = f.at("page").get<size_t>();
        ASSERT_LT(page, pages.size());
        const auto& r = f.at("rect");
        const terms::Rect rect{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(),
                               r[3].get<double>()};
        const std::string oracle = oracle_text_under(pages[page], rect);
        EXPECT_EQ(without_spaces(terms::normalize::group_key(oracle, type).value_or("(none)")),
                  without_spaces(key))
            << "occurrence " << id << " on page " << page << ": pdftotext reads «" << oracle << "»";
        ++checked;
      }
    }
    EXPECT_GT(checked, 0u) << "no occurrence was checked";
    std::printf("%s: %zu findings, %zu left out, %zu occurrence ids checked against pdftotext\n", rel.c_str(), total,
                skipped, checked);
  }
}

}  // namespace
}  // namespace velmora
