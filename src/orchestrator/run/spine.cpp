#include "orchestrator/run/spine.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/entry/docbudget.h"
#include "orchestrator/entry/panic.h"
#include "orchestrator/ocr/ocr_words.h"
#include "orchestrator/ocr/pagetext.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/pageindex.h"
#include "orchestrator/run/spine_text.h"
#include "pdf/decoded_bytes.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::run::spine {

namespace {

bool spine_is_blank(std::string_view text) { return types::trim_unicode_space(text).empty(); }

// The page text of the words in reading order (vertical centre, then left edge), as one block.
FlatText spine_region_text(std::span<const OcrWord> words, const InkMap* ink) {
  const std::vector<std::vector<size_t>> blocks{ocr::word_order(words)};
  return ocr::assemble_pagetext(words, ink, blocks);
}

bool spine_in_rect(float x, float y, const OcrRect& r) {
  return x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3];
}

// The text layer's words that sit on the lines of the words read in the regions, as OCR words
// with their boxes: a value read in a picture or in outlined glyphs is judged with the caption the
// text layer prints beside it (a caption in text, the SSN drawn as outlines). A word counts when
// its vertical centre lies within a read word's height and its centre lies outside every region
// (a region's own text layer is already in what OCR read there).
std::vector<OcrWord> spine_layer_context(std::span<const OcrWord> read,
                                         std::span<const FlatSpan> spans,
                                         std::span<const OcrRect> regions) {
  std::vector<OcrWord> out;
  auto on_read_line = [&](const OcrWord& w) {
    const float cx = (w.left + w.right) / 2;
    const float cy = (w.top + w.bottom) / 2;
    for (const OcrRect& r : regions)
      if (spine_in_rect(cx, cy, r)) return false;
    return std::any_of(read.begin(), read.end(),
                       [&](const OcrWord& r) { return cy >= r.top && cy <= r.bottom; });
  };
  for (const FlatSpan& span : spans) {
    const std::vector<char32_t> scalars = types::utf8_scalars(span.text);
    if (scalars.size() != span.chars.size()) continue;
    std::optional<OcrWord> word;
    auto flush = [&] {
      if (word && on_read_line(*word)) out.push_back(std::move(*word));
      word.reset();
    };
    for (size_t c = 0; c < scalars.size(); ++c) {
      if (types::is_unicode_space(scalars[c])) {
        flush();
        continue;
      }
      const pdf::stext::FlatChar& box = span.chars[c];
      if (!word) {
        word = OcrWord{{}, box.x0, box.y0, box.x1, box.y1, 1.0F};
      } else {
        word->left = std::min(word->left, box.x0);
        word->top = std::min(word->top, box.y0);
        word->right = std::max(word->right, box.x1);
        word->bottom = std::max(word->bottom, box.y1);
      }
      types::append_utf8(word->text, scalars[c]);
    }
    flush();
  }
  return out;
}

// Counts the page's new detections by user-facing label and tells the voice.
void spine_speak_page(voice::Voice& voice, std::span<const PipelineDetection> added,
                      uint64_t page) {
  std::map<std::string, size_t> counts;
  for (const PipelineDetection& d : added) {
    if (auto label = voice::ui_label(d.category)) ++counts[std::string(*label)];
  }
  voice.page_label_counts(counts, static_cast<uint32_t>(page + 1));
}

// The pages the spine reads by OCR: the scanned pages and the region-OCR pages, ascending.
std::vector<uint32_t> spine_ocr_pages(const SpineInputs& in) {
  std::vector<uint32_t> pages;
  for (uint64_t i = 0; i < in.page_count; ++i) {
    const auto page = static_cast<uint32_t>(i);
    if (in.scanned.contains(page) || in.regions.contains(page)) pages.push_back(page);
  }
  return pages;
}

// A text page's text read before its turn: what reading it added to the decoded-bytes tally
// (taken off until then), and what the reading returned or threw.
struct SpineAheadText {
  std::optional<BackendResult<pdf::stext::FlatText>> flat;
  uint64_t decoded = 0;
  std::exception_ptr thrown;
};

