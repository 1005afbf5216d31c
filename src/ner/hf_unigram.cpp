// Unigram: the best-scoring cover of a piece by vocabulary entries (Viterbi over a byte trie,
// O(bytes x longest entry)). A character no entry starts with costs the lowest score minus 10 and
// becomes the unknown id; runs of unknown characters fuse into one token, as the reference does.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ner/hf_json.h"
#include "ner/hf_models.h"
#include "types/checked.h"

namespace velmora::ner::hf {
namespace {

// The reference's penalty for an unknown character, below the lowest piece score.
constexpr double kUnkPenalty = 10.0;


// A byte trie in flat arrays: the children of a node are contiguous and sorted by byte.
class ByteTrie {
 public:
  // `keys` sorted and unique; value i of key i.
  void build(const std::vector<std::pair<std::string, uint32_t>>& keys) {
    struct Job {
      uint32_t node;
      size_t lo, hi, depth;
    };
    nodes_.assign(1, Node{});
    std::vector<Job> queue{{0, 0, keys.size(), 0}};
    for (size_t q = 0; q < queue.size(); ++q) {
      Job job = queue[q];
      size_t lo = job.lo;
      if (lo < job.hi && keys[lo].first.size() == job.depth) {
        nodes_[job.node].value = static_cast<int64_t>(keys[lo].second);
        ++lo;
      }
      nodes_[job.node].first = static_cast<uint32_t>(labels_.size());
      while (lo < job.hi) {
        const unsigned char b = static_cast<unsigned char>(keys[lo].first[job.depth]);
        size_t hi = lo;
        while (hi < job.hi && static_cast<unsigned char>(keys[hi].first[job.depth]) == b) ++hi;
        const auto child = static_cast<uint32_t>(nodes_.size());
        nodes_.push_back(Node{});
        labels_.push_back(b);
        children_.push_back(child);
        queue.push_back({child, lo, hi, job.depth + 1});
        lo = hi;
      }
      nodes_[job.node].count = static_cast<uint32_t>(labels_.size() - nodes_[job.node].first);
    }
  }

  // Calls f(length, value) for every key that is a prefix of `s`, shortest first.
  template <class F>
  void prefixes(std::string_view s, F f) const {
    uint32_t node = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const Node& n = nodes_[node];
      auto begin = labels_.begin() + n.first;
      auto end = begin + n.count;
      auto it = std::lower_bound(begin, end, static_cast<unsigned char>(s[i]));
      if (it == end || *it != static_cast<unsigned char>(s[i])) return;
      node = children_[static_cast<size_t>(it - labels_.begin())];
      if (nodes_[node].value >= 0) f(i + 1, static_cast<uint32_t>(nodes_[node].value));
    }
  }

 private:
  struct Node {
    uint32_t first = 0;
    uint32_t count = 0;
    int64_t value = -1;
  };
  std::vector<Node> nodes_;
  std::vector<unsigned char> labels_;
  std::vector<uint32_t> children_;
};

class Unigram final : public Model {
 public:
  std::vector<std::pair<std::string, double>> vocab;
  std::unordered_map<std::string, uint32_t, VocabHash, std::equal_to<>> ids;
  ByteTrie trie;
  std::optional<uint32_t> unk_id;
  bool byte_fallback = false;
  double min_score = std::numeric_limits<double>::infinity();

  std::expected<std::vector<Token>, std::string> tokenize(std::string_view s) const override {
    auto pieces = best_path(s);
    if (!pieces) return std::unexpected(pieces.error());
    std::vector<Token> out;
    out.reserve(pieces->size());
    size_t offset = 0;
    for (std::string_view p : *pieces) {
      const size_t end = offset + p.size();
      if (auto it = ids.find(p); it != ids.end()) {
        out.push_back(Token{it->second, std::string(p), offset, end});
      } else if (!push_bytes(p, offset, end, out)) {
        if (!unk_id) return std::unexpected("Encountered an unknown token but `unk_id` is missing");
        out.push_back(Token{*unk_id, std::string(p), offset, end});
      }
      offset = end;
    }
    return out;
  }

  std::optional<uint32_t> token_to_id(std::string_view t) const override {
    auto it = ids.find(t);
    if (it == ids.end()) return std::nullopt;
    return it->second;
  }
  size_t vocab_size() const override { return vocab.size(); }

 private:
  struct Best {
    uint32_t id = 0;
    double score = 0;
    size_t from = 0;
    bool set = false;
  };

