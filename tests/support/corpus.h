// Helpers for the suites that walk the shared corpus of real PDFs: the list
// of its files and whole-file reads. The corpus is read in place, never copied.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testkit {

// Every .pdf under the corpus folders qpdf/ and sample-files/, sorted; empty
// when the corpus is not beside the checkout.
[[nodiscard]] std::vector<std::filesystem::path> corpus_files();

// The whole file as bytes; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& p);

}  // namespace velmora::testkit