// Reads page `page`'s text now, keeping the decoded-bytes tally as it was.
SpineAheadText spine_read_ahead_text(const SpineInputs& in, uint32_t page) {
  SpineAheadText out;
  const uint64_t before = pdf::decoded_bytes();
  try {
    out.flat.emplace(in.backend.extract_page_flat(in.doc, page));
  } catch (...) {
    out.thrown = std::current_exception();
  }
  const uint64_t after = pdf::decoded_bytes();
  out.decoded = after > before ? after - before : 0;
  pdf::reset_decoded_bytes();
  pdf::add_decoded_bytes(before);
  return out;
}

// Page `page`'s text: the one read ahead (its bytes counted now, its failure given now), or a
// reading made now.
BackendResult<pdf::stext::FlatText> spine_page_text(const SpineInputs& in,
                                                    std::map<uint64_t, SpineAheadText>& ahead,
                                                    uint32_t page) {
  auto it = ahead.find(page);
  if (it == ahead.end()) return in.backend.extract_page_flat(in.doc, page);
  SpineAheadText taken = std::move(it->second);
  ahead.erase(it);
  pdf::add_decoded_bytes(taken.decoded);
  if (taken.thrown) std::rethrow_exception(taken.thrown);
  return std::move(*taken.flat);
}

// Whether the budget still holds with the bytes of the texts read ahead counted: past it, the
// run stops at one of those pages' turn, and one page after another would decode no further.
bool spine_budget_holds_ahead(const std::map<uint64_t, SpineAheadText>& ahead) {
  const uint64_t before = pdf::decoded_bytes();
  for (const auto& [page, read] : ahead) pdf::add_decoded_bytes(read.decoded);
  const bool holds = docbudget::check("spine read-ahead").has_value();
  pdf::reset_decoded_bytes();
  pdf::add_decoded_bytes(before);
  return holds;
}

// Reads the texts of the text pages after `page` ahead (up to the next scanned page, one that
// fails, or one past which the budget does not hold) and hands them to the read-ahead.
void spine_read_next_texts(const SpineInputs& in, std::map<uint64_t, SpineAheadText>& ahead,
                           uint64_t page) {
  for (uint64_t next = page + 1; next <= page + kSpineTextLookahead && next < in.page_count;
       ++next) {
    if (in.scanned.contains(static_cast<uint32_t>(next))) return;
    if (ahead.contains(next)) continue;
    if (!spine_budget_holds_ahead(ahead)) return;
    SpineAheadText read = spine_read_ahead_text(in, static_cast<uint32_t>(next));
    const bool read_well = !read.thrown && read.flat && read.flat->has_value();
    if (read_well && !spine_is_blank((*read.flat)->text)) in.read_ahead((*read.flat)->text);
    ahead.emplace(next, std::move(read));
    if (!read_well) return;
  }
}

}  // namespace

SkipKey SkipKey::of_text(std::string_view text_layer) {
  SkipKey key;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    std::string k = engine::spine::alnum_lower(word);
    if (!k.empty()) key.words_.push_back(std::move(k));
    word.clear();
  };
  for (char32_t c : types::utf8_scalars(text_layer)) {
    if (types::is_unicode_space(c)) {
      flush();
    } else {
      types::append_utf8(word, c);
    }
  }
  flush();
  return key;
}

bool SkipKey::holds(std::string_view value) const {
  const std::string needle = engine::spine::alnum_lower(value);
  if (needle.size() < kSkipKeyMinBytes) return false;
  for (size_t start = 0; start < words_.size(); ++start) {
    // Join whole words from `start` while they still spell a prefix of the needle.
    size_t matched = 0;
    for (size_t w = start; w < words_.size(); ++w) {
      const std::string& word = words_[w];
      if (matched + word.size() > needle.size() ||
          needle.compare(matched, word.size(), word) != 0)
        break;
      matched += word.size();
      if (matched == needle.size()) return true;
    }
  }
  return false;
}

