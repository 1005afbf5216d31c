// The tag-string sweep. Strings are examined page by page over one joined text, so the detector
// runs once per page (and its memo catches repeats); each string owns the bytes of its own text in
// the joined text, and a finding belongs to every string it overlaps. Deciding is done on the
// context's detections as they stood before the pass; the order of effects is fixed: delete, mark
// stale, append detections, paint.
#include "orchestrator/forensics/tagsweep.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "core/patterns/digits.h"
#include "orchestrator/backend/edit_types.h"
#include "orchestrator/detect/detection_tuple.h"
#include "orchestrator/passes/crossref_literals.h"
#include "orchestrator/run/pipeline.h"
#include "orchestrator/run/spine_text.h"
#include "types/utf8.h"

namespace velmora::engine::tagsweep {
namespace {

// A value with more than this many ASCII digits is matched against the page's detections by its
// digits alone; a shorter one by its letters and digits.
constexpr size_t kTsDigitKeyMin = 3;
// Rectangle keys are taken to a tenth of a unit.
constexpr float kTsRectKeyScale = 10.0F;

bool ts_debug_enabled() { return std::getenv(kDebugEnv) != nullptr; }

// A detection in the joined text: (value, entity type, byte start, byte end).
struct TsDet {
  std::string text;
  std::string entity_type;
  size_t start = 0;
  size_t end = 0;
};

// The quoted form of a text in the debug lines.
std::string ts_quoted(std::string_view s) { return fmt::format("{:?}", s); }

std::string ts_dets_debug(const std::vector<TsDet>& dets) {
  std::string out = "[";
  for (size_t i = 0; i < dets.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("({}, {}, {}, {})", ts_quoted(dets[i].text), ts_quoted(dets[i].entity_type),
                       dets[i].start, dets[i].end);
  }
  out += "]";
  return out;
}

// The matches of hit pattern `k` over `text`, left to right; a search that cannot finish is the
// pattern's coded error.
std::expected<std::vector<types::PatternMatch>, EngineError> ts_matches(
    const leaksweep::LeakPatterns& patterns, uint8_t k, std::string_view text) {
  if (k == leaksweep::kEmailHitKind) return leaksweep::find_email_matches(patterns, text);
  auto found = patterns.pattern(k).find_all(text);
  if (!found) return std::unexpected(EngineError::plain(found.error().message()));
  return std::move(*found);
}

// Step 3 of the detection: the leak patterns' own findings in the joined text.
std::expected<void, EngineError> ts_leak_hits(const leaksweep::LeakPatterns& patterns,
                                              std::string_view joined, std::vector<TsDet>& dets) {
  for (uint8_t k = 0; k < leaksweep::kLeakHitPatternCount; ++k) {
    const std::string category(leaksweep::hit_category(k).value_or(""));
    auto matches = ts_matches(patterns, k, joined);
    if (!matches) return std::unexpected(std::move(matches).error());
    for (const types::PatternMatch& m : *matches) {
      const std::string_view matched = joined.substr(m.begin, m.end - m.begin);
      if (k == leaksweep::kPhoneHitKind && leaksweep::is_toll_free_area_code(matched)) continue;
      std::optional<std::string> kept =
          leaksweep::classify_hit(patterns, k, joined, m.begin, m.end);
      if (kept) dets.push_back({std::move(*kept), category, m.begin, m.end});
    }
  }
  return {};
}

// Step 5.3: an e-mail or phone finding of the detector must also pass the leak sweep's test.
bool ts_passes_hit_test(const leaksweep::LeakPatterns& patterns, const TsDet& det,
                        std::string_view joined) {
  uint8_t k = 0;
  if (det.entity_type == leaksweep::hit_category(leaksweep::kEmailHitKind)) {
    k = leaksweep::kEmailHitKind;
  } else if (det.entity_type == leaksweep::hit_category(leaksweep::kPhoneHitKind)) {
    k = leaksweep::kPhoneHitKind;
    if (phone_is_toll_free(det.text)) return false;
  } else {
    return true;
  }
  const size_t start = std::min(det.start, joined.size());
  const size_t end = std::min(det.end, joined.size());
  if (start >= end || !types::is_char_boundary(joined, start) ||
      !types::is_char_boundary(joined, end)) {
    return false;
  }
  return leaksweep::classify_hit(patterns, k, joined, start, end).has_value();
}

// The strings whose byte range meets [start, end): the ranges ascend and do not overlap, so they
// are found by bisection and each finding costs only the strings it touches.
std::pair<size_t, size_t> ts_overlapped(std::span<const std::pair<size_t, size_t>> ranges,
                                        size_t start, size_t end) {
  const auto first = std::ranges::partition_point(
      ranges, [start](const std::pair<size_t, size_t>& r) { return r.second <= start; });
  size_t i = static_cast<size_t>(first - ranges.begin());
  size_t j = i;
  while (j < ranges.size() && ranges[j].first < end) ++j;
  return {i, j};
}

}  // namespace

bool is_sweep_sensitive(std::string_view entity_type) {
  return crossref::is_sensitive_number_cat(entity_type) || entity_type == "PERSON" ||
         entity_type == "US_VEHICLE_VIN" || entity_type == "EMAIL_ADDRESS";
}

bool phone_is_toll_free(std::string_view text) {
  const std::string_view trimmed = types::trim_unicode_space(text);
  if (trimmed.empty()) return leaksweep::is_toll_free_area_code(text);
  // Only the leading space goes: what follows the number is never looked at.
  std::string_view rest = text.substr(static_cast<size_t>(trimmed.data() - text.data()));
  if (rest.front() == '+') {
    if (rest.size() == 1) return leaksweep::is_toll_free_area_code(text);
    rest.remove_prefix(1);
  }
  if (rest.front() != '1') return leaksweep::is_toll_free_area_code(text);
  rest.remove_prefix(1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '(' || rest.front() == '-' ||
                           rest.front() == '.')) {
    rest.remove_prefix(1);
  }
  constexpr size_t kFullNumberDigits = 9;  // more than this after the "1": a whole number follows
  if (core::digits::extract_digits(rest).size() > kFullNumberDigits) {
    return leaksweep::is_toll_free_area_code(rest);
  }
  return leaksweep::is_toll_free_area_code(text);
}

