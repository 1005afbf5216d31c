#include "orchestrator/detect/shared_ner.h"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "ner/ner_engine.h"
#include "ner/ort_api.h"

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

SharedNerAhead SharedNerAhead::start() {
  SharedNerAhead ahead;
  // The load would set this on its own thread, racing the calling thread's reads of the
  // environment; it is set here first.
  ner::ort::disable_library_telemetry();
  try {
    ahead.loading_ = std::async(std::launch::async, shared_ner);
  } catch (const std::system_error&) {
    // No thread to spare: get() loads when it is asked.
  }
  return ahead;
}

std::expected<std::shared_ptr<const ner::NerEngine>, EngineError> SharedNerAhead::get() {
  if (!loading_.valid()) return shared_ner();
  return loading_.get();
}

EngineError model_failure(const ner::NerError& error, uint32_t page) {
  return EngineError::plain(
      fmt::format("NER_FAILED: page {}: the person-name model failed: {}; refusing to redact", page, error.message()));
}

}  // namespace velmora::engine::detect
