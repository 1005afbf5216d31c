/*
 * Turns the spans of several model runs into sorted lists in which no two spans share the same
 * range. Both the variant merge and the line-pass merge send spans through the same chain: cut at
 * line feeds, widen to whole words, then unite by exact boundaries. Uniting comes last because
 * widening can make two different spans equal and can disturb their order. Spans that merely
 * overlap are all kept.
 */
#include "orchestrator/detect/person_merge.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "orchestrator/detect/span_letters.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::detect {
namespace {

// The line pass's scores stay below the model's confident range, so a span only one line saw
// never outranks one the whole page confirmed.
constexpr double kOcrLineScoreCap = 0.899;

bool person_merge_by_start_then_end(const PresidioMatch& a, const PresidioMatch& b) {
  return std::pair(a.start, a.end) < std::pair(b.start, b.end);
}

// Needs start <= end and start within the text: substr throws past the end, and a smaller end
// would wrap to a huge length. Callers check the span first.
std::string_view person_merge_slice(std::string_view text, size_t start, size_t end) {
  return text.substr(start, end - start);
}

}  // namespace

std::vector<PresidioMatch> merge_person_max_score(std::vector<PresidioMatch> a,
                                                  std::vector<PresidioMatch> b) {
  // Maps a range to its index in `kept`. The entity type is not part of the key, so (5, 9) at 0.7
  // and a later (5, 9) at 0.9 leave one span with the first one's type and 0.9, while (5, 12)
  // stays separate.
  std::map<std::pair<size_t, size_t>, size_t> seen;
  std::vector<PresidioMatch> kept;
  kept.reserve(a.size() + b.size());
  for (auto* list : {&a, &b}) {
    for (PresidioMatch& span : *list) {
      auto [it, inserted] = seen.emplace(std::pair(span.start, span.end), kept.size());
      if (inserted) {
        kept.push_back(std::move(span));
      } else if (span.score > kept[it->second].score) {
        kept[it->second].score = span.score;
      }
    }
  }
  std::stable_sort(kept.begin(), kept.end(), person_merge_by_start_then_end);
  return kept;
}

std::vector<PresidioMatch> split_person_spans_at_newlines(std::vector<PresidioMatch> spans,
                                                          std::string_view text) {
  std::vector<PresidioMatch> out;
  out.reserve(spans.size());
  for (PresidioMatch& span : spans) {
    // The order of the tests matters: the slice is taken only once the span is known to be valid.
    const bool splits =
        span.entity_type == "PERSON" &&
        core::text_scan::is_valid_span(text, span.start, span.end) &&
        person_merge_slice(text, span.start, span.end).find('\n') != std::string_view::npos;
    if (!splits) {
      out.push_back(std::move(span));
      continue;
    }
    // For "Ann Lee\nBo" and the span 0 to 10, the pieces are 0 to 7 and 8 to 10. A span that ends
    // right after a line feed yields one last empty piece, which the length test drops.
    size_t piece_start = span.start;
    while (piece_start <= span.end) {
      const size_t feed = text.find('\n', piece_start);
      const size_t piece_end = feed == std::string_view::npos || feed > span.end ? span.end : feed;
      const std::string_view piece = person_merge_slice(text, piece_start, piece_end);
      const std::string_view trimmed = types::trim_unicode_space(piece);
      if (types::utf8_length(trimmed) >= 2) {
        // `trimmed` is a view into `piece`, so the pointer difference is the number of leading
        // bytes trimmed away.
        const size_t start = piece_start + static_cast<size_t>(trimmed.data() - piece.data());
        out.push_back({.entity_type = "PERSON",
                       .start = start,
                       .end = start + trimmed.size(),
                       .score = span.score});
      }
      piece_start = piece_end + 1;
    }
  }
  std::stable_sort(out.begin(), out.end(), person_merge_by_start_then_end);
  return out;
}

