// The run decides the selected place and its needle first: a trigger names both (the request's own
// needle, or the text under the trigger); a drag of one piece, or of pieces that all read alike,
// stands for its first piece; pieces that read differently are one text wrapped over lines, read in
// reading order and joined in up to three ways, of which the first that occurs on the pages wins.
// The needle then widens to the one form value that holds it, and the proposals follow the mode.
// The probe operations reuse the same steps, so a probe answers what the run would do.
#include "core/similar/run.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/similar/matching.h"
#include "core/similar/needle.h"
#include "core/terms/normalize.h"
#include "core/wirejson/writer.h"
#include "types/unicode.h"

namespace velmora::core::similar {

namespace {

// What a drag selects: the piece whose rectangle becomes the trigger's, and the text it stands for.
struct SimrunDragPick {
  size_t source = 0;
  std::optional<std::string> text;
  bool wrapped = false;  // the text was rebuilt from pieces read in reading order
};

std::optional<std::string> simrun_text_of(const Source& s, std::span<const Widget> widgets,
                                          std::span<const PageWords> pages) {
  return matching::text_of_rect(s.page, s.rect, s.text, widgets, pages);
}

// Pieces that read differently: one text wrapped over lines. None when a piece reads as nothing or
// no join of the pieces normalises.
std::optional<SimrunDragPick> simrun_wrapped_pick(std::span<const Source> sources,
                                                  std::span<const Widget> widgets,
                                                  std::span<const PageWords> pages) {
  std::vector<Rect> rects;
  rects.reserve(sources.size());
  for (const Source& s : sources) rects.push_back(s.rect);
  const std::vector<size_t> order = needle::reading_order(rects);
  std::vector<std::string> pieces;
  for (const size_t k : order) {
    auto piece = simrun_text_of(sources[k], widgets, pages);
    if (!piece) return std::nullopt;
    pieces.push_back(std::move(*piece));
  }
  std::vector<std::string> candidates;
  for (const std::string& joined : needle::wrapped_needle_candidates(pieces)) {
    if (auto normalized = needle::normalize_needle(joined))
      candidates.push_back(std::move(*normalized));
  }
  if (candidates.empty()) return std::nullopt;
  // At most three joins, each searched until its first match: the first one the pages show wins.
  const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const std::string& c) {
    return !matching::raw_matches(c, pages).empty();
  });
  std::string chosen = std::move(found == candidates.end() ? candidates.front() : *found);
  return SimrunDragPick{order.front(), std::move(chosen), true};
}

// The selection of a drag; none when it selects nothing (no pieces, a first of several pieces
// that reads as nothing, or wrapped pieces that give no needle). A single piece is always picked,
// with or without a text.
std::optional<SimrunDragPick> simrun_pick_drag(std::span<const Source> sources,
                                               std::span<const Widget> widgets,
                                               std::span<const PageWords> pages) {
  if (sources.empty()) return std::nullopt;
  auto first = simrun_text_of(sources.front(), widgets, pages);
  if (sources.size() == 1) return SimrunDragPick{0, std::move(first), false};
  if (!first) return std::nullopt;
  const std::string key = needle::lower_key(*first);
  for (const Source& s : sources.subspan(1)) {
    const auto text = simrun_text_of(s, widgets, pages);
    if (!text || needle::lower_key(*text) != key) {
      return simrun_wrapped_pick(sources, widgets, pages);
    }
  }
  return SimrunDragPick{0, std::move(first), false};
}

// The page of the first piece whose rectangle is the trigger's. A coordinate that is not a number
// equals nothing, its own piece included, so the picked piece's page stands in then.
uint64_t simrun_trigger_page(std::span<const Source> sources, size_t picked) {
  const Rect& rect = sources[picked].rect;
  for (const Source& s : sources) {
    if (s.rect == rect) return s.page;
  }
  return sources[picked].page;
}

// The selected place and the text it stands for (none: no text there).
struct SimrunSelection {
  uint64_t page = 0;
  Rect rect{};
  std::optional<std::string> text;
};

