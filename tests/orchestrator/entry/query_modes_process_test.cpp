// The term-index and similar-text modes as the editor starts them: the request file is read before
// anything else, refusals are one line on standard error with exit 2, and standard output stays empty.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_process.h"
#include "support/test_util.h"

namespace velmora {
namespace {

using testing_util::TempDir;
using testing_util::write_file;

TEST(QueryModeProcessTest, RequestFileAndRefusals) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file at all
    std::string similar_err;
    std::string term_err;
    int term_exit = 2;
    std::string term_out;
  };
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, "failed to read similar spec: No such file or directory\n",
       "failed to read term-index spec: No such file or directory\n"},
      {"not UTF-8", std::string("{\"needle\":\"\xff\"}"), "failed to read similar spec: stream did not contain valid UTF-8\n",
       "failed to read term-index spec: stream did not contain valid UTF-8\n"},
      {"a request the reader refuses", std::string(R"({"trigger":{"page":0},"probe":[{}]})"),
       "similar: similar spec is not valid: missing field `rect` at line 1 column 21\n",
       "term-index: term-index spec is not valid: missing field `op` at line 1 column 33\n"},
      {"a request that reads", std::string("{}\n"), "similar: similar-text search is not available in this build\n",
       "", 0,
       R"({"model":{"entries":[],"rows":[],"lookup":{"entity_by_variant_text":{},"shared_owners_by_variant_text":{},)"
       R"("shared_occurrence_owner":{},"variant_texts":{}},"keys":{}},"folded":[],"probe":[]})"
       "\n"},
      {"a probe the service refuses", std::string(R"({"probe":[{"op":"mask","text":"1"},{"op":"Mask"}]})"),
       "similar: similar-text search is not available in this build\n",
       "term-index: unknown terms probe op \"Mask\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.content) write_file(dir.file("spec.json"), *c.content);
    const auto similar = testkit::run_engine_in(dir.path(), {"--similar", "spec.json"});
    EXPECT_EQ(similar.exit, 2);
    EXPECT_EQ(similar.out, "");
    EXPECT_EQ(similar.err, c.similar_err);
    const auto term = testkit::run_engine_in(dir.path(), {"--term-index", "spec.json"});
    EXPECT_EQ(term.exit, c.term_exit);
    EXPECT_EQ(term.out, c.term_out);
    EXPECT_EQ(term.err, c.term_err);
  }
}

TEST(QueryModeProcessTest, ADirectoryIsAnUnreadableFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("spec.json"));
  const auto c = testkit::run_engine_in(dir.path(), {"--term-index", "spec.json"});
  EXPECT_EQ(c.exit, 2);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "failed to read term-index spec: Is a directory\n");
}

}  // namespace
}  // namespace velmora
