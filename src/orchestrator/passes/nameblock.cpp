// The pass reads the painted rectangles once, as they stand when it starts, and paints nothing
// before the last page has been read: a block found on one page must not change what a later page
// reads, and the bars it paints must not become its own anchors. A predicate that cannot decide
// (a pattern past its limit) fails the pass for that page instead of leaving a block unpainted as
// if it were no address.
#include "orchestrator/passes/nameblock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/detect/detector.h"
#include "orchestrator/passes/nameblock_below.h"
#include "orchestrator/passes/nameblock_street.h"
#include "orchestrator/passes/nameblock_text.h"
#include "pdf/text/pagectm.h"
#include "types/unicode.h"

namespace velmora::engine::nameblock {
namespace {

// Finds address blocks near values that are already painted and paints the lines that belong to
// them. The painted rectangles are first split by page into names, signals and tall narrow boxes.
// Each page's text lines then go through four steps: blocks below names, blocks at qualifying
// street lines, filling around clusters of signals, and completion of rotated columns. The steps
// share nothing but one growing list of paint items. After the last page that list is sorted,
// stripped of neighbouring duplicates and painted in one call.
constexpr std::string_view kNameblockAddressType = "US_ADDRESS";
constexpr std::string_view kNameblockPersonType = "PERSON";

// Signal-fill clusters: members within this horizontal distance of the seed, and within this many
// seed heights (of at least kSignalMinHeight) below the cluster's bottom.
constexpr float kSignalAlignPoints = 12.0f;
// The minimum height makes the reach at least 36 points, so a very flat seed can still gather the
// lines below it.
constexpr float kSignalReachHeights = 6.0f;
constexpr float kSignalMinHeight = 6.0f;
constexpr float kFillAlignShare = 0.8f;
constexpr float kFillGapHeights = 1.8f;
constexpr float kFillMarginShare = 0.3f;
// Taken lines closer than this in top and left edge are one line read twice.
constexpr float kFillSameLinePoints = 0.5f;
// A cluster never paints more lines than an address has.
constexpr size_t kFillMaxLines = 8;
// Rotated rectangles: at least this tall, at most this wide, at least this many times taller than
// wide.
constexpr float kRotatedMinHeight = 30.0f;
constexpr float kRotatedMaxWidth = 20.0f;
constexpr float kRotatedAspect = 2.0f;
// Completion: lines with cells within this distance of the rotated box; stray fragments of at
// most kStrayMaxGlyphs glyphs overlapping the box widened by kStrayWiden.
constexpr float kCompletionMaxDistance = 60.0f;
constexpr size_t kStrayMaxGlyphs = 2;
constexpr float kStrayWiden = 2.0f;
// Street anchors: the name line above has one to this many words; no institution marker within
// this many heights above the street line.
constexpr size_t kStreetNameMaxWords = 4;
constexpr float kStreetMarkerReachHeights = 3.0f;
constexpr float kStreetOverlapShare = 0.3f;
constexpr float kStreetMinHeight = 6.0f;
// Duplicate paint items: every edge within this distance.
constexpr float kItemSameEdge = 0.1f;

// Only the presence of the variable counts, so setting it to an empty string also turns the output
// on.
bool nameblock_debug_enabled() { return std::getenv("RDBG") != nullptr; }

// The arguments are evaluated by the caller even when the output is off; only the formatting is
// skipped. Keep costly expressions out of the calls.
template <typename... Args>
void nameblock_debug(fmt::format_string<Args...> format, Args&&... args) {
  if (!nameblock_debug_enabled()) return;
  std::fputs((fmt::format(format, std::forward<Args>(args)...) + "\n").c_str(), stderr);
}

struct RotRect {
  float x0, y0, x1, y1;
};

// What the painted rectangles of one page offer the steps. One rectangle can stand in several
// lists: a wide person name is both a name and a signal.
struct PageAnchors {
  std::vector<Anchor> names;
  std::vector<Signal> signals;
  std::vector<RotRect> rotated;
};

// A NaN edge makes every ordered comparison false, so tests written as !(w < h) would let it
// through. Such rectangles are dropped before any size is computed.
bool nameblock_rect_finite(const PaintedRect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

std::map<uint64_t, PageAnchors> nameblock_gather(const std::vector<PaintedRect>& painted) {
  std::map<uint64_t, PageAnchors> out;
  for (const PaintedRect& r : painted) {
    if (!nameblock_rect_finite(r)) continue;
    const float w = r.x1 - r.x0;
    const float h = r.y1 - r.y0;
    const bool person = r.category == kNameblockPersonType && is_addressee_name(r.text);
    if (person) out[r.page].names.push_back(Anchor{r.x0, r.y0, r.y1});
    // Signals must be at least as wide as they are tall, because the fill uses their height as a
    // line height. A taller name still serves as a name anchor.
    if (person && !(w < h)) out[r.page].signals.push_back(Signal{r.x0, r.y0, r.y1, false});
    if (r.category == kNameblockAddressType && !(w < h))
      out[r.page].signals.push_back(Signal{r.x0, r.y0, r.y1, true});
    // The category is not asked, only the shape. A box 12 wide and 48 high qualifies (48 >= 24);
    // one 20 wide and 30 high does not, as it would need a height of 40.
    if (h >= kRotatedMinHeight && w <= kRotatedMaxWidth && h >= kRotatedAspect * w)
      out[r.page].rotated.push_back(RotRect{r.x0, r.y0, r.x1, r.y1});
  }
  return out;
}

// Appends one item for each rectangle that cell_rects gives for the line. The literal is copied
// because the items are kept until every page has been read, while the lines last for one page.
void nameblock_push_line_items(uint64_t page, const Line& line, std::string_view literal,
                               std::vector<PaintItem>& items) {
  for (const LineRect& r : cell_rects(line))
    items.push_back(PaintItem{page, r, std::string(literal), std::string(kNameblockAddressType)});
}

// "Jane Doe", "O'Brien-Smith", "A. B. Jones", "JOHN Q. PUBLIC": one to four capitalised words of
// letters and name punctuation, one of them with two or more letters.
bool nameblock_reads_as_name_line(std::string_view t) {
  const std::vector<std::string_view> ws = nbtext::ws_words(t);
  if (ws.empty() || ws.size() > kStreetNameMaxWords) return false;
  bool long_word = false;
  for (std::string_view w : ws) {
    size_t letters = 0;
    bool first_seen = false;
    for (size_t i = 0; i < w.size();) {
      const nbtext::Scalar sc = nbtext::scalar_at(w, i);
      i += sc.len;
      if (types::is_alphabetic(sc.c)) {
        // Only the first letter of a word must be upper case, so "McDonald" passes and "de"
        // rejects the whole line.
        if (!first_seen && !types::is_uppercase(sc.c)) return false;
        first_seen = true;
        ++letters;
        continue;
      }
      if (sc.c != U'&' && sc.c != U'\'' && sc.c != U',' && sc.c != U'-' && sc.c != U'.')
        return false;
    }
    // A word of punctuation alone rejects the line: "Smith & Jones" fails on its "&", although "&"
    // is allowed inside a word.
    if (letters == 0) return false;
    long_word = long_word || letters >= 2;
  }
  return long_word;
}

// Decides whether a street line may start a block without a painted name above it. The plain text
// checks run first and the context check, which can fail with a pattern error, comes last. An
// error is passed on rather than turned into false.
std::expected<bool, types::PatternError> nameblock_street_anchor_qualifies(
    const Line& street, std::span<const Line> lines) {
  const Line* above = line_above(street, lines);
  if (above == nullptr) return false;
  const std::string_view t = nbtext::trim(above->text);
  if (t.empty() || nbtext::has_ascii_digit(t) || has_institution_marker(t)) return false;
  if (!nameblock_reads_as_name_line(t)) return false;
  if (is_form_label(above->text)) return false;
  const float h = std::max(street.y1 - street.y0, kStreetMinHeight);
  for (const Line& l : lines) {
    // Tests the bottom edge of each line. For a street line with its top at 200 and a height of
    // 10, a marker line ending between 170 and 203 rules it out, whatever its horizontal position.
    if (l.y1 >= street.y0 - kStreetMarkerReachHeights * h &&
        l.y1 <= street.y0 + kStreetOverlapShare * h && has_institution_marker(l.text))
      return false;
  }
  auto context = institution_or_txn_context_above(street, lines);
  if (!context) return std::unexpected(context.error());
  return !*context;
}

// Counts decoded characters rather than bytes, so the glyph limits hold for accented text too.
size_t nameblock_non_space_chars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const nbtext::Scalar sc = nbtext::scalar_at(s, i);
    if (!types::is_unicode_space(sc.c)) ++n;
    i += sc.len;
  }
  return n;
}

// Adds the pieces of a rotated block that were left unpainted, using the box around the page's
// painted tall rectangles. It first makes sure that rotated text is the exception on this page,
// since otherwise a tall narrow shape says nothing.
void nameblock_complete_rotated(PipelineCtx& ctx, uint64_t page, std::span<const Line> lines,
                                std::span<const RotRect> rotated, std::vector<PaintItem>& items) {
  uint32_t rotation = 0;
  {
    // The braces end the use of the document before the line work begins. Without a page frame the
    // rotation stays 0 and the step goes on.
    auto read = ctx.doc.doc.read();
    if (auto frame = pdf::pagectm::page_frame(*read, static_cast<uint32_t>(page)))
      rotation = frame->rotation;
  }
  if (rotation == 90 || rotation == 270) {
    nameblock_debug(
        "RDBG  rot-block completion: page {} is globally /Rotate \u2014 shape signal meaningless, "
        "skipped",
        page);
    return;
  }
  size_t text_lines = 0;
  size_t rotated_lines = 0;
  for (const Line& l : lines) {
    // Lines of one or two characters are left out of the ratio, so stray fragments cannot tip it.
    if (nameblock_non_space_chars(l.text) <= 2) continue;
    ++text_lines;
    if (!l.cells.empty()) ++rotated_lines;
  }
  // Four fifths in whole numbers: with 10 text lines, 8 with cells skip the page (40 >= 40) and 7
  // do not (35 < 40). With one or two text lines the ratio is not applied.
  if (text_lines > 2 && 5 * rotated_lines >= 4 * text_lines) {
    nameblock_debug(
        "RDBG  rot-block completion: page {} is content-rotated ({}/{} cells) \u2014 skipped", page,
        rotated_lines, text_lines);
    return;
  }
  // One tall rectangle is too little evidence for a block. The test also guards front() against an
  // empty list.
  if (rotated.size() < 2) return;
  RotRect box = rotated.front();
  for (const RotRect& r : rotated) {
    box.x0 = std::min(box.x0, r.x0);
    box.y0 = std::min(box.y0, r.y0);
    box.x1 = std::max(box.x1, r.x1);
    box.y1 = std::max(box.y1, r.y1);
  }
  for (const Line& l : lines) {
    const float overlap = std::min(l.y1, box.y1) - std::max(l.y0, box.y0);
    if (!(overlap > 0)) continue;
    const size_t n = nameblock_non_space_chars(l.text);
    bool completed = false;
    if (!l.cells.empty()) {
      // The distance is 0 when the line and the box overlap sideways. With a box from 100 to 130,
      // a line starting at 185 is 55 points away and is completed; one starting at 195 is 65 away
      // and is not.
      const float distance = std::max({l.x0 - box.x1, box.x0 - l.x1, 0.0f});
      completed = distance <= kCompletionMaxDistance;
    } else {
      completed =
          n <= kStrayMaxGlyphs && l.x0 < box.x1 + kStrayWiden && l.x1 > box.x0 - kStrayWiden;
    }
    if (!completed) continue;
    nameblock_debug("RDBG  rot-block completion: cell x0={:.0f} ({} cols, {} glyphs)", l.x0,
                    l.cells.size(), n);
    nameblock_push_line_items(page, l, l.text, items);
  }
}

// Orders by page, then top, then left edge. Items equal in all three keep the order in which they
// were added, because the caller sorts stably.
bool nameblock_item_less(const PaintItem& a, const PaintItem& b) {
  if (a.page != b.page) return a.page < b.page;
  if (float_key_less(a.rect.y0, b.rect.y0)) return true;
  if (float_key_less(b.rect.y0, a.rect.y0)) return false;
  return float_key_less(a.rect.x0, b.rect.x0);
}

// Text and type are not compared: two items with the same rectangle count as one even when their
// literals differ.
bool nameblock_same_item(const PaintItem& a, const PaintItem& b) {
  return a.page == b.page && std::fabs(a.rect.x0 - b.rect.x0) < kItemSameEdge &&
         std::fabs(a.rect.y0 - b.rect.y0) < kItemSameEdge &&
         std::fabs(a.rect.x1 - b.rect.x1) < kItemSameEdge &&
         std::fabs(a.rect.y1 - b.rect.y1) < kItemSameEdge;
}

}  // namespace

