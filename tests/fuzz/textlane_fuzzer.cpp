// Fuzz harness of the plain-text lane: valid UTF-8 input is redacted with
// the full detector over the bundled model, twice in one conversation. A
// value the lane replaced must not stand in its output as a word of its
// own, and a second call on the same text reuses the first call's tokens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/entry/text_redact.h"
#include "types/utf8.h"

namespace {

using namespace velmora::engine;

// A text request is a page or two of text; longer ones repeat what these reach.
constexpr size_t kMaxTextInput = 8192;

bool word_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether `value` stands in `text` with no letter or digit joined to either end.
bool stands_alone(std::string_view text, std::string_view value) {
  for (size_t at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1)) {
    const bool open_before = at == 0 || !word_char(text[at - 1]);
    const size_t end = at + value.size();
    const bool open_after = end == text.size() || !word_char(text[end]);
    if (open_before && open_after) return true;
  }
  return false;
}

void set_model_dir() {
  // The bundled model of the source tree, unless the caller names another.
  setenv("REDACT_NER_MODEL_DIR", VELMORA_SOURCE_DIR "/models/ner", 0);
  setenv("REDACT_NER_THREADS", "1", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxTextInput) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!velmora::types::is_valid_utf8(text)) return 0;
  static const bool model_dir_set = (set_model_dir(), true);
  (void)model_dir_set;
  auto ctx = text_redact::TextCtx::create();
  if (!ctx) std::abort();  // the bundled model must load
  auto first = text_redact::redact_text(text, *ctx);
  if (!first) return 0;
  // The tokens themselves are words too ("[PERSON_1]"): look past them.
  std::string plain = first->tokenized;
  for (const auto& entry : ctx->entries()) {
    for (size_t at = plain.find(entry.token); at != std::string::npos;
         at = plain.find(entry.token)) {
      plain.replace(at, entry.token.size(), " ");
    }
  }
  for (const auto& entry : first->map) {
    // Short values (a lone initial) may stand in the text as words of their own.
    if (entry.original.size() >= 4 && stands_alone(plain, entry.original)) std::abort();
  }
  auto second = text_redact::redact_text(text, *ctx);
  if (second && second->tokenized != first->tokenized) std::abort();
  return 0;
}
