// --dump-words of the real engine program over born-digital sample files: its words and boxes
// against pdftotext -bbox.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/engine_process.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

// Largest difference allowed on each box edge, in PDF points, because two extractors rarely
// compute identical boxes.
constexpr double kDwcTolerance = 2.0;
// Share of pdftotext's words that must be found in the dump, per file: with 200 words, 198 must
// match.
constexpr double kDwcMinShare = 0.99;

std::filesystem::path dwc_sample(std::string_view relative) {
  return std::filesystem::path(VELMORA_CORPUS_DIR) / "sample-files" / relative;
}

// A word with its box measured from the bottom of the page, so y0 is the lower edge and y1 the
// upper.
struct DwcWord {
  std::string text;
  double x0, y0, x1, y1;
};

// The dump's pages; every page must be present, keyed by its index from 0.
std::vector<std::vector<DwcWord>> dwc_parse(const std::string& json) {
  std::vector<std::vector<DwcWord>> out;
  for (const auto& page : nlohmann::json::parse(json)) {
    EXPECT_EQ(page.at("page").get<size_t>(), out.size());
    std::vector<DwcWord> words;
    for (const auto& w : page.at("words")) {
      // In the dump a word is an array with the four box numbers first and the text last, so the
      // text is taken from index 4.
      words.push_back({w.at(4).get<std::string>(), w.at(0).get<double>(), w.at(1).get<double>(),
                       w.at(2).get<double>(), w.at(3).get<double>()});
    }
    out.push_back(std::move(words));
  }
  return out;
}

bool dwc_close(const DwcWord& a, const DwcWord& b) {
  return std::abs(a.x0 - b.x0) <= kDwcTolerance && std::abs(a.x1 - b.x1) <= kDwcTolerance &&
         std::abs(a.y0 - b.y0) <= kDwcTolerance && std::abs(a.y1 - b.y1) <= kDwcTolerance;
}

TEST(DumpWordsCorpusTest, WordsAndBoxesAgreeWithPdftotext) {
  struct Case {
    std::string file;
    std::string password;  // empty: none
  };
  const std::vector<Case> cases = {
      {"002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf", ""},
      {"004-pdflatex-4-pages/pdflatex-4-pages.pdf", ""},
      {"006-pdflatex-outline/pdflatex-outline.pdf", ""},
      {"026-latex-multicolumn/multicolumn.pdf", ""},
      {"005-libreoffice-writer-password/libreoffice-writer-password.pdf", "openpassword"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path path = dwc_sample(c.file);
    // Skipping returns from the test body, so the files later in the list are not run either.
    if (!std::filesystem::is_regular_file(path)) GTEST_SKIP() << path << " missing";
    testing_util::TempDir dir;
    std::vector<std::string> args = {"--dump-words", path.string()};
    if (!c.password.empty()) args.insert(args.end(), {"--password", c.password});
    const testkit::EngineChild child = testkit::run_engine_in(dir.path(), args);
    ASSERT_EQ(child.exit, 0) << child.err;
    ASSERT_TRUE(child.out.ends_with("\n"));
    const auto ours = dwc_parse(child.out);
    // Without the outside tools, a file is checked only for a clean exit, the final newline and
    // pages numbered in order.
    if (!testkit::kOracles) continue;

    // The password becomes part of a command string, hence the quoting; the engine above gets it
    // as a separate argument.
    const std::string upw = c.password.empty() ? "" : " -upw " + testkit::shell_quote(c.password);
    const testkit::ToolRun bbox =
        testkit::run_oracle("pdftotext" + upw + " -bbox -enc UTF-8 {} -", path);
    ASSERT_TRUE(bbox.ok());
    const std::vector<testkit::BboxPage> oracle = testkit::parse_bbox_html(bbox.output);
    // Must stop the test on a mismatch, because the loop below indexes our pages by pdftotext's
    // page numbers.
    ASSERT_EQ(ours.size(), oracle.size());
    size_t total = 0;
    size_t agreeing = 0;
    for (size_t p = 0; p < oracle.size(); ++p) {
      // Each dumped word may answer for one pdftotext word only; otherwise a single "the" could
      // stand in for a nearby repeat that the dump lost.
      std::vector<bool> used(ours[p].size(), false);
      // On a page 792 high, a word from 72 to 84 below the top becomes y0 708 and y1 720; the two
      // y values swap roles in the flip.
      for (const testkit::BboxWord& w : oracle[p].words) {
        // pdftotext measures from the top of the page; the dump from the bottom.
        const DwcWord want{w.text, w.x0, oracle[p].height - w.y1, w.x1, oracle[p].height - w.y0};
        ++total;
        bool matched = false;
        for (size_t i = 0; i < ours[p].size() && !matched; ++i) {
          if (!used[i] && ours[p][i].text == want.text && dwc_close(ours[p][i], want)) {
            used[i] = true;
            matched = true;
          }
        }
        if (matched) {
          ++agreeing;
        } else if (std::getenv("DUMP_WORDS_DEBUG") != nullptr) {
          fmt::print("  page {} '{}' [{:.2f} {:.2f} {:.2f} {:.2f}] not matched\n", p, want.text,
                     want.x0, want.y0, want.x1, want.y1);
        }
      }
    }
    // With no words at all the share test below would hold as 0 >= 0, so an empty comparison has
    // to fail here.
    ASSERT_GT(total, 0u);
    EXPECT_GE(static_cast<double>(agreeing), kDwcMinShare * static_cast<double>(total))
        << agreeing << " of " << total << " words agree";
  }
}

}  // namespace
}  // namespace velmora::engine
