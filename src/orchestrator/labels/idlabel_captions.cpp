// Captions of the identifier pass: the candidates of a page (spans, label units and two-line
// stacked captions such as "Passport" over "No.") and the test that makes a candidate a label.
#include "orchestrator/labels/idlabel.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "orchestrator/labels/detail/idlabel_page.h"
#include "orchestrator/labels/idlabel_patterns.h"
#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/labels/labelorder.h"
#include "orchestrator/passes/detmap.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::idlabel {

namespace {

namespace ts = core::text_scan;

// Label units: at most this many spans and bytes of text, plain mode only.
constexpr size_t kIdlabelUnitSpans = 6;
constexpr size_t kIdlabelUnitBytes = 48;
// A caption text (trailing white space removed) is at most this long.
constexpr size_t kIdlabelMaxCaptionBytes = 48;
// Form numbers of the Office of Management and Budget ("OMB No. 1545-0074") are no identifiers
// of a person, so no caption that names it counts.
constexpr std::string_view kIdlabelOmb = "omb";

// A label unit may start a stacked caption when it has at most this many words.
constexpr size_t kStackFirstMaxWords = 3;
// Each line of a stacked caption: trimmed, 1 to 24 characters, at most 2 ASCII digits.
constexpr size_t kStackLineMaxChars = 24;
constexpr size_t kStackLineMaxDigits = 2;
constexpr size_t kStackedMaxBytes = 48;
// The second line starts 0.3 to 1.6 first-line heights below the first line's top...
constexpr float kStackMinDrop = 0.3F;
constexpr float kStackMaxDrop = 1.6F;
// ...and may end at most this far above the first line's bottom.
constexpr float kStackBottomSlack = 0.5F;
// Left edges this close, or this share of the narrower line overlapping, put it in the column.
constexpr float kStackLeftSlack = 4.0F;
constexpr float kStackOverlapShare = 0.6F;

[[nodiscard]] size_t idlabel_word_count(std::string_view s) {
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < s.size();) {
    const ts::Scalar c = ts::decode_scalar(s, i);
    const bool space = types::is_unicode_space(c.c);
    if (!space && !in_word) ++words;
    in_word = !space;
    i += c.size;
  }
  return words;
}

// A line that may be one line of a stacked caption.
[[nodiscard]] bool idlabel_stack_line_ok(const FlatSpan& s) {
  const std::string_view t = types::trim_unicode_space(s.text);
  if (t.empty() || types::utf8_length(t) > kStackLineMaxChars) return false;
  if (std::count_if(t.begin(), t.end(), ts::is_ascii_digit) >
      static_cast<std::ptrdiff_t>(kStackLineMaxDigits)) {
    return false;
  }
  return !detmap::span_is_rotated(s);
}

// Whether b, a number-word line, completes the caption a: under it in its column, or on its
// line overlapping it and later in the text.
[[nodiscard]] bool idlabel_stacks_under(const FlatSpan& a, const FlatSpan& b) {
  const SpanBox& ab = a.bbox;
  const SpanBox& bb = b.bbox;
  const float ah = std::max(detail::box_height(ab), 1.0F);
  const float dy = bb.y0 - ab.y0;
  const float hov = std::min(ab.x1, bb.x1) - std::max(ab.x0, bb.x0);
  const float wmin = std::max(std::min(detail::box_width(ab), detail::box_width(bb)), 1.0F);
  const bool under =
      bb.y1 >= ab.y1 - kStackBottomSlack && dy >= kStackMinDrop * ah && dy <= kStackMaxDrop * ah &&
      (std::fabs(ab.x0 - bb.x0) <= kStackLeftSlack || hov >= kStackOverlapShare * wmin);
  if (under) return true;
  const float vov = std::min(ab.y1, bb.y1) - std::max(ab.y0, bb.y0);
  const float bh = std::max(detail::box_height(bb), 1.0F);
  const bool on_line = std::fabs(dy) < kStackMinDrop * ah &&
                       vov >= kStackOverlapShare * std::min(ah, bh) &&
                       hov >= kStackOverlapShare * wmin;
  return on_line && b.byte_start > a.byte_start;
}

[[nodiscard]] FlatSpan idlabel_stacked_record(const FlatSpan& a, const FlatSpan& b,
                                              std::string text) {
  FlatSpan out;
  out.text = std::move(text);
  out.font = a.font;
  out.char_start = std::min(a.char_start, b.char_start);
  out.byte_start = std::min(a.byte_start, b.byte_start);
  out.char_end = std::max(a.char_end, b.char_end);
  out.byte_end = std::max(a.byte_end, b.byte_end);
  out.bbox = SpanBox{std::min(a.bbox.x0, b.bbox.x0), std::min(a.bbox.y0, b.bbox.y0),
                     std::max(a.bbox.x1, b.bbox.x1), std::max(a.bbox.y1, b.bbox.y1)};
  out.size = a.size;
  return out;
}

