// Runs the page detectors over the text of every page of the sample corpus: the rules alone and
// the rules with the bundled person-name model, as pages per second and milliseconds per page,
// with the model's share of the full detector's time. For scale, pdftotext then extracts the same
// files in the same run, and the ratio of detection time to its time is printed. Run by
// scripts/bench-detect; nothing checks the numbers.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "orchestrator/detect/detect_config.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/detect/shared_ner.h"

namespace fs = std::filesystem;
using velmora::bench::Clock;
using velmora::bench::quote;
using velmora::bench::seconds;

namespace {

// Outcome of one timed pass over the pages. A refused page adds its time to `seconds` but nothing
// to `detections`, so the two counts have to be read together.
struct DetectRun {
  double seconds = 0;
  size_t detections = 0;
  size_t refused = 0;
};

// Calls the detector once per page on a single clock. The number handed over is the position in
// `pages` plus one, counted across all files: if the first file gave 3 texts, the second file's
// first text is page 4, whatever its number in its own PDF.
DetectRun run_pages(const velmora::engine::detect::Detector& detector,
                    const std::vector<std::string>& pages) {
  DetectRun run;
  const auto t0 = Clock::now();
  for (size_t i = 0; i < pages.size(); ++i) {
    auto found = detector(pages[i], static_cast<uint32_t>(i + 1));
    if (found) {
      run.detections += found->size();
    } else {
      ++run.refused;
    }
  }
  run.seconds = seconds(Clock::now() - t0);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  namespace detect = velmora::engine::detect;
  const fs::path corpus = argc > 1 ? fs::path(argv[1]) : fs::path(VELMORA_CORPUS_DIR);
  const std::vector<fs::path> files = velmora::bench::corpus_pdfs(corpus, {"sample-files"});
  if (files.empty()) {
    std::fprintf(stderr, "detect_bench: no PDF under %s/sample-files\n", corpus.c_str());
    return 1;
  }

  // Loading and text extraction finish before any detector clock starts, so detection time
  // excludes them, while pdftotext's time further down includes its own reading of each file.
  const velmora::bench::CorpusPageTexts corpus_text = velmora::bench::corpus_page_texts(files);
  const std::vector<std::string>& pages = corpus_text.pages;
  const std::vector<fs::path>& read_files = corpus_text.files;
  size_t bytes = 0;
  for (const std::string& page : pages) bytes += page.size();

  const detect::DetectConfig settings;
  // The detector is built as an argument, before run_pages reads the clock, so its construction is
  // not timed.
  const DetectRun rules = run_pages(detect::make_regex_detector(settings), pages);
  // Obtained between the two passes, so the time this call takes counts towards neither.
  auto engine = detect::shared_ner();
  if (!engine) {
    std::fprintf(stderr, "detect_bench: %s\n", engine.error().message().c_str());
    return 1;
  }
  const DetectRun full =
      run_pages(detect::make_full_detector_inner(*engine, settings, false), pages);
  // Peak memory of this process up to here, PDF loading included; RUSAGE_SELF leaves out child
  // processes.
  rusage ours{};
  getrusage(RUSAGE_SELF, &ours);

  const auto p0 = Clock::now();
  size_t tool_failures = 0;
  for (const fs::path& f : read_files) {
    // Each file costs a shell and a process start, which the total includes. A run cut off at 60
    // seconds exits with 124, so it counts as failed and its time stays in the total.
    const int status =
        std::system(fmt::format("timeout 60 pdftotext -q {} /dev/null", quote(f.string())).c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++tool_failures;
  }
  const double tool_s = seconds(Clock::now() - p0);

  const auto per_page = [&](double s) { return 1000.0 * s / static_cast<double>(pages.size()); };
  const auto rate = [&](double s) { return s > 0 ? static_cast<double>(pages.size()) / s : 0.0; };
  fmt::print("text: {} files, {} pages with text, {:.2f} MiB\n", read_files.size(), pages.size(),
             static_cast<double>(bytes) / 1048576.0);
  fmt::print(
      "rules only:       {:.3f} s, {:8.1f} pages/s, {:7.3f} ms/page ({} detections, {} refused)\n",
      rules.seconds, rate(rules.seconds), per_page(rules.seconds), rules.detections, rules.refused);
  fmt::print(
      "rules + model:    {:.3f} s, {:8.1f} pages/s, {:7.3f} ms/page ({} detections, {} refused)\n",
      full.seconds, rate(full.seconds), per_page(full.seconds), full.detections, full.refused);
  // The share is a difference between two separate passes: 2 s for rules and 10 s for both gives
  // 80%. Timing noise can push it below zero when the model adds little.
  fmt::print("model's share of the full detector: {:.1f}%\n",
             full.seconds > 0 ? 100.0 * (full.seconds - rules.seconds) / full.seconds : 0.0);
  // Linux reports ru_maxrss in KiB, hence the division.
  fmt::print("peak RSS {} MiB\n", ours.ru_maxrss / 1024);
  fmt::print("pdftotext over the same files: {:.3f} s ({} failed)\n", tool_s, tool_failures);
  // Below 1 means detection took less time than pdftotext.
  fmt::print("ratio (full detection time / pdftotext time): {:.3f}\n", full.seconds / tool_s);
  return 0;
}
