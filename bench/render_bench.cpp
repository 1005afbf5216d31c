// Renders every page of the sample files at 150 dpi through the document backend
// (rasterize_page_png: the serialized cache and this thread's velmora-render), then has pdftoppm
// render the same pages at the same resolution (raw PPM, then PNG), in one run, and prints pages
// and megapixels per second for each and the ratios. Files the backend does not open (no password
// is given) are left out of all runs. Run by scripts/bench-render; nothing checks the numbers.
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/rasterizer.h"
#include "pdf/objmodel/pages.h"

namespace fs = std::filesystem;
using velmora::bench::Clock;
using velmora::bench::quote;
using velmora::bench::seconds;
using velmora::bench::ToolRun;

namespace {

constexpr uint32_t kRenderBenchDpi = 150;
// pdftoppm gets this long per file; a run that passes it is reported apart.
constexpr int kRenderBenchToolTimeoutSecs = 120;

struct RenderedFile {
  fs::path path;
  uint32_t pages = 0;
};

struct OwnRun {
  std::vector<RenderedFile> files;
  uint64_t pages = 0;
  uint64_t failed_pages = 0;
  uint64_t pixels = 0;
  uint64_t png_bytes = 0;
  size_t skipped_files = 0;
  Clock::duration time{};
};

OwnRun render_with_backend(const std::vector<fs::path>& files) {
  const velmora::engine::PureBackend backend;
  OwnRun run;
  for (const fs::path& f : files) {
    const auto t0 = Clock::now();
    auto doc = backend.open_with_password(f, std::nullopt);
    if (!doc) {
      ++run.skipped_files;
      fmt::print("skipped {}: {}\n", f.filename().string(), doc.error().message());
      continue;
    }
    std::optional<size_t> count;
    {
      auto read = doc->doc.read();
      auto list = velmora::pdf::page_list(*read);
      if (list) count = list->size();
    }
    if (!count) {
      ++run.skipped_files;
      continue;
    }
    const auto pages = static_cast<uint32_t>(*count);
    for (uint32_t p = 0; p < pages; ++p) {
      auto raster = backend.rasterize_page_png(*doc, p, kRenderBenchDpi);
      if (!raster) {
        ++run.failed_pages;
        fmt::print("{} page {}: {}\n", f.filename().string(), p, raster.error().message());
        continue;
      }
      run.pixels += uint64_t{raster->width} * raster->height;
      run.png_bytes += raster->png.size();
    }
    run.time += Clock::now() - t0;
    run.pages += pages;
    run.files.push_back({f, pages});
  }
  return run;
}

// pdftoppm with `format_flag` appended to its options ("" for its default, uncompressed PPM) into
// a scratch folder emptied after each file, so the disk holds one file's pages at a time.
ToolRun render_with_pdftoppm(const std::vector<RenderedFile>& files, const fs::path& scratch,
                             std::string_view format_flag) {
  ToolRun run;
  const auto start = Clock::now();
  for (const RenderedFile& f : files) {
    velmora::bench::run_peer_once(
        run,
        fmt::format("timeout {} pdftoppm -q -r {}{} {} {}", kRenderBenchToolTimeoutSecs,
                    kRenderBenchDpi, format_flag, quote(f.path.string()),
                    quote((scratch / "page").string())),
        "pdftoppm", f.path);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(scratch, ec)) fs::remove(e.path(), ec);
  }
  run.seconds = seconds(Clock::now() - start);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path corpus = argc > 1 ? fs::path(argv[1]) : fs::path(VELMORA_CORPUS_DIR);
  const std::string helper =
      argc > 2 ? std::string(argv[2]) : std::string(VELMORA_BIN_DIR) + "/velmora-render";
  const std::vector<fs::path> files = velmora::bench::corpus_pdfs(corpus, {"sample-files"});
  if (files.empty()) {
    std::fprintf(stderr, "render_bench: no PDF under %s/sample-files\n", corpus.c_str());
    return 1;
  }
  velmora::engine::render_client::reset_thread_client(std::nullopt, helper);

  const OwnRun ours = render_with_backend(files);
  // The helper is stopped before pdftoppm starts, so the two runs never share the cores.
  velmora::engine::render_client::reset_thread_client();
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  rusage helper_usage{};
  getrusage(RUSAGE_CHILDREN, &helper_usage);

  const std::optional<fs::path> scratch_dir = velmora::bench::make_scratch_dir("render-bench");
  if (!scratch_dir) {
    std::perror("render_bench: mkdtemp");
    return 1;
  }
  const fs::path scratch = *scratch_dir;
  const ToolRun tool = render_with_pdftoppm(ours.files, scratch, "");
  // The helper answers with PNG; this second run shows how much of the gap is the encoding.
  const ToolRun tool_png = render_with_pdftoppm(ours.files, scratch, " -png");
  rusage all_children{};
  getrusage(RUSAGE_CHILDREN, &all_children);
  std::error_code ec;
  fs::remove_all(scratch, ec);

  const double ours_s = seconds(ours.time);
  const double pages = static_cast<double>(ours.pages);
  const double mpx = static_cast<double>(ours.pixels) / 1e6;
  fmt::print("files: {} rendered of {} ({} skipped), pages: {} ({} failed), {:.1f} Mpx at {} dpi\n",
             ours.files.size(), files.size(), ours.skipped_files, ours.pages, ours.failed_pages,
             mpx, kRenderBenchDpi);
  fmt::print(
      "velmora (backend + velmora-render): {:.2f} s, {:.1f} pages/s, {:.1f} Mpx/s, PNG {:.1f} "
      "MiB, peak RSS {} MiB engine, {} MiB helper\n",
      ours_s, pages / ours_s, mpx / ours_s, static_cast<double>(ours.png_bytes) / 1048576.0,
      self.ru_maxrss / 1024, helper_usage.ru_maxrss / 1024);
  // Children's peak RSS is the largest of any child reaped so far, the helper included.
  fmt::print(
      "pdftoppm -r {}: {:.2f} s, {:.1f} pages/s, {:.1f} Mpx/s ({} runs failed, {} timed out), peak "
      "RSS of any child {} MiB\n",
      kRenderBenchDpi, tool.seconds, pages / tool.seconds, mpx / tool.seconds, tool.failures,
      tool.timeouts, all_children.ru_maxrss / 1024);
  fmt::print("pdftoppm -r {} -png: {:.2f} s, {:.1f} pages/s ({} runs failed, {} timed out)\n",
             kRenderBenchDpi, tool_png.seconds, pages / tool_png.seconds, tool_png.failures,
             tool_png.timeouts);
  const double tool_ok_s = tool.seconds - tool.timed_out_seconds;
  fmt::print("ratio (velmora time / pdftoppm time): {:.3f}, without timeouts {:.3f}\n",
             ours_s / tool.seconds, ours_s / tool_ok_s);
  fmt::print("ratio (velmora time / pdftoppm -png time): {:.3f}\n", ours_s / tool_png.seconds);
  return 0;
}
