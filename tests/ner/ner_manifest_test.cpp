// The manifest rules, the folder search and the load errors of the runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "ner/ner_engine.h"
#include "ner/ner_tokenizer.h"
#include "ner_test_util.h"

namespace velmora::ner {
namespace {

using testing_util::ScopedEnv;
using testing::kTinyTokenizer;
using testing_util::TempDir;

// Drives the model folder's loading from the inside out: from_parts on manifest and tokenizer
// texts, load_dir on a folder, then NerEngine's folder search and model load. Most checks compare
// the error message, whose opening words tell which stage failed: manifest, tokenizer or
// onnxruntime. Folders are temporary and built per test, while REDACT_NER_MODEL_DIR and
// REDACT_NER_THREADS are process-wide and therefore set through ScopedEnv for one scope at a time.
// The helper here returns "(built)" when a manifest is accepted, so a table row that expected an
// error fails with a readable text.
std::string manifest_error(const std::string& manifest) {
  auto built = NerTokenizer::from_parts(manifest, kTinyTokenizer);
  if (built) return "(built)";
  return built.error().message();
}

TEST(NerManifest, ErrorTableWordForWord) {
  struct Case {
    const char* manifest;
    // A message ending in ": " is only the beginning of the expected text, since the JSON parser's
    // own detail follows it; the others must match in full.
    const char* message;
  };
  // Indexes must fit the number of labels: with two entries only 0 and 1 are valid, so 2 is out of
  // range. A key too long for an integer counts as non-integer, not as out of range, and a key is
  // quoted in the message with its special characters escaped. A max_length of 2 is refused
  // because the two special tokens use it up, 2 - 2 = 0.
  const Case cases[] = {
      {R"({})", "manifest error: id2label missing or not an object"},
      {R"({"id2label": ["O", "B-PER"]})", "manifest error: id2label missing or not an object"},
      {R"([1, 2])", "manifest error: id2label missing or not an object"},
      {R"({"id2label": {"0": "O", "2": "B-PER"}})", "manifest error: id2label index 2 out of range"},
      {R"({"id2label": {"0": "O", "x": "B-PER"}})", "manifest error: non-integer id2label key \"x\""},
      {R"({"id2label": {"0": "O", "": "B-PER"}})", "manifest error: non-integer id2label key \"\""},
      {R"({"id2label": {"0": "O", "+": "B-PER"}})", "manifest error: non-integer id2label key \"+\""},
      {R"({"id2label": {"0": "O", "-": "B-PER"}})", "manifest error: non-integer id2label key \"-\""},
      {R"({"id2label": {"0": "O", "-1": "B-PER"}})", "manifest error: non-integer id2label key \"-1\""},
      {R"({"id2label": {"0": "O", "1 ": "B-PER"}})", "manifest error: non-integer id2label key \"1 \""},
      {R"({"id2label": {"0": "O", "a\"b\\c\n": "B-PER"}})",
       "manifest error: non-integer id2label key \"a\\\"b\\\\c\\n\""},
      {R"({"id2label": {"0": "O", "99999999999999999999999": "B-PER"}})",
       "manifest error: non-integer id2label key \"99999999999999999999999\""},
      {R"({"id2label": {"0": "O", "1": 7}})", "manifest error: id2label value not a string"},
      {R"({"id2label": {"0": "O", "1": null}})", "manifest error: id2label value not a string"},
      {R"({"id2label": )", "manifest error: parse ner_model.json: "},
      // Settings under which every window would read nothing.
      {R"({"id2label": {"0": "O"}, "chunk": {"win": 0, "overlap": 0}})",
       "manifest error: chunk.win must be at least 1 character"},
      {R"({"id2label": {"0": "O"}, "max_length": 2})",
       "manifest error: max_length 2 leaves no room for text beside 2 special tokens"},
      {R"({"id2label": {"0": "O"}, "max_length": 0})",
       "manifest error: max_length 0 leaves no room for text beside 2 special tokens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    std::string got = manifest_error(c.manifest);
    if (std::string(c.message).ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.message)) << got;
    } else {
      EXPECT_EQ(got, c.message);
    }
  }
}

