#include "orchestrator/passes/pageindex.h"

namespace velmora::engine {

Haystack Haystack::owning(std::string text) {
  Haystack h;
  h.owned_ = std::move(text);
  h.owns_ = true;
  return h;
}
std::vector<uint64_t> Haystack::occurrences(std::string_view /*needle*/) { return {}; }
void Haystack::build_index() {}
std::vector<uint64_t> Haystack::lookup(std::string_view /*needle*/) { return {}; }

PageIndex::PageIndex(std::string_view text, std::span<const FlatSpan> spans)
    : hay_(text), text_(text), spans_(spans) {}
std::vector<const FlatSpan*> PageIndex::spans_in(uint64_t /*start*/, uint64_t /*end*/) {
  return {};
}
std::vector<const FlatSpan*> PageIndex::spans_in_linear(uint64_t /*start*/,
                                                        uint64_t /*end*/) const {
  return {};
}
std::vector<const FlatSpan*> PageIndex::spans_in_indexed(uint64_t /*start*/, uint64_t /*end*/) {
  return {};
}
Haystack& PageIndex::lower_haystack() {
  if (!lower_) lower_ = Haystack::owning(std::string(text_));
  return *lower_;
}
Projected& PageIndex::ws_projection() {
  if (!ws_) ws_ = pageindex::project_ws(text_);
  return *ws_;
}
Projected& PageIndex::digit_projection() {
  if (!digits_) digits_ = pageindex::project_digits(text_);
  return *digits_;
}
std::optional<float> PageIndex::median_line_height() { return std::nullopt; }

namespace pageindex {
Projected project_ws(std::string_view /*text*/) { return {}; }
Projected project_digits(std::string_view /*text*/) { return {}; }
std::vector<uint64_t> greedy_non_overlapping(std::span<const uint64_t> /*starts*/,
                                             uint64_t /*len*/) {
  return {};
}
bool span_matches_text(std::string_view /*text*/, const FlatSpan& /*span*/) { return false; }
std::optional<std::string_view> checked_slice(std::string_view /*text*/, uint64_t /*a*/,
                                              uint64_t /*b*/) {
  return std::nullopt;
}
}  // namespace pageindex

}  // namespace velmora::engine
