// What the corpus benchmarks share: reading files, listing the corpus's PDFs, quoting a path for
// the peer tool's command line, timing, and the page text of every readable sample file.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "pdf/doc/loadopts.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/stext.h"

namespace velmora::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `s` as one single-quoted shell word.
inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A new empty folder under the system's temporary folder, named `prefix` and six random
// characters, for the peer tool's output; nothing when it cannot be made.
inline std::optional<fs::path> make_scratch_dir(const std::string& prefix) {
  std::string name = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) return std::nullopt;
  return fs::path(name);
}

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What a peer tool's runs over the corpus files came to.
struct ToolRun {
  double seconds = 0;
  double timed_out_seconds = 0;
  uint64_t failures = 0;
  uint64_t timeouts = 0;
};

// Runs `command` (the peer tool `tool` on `file`, under `timeout`) once and returns how long it
// took. Exit status 124 is `timeout`'s: it counts as a timeout, its time goes to
// timed_out_seconds and a line names the file; another status than 0 or `also_ok` is a failure.
inline double run_peer_once(ToolRun& run, const std::string& command, std::string_view tool,
                            const fs::path& file, int also_ok = 0) {
  const auto t = Clock::now();
  const int status = std::system(command.c_str());
  const double took = seconds(Clock::now() - t);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 124) {
    ++run.timeouts;
    run.timed_out_seconds += took;
    fmt::print("{} timed out on {}\n", tool, file.filename().string());
  } else if (code != 0 && code != also_ok) {
    ++run.failures;
  }
  return took;
}

// Every .pdf below the named folders of `corpus` (folders that do not exist are skipped), sorted.
inline std::vector<fs::path> corpus_pdfs(const fs::path& corpus,
                                         std::initializer_list<const char*> folders) {
  std::vector<fs::path> files;
  for (const char* sub : folders) {
    if (!fs::exists(corpus / sub)) continue;
    for (const auto& e : fs::recursive_directory_iterator(corpus / sub)) {
      if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The non-empty plain text of every page of the files that load and open without a password, and
// the files it came from.
struct CorpusPageTexts {
  std::vector<fs::path> files;
  std::vector<std::string> pages;
};

inline CorpusPageTexts corpus_page_texts(const std::vector<fs::path>& files) {
  CorpusPageTexts out;
  for (const fs::path& f : files) {
    auto doc = pdf::load_from_memory(read_all(f), pdf::loadopts::bounded());
    if (!doc || (doc->trailer.contains("Encrypt") && !doc->security)) continue;
    auto list = pdf::page_list(*doc);
    if (!list) continue;
    out.files.push_back(f);
    for (size_t i = 0; i < list->size(); ++i) {
      auto st = pdf::stext::extract_page_stext(*doc, static_cast<uint32_t>(i));
      if (!st) continue;
      std::string text = pdf::stext::page_plain_text(*st);
      if (!text.empty()) out.pages.push_back(std::move(text));
    }
  }
  return out;
}

}  // namespace velmora::bench