TEST(NerManifest, LabelsByIndexAndDefaults) {
  // "+1" is an index; keys are read in the order of their texts.
  auto built = NerTokenizer::from_parts(R"({"id2label": {"2": "I-PER", "+1": "B-PER", "0": "O"}})", kTinyTokenizer);
  ASSERT_TRUE(built) << built.error().message();
  // Labels are placed by their index, not by their position in the manifest, where index 2 comes
  // first here.
  EXPECT_EQ(built->labels, (std::vector<std::string>{"O", "B-PER", "I-PER"}));
  // The manifest gives nothing but id2label, so these are the built-in defaults; the table in the
  // next test repeats them and must change along with them.
  EXPECT_EQ(built->win, 700u);
  EXPECT_EQ(built->overlap, 150u);
  EXPECT_EQ(built->max_length, 512u);
  EXPECT_EQ(built->model_file, "xlmr_ner.int8.onnx");
  EXPECT_EQ(built->model_sha256, "");
}

TEST(NerManifest, ValuesOfAnotherTypeLeaveTheDefault) {
  struct Case {
    const char* extra;
    size_t win, overlap, max_length;
    const char* model_file;
  };
  // A value of the wrong type is passed over without an error, unlike a win of 0, which has the
  // right type and is refused. 1e3 and 64.0 are whole numbers but written as floating point, so
  // 512 stays. Each setting falls back on its own: an overlap of 0 is taken while win keeps 700.
  const Case cases[] = {
      {R"("chunk": {"win": 300, "overlap": 20}, "max_length": 64, "model_file": "m.onnx")", 300, 20, 64, "m.onnx"},
      {R"("chunk": {"win": -3, "overlap": 1.5}, "max_length": 1e3, "model_file": 5)", 700, 150, 512,
       "xlmr_ner.int8.onnx"},
      {R"("chunk": {"win": "300"}, "max_length": "64")", 700, 150, 512, "xlmr_ner.int8.onnx"},
      {R"("chunk": [300, 20], "max_length": 64.0)", 700, 150, 512, "xlmr_ner.int8.onnx"},
      {R"("chunk": {"overlap": 0})", 700, 0, 512, "xlmr_ner.int8.onnx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    // The extra text is spliced in after id2label, so a row holds bare members without the outer
    // braces.
    auto built = NerTokenizer::from_parts(std::string(R"({"id2label": {"0": "O"}, )") + c.extra + "}", kTinyTokenizer);
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->win, c.win);
    EXPECT_EQ(built->overlap, c.overlap);
    EXPECT_EQ(built->max_length, c.max_length);
    EXPECT_EQ(built->model_file, c.model_file);
  }
}

