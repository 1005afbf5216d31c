// Fuzz harness of the whole redaction road over one PDF: detection with the
// bundled model, painting, the document passes, the scrub, the save and its
// proof, without OCR or the rasterizer check (both are helper programs).
// A run that answers success must have written a file that loads again
// with the same number of pages, that qpdf --check accepts, and whose bytes
// hold none of the values the run detected, as plain text; a refusal must
// leave no file behind.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/run/run.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velmora::engine;

// A statement of a few pages; the run's own budgets bound the rest.
constexpr size_t kMaxRunInput = 256 << 10;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// qpdf's exit status for --check: 0 clean, 3 warnings only, 2 errors.
int qpdf_check(const std::string& path) {
  const char* argv[] = {"qpdf", "--check", path.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "qpdf", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 0;  // no qpdf on this machine: the other checks still stand
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

const fs::path& run_dir() {
  static const fs::path dir = [] {
    setenv("REDACT_NER_MODEL_DIR", VELMORA_SOURCE_DIR "/models/ner", 0);
    setenv("REDACT_NER_THREADS", "1", 0);
    fs::path d = fs::temp_directory_path() / ("velmora-run-fuzz-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxRunInput) return 0;
  const fs::path input = run_dir() / "in.pdf";
  const fs::path output = run_dir() / "out.pdf";
  {
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::remove(output);
  Options opts;
  opts.input = input.string();
  opts.output = output.string();
  opts.ocr = false;
  opts.verify = false;
  std::vector<std::string> literals;
  auto result = run::run_pdf_redaction(opts, opts.input, opts.output, std::nullopt, &literals);
  if (!result) {
    if (fs::exists(output)) std::abort();  // a refusal wrote a file
    return 0;
  }
  if (result->detect_only_report) return 0;
  const std::string saved = slurp(output);
  if (saved.empty()) std::abort();
  auto reloaded = velmora::pdf::load_from_memory(saved, velmora::pdf::LoadOptions{});
  if (!reloaded) std::abort();
  auto pages = velmora::pdf::page_list(*reloaded);
  if (!pages || pages->size() != result->n_pages) std::abort();
  if (qpdf_check(output.string()) == 2) std::abort();
  for (const std::string& value : literals) {
    if (value.size() >= 6 && saved.find(value) != std::string::npos) std::abort();
  }
  return 0;
}