// Whether the spans stand in the order of their bytes, each ending where it starts or later: then
// the spans inside a byte range are a run of neighbours.
[[nodiscard]] bool idlabel_spans_in_byte_order(std::span<const FlatSpan> spans) {
  for (size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].byte_end < spans[i].byte_start) return false;
    if (i > 0 && spans[i].byte_start < spans[i - 1].byte_start) return false;
  }
  return true;
}

// The page spans inside a label unit's byte range, in page order. `in_order`: what
// idlabel_spans_in_byte_order says of `spans`, which lets the search start at the unit's first
// byte instead of at the page's.
[[nodiscard]] std::vector<size_t> idlabel_spans_inside(std::span<const FlatSpan> spans,
                                                       const FlatSpan& unit, bool in_order) {
  std::vector<size_t> out;
  size_t i = 0;
  if (in_order) {
    i = static_cast<size_t>(
        std::partition_point(spans.begin(), spans.end(),
                             [&unit](const FlatSpan& s) { return s.byte_start < unit.byte_start; }) -
        spans.begin());
  }
  for (; i < spans.size(); ++i) {
    // In byte order, a span that starts past the unit's end ends past it, as do all after it.
    if (in_order && spans[i].byte_start > unit.byte_end) break;
    if (spans[i].byte_start >= unit.byte_start && spans[i].byte_end <= unit.byte_end) {
      out.push_back(i);
    }
  }
  return out;
}

// Why a candidate is no label.
enum class IdlabelVerdict : uint8_t { kLabel, kNone, kExcluded };

struct IdlabelClassified {
  IdlabelVerdict verdict = IdlabelVerdict::kNone;
  IdKind kind = IdKind::Case;
};

// The verdict on an upright candidate whose trimmed text is at most kIdlabelMaxCaptionBytes long,
// which depends on that text alone.
[[nodiscard]] std::expected<IdlabelClassified, types::PatternError> idlabel_classify_text(
    std::string_view text) {
  if (ts::ascii_lower(text).find(kIdlabelOmb) != std::string::npos) return IdlabelClassified{};
  auto kind = first_caption_kind(text);
  if (!kind) return std::unexpected(std::move(kind).error());
  if (!*kind) return IdlabelClassified{};
  const detail::PassPatterns& p = detail::pass_patterns();
  if (**kind == IdKind::Reference || **kind == IdKind::GenericId) {
    const types::Pattern& veto = **kind == IdKind::Reference ? p.regulator : p.generic_exclude;
    auto hit = veto.matches(text);
    if (!hit) return std::unexpected(std::move(hit).error());
    if (*hit) {
      return IdlabelClassified{
          **kind == IdKind::GenericId ? IdlabelVerdict::kExcluded : IdlabelVerdict::kNone, **kind};
    }
  }
  return IdlabelClassified{IdlabelVerdict::kLabel, **kind};
}

// Whether `wider` holds every span of `narrower` and exactly one span more.
[[nodiscard]] bool idlabel_one_word_wider(std::vector<size_t> wider, std::vector<size_t> narrower) {
  if (wider.size() != narrower.size() + 1) return false;
  std::sort(wider.begin(), wider.end());
  std::sort(narrower.begin(), narrower.end());
  return std::includes(wider.begin(), wider.end(), narrower.begin(), narrower.end());
}

}  // namespace

std::expected<std::vector<LabelCandidate>, types::PatternError> stacked_label_units(
    std::span<const FlatSpan> spans, std::span<const LabelCandidate> units) {
  const detail::PassPatterns& p = detail::pass_patterns();
  // Which spans may be a second line: a short line that is only a number word.
  // Their indexes, in page order; most pages have few or none.
  std::vector<size_t> second;
  for (size_t j = 0; j < spans.size(); ++j) {
    if (!idlabel_stack_line_ok(spans[j])) continue;
    auto hit = p.number_word.matches(types::trim_unicode_space(spans[j].text));
    if (!hit) return std::unexpected(std::move(hit).error());
    if (*hit) second.push_back(j);
  }
  std::vector<LabelCandidate> out;
  if (second.empty()) return out;
  const auto stack_on = [&](std::span<const size_t> a_spans, const FlatSpan& a) {
    if (!idlabel_stack_line_ok(a)) return;
    const std::string_view at = types::trim_unicode_space(a.text);
    for (const size_t j : second) {
      if (std::find(a_spans.begin(), a_spans.end(), j) != a_spans.end()) continue;
      const FlatSpan& b = spans[j];
      if (!idlabel_stacks_under(a, b)) continue;
      std::string text = std::string(at) + " " + std::string(types::trim_unicode_space(b.text));
      if (text.size() > kStackedMaxBytes) continue;
      LabelCandidate c;
      c.spans.assign(a_spans.begin(), a_spans.end());
      c.spans.push_back(j);
      c.unit = idlabel_stacked_record(a, b, std::move(text));
      out.push_back(std::move(c));
    }
  };
  for (size_t i = 0; i < spans.size(); ++i) stack_on(std::span<const size_t>(&i, 1), spans[i]);
  for (const LabelCandidate& u : units) {
    if (idlabel_word_count(u.unit.text) <= kStackFirstMaxWords) stack_on(u.spans, u.unit);
  }
  return out;
}

