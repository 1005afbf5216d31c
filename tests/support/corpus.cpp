/*
 * Gathers the PDFs below two corpus folders, skipping a folder that does not exist, and reads
 * whole files in binary mode, so their bytes arrive unchanged.
 */
#include "support/corpus.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace velmora::testkit {

namespace fs = std::filesystem;

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> files;
  for (const char* sub : {"qpdf", "sample-files"}) {
    fs::path root = fs::path(VELMORA_CORPUS_DIR) / sub;
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
    }
  }
  // Directory iteration has no specified order; sorting keeps the suites' output comparable
  // between runs.
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velmora::testkit