std::expected<StringHits, EngineError> detect_in_strings(PipelineCtx& ctx, uint64_t page,
                                                         std::span<const std::string> strings,
                                                         const leaksweep::LeakPatterns& patterns,
                                                         bool sensitive_only) {
  std::string joined;
  std::vector<std::pair<size_t, size_t>> ranges;
  ranges.reserve(strings.size());
  for (const std::string& s : strings) {
    // The patterns read valid UTF-8 only; the harvests decode to it, but a string that is not is
    // read with its bad bytes replaced rather than fail the search. It keeps its own range.
    const std::string text = types::is_valid_utf8(s) ? s : types::to_utf8_lossy(s);
    ranges.emplace_back(joined.size(), joined.size() + text.size());
    joined += text;
    joined += '\n';
  }

  // The model's background reader reads these windows beside the detection's own walk.
  ctx.hand_text_to_model(page, joined);
  auto found = ctx.detect_page(joined, page);
  if (!found) return std::unexpected(std::move(found).error());
  std::vector<TsDet> dets;
  dets.reserve(found->size());
  for (detect::DetectionTuple& d : *found) {
    dets.push_back({std::move(d.text), std::move(d.entity_type), d.start, d.end});
  }
  if (auto leaks = ts_leak_hits(patterns, joined, dets); !leaks) {
    return std::unexpected(std::move(leaks).error());
  }

  if (ts_debug_enabled()) {
    fmt::print(stderr, "tagsweep(debug): p{} haystack={} dets={}\n", page, ts_quoted(joined),
               ts_dets_debug(dets));
  }

  StringHits out;
  // Per string, the pairs it already holds: a long string can hold many findings.
  std::map<std::string_view, std::set<Hit>> held;
  for (const TsDet& det : dets) {
    if (sensitive_only && !is_sweep_sensitive(det.entity_type)) continue;
    if (det.text.find('*') != std::string::npos) continue;  // a masked value
    if (!ts_passes_hit_test(patterns, det, joined)) continue;
    const auto [first, last] = ts_overlapped(ranges, det.start, det.end);
    for (size_t i = first; i < last; ++i) {
      Hit hit{det.text, det.entity_type};
      if (held[strings[i]].insert(hit).second) out[strings[i]].push_back(std::move(hit));
    }
  }
  return out;
}

