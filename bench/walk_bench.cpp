// Walks every page of every corpus file (fonts, joined content, the walker
// with forms and pattern cells) and then runs pdftotext over the same files,
// in one run, printing pages per second for both and their ratio. Run by
// scripts/bench-walk; nothing checks the numbers.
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
#include "pdf/doc/loadopts.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/stext_page.h"

namespace fs = std::filesystem;
using velmora::bench::Clock;
using velmora::bench::quote;
using velmora::bench::read_all;
using velmora::bench::seconds;

int main(int argc, char** argv) {
  const fs::path corpus = argc > 1 ? fs::path(argv[1]) : fs::path(VELMORA_CORPUS_DIR);
  const std::vector<fs::path> files = velmora::bench::corpus_pdfs(corpus, {"qpdf", "sample-files"});
  if (files.empty()) {
    std::fprintf(stderr, "walk_bench: no PDF under %s\n", corpus.c_str());
    return 1;
  }

  std::vector<fs::path> walked_files;
  uint64_t pages = 0, refused = 0, items = 0, bytes = 0;
  Clock::duration load_time{}, walk_time{};
  for (const fs::path& f : files) {
    const std::string data = read_all(f);
    const auto t0 = Clock::now();
    auto doc = velmora::pdf::load_from_memory(data, velmora::pdf::loadopts::bounded());
    const auto t1 = Clock::now();
    if (!doc || (doc->trailer.contains("Encrypt") && !doc->security)) continue;
    auto list = velmora::pdf::page_list(*doc);
    if (!list) continue;
    load_time += t1 - t0;
    bytes += data.size();
    for (size_t i = 0; i < list->size(); ++i) {
      auto r = velmora::pdf::stext::read_page_items_counted(*doc, static_cast<uint32_t>(i));
      if (r) {
        items += r->items.size();
      } else {
        ++refused;
      }
    }
    walk_time += Clock::now() - t1;
    pages += list->size();
    walked_files.push_back(f);
  }
  rusage ours{};
  getrusage(RUSAGE_SELF, &ours);

  // A pdftotext run that hits the time limit (a few hostile test files make
  // it spin) is reported apart, so the ratio is given with and without it.
  const auto p0 = Clock::now();
  uint64_t tool_failures = 0, timeouts = 0;
  Clock::duration timed_out{};
  for (const fs::path& f : walked_files) {
    const auto t = Clock::now();
    const int status =
        std::system(fmt::format("timeout 60 pdftotext -q {} /dev/null", quote(f.string())).c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 124) {
      ++timeouts;
      timed_out += Clock::now() - t;
      fmt::print("pdftotext timed out on {}\n", f.filename().string());
    } else if (code != 0) {
      ++tool_failures;
    }
  }
  const double tool_s = seconds(Clock::now() - p0);
  const double tool_ok_s = tool_s - seconds(timed_out);
  rusage kids{};
  getrusage(RUSAGE_CHILDREN, &kids);

  const double ours_s = seconds(load_time + walk_time);
  fmt::print("files: {} walked of {} ({:.1f} MiB), pages: {} ({} refused), text items: {}\n",
             walked_files.size(), files.size(), static_cast<double>(bytes) / 1048576.0, pages,
             refused, items);
  fmt::print(
      "velmora load+walk: {:.2f} s, {:.0f} pages/s (walk alone {:.2f} s, {:.0f} pages/s), peak RSS "
      "{} MiB\n",
      ours_s, static_cast<double>(pages) / ours_s, seconds(walk_time),
      static_cast<double>(pages) / seconds(walk_time), ours.ru_maxrss / 1024);
  fmt::print(
      "pdftotext:         {:.2f} s, {:.0f} pages/s ({} runs failed), peak RSS of one run {} MiB\n",
      tool_s, static_cast<double>(pages) / tool_s, tool_failures, kids.ru_maxrss / 1024);
  fmt::print("pdftotext without the {} timed-out run(s): {:.2f} s, {:.0f} pages/s\n", timeouts,
             tool_ok_s, static_cast<double>(pages) / tool_ok_s);
  fmt::print("ratio (velmora time / pdftotext time): {:.3f}, without timeouts {:.3f}\n",
             ours_s / tool_s, ours_s / tool_ok_s);
  return 0;
}
