#include "orchestrator/detect/detector.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/detect/detect_in_page.h"
#include "core/filters/detail/text_scan.h"
#include "ner/person_matches.h"
#include "orchestrator/detect/groupext.h"
#include "orchestrator/detect/credit_line.h"
#include "orchestrator/detect/line_join.h"
#include "orchestrator/detect/name_column.h"
#include "orchestrator/detect/person_merge.h"
#include "orchestrator/detect/shared_ner.h"
#include "orchestrator/detect/span_letters.h"
#include "orchestrator/detect/variants.h"
#include "types/unicode.h"

namespace velmora::engine::detect {
namespace {

// The model is asked for nearly every span it sees; the rule engine applies the real floors
// after merging, so a name the variants agree on is not lost to one low window.
constexpr double kDetectorModelMinScore = 0.01;
// How many times a page's columns of names are read again.
constexpr int kDetectorColumnRounds = 3;

// Whether the line holds two alphabetic characters in a row: a line of lone letters between
// spaces and digits ("A 1 B 2") carries no name for the model to read.
bool detector_line_has_letter_pair(std::string_view line) {
  bool previous = false;
  for (size_t at = 0; at < line.size();) {
    const auto sc = core::text_scan::decode_scalar(line, at);
    const bool letter = is_span_letter(sc.c);
    if (letter && previous) return true;
    previous = letter;
    at += sc.size;
  }
  return false;
}

std::expected<std::vector<DetectionTuple>, EngineError> detector_page_tuples(
    const types::PageText& page, const core::detect_pii::DetectionConfig& settings,
    std::vector<types::PresidioMatch> spans, std::vector<types::PresidioMatch> normalized_spans) {
  auto records =
      core::detect::detect_in_page(page, settings, std::move(spans), std::move(normalized_spans));
  if (!records) return std::unexpected(pattern_failure(records.error(), page.page));
  std::vector<DetectionTuple> out;
  out.reserve(records->size());
  for (types::DetectionRecord& r : *records) {
    out.push_back({.text = std::move(r.text),
                   .entity_type = std::move(r.entity_type),
                   .start = r.start,
                   .end = r.end});
  }
  return out;
}

types::PageText detector_page(std::string_view text, uint32_t page) {
  return types::PageText{.text = std::string(text), .width = 612.0, .height = 792.0, .page = page};
}

// The detections of a short text through the model's variants and the rule engine, as a page's.
// The model's PERSON spans of every variant of `text`, merged onto it. A model failure on any
// variant refuses the text: its spans would be missing, and an incomplete list of names reads the
// same as a text without them.
// `variants`: ner_variant_texts(text), made by the caller.
std::expected<MergedPersonSpans, EngineError> detector_merged_spans(
    const PersonSpanFinder& find, std::string_view text, uint32_t page,
    std::expected<std::vector<VariantText>, types::PatternError> variants) {
  if (!variants) return std::unexpected(pattern_failure(variants.error(), page));
  std::vector<VariantSpans> found;
  found.reserve(variants->size());
  for (VariantText& variant : *variants) {
    auto spans = find(variant.text);
    if (!spans) return std::unexpected(model_failure(spans.error(), page));
    found.push_back(
        {.text = std::move(variant.text), .variant = variant.variant, .spans = std::move(*spans)});
  }
  return merge_person_variants(text, std::move(found));
}

std::expected<std::vector<DetectionTuple>, EngineError> detector_text_tuples(
    const PersonSpanFinder& find, const core::detect_pii::DetectionConfig& settings,
    std::string_view text, uint32_t page) {
  auto merged = detector_merged_spans(find, text, page, ner_variant_texts(text));
  if (!merged) return std::unexpected(std::move(merged.error()));
  return detector_page_tuples(detector_page(text, page), settings, std::move(merged->page),
                              std::move(merged->normalized));
}

// Values cut by a line break: each candidate break's window is read again, and a detection that
// takes both sides of the break is placed on the page, replacing the detections it covers. A break
// is left alone when detections already take both the word before it and the word after it (two
// names of a column, one a line, stay two); a name must end with the next line's first word; a
// value that would overlap a detection it does not cover is not placed.
std::expected<void, EngineError> add_line_join_values(
    const PersonSpanFinder& find, const core::detect_pii::DetectionConfig& settings,
    std::string_view text, uint32_t page, std::vector<DetectionTuple>& tuples) {
  bool added = false;
  for (const LineJoin& join : line_join_candidates(text)) {
    const auto takes = [&](size_t from, size_t to) {
      return std::ranges::any_of(
          tuples, [&](const DetectionTuple& d) { return d.start < to && d.end > from; });
    };
    if (takes(join.last_start, join.feed) && takes(join.feed + 1, join.first_end)) continue;
    auto in_window = detector_text_tuples(find, settings, join.window, page);
    if (!in_window) return std::unexpected(std::move(in_window.error()));
    for (const DetectionTuple& d : *in_window) {
      std::optional<DetectionTuple> placed = line_join_tuple(join, d);
      if (!placed || (!join.glued && placed->end != join.first_end)) continue;
      const bool clash = std::ranges::any_of(tuples, [&](const DetectionTuple& t) {
        return t.start < placed->end && t.end > placed->start &&
               (t.start < placed->start || t.end > placed->end);
      });
      if (clash) continue;
      std::erase_if(tuples, [&](const DetectionTuple& t) {
        return t.start >= placed->start && t.end <= placed->end;
      });
      tuples.push_back(std::move(*placed));
      added = true;
    }
  }
  if (added) std::ranges::stable_sort(tuples, {}, [](const DetectionTuple& d) { return d.start; });
  return {};
}

// The model's windows of every variant of the text, read ahead together.
void detector_read_ahead(const ner::NerEngine& engine, const std::vector<VariantText>& variants) {
  std::vector<std::string_view> texts;
  texts.reserve(variants.size());
  for (const VariantText& variant : variants) texts.push_back(variant.text);
  ner::read_ahead_windows(engine, texts);
}

// detect_page_full with the text's variants (ner_variant_texts(text)) made by the caller.
std::expected<std::vector<DetectionTuple>, EngineError> detect_page_variants(
    const PersonSpanFinder& find, const core::detect_pii::DetectionConfig& settings, bool ocr_lines,
    std::string_view text, uint32_t page,
    std::expected<std::vector<VariantText>, types::PatternError> variants);

}  // namespace

EngineError pattern_failure(const types::PatternError& error, uint32_t page) {
  return EngineError::plain(fmt::format(
      "DETECT_FAILED: page {}: the rule engine could not read the page: {}; refusing to redact",
      page, error.message()));
}

std::expected<std::vector<types::PresidioMatch>, ner::NerError> ocr_line_person_spans(
    const PersonSpanFinder& find, std::string_view text) {
  std::map<std::string, std::vector<types::PresidioMatch>, std::less<>> seen;
  std::vector<types::PresidioMatch> out;
  size_t line_start = 0;
  while (line_start <= text.size()) {
    const size_t feed = text.find('\n', line_start);
    const size_t line_end = feed == std::string_view::npos ? text.size() : feed;
    const std::string_view line = text.substr(line_start, line_end - line_start);
    if (!line.empty() && detector_line_has_letter_pair(line)) {
      auto it = seen.find(line);
      if (it == seen.end()) {
        auto spans = find(line);
        if (!spans) return std::unexpected(spans.error());
        const std::string titled = ascii_titlecase_runs(line);
        if (titled != line) {
          auto titled_spans = find(titled);
          if (!titled_spans) return std::unexpected(titled_spans.error());
          spans->insert(spans->end(), titled_spans->begin(), titled_spans->end());
        }
        it = seen.emplace(std::string(line), std::move(*spans)).first;
      }
      for (const types::PresidioMatch& span : it->second) {
        if (span.entity_type != "PERSON" || span.start >= span.end || span.end > line.size())
          continue;
        out.push_back({.entity_type = "PERSON",
                       .start = line_start + span.start,
                       .end = line_start + span.end,
                       .score = span.score});
      }
    }
    if (feed == std::string_view::npos) break;
    line_start = feed + 1;
  }
  return out;
}

std::expected<std::vector<DetectionTuple>, EngineError> detect_page_full(
    const PersonSpanFinder& find, const core::detect_pii::DetectionConfig& settings, bool ocr_lines,
    std::string_view text, uint32_t page) {
  if (text.empty()) return std::vector<DetectionTuple>{};
  return detect_page_variants(find, settings, ocr_lines, text, page, ner_variant_texts(text));
}

namespace {

std::expected<std::vector<DetectionTuple>, EngineError> detect_page_variants(
    const PersonSpanFinder& find, const core::detect_pii::DetectionConfig& settings, bool ocr_lines,
    std::string_view text, uint32_t page,
    std::expected<std::vector<VariantText>, types::PatternError> variants) {
  // A model failure on any variant or line refuses the page.
  auto merged_spans = detector_merged_spans(find, text, page, std::move(variants));
  if (!merged_spans) return std::unexpected(std::move(merged_spans.error()));
  MergedPersonSpans merged = std::move(*merged_spans);
  if (ocr_lines) {
    auto line_spans = ocr_line_person_spans(find, text);
    if (!line_spans) return std::unexpected(model_failure(line_spans.error(), page));
    merged.page =
        merge_ocr_line_person_matches(text, std::move(merged.page), std::move(*line_spans));
  }

  auto tuples = detector_page_tuples(detector_page(text, page), settings, merged.page,
                                     merged.normalized);
  if (!tuples) return std::unexpected(std::move(tuples.error()));
  // Lines between names the rules took whole are read again as names of their column, and the
  // lines the column vouches for itself join them. A line taken so can open the column to the
  // next one ("Geo: Read" above "Gunning Bedford jun"), so the column is read again a few times.
  std::vector<DetectionTuple> taken;
  for (int round = 0; round < kDetectorColumnRounds; ++round) {
    std::vector<types::PresidioMatch> column = name_column_spans(text, *tuples);
    if (!column.empty()) {
      merged.page.insert(merged.page.end(), column.begin(), column.end());
      tuples = detector_page_tuples(detector_page(text, page), settings, merged.page,
                                    merged.normalized);
      if (!tuples) return std::unexpected(std::move(tuples.error()));
      tuples->insert(tuples->end(), taken.begin(), taken.end());
    }
    std::vector<DetectionTuple> more = name_column_takes(text, *tuples, merged.page);
    if (column.empty() && more.empty()) break;
    tuples->insert(tuples->end(), more.begin(), more.end());
    taken.insert(taken.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  // The authors of credit lines.
  std::vector<DetectionTuple> authors = credit_line_authors(text, *tuples, merged.page);
  tuples->insert(tuples->end(), std::make_move_iterator(authors.begin()),
                 std::make_move_iterator(authors.end()));
  if (!taken.empty() || !authors.empty())
    std::ranges::stable_sort(*tuples, {}, [](const DetectionTuple& d) { return d.start; });
  if (auto joined = add_line_join_values(find, settings, text, page, *tuples); !joined)
    return std::unexpected(std::move(joined.error()));
  auto extended = groupext::extend_digit_groups(text, std::move(*tuples));
  if (!extended) return std::unexpected(pattern_failure(extended.error(), page));
  return std::move(*extended);
}

}  // namespace

Detector make_regex_detector(const DetectConfig& settings) {
  return [settings = settings.to_detection_config()](
             std::string_view text,
             uint32_t page) -> std::expected<std::vector<DetectionTuple>, EngineError> {
    if (text.empty()) return std::vector<DetectionTuple>{};
    return detector_page_tuples(detector_page(text, page), settings, {}, {});
  };
}

Detector make_full_detector_inner(std::shared_ptr<const ner::NerEngine> engine,
                                  const DetectConfig& settings, bool ocr_lines) {
  // Without an engine every page is refused as a model failure, never read by the rules alone.
  PersonSpanFinder find = [engine](std::string_view text)
      -> std::expected<std::vector<types::PresidioMatch>, ner::NerError> {
    if (!engine)
      return std::unexpected(
          ner::NerError::onnxruntime("no model engine was given to the detector"));
    return ner::detect_person_matches(*engine, text, kDetectorModelMinScore);
  };
  return [engine = std::move(engine), find = std::move(find),
          settings = settings.to_detection_config(),
          ocr_lines](std::string_view text,
                     uint32_t page) -> std::expected<std::vector<DetectionTuple>, EngineError> {
    if (text.empty()) return std::vector<DetectionTuple>{};
    // The text's variants are read by the model together, several windows at a time; the
    // detection below then walks them one by one as it would without. Variants that cannot be
    // made read nothing ahead; the detection reports that itself.
    auto variants = ner_variant_texts(text);
    if (engine && variants) detector_read_ahead(*engine, *variants);
    return detect_page_variants(find, settings, ocr_lines, text, page, std::move(variants));
  };
}

PageReadAhead make_page_read_ahead(std::shared_ptr<const ner::NerEngine> engine) {
  // With one processor nothing is read in the background, and nothing is handed over.
  if (!engine || ner::read_ahead_width(*engine) < 2) return {};
  // The reader goes before the engine it reads on.
  struct Reading {
    explicit Reading(std::shared_ptr<const ner::NerEngine> e)
        : engine(std::move(e)), reader(*engine) {}
    std::shared_ptr<const ner::NerEngine> engine;
    ner::WindowReader reader;
  };
  auto reading = std::make_shared<Reading>(std::move(engine));
  return [reading](std::string_view text) {
    try {
      auto variants = ner_variant_texts(text);
      if (!variants) return;
      std::vector<std::string_view> texts;
      texts.reserve(variants->size());
      for (const VariantText& variant : *variants) texts.push_back(variant.text);
      reading->reader.read(texts);
    } catch (const std::bad_alloc&) {
      // Nothing is read ahead: the detection reads the windows itself.
    }
  };
}

}  // namespace velmora::engine::detect
