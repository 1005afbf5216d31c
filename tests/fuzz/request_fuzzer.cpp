// Fuzz harness of the strict request reader: the input is read as a similar-text request and as a
// term-index request. A refusal must carry its position suffix; a request that reads must be JSON
// that nlohmann accepts too, and an answer written from what was read must parse back with the same
// places and texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/similar/similar_request.h"
#include "core/terms/term_request.h"

namespace {

using namespace velmora::core;

// Inputs beyond this are only slower, not different: the reader's own limit is far above.
constexpr size_t kMaxRequestFuzzInput = 1 << 20;

void check_refusal(const wirejson::ReadError& e) {
  const std::string text = e.text();
  if (e.line == 0 || text.find(" at line ") == std::string::npos) std::abort();
  if (!text.ends_with(" column " + std::to_string(e.column))) std::abort();
}

void check_answer(const similar::Spec& spec) {
  similar::Answer answer;
  answer.needle = spec.needle;
  answer.trigger = spec.trigger;
  for (const auto& s : spec.drag.value_or(std::vector<similar::Source>{})) {
    answer.matches.push_back({s.page, s.rect, "word", s.text});
  }
  answer.count = answer.matches.size();
  const std::string text = similar::write_answer(answer);
  const auto back = nlohmann::json::parse(text, nullptr, false);
  if (back.is_discarded() || !back.is_object()) std::abort();
  if (back.at("count").get<uint64_t>() != answer.count) std::abort();
  const auto& matches = back.at("matches");
  for (size_t k = 0; k < answer.matches.size(); ++k) {
    const auto& m = matches.at(k);
    if (m.at("page").get<uint64_t>() != answer.matches[k].page) std::abort();
    if (answer.matches[k].text && m.at("text").get<std::string>() != *answer.matches[k].text) std::abort();
  }
  if (answer.needle && back.at("needle").get<std::string>() != *answer.needle) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxRequestFuzzInput) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto spec = similar::read_spec(input);
  const auto terms = terms::read_term_index_spec(input);
  if (!spec) check_refusal(spec.error());
  if (!terms) check_refusal(terms.error());
  if (spec || terms) {
    if (nlohmann::json::parse(input, nullptr, false).is_discarded()) std::abort();
  }
  if (spec) check_answer(*spec);
  return 0;
}