TEST(NerManifest, FolderReadErrors) {
  // One folder is mended step by step, and each step removes the error before it, so the order of
  // the steps matters.
  TempDir dir;
  auto missing = NerTokenizer::load_dir(dir.path());
  ASSERT_FALSE(missing);
  // Both files are missing at this point, yet the manifest is the one reported: it is read first,
  // as it can name the tokenizer file. The ending is the system's own error text and number.
  EXPECT_EQ(missing.error().message(), "manifest error: read ner_model.json: No such file or directory (os error 2)");

  testing_util::write_file(dir.file("ner_model.json"), R"({"id2label": {"0": "O"}, "tokenizer_file": "tok.json"})");
  auto no_tokenizer = NerTokenizer::load_dir(dir.path());
  ASSERT_FALSE(no_tokenizer);
  EXPECT_EQ(no_tokenizer.error().message(), "tokenizer error: read tok.json: No such file or directory (os error 2)");

  // A folder where the file should be is a read error, not an empty file.
  std::filesystem::create_directory(dir.file("tok.json"));
  auto folder = NerTokenizer::load_dir(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "tokenizer error: read tok.json: Is a directory (os error 21)");
  // The folder has to go before a file of the same name can be written.
  std::filesystem::remove(dir.file("tok.json"));

  testing_util::write_file(dir.file("tok.json"), R"({"model": {"type": "Nonesuch"}})");
  auto bad_tokenizer = NerTokenizer::load_dir(dir.path());
  ASSERT_FALSE(bad_tokenizer);
  // The file was read this time, so the error comes from parsing. Its text says tokenizer.json
  // although the manifest names tok.json.
  EXPECT_TRUE(bad_tokenizer.error().message().starts_with("tokenizer error: load tokenizer.json: "))
      << bad_tokenizer.error().message();

  testing_util::write_file(dir.file("tok.json"), kTinyTokenizer);
  auto good = NerTokenizer::load_dir(dir.path());
  ASSERT_TRUE(good) << good.error().message();
  auto tokens = good->tokenize("Pay to Ann Lees:");
  ASSERT_TRUE(tokens);
  // Six text pieces between the special tokens 2 and 3; the mask below has a 1 at just those two
  // ends.
  EXPECT_EQ(tokens->input_ids, (std::vector<int64_t>{2, 4, 5, 6, 7, 8, 9, 3}));
  EXPECT_EQ(tokens->special_tokens_mask, (std::vector<uint32_t>{1, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(NerFolderSearch, NotFoundListsEveryFolderInOrder) {
  TempDir override_dir;
  TempDir program;
  // The folder exists but is empty, so it is listed as searched and the search moves on to the
  // program's folders.
  ScopedEnv env("REDACT_NER_MODEL_DIR", override_dir.path().c_str());
  auto found = NerEngine::find_and_load_from(program.path());
  ASSERT_FALSE(found);
  const std::string p = program.path();
  // The order is part of the check: the override first, then ner_model, _internal/ner_model and
  // finally the program's folder itself.
  EXPECT_EQ(found.error().message(), "NER model assets not found; searched: [\"" + override_dir.path() +
                                         "\", \"" + p + "/ner_model\", \"" + p + "/_internal/ner_model\", \"" + p +
                                         "\"]");
  // Without a program folder only the override has been looked at.
  auto no_program = NerEngine::find_and_load_from(std::nullopt);
  ASSERT_FALSE(no_program);
  EXPECT_EQ(no_program.error().searched(), std::vector<std::string>{override_dir.path()});
}

TEST(NerFolderSearch, BrokenOverrideDoesNotFallBack) {
  TempDir override_dir;
  // A manifest that is present but wrong ends the search with its own error, whereas a folder
  // without a manifest is passed over. This way a mistake in the override is not hidden by another
  // model being loaded.
  testing_util::write_file(override_dir.file("ner_model.json"), R"({"id2label": 3})");
  // With a good tokenizer beside it, the manifest is the only thing wrong in this folder.
  testing_util::write_file(override_dir.file("tokenizer.json"), kTinyTokenizer);
  ScopedEnv env("REDACT_NER_MODEL_DIR", override_dir.path().c_str());
  // The program's own folder has a good model beside it.
  auto found = NerEngine::find_and_load_from(std::string(VELMORA_BIN_DIR));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "manifest error: id2label missing or not an object");
}

TEST(NerFolderSearch, BundleLayoutBesideTheProgram) {
  TempDir override_dir;  // holds no manifest: the search goes on
  ScopedEnv env("REDACT_NER_MODEL_DIR", override_dir.path().c_str());
  auto found = NerEngine::find_and_load_from(std::string(VELMORA_BIN_DIR));
  ASSERT_TRUE(found) << found.error().message();
  // The override folder is empty, so these labels can only have come from the model beside the
  // program.
  EXPECT_EQ(found->tokenizer().labels, (std::vector<std::string>{"O", "B-PER", "I-PER"}));
}

TEST(NerLoad, ModelErrors) {
  {
    TempDir dir;
    testing::copy_bundled_model(dir.path());
    // Written after the copy, so that this manifest is the one in force and names a model that is
    // not in the folder.
    testing_util::write_file(dir.file("ner_model.json"),
                        R"({"id2label": {"0": "O", "1": "B-PER", "2": "I-PER"}, "model_file": "absent.onnx"})");
    auto loaded = NerEngine::load(dir.path());
    ASSERT_FALSE(loaded);
    // Only the beginning is compared, as the rest is detail about why the model could not be
    // opened.
    EXPECT_TRUE(loaded.error().message().starts_with("onnxruntime error: commit absent.onnx: "))
        << loaded.error().message();
  }
  {
    // Junk bytes where the model should be.
    TempDir dir;
    testing::copy_bundled_model(dir.path(), R"({"id2label": {"0": "O", "1": "B-PER", "2": "I-PER"}, "model_file": "junk.onnx"})");
    testing_util::write_file(dir.file("junk.onnx"), "not a model");
    auto loaded = NerEngine::load(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message().starts_with("onnxruntime error: commit junk.onnx: ")) << loaded.error().message();
  }
}

TEST(NerLoad, LogitsWidthMustMatchTheLabels) {
  // The manifests below must point at the real model file, so its name is taken from the bundled
  // manifest. If that cannot be read, "?" makes the message comparison fail.
  const std::string model_file = [] {
    auto bundled = NerTokenizer::load_dir(testing::bundled_model_dir().string());
    return bundled ? bundled->model_file : std::string("?");
  }();
  // One list has a label more than the model's three classes and the other one fewer. Both are
  // numbered without gaps, so they pass the manifest rules and the mismatch is found against the
  // model itself, still during load.
  for (const char* labels : {R"({"0": "O", "1": "B-PER", "2": "I-PER", "3": "B-LOC"})", R"({"0": "O", "1": "B-PER"})"}) {
    SCOPED_TRACE(labels);
    TempDir dir;
    testing::copy_bundled_model(dir.path(), std::string(R"({"id2label": )") + labels + R"(, "model_file": ")" +
                                                model_file + "\"}");
    auto loaded = NerEngine::load(dir.path());
    ASSERT_FALSE(loaded);
    // The digit 3 occurs only as the key of the fourth label, so finding it tells the two lists
    // apart.
    const size_t named = std::string(labels).find("3") != std::string::npos ? 4 : 2;
    EXPECT_EQ(loaded.error().message(),
              "onnxruntime error: commit " + model_file +
                  ": extract logits: the model gives 3 classes per token but id2label names " + std::to_string(named));
  }
}

TEST(NerLoad, ThreadCount) {
  // The scope of the lambda puts the variable back before the table below sets it again.
  const int fallback = [] {
    ScopedEnv unset("REDACT_NER_THREADS", nullptr);
    return ner_thread_count();
  }();
  EXPECT_EQ(fallback, kDefaultNerThreads);
  const int processors = ner_available_processors();
  EXPECT_GE(processors, 1);
  struct Case {
    const char* value;
    int expected;  // 0 = the fallback; a value is held to the processors this process may use
  };
  // "0" and texts that are not a plain count give the fallback. A count too large for an int is
  // not an error: 18446744073709551615 is treated as INT_MAX and then held to the processors. With
  // 8 processors, 20000 gives 8 and 3 stays 3.
  for (Case c : {Case{"1", 1}, Case{"3", 3}, Case{"+4", 4}, Case{"20000", 20000}, Case{"18446744073709551615", INT_MAX},
                 Case{"0", 0}, Case{"abc", 0}, Case{"-2", 0}, Case{"", 0}, Case{"2x", 0}}) {
    SCOPED_TRACE(c.value);
    ScopedEnv env("REDACT_NER_THREADS", c.value);
    // Only a count from the variable is limited to the processors; the fallback is expected as it
    // is.
    EXPECT_EQ(ner_thread_count(), c.expected == 0 ? fallback : std::min(c.expected, processors));
  }
}

TEST(NerLoad, ChecksumIsNotCompared) {
  TempDir dir;
  auto bundled = NerTokenizer::load_dir(testing::bundled_model_dir().string());
  ASSERT_TRUE(bundled) << bundled.error().message();
  // A SHA-256 digest has 64 hex digits, so "00" can match no file and any comparison would make
  // the load fail. The value is just carried along and can be read back from the tokenizer.
  testing::copy_bundled_model(dir.path(), R"({"id2label": {"0": "O", "1": "B-PER", "2": "I-PER"}, "model_file": ")" +
                                              bundled->model_file + R"(", "model_sha256": "00"})");
  // Set before load, because the engine takes its thread count while loading.
  ScopedEnv threads("REDACT_NER_THREADS", "2");
  auto loaded = NerEngine::load(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->tokenizer().model_sha256, "00");
  EXPECT_EQ(loaded->intra_threads(), 2);
}

}  // namespace
}  // namespace velmora::ner
