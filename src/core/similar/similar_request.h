// The similar-text request (`Spec` and its records) as the reader fills it, and the answer
// (`Answer`, `Match`) with its compact writing. Searching is left to the similar-text run.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/wirejson/reader.h"

namespace velmora::core::similar {

// [x0, y0, x1, y1] in the page space all records of one request share; not normalised.
using Rect = std::array<double, 4>;

// One place on a page.
struct Source {
  uint64_t page = 0;
  Rect rect{};
  std::optional<std::string> text;
};

// One word: always the five-element array [x0, y0, x1, y1, text].
struct WireWord {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  std::string text;
};

// The words of one page.
struct PageWords {
  uint64_t page = 0;
  std::vector<WireWord> words;
};

// One form widget and its value.
struct Widget {
  uint64_t page = 0;
  Rect rect{};
  std::string value;
  uint8_t quadding = 0;
  std::optional<std::vector<double>> advances;
  std::optional<double> rendered_width;
  std::optional<double> font_size;
};

// One redaction the document already carries.
struct Existing {
  uint64_t page = 0;
  Rect rect{};
  std::optional<std::string> text;
  bool engine = false;
  bool active = true;
};

// The variant texts of entities (lookup maps: a repeated key replaces the earlier value).
struct EntityLookup {
  std::map<std::string, std::string> entity_by_variant_text;
  std::map<std::string, std::vector<std::string>> variant_texts;
};

// One probe operation of the similar-text service.
struct Probe {
  std::string op;
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> texts;
  std::optional<uint64_t> page;
  std::optional<Rect> rect;
  std::optional<std::vector<Source>> rects;
};

enum class SimilarMode { kRedact, kReredact, kUnredact };

// The request.
struct Spec {
  std::vector<PageWords> words;
  std::vector<Widget> widgets;
  std::vector<Existing> existing;
  std::optional<Source> trigger;
  std::optional<std::vector<Source>> drag;
  std::optional<SimilarMode> mode;
  std::optional<std::string> needle;
  std::optional<EntityLookup> entity_lookup;
  std::vector<Probe> probe;
};

// One proposed place; `source` is "word", "widget" or "existing".
struct Match {
  uint64_t page = 0;
  Rect rect{};
  std::string source;
  std::optional<std::string> text;
};

// The answer. `probe` holds one JSON text per probe operation of the request, in request order.
struct Answer {
  std::optional<std::string> needle;
  std::optional<Source> trigger;
  std::vector<Match> matches;
  uint64_t count = 0;
  std::vector<std::string> probe;
};

// The declared records, for the reader.
[[nodiscard]] const wirejson::RecordDef<Source>& source_def();
[[nodiscard]] const wirejson::RecordDef<PageWords>& page_words_def();
[[nodiscard]] const wirejson::RecordDef<Widget>& widget_def();
[[nodiscard]] const wirejson::RecordDef<Existing>& existing_def();
[[nodiscard]] const wirejson::RecordDef<EntityLookup>& entity_lookup_def();
[[nodiscard]] const wirejson::RecordDef<Probe>& probe_def();
[[nodiscard]] const wirejson::RecordDef<Spec>& spec_def();

// Reads a whole request text.
[[nodiscard]] wirejson::Read<Spec> read_spec(std::string_view text);

// The answer as one compact JSON object, keys in the order "needle", "trigger", "matches", "count",
// "probe" ("needle", "trigger" and a text left out when there is none). Never fails.
[[nodiscard]] std::string write_answer(const Answer& answer);

// The matches as one compact JSON array of objects with the keys "page", "rect", "source" and
// "text" (left out when there is none), as the answer and the probes write them. Never fails.
[[nodiscard]] std::string write_matches(std::span<const Match> matches);

// The similar-text service (defined with the run, run.cpp): the answer text without a trailing
// newline, or an error text: "similar spec is not valid: {}" with the reader's message and
// position when the request cannot be read, else the run's own error text unchanged. Keeps no
// state between calls.
[[nodiscard]] std::expected<std::string, std::string> run_spec_json(std::string_view text);

}  // namespace velmora::core::similar
