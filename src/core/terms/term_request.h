// The term-index request (`TermIndexSpec`: occurrences, form widgets and probes) as the reader fills
// it. Folding, entities and the answer's model are left to the term index itself.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wirejson/reader.h"

namespace velmora::core::terms {

using Rect = std::array<double, 4>;

// The kind of a term, in this order.
enum class TermType { kPerson, kAddress, kDate, kPhone, kEmail, kSsn, kAccount, kOther };

// One occurrence as the application knows it. A plain value: copying it copies every text and list.
struct TermInput {
  std::optional<std::string> id;
  uint64_t page = 0;
  Rect rect{};
  std::optional<std::string> text;
  std::optional<TermType> type;
  std::optional<std::string> entity_type;
  bool redacted = false;
  std::optional<std::string> group;
  std::optional<std::vector<std::string>> member_ids;  // an empty list differs from none
  std::optional<std::string> context;
  bool review = false;
};

// One form widget.
struct TermWidget {
  uint64_t page = 0;
  Rect rect{};
  std::string value;
};

// One probe operation of the term index.
struct Probe {
  std::string op;
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> texts;
  std::optional<TermType> type;
  std::optional<std::string> entity_type;
  std::optional<std::vector<std::string>> tokens;
};

// The request's root object.
struct TermIndexSpec {
  std::vector<TermInput> inputs;
  std::vector<TermWidget> widgets;
  std::vector<Probe> probe;
};

// The eight names of TermType, in its order.
[[nodiscard]] std::string_view term_type_name(TermType t);

[[nodiscard]] const wirejson::RecordDef<TermInput>& term_input_def();
[[nodiscard]] const wirejson::RecordDef<TermWidget>& term_widget_def();
[[nodiscard]] const wirejson::RecordDef<Probe>& probe_def();
[[nodiscard]] const wirejson::RecordDef<TermIndexSpec>& term_index_spec_def();

// Reads a whole request text.
[[nodiscard]] wirejson::Read<TermIndexSpec> read_term_index_spec(std::string_view text);

// The term-index service: the answer text, or an error text ("term-index spec is not valid: {}" with
// the reader's message and position when the request cannot be read).
[[nodiscard]] std::expected<std::string, std::string> run_spec_json(std::string_view text);

}  // namespace velmora::core::terms
