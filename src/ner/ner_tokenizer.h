// The model folder's tokenizer together with the manifest's labels and window
// settings, and the encoding of one window into the model's inputs.
// Cutting text into windows is chunk.h's; running the model is infer.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ner/hf_tokenizer.h"
#include "ner/ner_error.h"

namespace velmora::ner {

inline constexpr const char* kManifestName = "ner_model.json";
inline constexpr const char* kDefaultTokenizerFile = "tokenizer.json";
inline constexpr const char* kDefaultModelFile = "xlmr_ner.int8.onnx";
inline constexpr size_t kDefaultWin = 700;
inline constexpr size_t kDefaultOverlap = 150;
inline constexpr size_t kDefaultMaxLength = 512;

// One encoded window, one entry per token (special tokens included).
struct Tokenized {
  std::vector<int64_t> input_ids;
  std::vector<int64_t> attention_mask;
  std::vector<std::pair<size_t, size_t>> offsets;  // byte offsets into the window text
  std::vector<uint32_t> special_tokens_mask;
  // Tokens past max_length were dropped: the window's text was not all read.
  bool truncated = false;
};

struct NerTokenizer {
  HfTokenizer tokenizer;
  std::vector<std::string> labels;
  std::string model_sha256;
  std::string model_file = kDefaultModelFile;
  size_t win = kDefaultWin;
  size_t overlap = kDefaultOverlap;
  size_t max_length = kDefaultMaxLength;

  [[nodiscard]] static std::expected<NerTokenizer, NerError> load_dir(const std::string& folder);
  [[nodiscard]] static std::expected<NerTokenizer, NerError> from_parts(std::string_view manifest,
                                                                        std::string_view tokenizer_json);
  [[nodiscard]] std::expected<Tokenized, NerError> tokenize(std::string_view window) const;
};

}  // namespace velmora::ner