std::string join_by_left_edge(std::span<const FlatSpan> spans, std::vector<size_t> picked) {
  std::stable_sort(picked.begin(), picked.end(), [&spans](size_t a, size_t b) {
    return labelorder::total_less(spans[a].bbox.x0, spans[b].bbox.x0);
  });
  std::string out;
  for (size_t k = 0; k < picked.size(); ++k) {
    if (k > 0) out += ' ';
    out += types::trim_unicode_space(spans[picked[k]].text);
  }
  return out;
}

namespace detail {

const PassPatterns& pass_patterns() {
  static const PassPatterns patterns{
      types::Pattern(kNumberWordSpec),       types::Pattern(kValueShapeSpec),
      types::Pattern(kIdTokenSpec),          types::Pattern(kRegulatorIdSpec),
      types::Pattern(kGenericIdExcludeSpec),
  };
  return patterns;
}

std::expected<PageCandidates, types::PatternError> page_candidates(
    std::span<const FlatSpan> spans) {
  PageCandidates out;
  for (size_t i = 0; i < spans.size(); ++i) out.all.push_back(LabelCandidate{{i}, spans[i]});
  const bool in_order = idlabel_spans_in_byte_order(spans);
  for (FlatSpan& unit :
       labelgeom::label_units_impl(spans, kIdlabelUnitSpans, kIdlabelUnitBytes, false)) {
    std::vector<size_t> inside = idlabel_spans_inside(spans, unit, in_order);
    out.all.push_back(LabelCandidate{std::move(inside), std::move(unit)});
  }
  const std::span<const LabelCandidate> units =
      std::span<const LabelCandidate>(out.all).subspan(spans.size());
  auto stacked = stacked_label_units(spans, units);
  if (!stacked) return std::unexpected(std::move(stacked).error());
  for (LabelCandidate& c : *stacked) out.all.push_back(std::move(c));
  return out;
}

// A candidate is a label when it is upright, at most 48 bytes, names no "omb", and its first
// matching caption row is not vetoed: a Reference caption naming a regulator, or a GenericId
// caption naming a group, plan, form, payer and the like. A GenericId caption whose words are
// the vetoed caption less its first word ("ID #" of "Group" "ID #" read as separate words, as OCR
// gives them) is vetoed with it.
std::expected<std::vector<Label>, types::PatternError> classify(const PageCandidates& candidates) {
  std::vector<Label> labels;
  std::vector<const LabelCandidate*> excluded;
  // A page repeats many of its words and short runs: each text is judged once. The views point
  // into `candidates`, which outlives the map.
  std::unordered_map<std::string_view, IdlabelClassified> judged;
  for (const LabelCandidate& c : candidates.all) {
    if (detmap::span_is_rotated(c.unit)) continue;
    const std::string_view text = ts::trim_end_space(c.unit.text);
    if (text.size() > kIdlabelMaxCaptionBytes) continue;
    auto known = judged.find(text);
    if (known == judged.end()) {
      auto verdict = idlabel_classify_text(text);
      if (!verdict) return std::unexpected(std::move(verdict).error());
      known = judged.emplace(text, *verdict).first;
    }
    const IdlabelClassified* verdict = &known->second;
    if (verdict->verdict == IdlabelVerdict::kExcluded) excluded.push_back(&c);
    if (verdict->verdict == IdlabelVerdict::kLabel) labels.push_back(Label{&c, verdict->kind});
  }
  std::erase_if(labels, [&excluded](const Label& l) {
    if (l.kind != IdKind::GenericId) return false;
    return std::any_of(excluded.begin(), excluded.end(), [&l](const LabelCandidate* x) {
      return idlabel_one_word_wider(x->spans, l.candidate->spans);
    });
  });
  return labels;
}

}  // namespace detail

}  // namespace velmora::engine::idlabel
