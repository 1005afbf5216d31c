// Fixtures of the model runner's tests: the bundled model folder, copies of
// it with a changed manifest and a small tokenizer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_util.h"

namespace velmora::ner::testing {

inline std::filesystem::path bundled_model_dir() { return std::filesystem::path(VELMORA_SOURCE_DIR) / "models/ner"; }

// The bundled folder copied into `dir`, with its manifest replaced when one is given.
inline void copy_bundled_model(const std::filesystem::path& dir, const std::optional<std::string>& manifest = {}) {
  for (const auto& entry : std::filesystem::directory_iterator(bundled_model_dir())) {
    std::filesystem::copy_file(entry.path(), dir / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  if (manifest) testing_util::write_file((dir / "ner_model.json").string(), *manifest);
}

// A cased BERT-style tokenizer of a dozen pieces, enough to build a tokenizer.
inline constexpr const char* kTinyTokenizer = R"({
  "version": "1.0", "truncation": null, "padding": null,
  "added_tokens": [
    {"id": 0, "content": "[PAD]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
    {"id": 1, "content": "[UNK]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
    {"id": 2, "content": "[CLS]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
    {"id": 3, "content": "[SEP]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true}
  ],
  "normalizer": {"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true, "strip_accents": false, "lowercase": false},
  "pre_tokenizer": {"type": "BertPreTokenizer"},
  "post_processor": {"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
    "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}}, {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
    "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]}, "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]}}},
  "decoder": null,
  "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##", "max_input_chars_per_word": 100,
    "vocab": {"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3, "Pay": 4, "to": 5, "Ann": 6, "Lee": 7, "##s": 8, ":": 9}}
})";

}  // namespace velmora::ner::testing
