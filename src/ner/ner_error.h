// The error of the named-entity runner: four kinds, each displayed with a
// fixed prefix around the text that says what went wrong.
// Turning it into an engine error for a run is left to the detection driver.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmora::ner {

class NerError {
 public:
  enum class Kind { NotFound, Onnxruntime, Tokenizer, Manifest };

  [[nodiscard]] static NerError not_found(std::vector<std::string> searched) {
    NerError e(Kind::NotFound, {});
    e.searched_ = std::move(searched);
    return e;
  }
  [[nodiscard]] static NerError onnxruntime(std::string text) { return {Kind::Onnxruntime, std::move(text)}; }
  [[nodiscard]] static NerError tokenizer(std::string text) { return {Kind::Tokenizer, std::move(text)}; }
  [[nodiscard]] static NerError manifest(std::string text) { return {Kind::Manifest, std::move(text)}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The carried text (empty for NotFound).
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const std::vector<std::string>& searched() const { return searched_; }

  // The displayed message, e.g. "manifest error: id2label value not a string".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const NerError&, const NerError&) = default;

 private:
  NerError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::vector<std::string> searched_;
};

// A text in double quotes with backslash escapes, as the runner's messages
// quote keys, folders and window text.
[[nodiscard]] std::string debug_quote(std::string_view text);

}  // namespace velmora::ner
