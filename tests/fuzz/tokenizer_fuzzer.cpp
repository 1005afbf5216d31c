// Fuzz harness for the tokenizer.json reader and the encoder.
//
// Every input is read as a tokenizer description (and, when it loads, used to
// encode a few fixed texts under a tight truncation) and is also encoded as
// text by the project's test tokenizers of both families. A failure must be an
// error value with a message; an encoding whose arrays disagree in length, or
// whose offsets are not byte ranges of the text on character boundaries, is a
// bug and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ner/hf_tokenizer.h"
#include "types/utf8.h"

namespace {

using velmora::ner::HfTokenizer;
using velmora::ner::TokenEncoding;

void check(std::string_view text, const TokenEncoding& e) {
  const size_t n = e.ids.size();
  if (e.attention_mask.size() != n || e.offsets.size() != n || e.special_tokens_mask.size() != n)
    std::abort();
  for (const auto& [start, end] : e.offsets) {
    if (start > end || !velmora::types::is_char_boundary(text, start) ||
        !velmora::types::is_char_boundary(text, end)) {
      std::abort();
    }
  }
}

void encode_checked(const HfTokenizer& tokenizer, std::string_view text) {
  auto encoded = tokenizer.encode(text);
  if (encoded) {
    check(text, *encoded);
  } else if (encoded.error().empty()) {
    std::abort();
  }
}

const std::vector<HfTokenizer>& test_tokenizers() {
  static const std::vector<HfTokenizer> tokenizers = [] {
    std::vector<HfTokenizer> out;
    for (const char* name : {"wordpiece_cased.json", "unigram_xlmr.json"}) {
      std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/ner/data/" + name,
                       std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      auto loaded = HfTokenizer::from_json(bytes.str());
      if (!loaded) std::abort();
      loaded->set_truncation(64);
      out.push_back(std::move(*loaded));
    }
    return out;
  }();
  return tokenizers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto described = HfTokenizer::from_json(input);
  if (described) {
    described->set_truncation(16);
    for (std::string_view text :
         {"Pay to Ann Lee-Smith $1,250.00", "", "  日本語 émoji 👍\t\x01 end"}) {
      encode_checked(*described, text);
    }
  } else if (described.error().empty()) {
    std::abort();
  }
  if (velmora::types::is_valid_utf8(input)) {
    for (const HfTokenizer& tokenizer : test_tokenizers()) encode_checked(tokenizer, input);
  }
  return 0;
}
