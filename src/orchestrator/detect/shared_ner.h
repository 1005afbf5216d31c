// The process-wide named-entity engine, loaded once on the first call that succeeds.
// The model runner itself (folder search, tokenizer, inference) is the ner library's.
#pragma once

#include <expected>
#include <cstdint>
#include <future>
#include <memory>

#include "orchestrator/entry/error.h"

namespace velmora::ner {
class NerEngine;
class NerError;
}  // namespace velmora::ner

namespace velmora::engine::detect {

// The shared engine, or a Message error naming why it could not be loaded;
// a failure is not remembered, so the next call searches again.
[[nodiscard]] std::expected<std::shared_ptr<const ner::NerEngine>, EngineError> shared_ner();

// shared_ner() started on a thread of its own, so that loading the model overlaps the work done
// before the model is first needed; get() answers what shared_ner() would have answered at that
// point. Without a thread to start, get() loads on the calling thread. An answer never taken is
// waited for when the object goes away.
class SharedNerAhead {
 public:
  [[nodiscard]] static SharedNerAhead start();
  [[nodiscard]] std::expected<std::shared_ptr<const ner::NerEngine>, EngineError> get();

 private:
  std::future<std::expected<std::shared_ptr<const ner::NerEngine>, EngineError>> loading_;
};

// The coded error of a page whose model run failed (on any text variant or
// line): the page's detection fails with it and the run refuses, since an
// empty result would read as "no names on this page".
[[nodiscard]] EngineError model_failure(const ner::NerError& error, uint32_t page);

}  // namespace velmora::engine::detect
