// The post-processors of a tokenizer.json (TemplateProcessing, BertProcessing, RobertaProcessing):
// they wrap the text's tokens in the model's special tokens, which get offsets (0, 0) and flag 1.
// Producing and truncating the text's tokens is left to the tokenizer.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ner/hf_normalized.h"
#include "ner/hf_tokenizer.h"

namespace velmora::ner::hf {

// One token of the text with its original byte range.
struct Piece {
  uint32_t id = 0;
  std::string value;
  Span offsets;
};

class PostProcessor {
 public:
  // null gives the processor that adds nothing. The error names the unsupported type or bad field.
  [[nodiscard]] static std::expected<PostProcessor, std::string> build(const nlohmann::json& desc);
  // How many special tokens one sequence gets.
  [[nodiscard]] size_t added_count() const { return before_.size() + after_.size(); }
  // Fills `out` (ids, masks, offsets) with the special tokens around `pieces`.
  void apply(std::vector<Piece>& pieces, TokenEncoding& out) const;

 private:
  std::vector<uint32_t> before_;
  std::vector<uint32_t> after_;
  bool trim_offsets_ = false;  // RobertaProcessing: leading/trailing spaces leave the offsets
  bool add_prefix_space_ = false;
};

}  // namespace velmora::ner::hf
