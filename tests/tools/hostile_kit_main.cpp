// hostile-kit: builds the hostile files of the test kit, runs the engine on each with OCR on and
// off, and prints one table row per run (file, mode, outcome, seconds, peak MB). A row whose
// outcome is neither ok nor a coded refusal, or whose peak passes 512 MB, is marked with "!".
// Usage: hostile-kit [FOLDER]  (the files are written there; a fresh temporary folder otherwise).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/hostile_kit.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string dir;
  if (argc > 1) {
    dir = argv[1];
    fs::create_directories(dir);
  } else {
    std::string pattern = (fs::temp_directory_path() / "hostile-kit-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = pattern;
  }
  constexpr long kLimitKib = 512L * 1024;
  int unsound = 0;
  std::printf("| %-24s | %-6s | %-20s | %7s | %7s |\n", "file", "mode", "outcome (code)", "seconds", "peak MB");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(26, '-').c_str(), std::string(8, '-').c_str(),
              std::string(22, '-').c_str(), std::string(9, '-').c_str(), std::string(9, '-').c_str());
  for (const velmora::testkit::HostileFile& file : velmora::testkit::hostile_kit()) {
    for (const bool ocr : {true, false}) {
      const velmora::testkit::KitRun run = velmora::testkit::run_kit_file(dir, file, ocr);
      const bool bad = !run.sound || run.peak_rss_kib > kLimitKib;
      unsound += bad ? 1 : 0;
      std::printf("| %-24s | %-6s | %-20s | %7.1f | %7.0f |%s\n", file.name.c_str(), ocr ? "ocr" : "no-ocr",
                  run.outcome.c_str(), run.seconds, static_cast<double>(run.peak_rss_kib) / 1024.0,
                  bad ? " !" : "");
      std::fflush(stdout);
    }
  }
  std::printf("\nfiles in %s\n", dir.c_str());
  return unsound == 0 ? 0 : 1;
}
