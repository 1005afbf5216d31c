// Scrubs one rectangle in every image XObject of the sample files through the pixel scrub (decode,
// fill, Flate re-encode, masks included), then has pdfimages extract every image of the same files
// (decoded to PNM), in one run, and prints megapixels per second for each and the time ratio. Each
// image is drawn as if over its own pixel grid (W 0 0 H 0 0 cm) with a band across its middle, a
// third of its width and a twentieth of its height, as the rectangle. Files that do not load or
// are encrypted without a usable password are left out of both runs; outcomes are counted by kind
// (refusals by their reason). Run by scripts/bench-images; nothing checks the numbers.
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "pdf/images/codec.h"
#include "pdf/images/scrub.h"

namespace fs = std::filesystem;
using velmora::bench::Clock;
using velmora::bench::quote;
using velmora::bench::seconds;
using velmora::bench::ToolRun;

namespace {

// pdfimages gets this long per file; a run that passes it is reported apart.
constexpr int kImageBenchToolTimeoutSecs = 120;

struct ImageRun {
  std::vector<fs::path> files;
  uint64_t images = 0;
  double megapixels = 0;
  uint64_t scrubbed_bytes = 0;
  size_t skipped_files = 0;
  std::map<std::string, uint64_t> outcomes;
  Clock::duration time{};
};

void image_bench_file(const velmora::pdf::Document& doc, ImageRun& run) {
  namespace pdf = velmora::pdf;
  namespace images = velmora::pdf::images;
  for (const auto& [id, obj] : doc.objects) {
    const pdf::Stream* s = obj.as_stream();
    if (s == nullptr || s->dict.get_name("Subtype") != "Image") continue;
    const auto w = images::codec::dict_number(doc, s->dict, "Width", "W");
    const auto h = images::codec::dict_number(doc, s->dict, "Height", "H");
    if (!w || !h || *w < 1 || *h < 1) {
      ++run.outcomes["no size"];
      continue;
    }
    const double wd = static_cast<double>(*w);
    const double hd = static_cast<double>(*h);
    const pdf::Mat3 m{wd, 0, 0, hd, 0, 0};
    const pdf::paint::Rect band{wd / 3, hd * 0.475, 2 * wd / 3, hd * 0.525};
    const images::PixelScrubOutcome out =
        images::scrub_image_pixels(doc, id, m, pdf::paint::Rect{0, 0, wd, hd}, std::span(&band, 1));
    ++run.images;
    run.megapixels += wd * hd / 1e6;
    if (const auto* done = std::get_if<images::scrub_outcome::Scrubbed>(&out)) {
      ++run.outcomes[done->areas.empty() ? "black stand-in or masks only" : "scrubbed"];
      if (done->image) run.scrubbed_bytes += done->image->data.size();
    } else if (const auto* refused = std::get_if<images::scrub_outcome::Unscrubbable>(&out)) {
      ++run.outcomes["unscrubbable: " + refused->reason];
    } else {
      ++run.outcomes["no overlap"];
    }
  }
}

ImageRun scrub_with_engine(const std::vector<fs::path>& files) {
  namespace pdf = velmora::pdf;
  ImageRun run;
  for (const fs::path& f : files) {
    const auto t0 = Clock::now();
    auto doc = pdf::load_from_memory(velmora::bench::read_all(f), pdf::loadopts::bounded());
    if (!doc || (doc->trailer.contains("Encrypt") && !doc->security)) {
      ++run.skipped_files;
      continue;
    }
    image_bench_file(*doc, run);
    run.time += Clock::now() - t0;
    run.files.push_back(f);
  }
  return run;
}

// pdfimages writing every image of each file, decoded, into the scratch folder, emptied after
// each file.
ToolRun extract_with_pdfimages(const std::vector<fs::path>& files, const fs::path& scratch) {
  ToolRun run;
  for (const fs::path& f : files) {
    run.seconds += velmora::bench::run_peer_once(
        run,
        fmt::format("timeout {} pdfimages {} {} >/dev/null 2>&1", kImageBenchToolTimeoutSecs,
                    quote(f.string()), quote((scratch / "img").string())),
        "pdfimages", f);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(scratch, ec)) fs::remove(e.path(), ec);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path corpus = argc > 1 ? fs::path(argv[1]) : fs::path(VELMORA_CORPUS_DIR);
  const std::vector<fs::path> files = velmora::bench::corpus_pdfs(corpus, {"sample-files"});
  if (files.empty()) {
    std::fprintf(stderr, "image_bench: no PDF under %s/sample-files\n", corpus.c_str());
    return 1;
  }
  const ImageRun ours = scrub_with_engine(files);
  rusage self{};
  getrusage(RUSAGE_SELF, &self);

  const std::optional<fs::path> scratch = velmora::bench::make_scratch_dir("image-bench");
  if (!scratch) {
    std::perror("image_bench: mkdtemp");
    return 1;
  }
  const ToolRun tool = extract_with_pdfimages(ours.files, *scratch);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  std::error_code ec;
  fs::remove_all(*scratch, ec);

  const double ours_s = seconds(ours.time);
  fmt::print(
      "files: {} read of {} ({} skipped), images: {}, {:.1f} megapixels, re-encoded {:.1f} MiB\n",
      ours.files.size(), files.size(), ours.skipped_files, ours.images, ours.megapixels,
      static_cast<double>(ours.scrubbed_bytes) / 1048576.0);
  for (const auto& [kind, n] : ours.outcomes) fmt::print("  {}: {}\n", kind, n);
  fmt::print(
      "velmora (load, one-rectangle scrub per image): {:.2f} s, {:.1f} megapixels/s, peak RSS {} "
      "MiB\n",
      ours_s, ours.megapixels / ours_s, self.ru_maxrss / 1024);
  fmt::print(
      "pdfimages (decoded to PNM): {:.2f} s, {:.1f} megapixels/s ({} runs failed, {} timed out), "
      "peak RSS {} MiB\n",
      tool.seconds, ours.megapixels / tool.seconds, tool.failures, tool.timeouts,
      children.ru_maxrss / 1024);
  const double tool_ok_s = tool.seconds - tool.timed_out_seconds;
  fmt::print("ratio (velmora time / pdfimages time): {:.3f}, without timeouts {:.3f}\n",
             ours_s / tool.seconds, ours_s / tool_ok_s);
  return 0;
}
