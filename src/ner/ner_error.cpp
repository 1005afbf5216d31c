/*
 * Turns an error into its one displayed line, where searched folders go through the quoting helper
 * and carried texts go in as they are.
 */
#include "ner/ner_error.h"

#include <fmt/format.h>

namespace velmora::ner {

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up are not negative and below 0x20: UTF-8 passes through
  // unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string NerError::message() const {
  switch (kind_) {
    case Kind::NotFound: {
      std::string list;
      for (const std::string& folder : searched_) {
        // Even an empty folder name adds its two quotes, so an empty list means the first entry.
        if (!list.empty()) list += ", ";
        list += debug_quote(folder);
      }
      return fmt::format("NER model assets not found; searched: [{}]", list);
    }
    case Kind::Onnxruntime: return "onnxruntime error: " + text_;
    case Kind::Tokenizer: return "tokenizer error: " + text_;
    case Kind::Manifest: return "manifest error: " + text_;
  }
  return text_;
}

}  // namespace velmora::ner