std::expected<void, EngineError> detect_channel(SpineOutput& out, uint64_t page,
                                                std::string_view text,
                                                std::span<const FlatSpan> spans,
                                                const detect::Detector& detector,
                                                const SkipKey* skip) {
  auto found = detector(text, static_cast<uint32_t>(page));
  if (!found) return std::unexpected(std::move(found).error());
  std::optional<PageIndex> index;  // built on the first detection that needs mapping
  for (detect::DetectionTuple& d : *found) {
    if (skip != nullptr && skip->holds(d.text)) continue;
    out.detections.push_back(PipelineDetection{d.text, d.entity_type, page, d.start, d.end});
    if (!index) index.emplace(text, spans);
    const DetSpan det{d.text, d.entity_type, d.start, d.end};
    auto [rects, via] = detmap::line_rects_for_detection_in(*index, det);
    if (rects.empty()) {
      // A value the mapping cannot place gets a bar of no size, which the refusal gate turns
      // into a refusal of the run instead of a silently unpainted value.
      if (via == MapVia::Unmapped) {
        out.bar_requests.push_back(BarRequest{static_cast<uint32_t>(page), 0, 0, 0, 0, 0});
        out.bar_records.push_back(BarRecord{d.text, d.entity_type, std::nullopt});
      }
      continue;
    }
    const std::vector<std::optional<uint32_t>> groups =
        pipeline::allocate_occurrence_groups(rects, out.next_group);
    for (size_t r = 0; r < rects.size(); ++r) {
      const LineRect& rect = rects[r];
      out.bar_requests.push_back(BarRequest{static_cast<uint32_t>(page), rect.x0, rect.y0,
                                            rect.x1, rect.y1, rect.rotated});
      out.bar_records.push_back(BarRecord{d.text, d.entity_type, groups[r]});
    }
  }
  return {};
}

float spine_progress(float ticks, float total_ticks) {
  if (!(total_ticks > 0)) return 0;
  const float fraction = std::clamp(ticks / total_ticks, 0.0F, 1.0F) * kSpineProgressShare;
  return std::clamp(fraction, 0.0F, kProgressCeiling);
}