  // The pieces of the best path, left to right, with runs of unknown pieces fused.
  std::expected<std::vector<std::string_view>, std::string> best_path(std::string_view s) const {
    std::vector<std::string_view> out;
    if (s.empty()) return out;
    const double unk_score = min_score - kUnkPenalty;
    std::vector<Best> best(s.size() + 1);
    best[0].set = true;
    for (size_t at = 0; at < s.size();) {
      const double here = best[at].score;
      const size_t mblen =
          std::min(utf8_lead_size(static_cast<unsigned char>(s[at])), s.size() - at);
      bool single = false;
      trie.prefixes(s.substr(at), [&](size_t len, uint32_t id) {
        Best& target = best[at + len];
        const double cand = vocab[id].second + here;
        if (!target.set || cand > target.score) target = Best{id, cand, at, true};
        if (len == mblen) single = true;
      });
      if (!single) {
        if (!unk_id) return std::unexpected("Encountered an unknown token but `unk_id` is missing");
        Best& target = best[at + mblen];
        const double cand = unk_score + here;
        if (!target.set || cand > target.score) target = Best{*unk_id, cand, at, true};
      }
      at += mblen;
    }
    size_t end = s.size();
    size_t unk_end = 0;  // end of the unknown run being fused, 0 when none
    while (end > 0) {
      const Best& node = best[end];
      if (unk_id && node.id == *unk_id) {
        if (unk_end == 0) unk_end = end;
      } else {
        if (unk_end != 0) out.push_back(s.substr(end, unk_end - end));
        unk_end = 0;
        out.push_back(s.substr(node.from, end - node.from));
      }
      end = node.from;
    }
    if (unk_end != 0) out.push_back(s.substr(0, unk_end));
    std::reverse(out.begin(), out.end());
    return out;
  }

  // Byte fallback: every byte as <0xHH>, all spanning the whole piece; false when one is missing.
  bool push_bytes(std::string_view p, size_t start, size_t end, std::vector<Token>& out) const {
    if (!byte_fallback) return false;
    std::vector<Token> bytes;
    for (unsigned char b : p) {
      std::string name = fmt::format("<0x{:02X}>", b);
      auto it = ids.find(name);
      if (it == ids.end()) return false;
      bytes.push_back(Token{it->second, std::move(name), start, end});
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  }
};

}  // namespace

std::expected<std::unique_ptr<Model>, std::string> make_unigram(const nlohmann::json& desc) {
  auto m = std::make_unique<Unigram>();
  auto vocab = desc.find("vocab");
  if (vocab == desc.end() || !vocab->is_array())
    return std::unexpected("Unigram: \"vocab\" must be a list");
  if (vocab->empty())
    return std::unexpected("Unigram: The vocabulary is empty but at least <unk> is needed");
  if (!types::fits<uint32_t>(vocab->size()))
    return std::unexpected("Unigram: vocabulary too large");
  m->vocab.reserve(vocab->size());
  for (const auto& item : *vocab) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_number()) {
      return std::unexpected("Unigram: each \"vocab\" entry must be [piece, score]");
    }
    const double score = item[1].get<double>();
    if (!std::isfinite(score)) return std::unexpected("Unigram: a score is not finite");
    const auto id = static_cast<uint32_t>(m->vocab.size());
    m->vocab.emplace_back(item[0].get<std::string>(), score);
    m->ids[m->vocab.back().first] = id;  // a repeated piece keeps its last id, as in the reference
    m->min_score = std::min(m->min_score, score);
  }
  if (auto u = desc.find("unk_id"); u != desc.end() && !u->is_null()) {
    if (!u->is_number_unsigned())
      return std::unexpected("Unigram: \"unk_id\" must be a non-negative integer");
    if (u->get<uint64_t>() >= m->vocab.size())
      return std::unexpected("Unigram: The `unk_id` is larger than vocabulary size");
    m->unk_id = static_cast<uint32_t>(u->get<uint64_t>());
  }
  auto bf = json_bool(desc, "byte_fallback", false, "Unigram");
  if (!bf) return std::unexpected(bf.error());
  m->byte_fallback = *bf;
  std::vector<std::pair<std::string, uint32_t>> keys;
  keys.reserve(m->ids.size());
  for (const auto& [piece, id] : m->ids) {
    if (!piece.empty()) keys.emplace_back(piece, id);
  }
  std::sort(keys.begin(), keys.end());
  m->trie.build(keys);
  return m;
}

}  // namespace velmora::ner::hf