std::vector<PresidioMatch> snap_person_spans_to_word_bounds(std::vector<PresidioMatch> spans,
                                                            std::string_view text) {
  for (PresidioMatch& span : spans) {
    if (span.entity_type != "PERSON" || span.start >= span.end ||
        !core::text_scan::is_valid_span(text, span.start, span.end)) {
      continue;
    }
    // Moves by whole UTF-8 characters, so a bound never lands inside one. In "John Doe" the span 1
    // to 3 becomes 0 to 4, which now sorts before a span 0 to 8 that preceded it; callers
    // therefore sort again through the merge.
    while (span.start > 0) {
      const size_t before = core::text_scan::scalar_start_before(text, span.start);
      if (!is_span_letter(core::text_scan::decode_scalar(text, before).c)) break;
      span.start = before;
    }
    while (span.end < text.size()) {
      const auto next = core::text_scan::decode_scalar(text, span.end);
      if (!is_span_letter(next.c)) break;
      span.end += next.size;
    }
  }
  return spans;
}

MergedPersonSpans merge_person_variants(std::string_view page_text,
                                        std::vector<VariantSpans> variants) {
  std::vector<PresidioMatch> running;
  std::vector<PresidioMatch> normalized;
  for (VariantSpans& variant : variants) {
    switch (variant.variant) {
      // Assigns rather than merges, so this variant has to come before the others that feed
      // `running`, or their spans are lost.
      case NerVariant::kUnchanged:
        running = std::move(variant.spans);
        break;
      case NerVariant::kTitleCased:
      case NerVariant::kSlashSplit: {
        // These spans join `running` with their offsets unchanged, so the variant's text must line
        // up with the page text byte for byte.
        const std::string_view text = variant.text;
        std::vector<PresidioMatch> kept;
        for (PresidioMatch& span : variant.spans) {
          if (span.start > span.end || span.end > text.size()) continue;
          const size_t feed = text.find('\n', span.start);
          // Keeps only the part before the first line feed, unlike the newline split, which keeps
          // later pieces too. A span that starts on a line feed becomes empty and is dropped
          // below.
          if (feed != std::string_view::npos && feed < span.end) span.end = feed;
          if (span.start >= span.end || !core::text_scan::is_valid_span(text, span.start, span.end))
            continue;
          if (types::trim_unicode_space(person_merge_slice(text, span.start, span.end)).size() < 2)
            continue;
          kept.push_back(std::move(span));
        }
        running = merge_person_max_score(std::move(running), std::move(kept));
        break;
      }
      // Offsets here refer to the normalised text, so the spans are cut and widened against that
      // text and never mixed with `running`. The empty second list makes the merge just remove
      // duplicates and sort.
      case NerVariant::kFinancial: {
        auto split = split_person_spans_at_newlines(std::move(variant.spans), variant.text);
        normalized = merge_person_max_score(
            snap_person_spans_to_word_bounds(std::move(split), variant.text), {});
        break;
      }
    }
  }
  auto split = split_person_spans_at_newlines(std::move(running), page_text);
  return {.page = merge_person_max_score(
              snap_person_spans_to_word_bounds(std::move(split), page_text), {}),
          .normalized = std::move(normalized)};
}

std::vector<PresidioMatch> merge_ocr_line_person_matches(std::string_view page_text,
                                                         std::vector<PresidioMatch> page_spans,
                                                         std::vector<PresidioMatch> line_spans) {
  std::vector<PresidioMatch> persons;
  for (PresidioMatch& span : line_spans) {
    if (span.entity_type != "PERSON") continue;
    // With the cap, a line span of 0.95 lifts a page span of 0.6 on the same range to 0.899, but
    // leaves one of 0.93 as it is.
    span.score = std::min(span.score, kOcrLineScoreCap);
    persons.push_back(std::move(span));
  }
  auto split = split_person_spans_at_newlines(std::move(persons), page_text);
  return merge_person_max_score(std::move(page_spans),
                                snap_person_spans_to_word_bounds(std::move(split), page_text));
}

}  // namespace velmora::engine::detect
