// How the person spans of the model's runs over the text variants and the page's lines become the
// two span lists of the rule engine: united by boundaries with the highest score, cut at line
// feeds, widened to whole words. None fails; each takes its lists over and returns a new one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/detect/variants.h"
#include "types/presidio_match.h"

namespace velmora::engine::detect {

using types::PresidioMatch;

// The spans of a then b, one per (start, end): the first seen keeps its type, a later one only
// raises its score. Sorted by start, then end.
[[nodiscard]] std::vector<PresidioMatch> merge_person_max_score(std::vector<PresidioMatch> a,
                                                                std::vector<PresidioMatch> b);

// Each valid PERSON span of `text` that holds a line feed is cut at every line feed; each piece,
// trimmed of white space, stays as a span with the old score when it has two characters or more.
// Other spans pass unchanged. Sorted (stably) by start, then end.
[[nodiscard]] std::vector<PresidioMatch> split_person_spans_at_newlines(
    std::vector<PresidioMatch> spans, std::string_view text);

// Each valid, non-empty PERSON span widened over the alphabetic characters (ASCII letters, and
// Alphabetic characters from U+00AA up) right before and after it. Same length and order.
[[nodiscard]] std::vector<PresidioMatch> snap_person_spans_to_word_bounds(
    std::vector<PresidioMatch> spans, std::string_view text);

// The model's spans on one variant of the page text.
struct VariantSpans {
  std::string text;
  NerVariant variant = NerVariant::kUnchanged;
  std::vector<PresidioMatch> spans;
};

struct MergedPersonSpans {
  std::vector<PresidioMatch> page;  // offsets into the page text
  std::vector<PresidioMatch>
      normalized;  // offsets into the normalised text (empty without kFinancial)
};

// The variants' spans (in the order of ner_variant_texts) merged into the spans on the page text
// and those on the normalised text.
[[nodiscard]] MergedPersonSpans merge_person_variants(std::string_view page_text,
                                                      std::vector<VariantSpans> variants);

// The line pass's PERSON spans, each capped at 0.899, cut at line feeds and widened to words, then
// united with the page's spans (first): a span only the line pass saw never scores above 0.899.
[[nodiscard]] std::vector<PresidioMatch> merge_ocr_line_person_matches(
    std::string_view page_text, std::vector<PresidioMatch> page_spans,
    std::vector<PresidioMatch> line_spans);

}  // namespace velmora::engine::detect
