// The pipeline of one encode, in the reference library's order: cut out the added tokens that
// match the raw text, normalise each remaining piece and cut out the added tokens that match the
// normalised text, pre-tokenise, run the model per piece, map offsets back through the alignments,
// truncate to leave room for the special tokens, then add them.
#include "ner/hf_tokenizer.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ner/hf_added.h"
#include "ner/hf_json.h"
#include "ner/hf_models.h"
#include "ner/hf_normalize.h"
#include "ner/hf_post.h"
#include "ner/hf_pretokenize.h"
#include "types/utf8.h"

namespace velmora::ner {

struct HfTokenizer::Impl {
  std::unique_ptr<hf::Normalizer> normalizer;
  std::unique_ptr<hf::PreTokenizer> pre_tokenizer;
  std::unique_ptr<hf::Model> model;
  hf::AddedVocabulary added;
  hf::PostProcessor post;
};

namespace {

// The reference reports this when max_length cannot hold what must be kept.
constexpr std::string_view kTooShort =
    "Truncation error: Sequence to truncate too short to respect the provided max_length";

std::expected<nlohmann::json, std::string> parse(std::string_view bytes) {
  try {
    return nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("not JSON: {}", e.what()));
  }
}

const nlohmann::json& field(const nlohmann::json& root, const char* key) {
  static const nlohmann::json kNull;
  auto it = root.find(key);
  return it == root.end() ? kNull : *it;
}

}  // namespace

std::expected<HfTokenizer, std::string> HfTokenizer::from_json(std::string_view bytes) {
  // The builders check types before reading; this catch only guards against a check missed.
  try {
    return build(bytes);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("tokenizer.json: {}", e.what()));
  }
}

std::expected<HfTokenizer, std::string> HfTokenizer::build(std::string_view bytes) {
  auto root = parse(bytes);
  if (!root) return std::unexpected(root.error());
  if (!root->is_object()) return std::unexpected("tokenizer.json: expected an object");
  auto impl = std::make_shared<Impl>();
  auto normalizer = hf::make_normalizer(field(*root, "normalizer"));
  if (!normalizer) return std::unexpected(normalizer.error());
  impl->normalizer = std::move(*normalizer);
  auto pre = hf::make_pre_tokenizer(field(*root, "pre_tokenizer"));
  if (!pre) return std::unexpected(pre.error());
  impl->pre_tokenizer = std::move(*pre);
  const nlohmann::json& model = field(*root, "model");
  if (model.is_null()) return std::unexpected("tokenizer.json: \"model\" is missing");
  auto m = hf::make_model(model);
  if (!m) return std::unexpected(m.error());
  impl->model = std::move(*m);
  auto added = hf::AddedVocabulary::build(field(*root, "added_tokens"), *impl->model,
                                          impl->normalizer.get());
  if (!added) return std::unexpected(added.error());
  impl->added = std::move(*added);
  auto post = hf::PostProcessor::build(field(*root, "post_processor"));
  if (!post) return std::unexpected(post.error());
  impl->post = std::move(*post);
  return HfTokenizer(std::move(impl));
}

std::expected<TokenEncoding, std::string> HfTokenizer::encode(std::string_view text) const {
  if (!types::is_valid_utf8(text)) return std::unexpected("input is not valid UTF-8");
  if (text.size() > hf::kMaxInputBytes) return std::unexpected("input is longer than 1 GiB");
  const Impl& im = *impl_;
  const size_t n_special = im.post.added_count();
  if (max_length_ > 0 && max_length_ < n_special) return std::unexpected(std::string(kTooShort));

  std::vector<hf::Split> splits;
  splits.push_back(hf::Split{hf::NormalizedText(text), std::nullopt});
  im.added.split_raw(splits);
  if (auto r = im.added.normalize_and_split(splits, im.normalizer.get()); !r)
    return std::unexpected(r.error());
  if (im.pre_tokenizer) im.pre_tokenizer->pre_tokenize(splits);

  std::vector<hf::Piece> pieces;
  pieces.reserve(splits.size() * 2);
  for (hf::Split& s : splits) {
    std::vector<hf::Token> toks;
    if (s.tokens) {
      toks = std::move(*s.tokens);
    } else {
      auto r = im.model->tokenize(s.text.text());
      if (!r) return std::unexpected(r.error());
      toks = std::move(*r);
    }
    for (hf::Token& t : toks) {
      pieces.push_back(hf::Piece{t.id, std::move(t.value), s.text.original_range(t.start, t.end)});
    }
  }

  TokenEncoding enc;
  if (max_length_ > 0 && pieces.size() > max_length_ - n_special) {
    pieces.resize(max_length_ - n_special);
    enc.truncated = true;
  }
  im.post.apply(pieces, enc);
  return enc;
}

}  // namespace velmora::ner
