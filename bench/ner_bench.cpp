// Times the named-entity runner on the bundled model: the text is cut into
// 700-character windows, each is tokenized and run through the model, and
// the program prints tokens per second and milliseconds per window for the
// tokenizer alone and for tokenizer + inference. With --windows-out it also
// writes the windows as JSON lines, so that scripts/bench-ner can time the
// reference tokenizer library on the same input. Nothing checks the numbers.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ner/chunk.h"
#include "ner/infer.h"
#include "ner/ner_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sentences of the held-out set, repeated into one long page-like text.
std::string bench_text(const std::string& model_dir, size_t bytes) {
  std::ifstream in(model_dir + "/heldout.jsonl");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line).at("text").get<std::string>());
  }
  std::string text;
  for (size_t i = 0; !lines.empty() && text.size() < bytes; ++i) {
    text += lines[i % lines.size()];
    text += '\n';
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model_dir = VELMORA_MODEL_DIR;
  std::string windows_out;
  size_t bytes = 200'000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--model" && i + 1 < argc) model_dir = argv[++i];
    else if (arg == "--windows-out" && i + 1 < argc) windows_out = argv[++i];
    else if (arg == "--bytes" && i + 1 < argc) bytes = std::stoul(argv[++i]);
  }
  auto load_start = Clock::now();
  auto engine = velmora::ner::NerEngine::load(model_dir);
  if (!engine) {
    std::fprintf(stderr, "ner_bench: %s\n", engine.error().message().c_str());
    return 1;
  }
  const double load_s = seconds_since(load_start);
  const std::string text = bench_text(model_dir, bytes);
  const auto windows = velmora::ner::chunk::chunk_windows(text, engine->tokenizer().win, engine->tokenizer().overlap);
  if (!windows_out.empty()) {
    std::ofstream out(windows_out, std::ios::binary);
    for (const auto& w : windows) out << nlohmann::json(std::string(w.text)).dump() << '\n';
  }

  // Tokenizer alone, three passes.
  size_t tokens = 0;
  auto tok_start = Clock::now();
  constexpr int kTokPasses = 3;
  for (int pass = 0; pass < kTokPasses; ++pass) {
    for (const auto& w : windows) {
      auto t = engine->tokenizer().tokenize(w.text);
      if (!t) {
        std::fprintf(stderr, "ner_bench: %s\n", t.error().message().c_str());
        return 1;
      }
      tokens += t->input_ids.size();
    }
  }
  const double tok_s = seconds_since(tok_start);

  // Tokenizer and model.
  size_t run_tokens = 0;
  auto run_start = Clock::now();
  for (const auto& w : windows) {
    auto chunk = velmora::ner::infer::infer_chunk(*engine, w.text);
    if (!chunk) {
      std::fprintf(stderr, "ner_bench: %s\n", chunk.error().message().c_str());
      return 1;
    }
    run_tokens += chunk->num_tokens;
  }
  const double run_s = seconds_since(run_start);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double n = static_cast<double>(windows.size());
  fmt::print("model load: {:.1f} ms ({} intra-op threads)\n", load_s * 1e3, engine->intra_threads());
  fmt::print("text: {} bytes, {} windows of {} characters, {} tokens\n", text.size(), windows.size(),
             engine->tokenizer().win, run_tokens);
  fmt::print("tokenizer: {:.0f} tokens/s, {:.3f} ms per window\n", static_cast<double>(tokens) / tok_s,
             tok_s * 1e3 / (n * kTokPasses));
  fmt::print("tokenizer+model: {:.0f} tokens/s, {:.2f} ms per window\n", static_cast<double>(run_tokens) / run_s,
             run_s * 1e3 / n);
  fmt::print("peak RSS: {:.1f} MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  fmt::print("RESULT tokenizer_ms_per_window={:.4f} model_ms_per_window={:.4f}\n", tok_s * 1e3 / (n * kTokPasses),
             run_s * 1e3 / n);
  return 0;
}
