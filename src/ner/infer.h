// One window through the model: its tokens, the session run, and the logits
// copied out token-major.
// Grouping the logits into labelled spans is decode.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "ner/ner_error.h"
#include "ner/ner_tokenizer.h"
#include "ner/ort_api.h"

namespace velmora::ner {
class NerEngine;
}

namespace velmora::ner::infer {

// A session of an engine's model: its own, or a spare of a read-ahead thread.
// Runs may overlap: the library serves several threads on one session.
struct SessionSlot {
  const ort::Api* api = nullptr;
  ort::Session session;
  ort::MemoryInfo memory;
  size_t num_labels = 0;  // classes the manifest names; the logits must agree
};

struct ChunkInference {
  std::vector<std::pair<size_t, size_t>> offsets;
  std::vector<uint32_t> special_tokens_mask;
  std::vector<float> logits;  // token t, class c at t * num_labels + c
  size_t num_labels = 0;
  size_t num_tokens = 0;
  bool truncated = false;  // the window's text was not all read
};

[[nodiscard]] std::expected<ChunkInference, NerError> infer_chunk(const NerEngine& engine, std::string_view window);
// The same on `slot`, a session of the engine's model other than its own.
[[nodiscard]] std::expected<ChunkInference, NerError> infer_chunk(const NerEngine& engine, SessionSlot& slot,
                                                                  std::string_view window);

// The same run on a bare slot (the engine's load checks its model with it).
[[nodiscard]] std::expected<std::pair<std::vector<float>, size_t>, NerError> run_slot(SessionSlot& slot,
                                                                                     const Tokenized& tokens);

}  // namespace velmora::ner::infer
