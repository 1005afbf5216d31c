#include "ner/infer.h"

#include <array>
#include <exception>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <new>

#include "ner/ner_engine.h"

namespace velmora::ner::infer {

std::expected<std::pair<std::vector<float>, size_t>, NerError> run_slot(SessionSlot& slot, const Tokenized& tokens) {
  const ort::Api& api = *slot.api;
  // onnxruntime reads the tensors in place, so they need data of their own
  // that outlives the run.
  std::vector<int64_t> ids = tokens.input_ids;
  std::vector<int64_t> mask = tokens.attention_mask;
  const auto n = static_cast<int64_t>(ids.size());
  const std::array<int64_t, 2> shape{1, n};
  auto ids_tensor = api.int64_tensor(slot.memory.get(), ids, shape);
  if (!ids_tensor) return std::unexpected(NerError::onnxruntime(fmt::format("input_ids tensor: {}", ids_tensor.error())));
  if (mask.size() != ids.size()) {
    return std::unexpected(NerError::onnxruntime(
        fmt::format("attention_mask tensor: {} mask values for {} tokens", mask.size(), ids.size())));
  }
  auto mask_tensor = api.int64_tensor(slot.memory.get(), mask, shape);
  if (!mask_tensor) {
    return std::unexpected(NerError::onnxruntime(fmt::format("attention_mask tensor: {}", mask_tensor.error())));
  }

  // The library's run may be called on one session from several threads at
  // once; each run works on the calling thread (one intra-operation thread)
  // or on the session's own pool, and a failure fails this window only.
  try {
    static constexpr std::array<const char*, 2> kInputs{"input_ids", "attention_mask"};
    static constexpr std::array<const char*, 1> kOutputs{"logits"};
    const std::array<const ort::OrtValue*, 2> inputs{ids_tensor->get(), mask_tensor->get()};
    auto outputs = api.run(slot.session.get(), kInputs, inputs, kOutputs);
    if (!outputs) return std::unexpected(NerError::onnxruntime(fmt::format("session run: {}", outputs.error())));
    auto logits = api.float_tensor((*outputs)[0].get());
    if (!logits) return std::unexpected(NerError::onnxruntime(fmt::format("extract logits: {}", logits.error())));
    const std::vector<int64_t>& dims = logits->shape;
    if (dims.size() != 3 || dims[0] != 1 || dims[1] != n) {
      return std::unexpected(NerError::onnxruntime(
          fmt::format("extract logits: shape [{}] is not [1, {}, classes]", fmt::join(dims, ", "), n)));
    }
    const auto classes = static_cast<size_t>(dims[2]);
    // Labels and logits must describe the same classes, or every arg-max
    // would name the wrong label (or one past the list).
    if (classes != slot.num_labels || classes == 0) {
      return std::unexpected(NerError::onnxruntime(fmt::format(
          "extract logits: the model gives {} classes per token but id2label names {}", classes, slot.num_labels)));
    }
    std::vector<float> values(logits->data, logits->data + logits->count);
    return std::pair{std::move(values), classes};
  } catch (const std::bad_alloc&) {
    return std::unexpected(NerError::onnxruntime("extract logits: out of memory"));
  }
}

std::expected<ChunkInference, NerError> infer_chunk(const NerEngine& engine, std::string_view window) {
  return infer_chunk(engine, engine.session(), window);
}

std::expected<ChunkInference, NerError> infer_chunk(const NerEngine& engine, SessionSlot& slot,
                                                    std::string_view window) {
  auto tokens = engine.tokenizer().tokenize(window);
  if (!tokens) return std::unexpected(tokens.error());
  auto logits = run_slot(slot, *tokens);
  if (!logits) return std::unexpected(logits.error());
  ChunkInference out;
  out.num_tokens = tokens->input_ids.size();
  out.offsets = std::move(tokens->offsets);
  out.special_tokens_mask = std::move(tokens->special_tokens_mask);
  out.logits = std::move(logits->first);
  out.num_labels = logits->second;
  out.truncated = tokens->truncated;
  return out;
}

}  // namespace velmora::ner::infer
