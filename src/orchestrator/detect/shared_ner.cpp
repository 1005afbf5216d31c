#include "orchestrator/detect/shared_ner.h"

#include <mutex>

#include <fmt/format.h>

#include "ner/ner_engine.h"

namespace velmora::engine::detect {
namespace {

// The engine lives until the process ends and is never destroyed, so that no
// session is released while the process's other statics go away at exit.
std::mutex g_lock;
std::shared_ptr<const ner::NerEngine>& g_engine = *new std::shared_ptr<const ner::NerEngine>();

}  // namespace

std::expected<std::shared_ptr<const ner::NerEngine>, EngineError> shared_ner() {
  {
    std::lock_guard guard(g_lock);
    if (g_engine) return g_engine;
  }
  // Loading runs outside the lock; two threads may load at once and the
  // first to install wins.
  auto loaded = ner::NerEngine::find_and_load();
  if (!loaded) {
    return std::unexpected(EngineError::plain(fmt::format(
        "ONNX NER model not found ({}). Set REDACT_NER_MODEL_DIR to the dir containing ner_model.json + "
        "tokenizer.json + the .onnx, or place it next to the binary (bundle layout). FULL detection "
        "(regex + NER) is required \u2014 a regex-only orchestrator would silently leave PERSON names unredacted.",
        loaded.error().message())));
  }
  auto engine = std::make_shared<const ner::NerEngine>(std::move(*loaded));
  std::lock_guard guard(g_lock);
  if (!g_engine) g_engine = std::move(engine);
  return g_engine;
}

EngineError model_failure(const ner::NerError& error, uint32_t page) {
  return EngineError::plain(
      fmt::format("NER_FAILED: page {}: the person-name model failed: {}; refusing to redact", page, error.message()));
}

}  // namespace velmora::engine::detect