std::expected<SpineOutput, EngineError> run_spine(const SpineInputs& in) {
  SpineOutput out;
  float ticks = 0;
  auto report = [&](float extra) {
    if (in.progress) in.progress(spine_progress(ticks + extra, in.total_ticks));
  };
  const std::function<void(float)> tick = report;
  const detect::Detector& ocr_detector =
      (in.ocr_detector != nullptr && *in.ocr_detector) ? *in.ocr_detector : in.detector;
  // The pages the loop reads by OCR are read ahead on a pool of helpers, handed over in order.
  if (in.feed != nullptr) in.feed->read_ahead(in.backend, in.doc, spine_ocr_pages(in));
  // The text pages' texts read before their turn, by page.
  std::map<uint64_t, SpineAheadText> ahead;

  for (uint64_t i = 0; i < in.page_count; ++i) {
    if (auto go = in.cancel.check(in.label, fmt::format("spine page {}", i + 1)); !go)
      return std::unexpected(std::move(go).error());
    if (auto within = docbudget::check(fmt::format("spine page {}", i)); !within)
      return std::unexpected(std::move(within).error());

    // One page can take minutes (OCR, the model over long text): the clock is checked after each
    // heavy step as well, and the stage names the page and the step.
    auto within_after = [i](std::string_view step) {
      return docbudget::check(fmt::format("spine page {} {}", i, step));
    };
    const auto page = static_cast<uint32_t>(i);
    const bool scanned = in.scanned.contains(page);
    const size_t first_detection = out.detections.size();

    FlatText primary;
    std::optional<FlatText> column;
    bool handed = false;  // the text was read ahead and handed to the read-ahead then
    if (scanned) {
      if (in.feed == nullptr) VELMORA_PANIC("scanned page implies an OCR feed was built");
      auto read = in.feed->ocr_page_text_ticked(in.backend, in.doc, page, tick);
      if (!read) return std::unexpected(std::move(read).error());
      ticks += kOcrReadTicks;
      const InkMap* ink = in.feed->ink() ? &*in.feed->ink() : nullptr;
      column = ocr::build_pagetext_column_order(read->words, ink);
      primary = std::move(read->text);
    } else {
      handed = ahead.contains(i);
      auto flat = spine_page_text(in, ahead, page);
      if (!flat) return std::unexpected(std::move(flat).error());
      primary = std::move(*flat);
    }
    if (auto within = within_after(scanned ? "ocr" : "text"); !within)
      return std::unexpected(std::move(within).error());
    out.page_texts.push_back(SpinePageText{i, std::move(primary.text), std::move(primary.spans)});
    const SpinePageText& stored = out.page_texts.back();
    // A channel's text is handed to the model's read-ahead before it is detected, so that the
    // background threads read its windows beside this one. A text page's text, and the texts of
    // the next text pages, are handed now, and read while this page is detected.
    auto hand_over = [&](std::string_view text) {
      if (in.read_ahead && !spine_is_blank(text)) in.read_ahead(text);
    };
    if (!handed) hand_over(stored.text());
    if (in.read_ahead && !scanned) spine_read_next_texts(in, ahead, i);

    if (!stored.text().empty()) {
      const detect::Detector& primary_detector = scanned ? ocr_detector : in.detector;
      if (auto done =
              detect_channel(out, i, stored.text(), stored.spans(), primary_detector, nullptr);
          !done)
        return std::unexpected(std::move(done).error());
      if (auto within = within_after("detection"); !within)
        return std::unexpected(std::move(within).error());
    }

    if (scanned) {
      // The column-order reading exists only when the cuts change the plain reading order; a
      // page read in one column has no second OCR channel.
      if (column) {
        if (!spine_is_blank(column->text))
          out.inst_addr.pages.push_back(instaddr::InstAddrPage{i, column->text, column->spans});
        hand_over(column->text);
        if (auto done =
                detect_channel(out, i, column->text, column->spans, ocr_detector, nullptr);
            !done)
          return std::unexpected(std::move(done).error());
        if (auto within = within_after("column detection"); !within)
          return std::unexpected(std::move(within).error());
      }
      // A scan may carry a text layer of its own (an invisible OCR layer, a stamped line); what
      // it says is detected too. A layer that cannot be read adds nothing.
      if (auto layer = in.backend.extract_page_flat(in.doc, page);
          layer && !spine_is_blank(layer->text)) {
        hand_over(layer->text);
        if (auto done = detect_channel(out, i, layer->text, layer->spans, in.detector, nullptr);
            !done)
          return std::unexpected(std::move(done).error());
        out.inst_addr.pages.push_back(
            instaddr::InstAddrPage{i, std::move(layer->text), std::move(layer->spans)});
        if (auto within = within_after("text layer detection"); !within)
          return std::unexpected(std::move(within).error());
      }
    } else if (auto target = in.regions.find(page); target != in.regions.end()) {
      if (in.feed == nullptr) VELMORA_PANIC("region-OCR target implies an OCR feed was built");
      auto read = in.feed->ocr_page_text_ticked(in.backend, in.doc, page, tick);
      if (auto within = within_after("region ocr"); !within)
        return std::unexpected(std::move(within).error());
      if (!read) {
        if (read.error().root_cause().kind() == ErrorKind::kOcrUnreadable)
          return std::unexpected(std::move(read).error());
        fmt::print(stderr, "[{}] region-OCR p{} skipped: {}\n", in.label, i,
                   read.error().message());
      } else {
        ticks += kOcrReadTicks;
        const std::vector<OcrWord> kept = ocr::filter_words_in_regions(read->words, target->second);
        if (!kept.empty()) {
          const InkMap* ink = in.feed->ink() ? &*in.feed->ink() : nullptr;
          FlatText region = spine_region_text(kept, ink);
          if (!spine_is_blank(region.text)) {
            const SkipKey skip = SkipKey::of_text(stored.text());
            // What the regions read, with the text layer's words on the same lines.
            std::vector<OcrWord> lines = kept;
            for (OcrWord& w : spine_layer_context(kept, stored.spans(), target->second))
              lines.push_back(std::move(w));
            const FlatText read_lines = spine_region_text(lines, ink);
            hand_over(read_lines.text);
            if (auto done =
                    detect_channel(out, i, read_lines.text, read_lines.spans, ocr_detector, &skip);
                !done)
              return std::unexpected(std::move(done).error());
            out.regions.push_back(RegionExtract{std::move(region.text), std::move(region.spans),
                                                engine::spine::alnum_lower(stored.text()), i});
            if (auto within = within_after("region detection"); !within)
              return std::unexpected(std::move(within).error());
          }
        }
      }
    }

    spine_speak_page(in.voice,
                     std::span<const PipelineDetection>(out.detections).subspan(first_detection),
                     i);
    ticks += 1;
    report(0);
  }
  return out;
}

}  // namespace velmora::engine::run::spine
