// OCR of the scanned pages of the sample files: every page the scanned-page rule sends to OCR is
// read through the OCR feed (the backend's raster, velmora-ocr, the page text assembly) at 300 dpi,
// then the `tesseract` command reads PNG renders of the same pages at the same resolution, in one
// run. Prints seconds per page for each and the ratio. Run by scripts/bench-ocr; nothing checks
// the numbers.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/ocr/feed.h"
#include "orchestrator/ocr/vision_helper.h"

namespace fs = std::filesystem;
using velmora::bench::Clock;
using velmora::bench::quote;
using velmora::bench::seconds;
using velmora::bench::ToolRun;

namespace {

constexpr uint32_t kOcrBenchDpi = 300;
constexpr int kOcrBenchToolTimeoutSecs = 300;

struct ScannedPage {
  fs::path file;
  uint32_t page = 0;
  fs::path png;  // the page's render, written for the peer
};

struct FeedRun {
  std::vector<ScannedPage> pages;
  uint64_t words = 0;
  uint64_t failed = 0;
  Clock::duration time{};
};

FeedRun read_with_feed(const std::vector<fs::path>& files, const std::string& helper_path,
                       const fs::path& scratch) {
  using namespace velmora::engine;
  const PureBackend backend;
  FeedRun run;
  for (const fs::path& f : files) {
    const std::string bytes = velmora::bench::read_all(f);
    auto scanned = ocr::detect_scanned_pages(backend, bytes);
    if (!scanned || scanned->empty()) continue;
    auto doc = backend.open_bytes_with_password(bytes, f.filename().string(), std::nullopt);
    if (!doc) continue;
    // The renders for the peer are made before the clock starts.
    std::vector<uint32_t> readable;
    for (uint32_t p : *scanned) {
      auto raster = backend.rasterize_page_png(*doc, p, kOcrBenchDpi);
      if (!raster) continue;
      const fs::path png = scratch / fmt::format("{}-{}.png", f.stem().string(), p);
      std::FILE* out = std::fopen(png.c_str(), "wb");
      if (out == nullptr) continue;
      std::fwrite(raster->png.data(), 1, raster->png.size(), out);
      std::fclose(out);
      run.pages.push_back({f, p, png});
      readable.push_back(p);
    }
    if (readable.empty()) continue;
    const auto t0 = Clock::now();
    auto helper = VisionHelper::spawn(helper_path);
    if (!helper) {
      fmt::print("velmora-ocr unavailable: {}\n", helper.error().message());
      run.failed += readable.size();
      continue;
    }
    OcrFeed feed = OcrFeed::with_reader(std::move(*helper), readable, kOcrBenchDpi);
    // As the run's spine does: the pages are read ahead on a pool of helpers.
    feed.read_ahead(backend, *doc, readable);
    for (uint32_t p : readable) {
      auto read = feed.ocr_page_text(backend, *doc, p);
      if (!read) {
        ++run.failed;
        fmt::print("{} page {}: {}\n", f.filename().string(), p, read.error().message());
        continue;
      }
      run.words += read->words.size();
      fmt::print("{} page {}: {} words\n", f.filename().string(), p, read->words.size());
    }
    run.time += Clock::now() - t0;
  }
  return run;
}

ToolRun read_with_tesseract(const std::vector<ScannedPage>& pages) {
  ToolRun run;
  const auto start = Clock::now();
  for (const ScannedPage& p : pages) {
    velmora::bench::run_peer_once(
        run,
        fmt::format("OMP_THREAD_LIMIT=1 timeout {} tesseract {} - --dpi {} >/dev/null 2>&1",
                    kOcrBenchToolTimeoutSecs, quote(p.png.string()), kOcrBenchDpi),
        "tesseract", p.png);
  }
  run.seconds = seconds(Clock::now() - start);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path corpus = argc > 1 ? fs::path(argv[1]) : fs::path(VELMORA_CORPUS_DIR);
  const std::string helper =
      argc > 2 ? std::string(argv[2]) : std::string(VELMORA_BIN_DIR) + "/velmora-ocr";
  const std::vector<fs::path> files = velmora::bench::corpus_pdfs(corpus, {"sample-files"});
  if (files.empty()) {
    std::fprintf(stderr, "ocr_bench: no PDF under %s/sample-files\n", corpus.c_str());
    return 1;
  }
  const std::optional<fs::path> scratch_dir = velmora::bench::make_scratch_dir("ocr-bench");
  if (!scratch_dir) {
    std::perror("ocr_bench: mkdtemp");
    return 1;
  }
  const FeedRun ours = read_with_feed(files, helper, *scratch_dir);
  // The render helper is stopped before tesseract starts, so the runs never share the cores.
  velmora::engine::render_client::reset_thread_client();
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  rusage helpers{};
  getrusage(RUSAGE_CHILDREN, &helpers);
  const ToolRun tool = read_with_tesseract(ours.pages);
  std::error_code ec;
  fs::remove_all(*scratch_dir, ec);

  const double pages = static_cast<double>(ours.pages.size());
  if (ours.pages.empty()) {
    fmt::print("no scanned page in the sample files\n");
    return 0;
  }
  const double ours_s = seconds(ours.time);
  fmt::print("scanned pages: {} ({} failed), {} words at {} dpi\n", ours.pages.size(), ours.failed,
             ours.words, kOcrBenchDpi);
  fmt::print("velmora (feed + velmora-ocr): {:.2f} s, {:.2f} s/page, peak RSS {} MiB engine, {} MiB "
             "largest helper\n",
             ours_s, ours_s / pages, self.ru_maxrss / 1024, helpers.ru_maxrss / 1024);
  fmt::print("tesseract --dpi {}: {:.2f} s, {:.2f} s/page ({} runs failed, {} timed out)\n",
             kOcrBenchDpi, tool.seconds, tool.seconds / pages, tool.failures, tool.timeouts);
  fmt::print("ratio (velmora time / tesseract time): {:.3f}\n", ours_s / tool.seconds);
  return 0;
}
