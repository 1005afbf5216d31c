// The process-wide model engine: a missing folder is reported with the
// folders searched and is not remembered; a loaded engine is kept, and a
// server's runs keep its spare sessions too.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "ner/ner_engine.h"
#include "ner/ner_error.h"
#include "orchestrator/detect/shared_ner.h"
#include "orchestrator/run/run.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"

namespace velmora::engine::detect {
namespace {

TEST(SharedNer, MissingFolderThenLoadedOnce) {
  const testing_util::TempDir dir;
  const std::string& empty = dir.path();
  auto missing = [&] {
    testing_util::ScopedEnv env("REDACT_NER_MODEL_DIR", empty.c_str());
    return shared_ner();
  }();
  ASSERT_FALSE(missing);
  const std::string message = missing.error().message();
  EXPECT_TRUE(message.starts_with("ONNX NER model not found (NER model assets not found; searched: [\"" + empty +
                                  "\", "))
      << message;
  EXPECT_TRUE(message.ends_with(
      "]). Set REDACT_NER_MODEL_DIR to the dir containing ner_model.json + tokenizer.json + the .onnx, or place it "
      "next to the binary (bundle layout). FULL detection (regex + NER) is required \u2014 a regex-only "
      "orchestrator would silently leave PERSON names unredacted."))
      << message;

  // Nothing was remembered: the next call searches again and finds the model.
  auto first = [] {
    testing_util::ScopedEnv env("REDACT_NER_MODEL_DIR", VELMORA_SOURCE_DIR "/models/ner");
    return shared_ner();
  }();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)->tokenizer().labels.size(), 3u);
  // Once installed the engine is kept, whatever the environment says now.
  testing_util::ScopedEnv env("REDACT_NER_MODEL_DIR", empty.c_str());
  auto second = shared_ner();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
}

TEST(SharedNer, ModelFailureIsACodedRefusal) {
  EXPECT_EQ(model_failure(ner::NerError::onnxruntime("session mutex poisoned"), 3).message(),
            "NER_FAILED: page 3: the person-name model failed: onnxruntime error: session mutex poisoned; "
            "refusing to redact");
}

// A one-shot run lets the model's spare sessions go once it is done with the model; a server's run
// keeps them for its next file. Both runs read enough text for the read-ahead to lease spares.
TEST(SharedNer, AOneShotRunLetsTheSparesGoAndAServersRunKeepsThem) {
  if (ner::ner_available_processors() < 2) GTEST_SKIP() << "one processor: no read-ahead";
  auto engine = [] {
    testing_util::ScopedEnv env("REDACT_NER_MODEL_DIR", VELMORA_SOURCE_DIR "/models/ner");
    return shared_ner();
  }();
  ASSERT_TRUE(engine) << engine.error().message();
  const testing_util::TempDir dir;
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "let go");
    // Each run its own text: windows the engine has read already are not read again.
    std::string content = "BT /F1 10 Tf 72 740 Td 12 TL\n";
    for (int line = 0; line < 50; ++line)
      content += fmt::format("(Line {} of the {}: the board met in the hall and agreed the plan.) '\n",
                             line, keep ? "minutes" : "report");
    content += "ET\n";
    const std::string input = dir.file(keep ? "kept-in.pdf" : "gone-in.pdf");
    testing_util::write_file(input, testkit::PdfBuilder().font().content(content).build());
    Options opts;
    opts.input = input;
    opts.output = dir.file(keep ? "kept.pdf" : "gone.pdf");
    opts.ocr = false;
    opts.verify = false;
    opts.keep_model_spares = keep;
    auto done = run::run_redaction(opts);
    ASSERT_TRUE(done) << done.error().message();
    if (keep) {
      EXPECT_GT((*engine)->spares_built(), 0u);
    } else {
      EXPECT_EQ((*engine)->spares_built(), 0u);
    }
  }
}

}  // namespace
}  // namespace velmora::engine::detect
