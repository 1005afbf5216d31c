// The automaton is built in three steps: a trie over the case-folded patterns (letters folded to
// lower case, and every byte mapped to a small class alphabet so that bytes in no pattern share one
// class), breadth-first failure links with output lists that share their tails with the failure
// state's list, and, when it fits kMaxDenseEntries, a dense transition table so that the walk costs
// one lookup per input byte.
#include "orchestrator/forensics/aho_corasick.h"

#include <algorithm>
#include <deque>

namespace velmora::engine::aho_corasick {
namespace {

unsigned char ac_fold(unsigned char b) {
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

}  // namespace

uint32_t Matcher::child(uint32_t s, uint32_t c) const {
  const auto first = edges_.begin() + edge_begin_[s];
  const auto last = edges_.begin() + edge_begin_[s + 1];
  const auto it = std::lower_bound(first, last, std::pair<uint32_t, uint32_t>{c, 0});
  if (it != last && it->first == c) return it->second;
  return kNone;
}

Matcher::Matcher(std::span<const std::string> patterns) {
  // Class alphabet: class 0 for bytes in no pattern, one class per distinct folded byte.
  bool used[256] = {};
  size_t total = 0;
  std::vector<bool> kept(patterns.size(), false);
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) continue;
    if (total + patterns[i].size() > kMaxPatternBytes) {
      ++dropped_;
      continue;
    }
    total += patterns[i].size();
    kept[i] = true;
    for (unsigned char b : patterns[i]) used[ac_fold(b)] = true;
  }
  for (int b = 0; b < 256; ++b) {
    if (used[b]) class_of_[b] = classes_++;
  }
  for (int b = 'A'; b <= 'Z'; ++b) class_of_[b] = class_of_[b - 'A' + 'a'];

  // Trie, built with per-state child maps kept as sorted vectors.
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> kids(1);
  std::vector<std::vector<uint32_t>> own(1);
  lengths_.reserve(patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) {
    lengths_.push_back(patterns[i].size());
    if (!kept[i]) continue;
    max_length_ = std::max(max_length_, patterns[i].size());
    uint32_t s = 0;
    for (unsigned char b : patterns[i]) {
      const uint32_t c = class_of_[b];
      auto& k = kids[s];
      auto it = std::lower_bound(k.begin(), k.end(), std::pair<uint32_t, uint32_t>{c, 0});
      if (it != k.end() && it->first == c) {
        s = it->second;
        continue;
      }
      const auto next = static_cast<uint32_t>(kids.size());
      k.insert(it, {c, next});
      kids.emplace_back();
      own.emplace_back();
      s = next;
    }
    own[s].push_back(static_cast<uint32_t>(i));
  }
  const size_t n = kids.size();
  edge_begin_.assign(n + 1, 0);
  for (size_t s = 0; s < n; ++s) {
    edge_begin_[s + 1] = edge_begin_[s] + static_cast<uint32_t>(kids[s].size());
  }
  edges_.reserve(edge_begin_[n]);
  for (const auto& k : kids) edges_.insert(edges_.end(), k.begin(), k.end());

  // Failure links and output lists, breadth first so a state's failure target is done before it.
  fail_.assign(n, 0);
  out_head_.assign(n, kNone);
  std::deque<uint32_t> queue;
  auto link_outputs = [&](uint32_t s) {
    uint32_t head = out_head_[fail_[s]];
    if (s == 0) head = kNone;
    for (auto it = own[s].rbegin(); it != own[s].rend(); ++it) {
      out_pattern_.push_back(*it);
      out_next_.push_back(head);
      head = static_cast<uint32_t>(out_pattern_.size() - 1);
    }
    out_head_[s] = head;
  };
  link_outputs(0);
  for (const auto& [c, t] : kids[0]) {
    fail_[t] = 0;
    queue.push_back(t);
  }
  while (!queue.empty()) {
    const uint32_t s = queue.front();
    queue.pop_front();
    link_outputs(s);
    for (const auto& [c, t] : kids[s]) {
      uint32_t f = fail_[s];
      uint32_t target = kNone;
      while (true) {
        target = child(f, c);
        if (target != kNone || f == 0) break;
        f = fail_[f];
      }
      fail_[t] = (target != kNone && target != t) ? target : 0;
      queue.push_back(t);
    }
  }

  // Dense table when it fits; the root's missing edges loop back to the root.
  if (n * classes_ <= kMaxDenseEntries) {
    dense_.assign(n * classes_, 0);
    std::vector<uint32_t> order;
    order.reserve(n);
    order.push_back(0);
    for (size_t i = 0; i < order.size(); ++i) {
      for (const auto& [c, t] : kids[order[i]]) order.push_back(t);
    }
    for (const uint32_t s : order) {
      for (uint32_t c = 0; c < classes_; ++c) {
        const uint32_t t = child(s, c);
        if (t != kNone) {
          dense_[static_cast<size_t>(s) * classes_ + c] = t;
        } else {
          dense_[static_cast<size_t>(s) * classes_ + c] =
              s == 0 ? 0 : dense_[static_cast<size_t>(fail_[s]) * classes_ + c];
        }
      }
    }
  }
}

}  // namespace velmora::engine::aho_corasick
