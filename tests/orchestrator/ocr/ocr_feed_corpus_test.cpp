// The feed against the tesseract command on the corpus's scanned pages: every page the
// scanned-page rule picks is read through the feed at 300 dpi with the real velmora-ocr, and
// tesseract reads pdftoppm's render of the same page at the same resolution. The feed must find
// at least 90% of tesseract's words. Skipped when velmora-ocr is not built and in the sanitizer tree.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ocr_test_util.h"
#include "orchestrator/ocr/feed.h"
#include "orchestrator/ocr/vision_helper.h"
#include "support/corpus.h"
#include "support/tools.h"
#include "orchestrator/run/spine_text.h"
#include "types/utf8.h"

namespace velmora::engine {
namespace {

constexpr uint32_t kCorpusOcrDpi = 300;
constexpr double kMinFoundShare = 0.9;
// Pages where tesseract reads fewer words than this say nothing about the feed.
constexpr size_t kMinOracleWords = 5;
// Bounds on the run time: tesseract takes seconds per page at this resolution.
constexpr size_t kMaxPagesPerFile = 3;
constexpr size_t kMaxPages = 12;

// A word reduced to its lower-cased letters and digits; words of fewer than two are noise.
std::string corpus_ocr_key(std::string_view word) {
  std::string out = spine::alnum_lower(word);
  return types::utf8_length(out) >= 2 ? out : std::string();
}

std::vector<std::string> corpus_split_words(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) {
      std::string key = corpus_ocr_key(text.substr(at, end - at));
      if (!key.empty()) out.push_back(std::move(key));
    }
    at = end;
  }
  return out;
}

class OcrFeedCorpusTest : public ocr_test::RasterTest {};

TEST_F(OcrFeedCorpusTest, FeedFindsTesseractsWordsOnScannedPages) {
  const std::string helper_path = std::string(VELMORA_BIN_DIR) + "/velmora-ocr";
  if (!std::filesystem::is_regular_file(helper_path)) GTEST_SKIP() << helper_path << " not built";
  // The comparison is with an outside tool over the same recognizer; in the sanitizer tree it would
  // only repeat the normal tree's run more slowly (the feed's own code has its unit tests there).
  if (!testkit::kOracles) GTEST_SKIP() << "oracle comparison runs in the normal tree";
  if (!testkit::run_tool("tesseract --version").ok()) GTEST_SKIP() << "no tesseract command";
  const std::filesystem::path dir = std::filesystem::path(VELMORA_CORPUS_DIR) / "sample-files";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " missing";

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path());
  std::sort(files.begin(), files.end());

  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / fmt::format("ocrfeed-corpus-{}", ::getpid());
  std::filesystem::create_directories(scratch);
  size_t pages_read = 0;
  for (const std::filesystem::path& file : files) {
    if (pages_read >= kMaxPages) break;
    const std::string bytes = testkit::read_file(file);
    auto scanned = ocr::detect_scanned_pages(PureBackend(), bytes);
    if (!scanned || scanned->empty()) continue;
    auto opened = PureBackend().open_bytes_with_password(bytes, file.filename().string(), std::nullopt);
    if (!opened) continue;
    auto helper = VisionHelper::spawn(helper_path);
    ASSERT_TRUE(helper.has_value()) << helper.error().message();
    OcrFeed feed = OcrFeed::with_reader(std::move(*helper), *scanned, kCorpusOcrDpi);
    size_t in_file = 0;
    for (const uint32_t page : feed.scanned_pages()) {
      if (in_file >= kMaxPagesPerFile || pages_read >= kMaxPages) break;
      const std::filesystem::path stem = scratch / fmt::format("p{}", page);
      const auto render = testkit::run_tool(fmt::format(
          "pdftoppm -r {} -f {} -l {} -singlefile -png {} {}", kCorpusOcrDpi, page + 1, page + 1,
          testkit::shell_quote(file.string()), testkit::shell_quote(stem.string())));
      if (!render.ok()) continue;
      const auto oracle = testkit::run_tool(
          fmt::format("env OMP_THREAD_LIMIT=1 tesseract {} stdout", testkit::shell_quote(stem.string() + ".png")), 300);
      if (!oracle.ok()) continue;
      const std::vector<std::string> expected = corpus_split_words(oracle.output);
      if (expected.size() < kMinOracleWords) continue;

      auto read = feed.ocr_page_text(PureBackend(), *opened, page);
      ASSERT_TRUE(read.has_value()) << file << " page " << page << ": " << read.error().message();
      std::map<std::string, size_t> found;
      for (const OcrWord& w : read->words)
        for (std::string& key : corpus_split_words(w.text)) ++found[key];
      size_t hits = 0;
      for (const std::string& key : expected) {
        auto it = found.find(key);
        if (it != found.end() && it->second > 0) {
          --it->second;
          ++hits;
        }
      }
      const double share = static_cast<double>(hits) / static_cast<double>(expected.size());
      fmt::print("{} page {}: feed found {} of tesseract's {} words ({:.1f}%)\n",
                 file.filename().string(), page, hits, expected.size(), share * 100);
      EXPECT_GE(share, kMinFoundShare) << file << " page " << page;
      ++in_file;
      ++pages_read;
    }
  }
  std::filesystem::remove_all(scratch);
  fmt::print("{} scanned pages compared\n", pages_read);
}

}  // namespace
}  // namespace velmora::engine
