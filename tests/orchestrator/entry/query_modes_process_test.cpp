// The term-index and similar-text modes as the editor starts them: the request file is read before
// anything else; an answer is one line on standard output with exit 0, a refusal one line on
// standard error with exit 2 and nothing on standard output.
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

// The term index's answer to a request without occurrences.
constexpr char kEmptyTermAnswer[] =
    R"({"model":{"entries":[],"rows":[],"lookup":{"entity_by_variant_text":{},)"
    R"("shared_owners_by_variant_text":{},"shared_occurrence_owner":{},"variant_texts":{}},)"
    R"("keys":{}},"folded":[],"probe":[]})"
    "\n";

TEST(QueryModeProcessTest, RequestFileAndRefusals) {
  // What one process run must produce, compared exactly. The default exit code is that of a
  // refusal.
  struct Outcome {
    int exit = 2;
    std::string out;
    std::string err;
  };
  // One request file with the outcome expected from either mode. The same content may be refused
  // by one and answered by the other: "unredact" without a place stops the similar-text mode,
  // while the term index gives its empty answer.
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file at all
    // In the last row the drag [0,0,10,6] covers the box [1,1,9,5] of "Anna", which becomes the
    // needle. Both spellings match, the one with the larger y first, and whole numbers from the
    // request come back as 10.0 or 6.0.
    Outcome similar;
    Outcome term;
  };
  // The columns in the third row point at the closing brace of the object that lacks the field: 21
  // ends the trigger, 33 ends the empty probe. The term index passes over the trigger and fails
  // only at the probe. In the fifth row it likewise accepts "mask" and stops at "Mask", so
  // operation names are case-sensitive.
  const std::vector<Case> cases = {
      {"missing file",
       std::nullopt,
       {2, "", "failed to read similar spec: No such file or directory\n"},
       {2, "", "failed to read term-index spec: No such file or directory\n"}},
      {"not UTF-8",
       std::string("{\"needle\":\"\xff\"}"),
       {2, "", "failed to read similar spec: stream did not contain valid UTF-8\n"},
       {2, "", "failed to read term-index spec: stream did not contain valid UTF-8\n"}},
      {"a request the reader refuses",
       std::string(R"({"trigger":{"page":0},"probe":[{}]})"),
       {2, "", "similar: similar spec is not valid: missing field `rect` at line 1 column 21\n"},
       {2, "",
        "term-index: term-index spec is not valid: missing field `op` at line 1 column 33\n"}},
      {"a request that reads",
       std::string("{}\n"),
       {0, "{\"matches\":[],\"count\":0,\"probe\":[]}\n", ""},
       {0, kEmptyTermAnswer, ""}},
      {"a probe the service refuses",
       std::string(R"({"probe":[{"op":"mask","text":"1"},{"op":"Mask"}]})"),
       {2, "", "similar: unknown similar probe op \"mask\"\n"},
       {2, "", "term-index: unknown terms probe op \"Mask\"\n"}},
      {"a mode without a place",
       std::string(R"({"mode":"unredact"})"),
       {2, "", "similar: a mode needs a trigger or a drag\n"},
       {0, kEmptyTermAnswer, ""}},
      {"a similar-text request that answers",
       std::string(R"({"words":[{"page":2,"words":[[1,1,9,5,"Anna"],[1,11,9,15,"anna"]]}],)"
                   R"("mode":"redact","drag":[{"page":2,"rect":[0,0,10,6]}]})"),
       {0,
        R"({"needle":"Anna","trigger":{"page":2,"rect":[0.0,0.0,10.0,6.0]},"matches":[)"
        R"({"page":2,"rect":[1.0,11.0,9.0,15.0],"source":"word","text":"anna"},)"
        R"({"page":2,"rect":[1.0,1.0,9.0,5.0],"source":"word","text":"Anna"}],"count":2,)"
        R"("probe":[]})"
        "\n",
        ""},
       {0, kEmptyTermAnswer, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row keeps an earlier row's spec.json from turning up in the "missing
    // file" case.
    TempDir dir;
    // Without content nothing is written; an empty string would still create a file and test
    // something else.
    if (c.content) write_file(dir.file("spec.json"), *c.content);
    // The name is relative and resolves in the folder the engine is started in; the expected
    // messages contain no path.
    const auto similar = testkit::run_engine_in(dir.path(), {"--similar", "spec.json"});
    EXPECT_EQ(similar.exit, c.similar.exit);
    EXPECT_EQ(similar.out, c.similar.out);
    EXPECT_EQ(similar.err, c.similar.err);
    const auto term = testkit::run_engine_in(dir.path(), {"--term-index", "spec.json"});
    EXPECT_EQ(term.exit, c.term.exit);
    EXPECT_EQ(term.out, c.term.out);
    EXPECT_EQ(term.err, c.term.err);
  }
}

TEST(QueryModeProcessTest, ADirectoryIsAnUnreadableFile) {
  TempDir dir;
  // On Linux a directory can be opened for reading and it is the read that fails, so this reaches
  // an error that a missing file does not.
  std::filesystem::create_directory(dir.file("spec.json"));
  const auto c = testkit::run_engine_in(dir.path(), {"--term-index", "spec.json"});
  EXPECT_EQ(c.exit, 2);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "failed to read term-index spec: Is a directory\n");
}

}  // namespace
}  // namespace velmora
