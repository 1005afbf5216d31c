// The term-index service: one request text in, the sidebar's model, the folded occurrences and the
// probe values out as one compact JSON text. A pure function of the request; no state is kept.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/terms/model.h"
#include "core/terms/term_request.h"

namespace velmora::core::terms {

// Requests past these sizes are refused before any folding: the entity rules compare terms and
// occurrences pairwise, so an unbounded request would stall the editor instead of answering. A
// 2,000-page statement with fifty findings a page stays within them.
inline constexpr size_t kMaxTermInputs = 200'000;
inline constexpr size_t kMaxTermWidgets = 50'000;
// Distinct person terms, and distinct address terms, of one request.
inline constexpr size_t kMaxEntityTerms = 5'000;

struct TermIndexAnswer {
  TermIndexModel model;
  std::vector<TermInput> folded;
  std::vector<std::string> probe;  // each a JSON text
};

// The model, the folded occurrences and the probe values of a request, or an error text.
[[nodiscard]] std::expected<TermIndexAnswer, std::string> run_spec(const TermIndexSpec& spec);

// One probe's value as a JSON text, or "unknown terms probe op \"...\"".
[[nodiscard]] std::expected<std::string, std::string> probe(const Probe& p);

// The answer's compact JSON text.
[[nodiscard]] std::string write_answer(const TermIndexAnswer& answer);

}  // namespace velmora::core::terms
