/*
 * Turns the class scores of one window's tokens into labelled byte spans. Each token that is not
 * special gets its best label and the softmax probability of that label, then neighbours whose
 * labels agree are merged into one span with their mean probability. Spans labelled "O" are
 * dropped.
 */
#include "ner/decode.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace velmora::ner::decode {
namespace {

struct Labelled {
  std::string_view label;
  double probability = 0.0;
  size_t start = 0;
  size_t end = 0;
};

std::string_view type_of(std::string_view label) {
  if (label.size() > 1 && (label.starts_with("B-") || label.starts_with("I-"))) return label.substr(2);
  return label;
}

// Keeps what follows the last dash, unlike type_of, which strips one prefix: "B-X-PER" is compared
// as "X-PER" but reported as "PER".
std::string_view entity_of(std::string_view label) {
  size_t dash = label.rfind('-');
  return dash == std::string_view::npos ? label : label.substr(dash + 1);
}

// Labelled holds a view, so the label of a class without a name must outlive the token list.
const std::string kNoLabel;

}  // namespace

std::vector<Group> decode_simple(const infer::ChunkInference& chunk, const std::vector<std::string>& labels) {
  std::vector<Labelled> tokens;
  const size_t classes = chunk.num_labels;
  if (classes == 0) return {};
  std::vector<double> row(classes);
  for (size_t t = 0; t < chunk.num_tokens; ++t) {
    if (t < chunk.special_tokens_mask.size() && chunk.special_tokens_mask[t] == 1) continue;
    // A token without a full row or offsets cannot be placed; the runner
    // refuses such models before they get here.
    if ((t + 1) * classes > chunk.logits.size() || t >= chunk.offsets.size()) break;
    const float* values = chunk.logits.data() + t * classes;
    // Subtracting the highest score keeps the exponents at or below zero, so exp cannot overflow
    // and the ratios stay the same.
    double high = -INFINITY;
    for (size_t c = 0; c < classes; ++c) high = std::max(high, static_cast<double>(values[c]));
    double sum = 0.0;
    for (size_t c = 0; c < classes; ++c) {
      row[c] = std::exp(static_cast<double>(values[c]) - high);
      sum += row[c];
    }
    size_t best = 0;
    for (size_t c = 1; c < classes; ++c) {
      if (row[c] > row[best]) best = c;
    }
    const std::string& label = best < labels.size() ? labels[best] : kNoLabel;
    tokens.push_back({label, row[best] / sum, chunk.offsets[t].first, chunk.offsets[t].second});
  }

  std::vector<Group> groups;
  size_t first = 0;
  auto close = [&](size_t end_index) {
    if (end_index == first) return;
    std::string_view entity = entity_of(tokens[first].label);
    if (entity == "O") return;
    double total = 0.0;
    for (size_t i = first; i < end_index; ++i) total += tokens[i].probability;
    groups.push_back({std::string(entity), total / static_cast<double>(end_index - first), tokens[first].start,
                      tokens[end_index - 1].end});
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > first) {
      // "B-PER", "I-PER", "B-PER" gives two groups: the second label joins the first, while a B-
      // label opens a new group even after the same type.
      bool joins = type_of(tokens[i].label) == type_of(tokens[i - 1].label) && !tokens[i].label.starts_with("B-");
      if (!joins) {
        close(i);
        first = i;
      }
    }
  }
  close(tokens.size());
  return groups;
}

}  // namespace velmora::ner::decode
