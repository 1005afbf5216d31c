// WordPiece: from the start of a word, take the longest vocabulary entry; every later entry carries
// the continuation prefix. A word with no full cover, or longer than the word limit, becomes one
// unknown token over the whole word.
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ner/hf_json.h"
#include "ner/hf_models.h"
#include "types/checked.h"
#include "types/utf8.h"

namespace velmora::ner::hf {
namespace {

using Vocab = std::unordered_map<std::string, uint32_t, VocabHash, std::equal_to<>>;

class WordPiece final : public Model {
 public:
  Vocab vocab;
  std::string unk;
  std::string prefix;
  uint64_t max_chars = 100;
  // Bounds the search in `tokenize`, so it must never be smaller than a real entry: a longer one
  // would never be probed.
  size_t longest = 0;  // longest entry in bytes, prefix included

  std::expected<std::vector<Token>, std::string> tokenize(std::string_view word) const override {
    // Counts characters, while `longest` and all offsets are in bytes; a word of exactly
    // `max_chars` characters is still matched.
    if (scalars(word).size() > max_chars) return unknown(word);
    std::vector<Token> out;
    std::string probe;
    size_t start = 0;
    while (start < word.size()) {
      const size_t lead = start > 0 ? prefix.size() : 0;
      // No entry is longer than `longest`, so the search starts at the longest piece that could
      // match.
      size_t end = word.size();
      // The prefix uses up part of the bound: with `longest` 7, a two-byte prefix, `start` 3 and a
      // 20-byte word, `end` becomes 3 + 5 = 8. When the prefix alone fills `longest`, `end` equals
      // `start` and the word ends up unknown.
      if (longest < lead + (end - start)) end = start + (longest > lead ? longest - lead : 0);
      // The cut may land inside a multi-byte character, so back up to its first byte; a piece must
      // not split a character.
      while (end > start && end < word.size() &&
             types::is_utf8_continuation(static_cast<unsigned char>(word[end])))
        --end;
      bool found = false;
      while (end > start) {
        probe.assign(start > 0 ? prefix : std::string());
        probe.append(word.substr(start, end - start));
        if (auto it = vocab.find(probe); it != vocab.end()) {
          // The value carries the prefix but the offsets cover only the word's own bytes:
          // "playing" cut into "play" and "##ing" gives 0-4 and 4-7.
          out.push_back(Token{it->second, probe, start, end});
          found = true;
          break;
        }
        // Shortens the candidate by one whole character, so a two-byte character goes in one step.
        do {
          --end;
        } while (end > start && types::is_utf8_continuation(static_cast<unsigned char>(word[end])));
      }
      // One uncovered stretch discards the tokens already collected in `out`; there is no
      // backtracking to a shorter earlier piece.
      if (!found) return unknown(word);
      start = end;
    }
    return out;
  }

  std::optional<uint32_t> token_to_id(std::string_view t) const override {
    auto it = vocab.find(t);
    if (it == vocab.end()) return std::nullopt;
    return it->second;
  }
  size_t vocab_size() const override { return vocab.size(); }

 private:
  // The unknown token is looked up here, not at load, so a vocabulary without it fails only when a
  // word needs it.
  std::expected<std::vector<Token>, std::string> unknown(std::string_view word) const {
    auto it = vocab.find(unk);
    if (it == vocab.end())
      return std::unexpected(
          fmt::format("WordPiece error: Missing {} token from the vocabulary", unk));
    return std::vector<Token>{Token{it->second, unk, 0, word.size()}};
  }
};

}  // namespace

std::expected<std::unique_ptr<Model>, std::string> make_wordpiece(const nlohmann::json& desc) {
  auto m = std::make_unique<WordPiece>();
  auto unk = json_string_or(desc, "unk_token", "[UNK]", "WordPiece");
  auto prefix = json_string_or(desc, "continuing_subword_prefix", "##", "WordPiece");
  auto max_chars = json_uint(desc, "max_input_chars_per_word", 100, "WordPiece");
  if (!unk) return std::unexpected(unk.error());
  if (!prefix) return std::unexpected(prefix.error());
  if (!max_chars) return std::unexpected(max_chars.error());
  m->unk = *unk;
  m->prefix = *prefix;
  m->max_chars = *max_chars;
  auto vocab = desc.find("vocab");
  if (vocab == desc.end() || !vocab->is_object())
    return std::unexpected("WordPiece: \"vocab\" must be an object");
  m->vocab.reserve(vocab->size());
  for (const auto& [piece, id] : vocab->items()) {
    // The type test must come first, since `get` is only meaningful on a number; negative and
    // fractional ids are refused here too.
    if (!id.is_number_unsigned() || !types::fits<uint32_t>(id.get<uint64_t>())) {
      return std::unexpected(
          fmt::format("WordPiece: id of \"{}\" is not a 32-bit unsigned integer", piece));
    }
    m->vocab[piece] = static_cast<uint32_t>(id.get<uint64_t>());
    m->longest = std::max(m->longest, piece.size());
  }
  return m;
}

std::expected<std::unique_ptr<Model>, std::string> make_model(const nlohmann::json& desc) {
  auto type = json_type(desc, "model");
  if (!type) return std::unexpected(type.error());
  if (*type == "WordPiece") return make_wordpiece(desc);
  if (*type == "Unigram") return make_unigram(desc);
  return std::unexpected(fmt::format("unsupported model type \"{}\"", *type));
}

}  // namespace velmora::ner::hf