// Groups the signals into clusters, then collects the left-aligned lines inside each cluster's box
// and walks up and down from it while lines remain close and absorbable. On an error `items` may
// already hold lines of earlier clusters, so the caller must not paint it.
std::expected<void, types::PatternError> fill_block_around_signals(uint64_t page,
                                                                   std::span<const Line> lines,
                                                                   std::span<const Signal> signals,
                                                                   std::vector<PaintItem>& items) {
  // Sorting from top to bottom lets the search below look only at later signals, with the
  // cluster's bottom moving down as members join.
  std::vector<Signal> sorted(signals.begin(), signals.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const Signal& a, const Signal& b) {
    if (float_key_less(a.y0, b.y0)) return true;
    if (float_key_less(b.y0, a.y0)) return false;
    return float_key_less(a.x0, b.x0);
  });
  std::vector<bool> taken_signal(sorted.size(), false);
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (taken_signal[i]) continue;
    taken_signal[i] = true;
    const Signal& seed = sorted[i];
    const float reach = kSignalReachHeights * std::max(seed.y1 - seed.y0, kSignalMinHeight);
    float cluster_bottom = seed.y1;
    std::vector<size_t> members = {i};
    for (size_t j = i + 1; j < sorted.size(); ++j) {
      if (taken_signal[j]) continue;
      const Signal& s = sorted[j];
      // The left edge is compared with the seed, not the last member, so a cluster cannot drift
      // sideways. The gap is measured from the moving bottom: a seed from 100 to 112 reaches 72
      // points, so a signal starting at 184 still joins.
      if (std::fabs(s.x0 - seed.x0) <= kSignalAlignPoints && s.y0 - cluster_bottom <= reach) {
        members.push_back(j);
        taken_signal[j] = true;
        cluster_bottom = std::max(cluster_bottom, s.y1);
      }
    }
    // Names alone do not make an address block. The members stay marked as taken, so they do not
    // seed another cluster.
    if (std::none_of(members.begin(), members.end(),
                     [&](size_t m) { return sorted[m].is_address; }))
      continue;

    float left = sorted[members[0]].x0;
    float top = sorted[members[0]].y0;
    float bottom = sorted[members[0]].y1;
    float height_sum = 0;
    for (size_t m : members) {
      left = std::min(left, sorted[m].x0);
      top = std::min(top, sorted[m].y0);
      bottom = std::max(bottom, sorted[m].y1);
      height_sum += sorted[m].y1 - sorted[m].y0;
    }
    const float mean_height =
        std::max(height_sum / static_cast<float>(members.size()), kSignalMinHeight);
    const float align = std::max(kFillAlignShare * mean_height, kSignalMinHeight);
    const float max_gap = kFillGapHeights * mean_height;
    const float margin = kFillMarginShare * mean_height;

    std::vector<const Line*> candidates;
    for (const Line& l : lines)
      if (std::fabs(l.x0 - left) <= align && !nbtext::trim(l.text).empty())
        candidates.push_back(&l);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Line* a, const Line* b) { return float_key_less(a->y0, b->y0); });

    std::vector<bool> took(candidates.size(), false);
    std::vector<const Line*> taken;
    // Inside the box a line that cannot be absorbed is passed over, whereas in the two walks below
    // it ends the walk.
    for (size_t k = 0; k < candidates.size(); ++k) {
      const Line* c = candidates[k];
      if (!(c->y0 >= top - margin && c->y1 <= bottom + margin)) continue;
      auto ok = block_absorbable(c->text);
      if (!ok) return std::unexpected(ok.error());
      if (!*ok) continue;
      took[k] = true;
      taken.push_back(c);
    }
    // Runs from the lowest candidate upwards, so the nearest lines come first. Each line taken
    // moves `top`, and the next gap is measured from there. The decrement inside the condition
    // keeps the unsigned index from wrapping at 0.
    for (size_t k = candidates.size(); k-- > 0;) {
      const Line* c = candidates[k];
      if (!(c->y0 < top - margin)) continue;
      if (took[k]) continue;
      if (std::max(top - c->y1, 0.0f) > max_gap) break;
      auto ok = block_absorbable(c->text);
      if (!ok) return std::unexpected(ok.error());
      if (!*ok) break;
      took[k] = true;
      taken.push_back(c);
      top = c->y0;
    }
    // The same walk downwards, starting from the cluster's original bottom.
    for (size_t k = 0; k < candidates.size(); ++k) {
      const Line* c = candidates[k];
      if (!(c->y1 > bottom + margin)) continue;
      if (took[k]) continue;
      if (std::max(c->y0 - bottom, 0.0f) > max_gap) break;
      auto ok = block_absorbable(c->text);
      if (!ok) return std::unexpected(ok.error());
      if (!*ok) break;
      took[k] = true;
      taken.push_back(c);
      bottom = c->y1;
    }
    if (taken.size() >= 2) {
      // The lines were taken in three passes, so they are put back in page order first. That
      // brings double readings next to each other and makes the limit keep the topmost lines.
      std::stable_sort(taken.begin(), taken.end(),
                       [](const Line* a, const Line* b) { return float_key_less(a->y0, b->y0); });
      std::vector<const Line*> kept;
      for (const Line* l : taken) {
        if (!kept.empty() && std::fabs(l->y0 - kept.back()->y0) < kFillSameLinePoints &&
            std::fabs(l->x0 - kept.back()->x0) < kFillSameLinePoints)
          continue;
        kept.push_back(l);
      }
      if (kept.size() > kFillMaxLines) kept.resize(kFillMaxLines);
      taken = std::move(kept);
    }
    const size_t before = items.size();
    for (const Line* l : taken) nameblock_push_line_items(page, *l, l->text, items);
    nameblock_debug("RDBG  signal-fill cluster ({} sigs) -> {} rects", members.size(),
                    items.size() - before);
  }
  return {};
}

