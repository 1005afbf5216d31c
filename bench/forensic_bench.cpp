// Runs the forensic byte scan with 50 needles over every corpus file saved the way a redacted
// document leaves (garbage-collected, one classic revision), then has qpdf rewrite the same saved
// files uncompressed (`qpdf --qdf --object-streams=disable`) and grep count the same needles in its
// output, in one run, and prints MiB of saved input per second for each and the time ratio. The
// needles are 30 words of the files' own page text and 20 nine-digit numbers, picked with a fixed
// seed. Files that do not load or save are left out of both runs. Nothing checks the numbers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_util.h"
#include "orchestrator/forensics/forensic.h"
#include "pdf/doc/gc.h"

namespace fs = std::filesystem;
using velmora::bench::Clock;
using velmora::bench::quote;
using velmora::bench::seconds;
using velmora::bench::ToolRun;

namespace {

// qpdf gets this long per file.
constexpr int kForensicBenchToolTimeoutSecs = 120;
constexpr size_t kForensicBenchWords = 30;
constexpr size_t kForensicBenchNumbers = 20;
constexpr size_t kForensicBenchMinWord = 5;

std::vector<velmora::engine::forensic::RedactedLiteral> forensic_bench_needles(
    const std::vector<std::string>& pages) {
  std::set<std::string> words;
  for (const auto& text : pages) {
    std::string cur;
    for (char c : text + " ") {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        cur.push_back(c);
      } else {
        if (cur.size() >= kForensicBenchMinWord) words.insert(cur);
        cur.clear();
      }
    }
  }
  std::vector<std::string> list(words.begin(), words.end());
  std::mt19937 rng(17);
  std::shuffle(list.begin(), list.end(), rng);
  std::vector<velmora::engine::forensic::RedactedLiteral> out;
  for (size_t i = 0; i < list.size() && out.size() < kForensicBenchWords; ++i) {
    out.push_back({list[i], "PERSON"});
  }
  for (size_t i = 0; i < kForensicBenchNumbers; ++i) {
    out.push_back({fmt::format("{:09}", rng() % 1000000000u), "US_SSN"});
  }
  return out;
}

}  // namespace

int main() {
  const fs::path corpus = VELMORA_CORPUS_DIR;
  const auto files = velmora::bench::corpus_pdfs(corpus, {"qpdf", "sample-files"});
  const auto texts = velmora::bench::corpus_page_texts(files);
  const auto needles = forensic_bench_needles(texts.pages);

  std::vector<std::string> saved;
  uint64_t input_bytes = 0;
  for (const auto& f : files) {
    auto doc = velmora::pdf::load_from_memory(velmora::bench::read_all(f), {});
    if (!doc) continue;
    auto out = velmora::pdf::gc::save_gc_bytes(*doc);
    if (!out) continue;
    saved.push_back(out->report.plain_bytes ? *out->report.plain_bytes : out->bytes);
    input_bytes += saved.back().size();
  }
  const double mib = static_cast<double>(input_bytes) / (1024.0 * 1024.0);

  uint64_t hits = 0;
  uint64_t refused = 0;
  const auto t0 = Clock::now();
  for (const auto& bytes : saved) {
    const auto report = velmora::engine::forensic::scan_output_bytes(bytes, needles);
    hits += report.hits.size();
    refused += (!report.hits.empty() || report.parse_error || !report.undecodable.empty()) ? 1 : 0;
  }
  const double ours = seconds(Clock::now() - t0);

  const auto scratch = velmora::bench::make_scratch_dir("forensic-bench");
  if (!scratch) {
    fmt::print("cannot make a scratch folder\n");
    return 1;
  }
  const fs::path needle_file = *scratch / "needles.txt";
  {
    std::ofstream nf(needle_file);
    for (const auto& n : needles) nf << n.value << "\n";
  }
  ToolRun peer;
  for (size_t i = 0; i < saved.size(); ++i) {
    const fs::path in = *scratch / fmt::format("{}.pdf", i);
    const fs::path qdf = *scratch / fmt::format("{}.qdf", i);
    {
      std::ofstream o(in, std::ios::binary);
      o.write(saved[i].data(), static_cast<std::streamsize>(saved[i].size()));
    }
    const std::string command = fmt::format(
        "timeout {} sh -c {} >/dev/null 2>&1", kForensicBenchToolTimeoutSecs,
        quote(fmt::format("qpdf --qdf --object-streams=disable {} {}; grep -c -i -F -f {} {}; "
                          "exit 0",
                          quote(in.string()), quote(qdf.string()), quote(needle_file.string()),
                          quote(qdf.string()))));
    peer.seconds += velmora::bench::run_peer_once(peer, command, "qpdf", in);
    fs::remove(in);
    fs::remove(qdf);
  }
  fs::remove_all(*scratch);

  fmt::print("forensic scan: {} saved files, {:.1f} MiB, {} needles ({} literals)\n", saved.size(),
             mib, needles.size(), needles.size());
  fmt::print("  scan       {:8.3f} s  {:8.1f} MiB/s  ({} hits, {} files refused)\n", ours,
             ours > 0 ? mib / ours : 0.0, hits, refused);
  fmt::print("  qpdf+grep  {:8.3f} s  {:8.1f} MiB/s  ({} timeouts)\n", peer.seconds,
             peer.seconds > 0 ? mib / peer.seconds : 0.0, peer.timeouts);
  fmt::print("  ratio      {:8.2f}x (qpdf+grep time / scan time)\n",
             ours > 0 ? peer.seconds / ours : 0.0);
  return 0;
}
