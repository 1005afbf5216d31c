// The process-wide model engine: a missing folder is reported with the
// folders searched and is not remembered; a loaded engine is kept.
#include <gtest/gtest.h>

#include <string>

#include "ner/ner_engine.h"
#include "ner/ner_error.h"
#include "orchestrator/detect/shared_ner.h"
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

}  // namespace
}  // namespace velmora::engine::detect