// Collects items over all pages and paints them at the end. Any pattern error returns before the
// paint call, so nothing is painted in that case.
std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  const std::map<uint64_t, PageAnchors> anchors = nameblock_gather(ctx.painted);
  const PageAnchors no_anchors;
  std::vector<PaintItem> items;
  uint64_t name_blocks = 0;
  uint64_t street_blocks = 0;

  for (uint64_t page = 0; page < ctx.page_count; ++page) {
    auto flat = ctx.extract_page(page);
    if (!flat) continue;
    std::vector<Line> lines = page_lines(flat->spans);
    // On such a page the document's own text, if it has any, is read as well as the extracted one.
    // A line can therefore appear twice in `lines`, which the later duplicate checks take into
    // account.
    if (ctx.is_ocr_page(page)) {
      auto layer = ctx.backend.extract_page_flat(ctx.doc, static_cast<uint32_t>(page));
      if (layer && !nbtext::trim(layer->text).empty()) {
        std::vector<Line> more = page_lines(layer->spans);
        for (Line& l : more) lines.push_back(std::move(l));
      }
    }
    if (lines.empty()) continue;
    auto found = anchors.find(page);
    const PageAnchors& here = found == anchors.end() ? no_anchors : found->second;
    // Adds the page number to a pattern error, which the predicates do not know.
    const auto fail = [page](const types::PatternError& e) {
      return std::unexpected(detect::pattern_failure(e, static_cast<uint32_t>(page)));
    };

    if (nameblock_debug_enabled()) {
      nameblock_debug("RDBG page {}: {} cells", page, lines.size());
      for (const Line& l : lines)
        nameblock_debug("RDBG  cell x0={:.0f} y0={:.0f} y1={:.0f} {:?}", l.x0, l.y0, l.y1, l.text);
      for (const Anchor& a : here.names)
        nameblock_debug("RDBG  name-anchor x0={:.0f} y0={:.0f} y1={:.0f}", a.x0, a.top, a.bottom);
    }

    for (const Anchor& a : here.names) {
      auto rects = address_block_below(a, lines, true);
      if (!rects) return fail(rects.error());
      nameblock_debug("RDBG  name-anchor block -> {} rects", rects->size());
      if (rects->empty()) continue;
      ++name_blocks;
      for (const LineRect& r : *rects)
        items.push_back(PaintItem{page, r, std::string(), std::string(kNameblockAddressType)});
    }

    for (const Line& l : lines) {
      if (!is_street_line(l.text)) continue;
      auto qualifies = nameblock_street_anchor_qualifies(l, lines);
      if (!qualifies) return fail(qualifies.error());
      if (!*qualifies) continue;
      const float h = std::max(l.y1 - l.y0, kStreetMinHeight);
      auto rects = address_block_below(Anchor{l.x0, l.y0 - h, l.y0}, lines, false);
      if (!rects) return fail(rects.error());
      if (rects->empty()) continue;
      ++street_blocks;
      for (const LineRect& r : *rects)
        items.push_back(PaintItem{page, r, std::string(), std::string(kNameblockAddressType)});
    }

    if (!here.signals.empty()) {
      auto filled = fill_block_around_signals(page, lines, here.signals, items);
      if (!filled) return fail(filled.error());
    }

    nameblock_complete_rotated(ctx, page, lines, here.rotated, items);
  }

  std::stable_sort(items.begin(), items.end(), nameblock_item_less);
  std::vector<PaintItem> unique;
  for (PaintItem& item : items) {
    // Compares with the last kept item only, hence the sort before it. Where the sort keys are
    // equal, the item added first survives.
    if (!unique.empty() && nameblock_same_item(unique.back(), item)) continue;
    unique.push_back(std::move(item));
  }
  auto painted = ctx.paint_contextual(unique);
  if (!painted) return std::unexpected(std::move(painted).error());
  PassReport report;
  report.name = "nameblock";
  report.summary = fmt::format("address blocks: {} name-anchored + {} street-anchored", name_blocks,
                               street_blocks);
  // Counts blocks before duplicates are removed. Signal fills and rotated completions are not
  // counted here; what they paint shows in painted_added.
  report.detections_added = name_blocks + street_blocks;
  report.painted_added = *painted;
  return report;
}

}  // namespace velmora::engine::nameblock