// The selection of a request with a mode; none when a drag selects nothing, which ends the run
// with an empty answer.
std::expected<std::optional<SimrunSelection>, std::string> simrun_select(const Spec& spec) {
  if (!spec.drag) {
    if (!spec.trigger) return std::unexpected(std::string("a mode needs a trigger or a drag"));
    const Source& t = *spec.trigger;
    // The editor's own needle is taken as it is sent, without normalising.
    auto text = spec.needle ? spec.needle : simrun_text_of(t, spec.widgets, spec.words);
    return SimrunSelection{t.page, t.rect, std::move(text)};
  }
  const std::span<const Source> sources = *spec.drag;
  auto pick = simrun_pick_drag(sources, spec.widgets, spec.words);
  if (!pick) return std::optional<SimrunSelection>{};
  return SimrunSelection{simrun_trigger_page(sources, pick->source), sources[pick->source].rect,
                         std::move(pick->text)};
}

// Mode "redact" on a place that is no engine redaction: the matches of the entity's other variant
// texts, outside the active boxes and at places not proposed yet, appended to `matches`.
void simrun_add_variants(const Spec& spec, std::string_view text,
                         const matching::TriggerKey& trigger, std::span<const matching::Box> active,
                         std::vector<Match>& matches) {
  if (!spec.entity_lookup || spec.entity_lookup->entity_by_variant_text.empty()) return;
  const EntityLookup& lookup = *spec.entity_lookup;
  const std::string norm = terms::normalize::norm_text(text);
  const auto entity = lookup.entity_by_variant_text.find(norm);
  if (entity == lookup.entity_by_variant_text.end()) return;
  std::unordered_set<matching::TriggerKey, matching::TriggerKeyHash> seen;
  for (const Match& m : matches) seen.insert(matching::trigger_key(m.page, m.rect));
  seen.insert(trigger);
  const auto variants = lookup.variant_texts.find(entity->second);
  if (variants == lookup.variant_texts.end()) return;
  for (const std::string& variant : variants->second) {
    if (terms::normalize::norm_text(variant) == norm) continue;
    auto found =
        matching::removing_inside_boxes(matching::raw_matches(variant, spec.words), active);
    for (Match& m : found) {
      if (seen.insert(matching::trigger_key(m.page, m.rect)).second)
        matches.push_back(std::move(m));
    }
  }
}

// The proposals of the request's mode for the (expanded) needle `text` at the selected place.
std::vector<Match> simrun_propose(const Spec& spec, const std::string& text, uint64_t page,
                                  const Rect& rect) {
  const matching::TriggerKey key = matching::trigger_key(page, rect);
  std::vector<matching::Box> active;
  for (const Existing& e : spec.existing) {
    if (e.active) active.push_back({e.page, e.rect});
  }
  const bool engine_place = std::any_of(
      spec.existing.begin(), spec.existing.end(),
      [&](const Existing& e) { return e.engine && matching::trigger_key(e.page, e.rect) == key; });
  if (spec.mode == SimilarMode::kRedact && !engine_place) {
    auto matches = matching::propose_redactions(text, spec.words, spec.widgets, active, rect);
    simrun_add_variants(spec, text, key, active, matches);
    return matches;
  }
  // Re-redacting (or redacting an engine finding again) offers the engine's unredacted findings;
  // unredacting offers every redaction in force.
  const bool unredact = spec.mode == SimilarMode::kUnredact;
  std::vector<Source> candidates;
  for (const Existing& e : spec.existing) {
    if (unredact ? e.active : (e.engine && !e.active))
      candidates.push_back({e.page, e.rect, e.text});
  }
  return matching::propose_among_existing(text, key, candidates, spec.widgets, spec.words);
}

// ---- probes ------------------------------------------------------------------------------------

std::string simrun_json_string(std::string_view s) {
  std::string out;
  wirejson::append_string(out, s);
  return out;
}

std::string simrun_json_optional(const std::optional<std::string>& s) {
  return s ? simrun_json_string(*s) : std::string("null");
}

std::string simrun_json_strings(const std::vector<std::string>& v) {
  wirejson::Writer w;
  w.begin_array();
  for (const std::string& s : v) w.value(s);
  w.end_array();
  return w.take();
}