namespace {

// One pass's deciding state: what to delete, what to paint, what to record.
struct TsPlan {
  std::vector<std::string> span_values;
  std::vector<TagStructKey> struct_keys;
  std::vector<PaintItem> paints;
  std::set<std::tuple<uint64_t, int64_t, int64_t, int64_t, int64_t>> rect_keys;
  std::set<std::pair<uint64_t, std::string>> added;
  std::vector<PipelineDetection> detections;
};

// The comparison keys of one context detection for the on-page test.
struct TsPageKey {
  std::string digits;
  std::string alnum;
};

// A coordinate of a rectangle key: the product taken in 32-bit floating point, truncated toward
// zero; nothing when it is not finite or falls outside a 64-bit integer.
std::optional<int64_t> ts_key_coord(float v) {
  const float scaled = v * kTsRectKeyScale;
  // 2^63 as a float: every finite float below it in magnitude truncates into int64.
  constexpr float kTsInt64Bound = 9223372036854775808.0F;
  if (!std::isfinite(scaled) || scaled >= kTsInt64Bound || scaled < -kTsInt64Bound) {
    return std::nullopt;
  }
  return static_cast<int64_t>(scaled);
}

std::map<uint64_t, std::vector<TsPageKey>> ts_page_keys(const PipelineCtx& ctx) {
  std::map<uint64_t, std::vector<TsPageKey>> out;
  for (const PipelineDetection& d : ctx.detections) {
    out[d.page].push_back({core::digits::extract_digits(d.text), spine::alnum_lower(d.text)});
  }
  return out;
}

// Whether the value is already a detection of the page; `alnum` is spine::alnum_lower of it.
bool ts_on_page(const std::vector<TsPageKey>* keys, const std::string& digits,
                const std::string& alnum) {
  if (keys == nullptr) return false;
  for (const TsPageKey& k : *keys) {
    if (digits.size() > kTsDigitKeyMin) {
      if (k.digits == digits) return true;
    } else if (!k.alnum.empty() && (alnum.find(k.alnum) != std::string::npos ||
                                    k.alnum.find(alnum) != std::string::npos)) {
      return true;
    }
  }
  return false;
}

void ts_request_paint(TsPlan& plan, uint64_t page, const std::array<float, 4>& r, const Hit& hit) {
  const auto x0 = ts_key_coord(r[0]);
  const auto y0 = ts_key_coord(r[1]);
  const auto x1 = ts_key_coord(r[2]);
  const auto y1 = ts_key_coord(r[3]);
  // A box that is not a set of finite numbers cannot be painted; the string is still deleted.
  if (!x0 || !y0 || !x1 || !y1) return;
  if (!plan.rect_keys.emplace(page, *x0, *y0, *x1, *y1).second) return;
  LineRect line;
  line.x0 = r[0];
  line.y0 = r[1];
  line.x1 = r[2];
  line.y1 = r[3];
  plan.paints.push_back(PaintItem{page, line, hit.first, hit.second});
}

void ts_decide(TsPlan& plan, const TagChannelString& s, uint64_t page, const std::vector<Hit>& hits,
               const std::vector<TsPageKey>* page_keys,
               const std::unordered_set<std::string>& existing) {
  if (s.target) {
    plan.struct_keys.push_back({s.target->first, s.target->second});
  } else if (std::find(plan.span_values.begin(), plan.span_values.end(), s.text) ==
             plan.span_values.end()) {
    plan.span_values.push_back(s.text);
  }
  for (const Hit& hit : hits) {
    const std::string digits = core::digits::extract_digits(hit.first);
    const std::string alnum = spine::alnum_lower(hit.first);
    const bool paintable = digits.size() > kTsDigitKeyMin || !alnum.empty();
    if (paintable && !ts_on_page(page_keys, digits, alnum) && s.rect) {
      // A short value whose letters and digits the span draws anyway is not worth a bar.
      const bool drawn = digits.size() <= kTsDigitKeyMin &&
                         spine::alnum_lower(s.visible_text).find(alnum) != std::string::npos;
      if (!drawn) ts_request_paint(plan, page, *s.rect, hit);
    }
    if (!existing.contains(hit.first) && plan.added.emplace(page, hit.first).second) {
      plan.detections.push_back(PipelineDetection{hit.first, hit.second, page, 0, 0});
    }
  }
}

using TsHitMap = std::map<std::pair<uint64_t, std::string>, std::vector<Hit>>;

// Per page (an absent page is page 0), the distinct texts long enough to examine, in harvest
// order.
std::map<uint64_t, std::vector<std::string>> ts_group(
    const std::vector<TagChannelString>& strings) {
  std::map<uint64_t, std::vector<std::string>> by_page;
  std::set<std::pair<uint64_t, std::string>> seen;
  for (const TagChannelString& s : strings) {
    const uint64_t page = s.page.value_or(0);
    if (types::trim_unicode_space(s.text).size() < kMinTagStringBytes) continue;
    if (seen.emplace(page, s.text).second) by_page[page].push_back(s.text);
  }
  return by_page;
}

std::expected<TsHitMap, EngineError> ts_detect(
    PipelineCtx& ctx, const std::map<uint64_t, std::vector<std::string>>& by_page,
    const leaksweep::LeakPatterns& patterns) {
  TsHitMap hits;
  for (const auto& [page, texts] : by_page) {
    auto found = detect_in_strings(ctx, page, texts, patterns, true);
    if (!found) return std::unexpected(std::move(found).error());
    for (auto& [text, list] : *found) hits.emplace(std::pair{page, text}, std::move(list));
  }
  return hits;
}

}  // namespace

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  auto harvested = ctx.backend.harvest_tag_channel(ctx.doc);
  if (!harvested) return std::unexpected(std::move(harvested).error());
  const std::vector<TagChannelString>& strings = *harvested;
  const size_t m = strings.size();
  if (m == 0) return PassReport{.name = "tagsweep", .summary = "no tag-channel strings"};

  auto patterns = leaksweep::LeakPatterns::compile();
  if (!patterns) return std::unexpected(std::move(patterns).error());
  auto hits = ts_detect(ctx, ts_group(strings), *patterns);
  if (!hits) return std::unexpected(std::move(hits).error());
  if (hits->empty()) {
    return PassReport{.name = "tagsweep",
                      .summary = fmt::format("{} tag string(s), 0 PII hits", m)};
  }

  std::unordered_set<std::string> existing;
  for (const PipelineDetection& d : ctx.detections) existing.insert(d.text);
  const std::map<uint64_t, std::vector<TsPageKey>> page_keys = ts_page_keys(ctx);
  TsPlan plan;
  for (const TagChannelString& s : strings) {
    const uint64_t page = s.page.value_or(0);
    const auto it = hits->find(std::pair{page, s.text});
    if (it == hits->end()) continue;
    const auto keys = page_keys.find(page);
    ts_decide(plan, s, page, it->second, keys == page_keys.end() ? nullptr : &keys->second,
              existing);
  }

  auto scrubbed = ctx.backend.scrub_tag_channel(ctx.doc, plan.span_values, plan.struct_keys);
  if (!scrubbed) return std::unexpected(std::move(scrubbed).error().context("tag-channel scrub"));
  const auto [values_deleted, keys_deleted] = *scrubbed;
  // Deleting an /ActualText changes what extraction reads for the span's glyphs on any page.
  if (values_deleted + keys_deleted > 0) {
    for (uint64_t page = 0; page < ctx.page_count; ++page) ctx.invalidate(page);
  }

  const uint64_t added = plan.detections.size();
  for (PipelineDetection& d : plan.detections) ctx.detections.push_back(std::move(d));
  auto painted = ctx.paint(plan.paints);
  if (!painted) return std::unexpected(std::move(painted).error());

  return PassReport{
      .name = "tagsweep",
      .summary = fmt::format(
          "{} tag string(s), {} with PII: {} span /ActualText value(s) + {} struct key(s) scrubbed",
          m, hits->size(), values_deleted, keys_deleted),
      .detections_added = added,
      .painted_added = *painted};
}

}  // namespace velmora::engine::tagsweep
