// The drawn-stream readability check over the shared corpus: every file that
// loads is walked to the end, every record is well formed, and one line per
// file with records gives their count, classes and the refusal message.
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/contentcheck.h"
#include "pdf/objmodel/loader.h"
#include "support/corpus.h"

namespace velmora::pdf::contentcheck {
namespace {

namespace fs = std::filesystem;

// Puts walk and refusal_message through a directory of whole PDFs instead of hand-built ones. Each
// file is read, loaded and walked; its records are tallied by class and printed beside the
// message. Files that do not load are passed over, not failed. known_class is the closed list of
// classes a record may carry, so a class new to the walk has to be added there, or the first file
// yielding it fails.
bool known_class(std::string_view c) {
  for (std::string_view k :
       {kPageContent, kFormXObject, kPattern, kSmaskGroup, kType3CharProc, kType3CharProcText,
        kAnnotationAppearance, kWalkTooLarge, kNestingTooDeep}) {
    if (c == k) return true;
  }
  return false;
}

TEST(ContentCheckCorpusTest, EveryLoadableFileIsWalked) {
  const std::vector<fs::path> files = testkit::corpus_files();
  // Skips instead of failing: with no files, the walked > 0 check at the end could not hold.
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  size_t walked = 0;
  size_t refused = 0;
  for (const fs::path& file : files) {
    LoadOptions options;
    // A file that does not load is dropped silently below, so lacking its password would cost
    // coverage without a failure.
    if (file.stem() == "libreoffice-writer-password") options.password = "openpassword";
    auto doc = load_from_memory(testkit::read_file(file), options);
    if (!doc) continue;
    ++walked;
    const std::vector<Unreadable> records = walk(*doc);
    if (records.empty()) continue;
    ++refused;
    const std::string name = fs::relative(file, VELMORA_CORPUS_DIR).string();
    // Ordered by class name, so the printed counts come out in a stable order.
    std::map<std::string_view, size_t> by_class;
    for (const Unreadable& r : records) {
      EXPECT_TRUE(known_class(r.class_name)) << name << ": " << r.class_name;
      EXPECT_FALSE(r.detail.empty()) << name;
      ++by_class[r.class_name];
    }
    const std::string message = refusal_message(records);
    EXPECT_TRUE(
        message.starts_with(fmt::format("CONTENT_UNREADABLE: {} drawn stream(s) ", records.size())))
        << message;
    std::string classes;
    for (const auto& [c, n] : by_class) classes += fmt::format(" {}={}", c, n);
    std::cout << fmt::format("{}: {} record(s):{}; {}\n", name, records.size(), classes, message);
  }
  std::cout << fmt::format("walked {} file(s), {} with records\n", walked, refused);
  // Guards against an empty pass: had no file loaded, the loop would have checked nothing.
  EXPECT_GT(walked, 0u);
}

}  // namespace
}  // namespace velmora::pdf::contentcheck