// The trigger a drag over the probe's rectangles would give: null when it selects nothing, else
// the trigger's rectangle and the needle rebuilt from wrapped pieces (null when the drag stands for
// its first piece).
std::string simrun_drag_trigger(const Probe& p, std::span<const Widget> widgets,
                                std::span<const PageWords> pages) {
  if (!p.rects) return "null";
  const std::span<const Source> sources = *p.rects;
  const auto pick = simrun_pick_drag(sources, widgets, pages);
  if (!pick) return "null";
  wirejson::Writer w;
  w.begin_object();
  w.key("needle");
  if (pick->wrapped) {
    w.value(*pick->text);
  } else {
    w.null();
  }
  w.rect(sources[pick->source].rect);
  w.end_object();
  return w.take();
}

std::expected<std::string, std::string> simrun_probe(const Probe& p,
                                                     std::span<const Widget> widgets,
                                                     std::span<const PageWords> pages) {
  const std::string_view text = p.text ? std::string_view(*p.text) : std::string_view();
  const std::string_view op = p.op;
  if (op == "expand_needle") return simrun_json_string(needle::expand_needle(text, widgets));
  if (op == "normalize_needle") return simrun_json_optional(needle::normalize_needle(text));
  if (op == "is_us_state_code")
    return std::string(needle::is_us_state_code(text) ? "true" : "false");
  if (op == "strip_edge_rule_tokens")
    return simrun_json_string(needle::strip_edge_rule_tokens(text));
  if (op == "wrapped_needle_candidates") {
    const std::vector<std::string> none;
    return simrun_json_strings(needle::wrapped_needle_candidates(p.texts ? *p.texts : none));
  }
  if (op == "raw_matches") return write_matches(matching::raw_matches(text, pages));
  if (op == "text_under_words") {
    if (!p.rect) return std::unexpected(std::string("text_under_words needs a rect"));
    const auto words = matching::words_of_page(pages, p.page.value_or(0));
    return simrun_json_optional(needle::text_under_words(*p.rect, words));
  }
  if (op == "text_under") {
    if (!p.rect) return std::unexpected(std::string("text_under needs a rect"));
    return simrun_json_optional(
        matching::text_of_rect(p.page.value_or(0), *p.rect, p.text, widgets, pages));
  }
  if (op == "drag_trigger") return simrun_drag_trigger(p, widgets, pages);
  return std::unexpected("unknown similar probe op " + wirejson::quoted_literal(op));
}

}  // namespace

std::expected<std::vector<std::string>, std::string> run_probes(const Spec& spec,
                                                                std::span<const PageWords> pages) {
  std::vector<std::string> out;
  out.reserve(spec.probe.size());
  for (const Probe& p : spec.probe) {
    auto value = simrun_probe(p, spec.widgets, pages);
    if (!value) return std::unexpected(std::move(value).error());
    out.push_back(std::move(*value));
  }
  return out;
}

std::expected<Answer, std::string> run_spec(const Spec& spec) {
  // The request's page lists are the run's word lists as they stand: every lookup of a page takes
  // the first list for it, which matching::words_of_page does over the request order.
  const std::span<const PageWords> pages = spec.words;
  Answer answer;
  if (spec.mode) {
    auto selection = simrun_select(spec);
    if (!selection) return std::unexpected(std::move(selection).error());
    // A drag that selects nothing answers nothing, not even the probes.
    if (!*selection) return Answer{};
    const SimrunSelection& sel = **selection;
    answer.trigger = Source{sel.page, sel.rect, std::nullopt};
    if (sel.text) {
      std::string text = needle::expand_needle(*sel.text, spec.widgets);
      answer.matches = simrun_propose(spec, text, sel.page, sel.rect);
      answer.count = answer.matches.size();
      answer.needle = std::move(text);
    }
  }
  auto probes = run_probes(spec, pages);
  if (!probes) return std::unexpected(std::move(probes).error());
  answer.probe = std::move(*probes);
  return answer;
}

std::expected<std::string, std::string> run_spec_json(std::string_view text) {
  auto spec = read_spec(text);
  if (!spec) return std::unexpected("similar spec is not valid: " + spec.error().text());
  auto answer = run_spec(*spec);
  if (!answer) return std::unexpected(std::move(answer).error());
  // The writer builds the text in memory from values it checks as it goes (every text read from
  // valid UTF-8, every probe value written by the same writer) and has no failing step, so the
  // protocol's "similar answer could not be serialised" cannot arise here.
  return write_answer(*answer);
}

}  // namespace velmora::core::similar
