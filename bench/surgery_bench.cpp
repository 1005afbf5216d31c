// Redacts one rectangle on every page of the sample files through the content surgery (load,
// materialised resources, paint_page_canonical_split in mode 0 with the rectangle as removal and
// bar, then the document written), then has qpdf rewrite the same files (`qpdf in out`), in one
// run, and prints pages per second for each and the time ratio. The rectangle is a band across the
// middle of the page, a third of its width and a twentieth of its height. Files that do not load
// or are encrypted without a usable password are left out of both runs; pages the surgery refuses
// are counted by the first word of the refusal and still timed. Run by scripts/bench-surgery;
// nothing checks the numbers.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "pdf/objmodel/pages.h"
#include "pdf/objmodel/writer.h"
#include "pdf/surgery/canonical.h"
#include "pdf/surgery/resources.h"
#include "pdf/text/pagectm.h"

namespace fs = std::filesystem;
using velmora::bench::Clock;
using velmora::bench::quote;
using velmora::bench::seconds;
using velmora::bench::ToolRun;

namespace {

// qpdf gets this long per file; a run that passes it is reported apart.
constexpr int kSurgeryBenchToolTimeoutSecs = 120;

struct SurgeryRun {
  std::vector<fs::path> files;
  uint64_t pages = 0;
  uint64_t painted_pages = 0;
  uint64_t output_bytes = 0;
  uint64_t write_failures = 0;
  size_t skipped_files = 0;
  // Refused pages by the refusal's first word (NOT_BUILT, CONTENT_UNREADABLE, ...).
  std::map<std::string, uint64_t> refusals;
  Clock::duration time{};
};

std::string surgery_bench_refusal_tag(const std::string& text) {
  constexpr std::string_view kPrefix = "content-stream surgery failed: ";
  std::string_view rest = text;
  if (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
  const size_t end = rest.find_first_of(" :;");
  return std::string(rest.substr(0, end));
}

// The band across the middle of the page, in its canonical frame.
velmora::pdf::paint::CanonicalRect surgery_bench_band(const velmora::pdf::pagectm::PageFrame& f) {
  const double w = f.x1 - f.x0;
  const double h = f.y1 - f.y0;
  return {f.x0 + w / 3, f.y0 + h * 0.475, f.x0 + 2 * w / 3, f.y0 + h * 0.525};
}

// One file: pages counted, painted or refused; false when it is left out.
bool surgery_bench_file(const fs::path& f, SurgeryRun& run) {
  namespace pdf = velmora::pdf;
  auto doc = pdf::load_from_memory(velmora::bench::read_all(f), pdf::loadopts::bounded());
  if (!doc || (doc->trailer.contains("Encrypt") && !doc->security)) return false;
  auto list = pdf::page_list(*doc);
  if (!list || list->empty()) return false;
  if (auto res = pdf::paint::resources::materialise_inherited_resources_for(*doc, *list); !res) {
    ++run.refusals[surgery_bench_refusal_tag(res.error().text())];
  }
  for (size_t i = 0; i < list->size(); ++i) {
    const auto page = static_cast<uint32_t>(i);
    ++run.pages;
    auto frame = pdf::pagectm::page_frame(*doc, page);
    if (!frame) {
      ++run.refusals["page-frame"];
      continue;
    }
    const pdf::paint::CanonicalRect band = surgery_bench_band(*frame);
    auto out = pdf::paint::canonical::paint_page_canonical_split(*doc, page, std::span(&band, 1),
                                                                 std::span(&band, 1), 0);
    if (out) {
      ++run.painted_pages;
    } else {
      ++run.refusals[surgery_bench_refusal_tag(out.error().text())];
    }
  }
  auto written = pdf::write_document(*doc);
  if (written) {
    run.output_bytes += written->bytes.size();
  } else {
    ++run.write_failures;
  }
  return true;
}

SurgeryRun surgery_with_engine(const std::vector<fs::path>& files) {
  SurgeryRun run;
  for (const fs::path& f : files) {
    const auto t0 = Clock::now();
    SurgeryRun file_run;
    if (!surgery_bench_file(f, file_run)) {
      ++run.skipped_files;
      continue;
    }
    run.time += Clock::now() - t0;
    run.files.push_back(f);
    run.pages += file_run.pages;
    run.painted_pages += file_run.painted_pages;
    run.output_bytes += file_run.output_bytes;
    run.write_failures += file_run.write_failures;
    for (const auto& [tag, n] : file_run.refusals) run.refusals[tag] += n;
  }
  return run;
}

// qpdf rewriting each file into one scratch file. Exit status 3 (warnings) counts as written.
ToolRun rewrite_with_qpdf(const std::vector<fs::path>& files, const fs::path& scratch) {
  ToolRun run;
  const fs::path out = scratch / "out.pdf";
  const auto start = Clock::now();
  for (const fs::path& f : files) {
    velmora::bench::run_peer_once(
        run,
        fmt::format("timeout {} qpdf {} {} >/dev/null 2>&1", kSurgeryBenchToolTimeoutSecs,
                    quote(f.string()), quote(out.string())),
        "qpdf", f, 3);
  }
  run.seconds = seconds(Clock::now() - start);
  std::error_code ec;
  fs::remove(out, ec);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path corpus = argc > 1 ? fs::path(argv[1]) : fs::path(VELMORA_CORPUS_DIR);
  const std::vector<fs::path> files = velmora::bench::corpus_pdfs(corpus, {"sample-files"});
  if (files.empty()) {
    std::fprintf(stderr, "surgery_bench: no PDF under %s/sample-files\n", corpus.c_str());
    return 1;
  }
  const SurgeryRun ours = surgery_with_engine(files);
  rusage self{};
  getrusage(RUSAGE_SELF, &self);

  const std::optional<fs::path> scratch_dir = velmora::bench::make_scratch_dir("surgery-bench");
  if (!scratch_dir) {
    std::perror("surgery_bench: mkdtemp");
    return 1;
  }
  const fs::path scratch = *scratch_dir;
  const ToolRun tool = rewrite_with_qpdf(ours.files, scratch);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  std::error_code ec;
  fs::remove_all(scratch, ec);

  const double ours_s = seconds(ours.time);
  const double pages = static_cast<double>(ours.pages);
  fmt::print(
      "files: {} redacted of {} ({} skipped), pages: {}, painted: {}, written: {:.1f} MiB ({} "
      "writes failed)\n",
      ours.files.size(), files.size(), ours.skipped_files, ours.pages, ours.painted_pages,
      static_cast<double>(ours.output_bytes) / 1048576.0, ours.write_failures);
  for (const auto& [tag, n] : ours.refusals) fmt::print("  refused {}: {} page(s)\n", tag, n);
  fmt::print(
      "velmora (load, one-rectangle surgery per page, write): {:.2f} s, {:.1f} pages/s, peak RSS "
      "{} MiB\n",
      ours_s, pages / ours_s, self.ru_maxrss / 1024);
  fmt::print(
      "qpdf in out: {:.2f} s, {:.1f} pages/s ({} runs failed, {} timed out), peak RSS {} MiB\n",
      tool.seconds, pages / tool.seconds, tool.failures, tool.timeouts, children.ru_maxrss / 1024);
  const double tool_ok_s = tool.seconds - tool.timed_out_seconds;
  fmt::print("ratio (velmora time / qpdf time): {:.3f}, without timeouts {:.3f}\n",
             ours_s / tool.seconds, ours_s / tool_ok_s);
  return 0;
}
