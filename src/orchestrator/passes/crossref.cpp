// The cross-reference pass. Each page is searched in up to three views (the context's text of the
// page, the OCR text of each image region of a text page, the text layer itself), every literal in
// every view. Occurrences are painted in one batch at the end; the detections the pass stages join
// the context only once that batch is painted, so a refused batch leaves no detection that claims
// a value the document still shows.
#include "orchestrator/passes/crossref.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/filters/dictionary_words.h"
#include "core/labeled/form_label.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/passes/addrvariant.h"
#include "orchestrator/passes/crossref_words.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/pageindex.h"
#include "orchestrator/run/pipeline.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::crossref {

namespace {

// The letters of a state code before a ZIP.
constexpr size_t kCrossrefStateLetters = 2;

bool crossref_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool crossref_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the byte at `at` of `text` exists and satisfies `pred`.
template <typename Pred>
bool crossref_byte_is(std::string_view text, uint64_t at, Pred pred) {
  return at < text.size() && pred(text[at]);
}

// Whether the character that ends just before byte `at` (or starts at `at`) is a letter in the
// Unicode sense; a byte that starts no valid character is no letter.
bool crossref_letter_before(std::string_view text, uint64_t at) {
  if (at == 0 || at > text.size()) return false;
  uint64_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const std::vector<char32_t> c = types::utf8_scalars(text.substr(start, at - start));
  return c.size() == 1 && types::is_alphabetic(c.front());
}
bool crossref_letter_at(std::string_view text, uint64_t at) {
  if (at >= text.size()) return false;
  uint64_t end = at + 1;
  while (end < text.size() && end - at < 4 &&
         (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    ++end;
  }
  const std::vector<char32_t> c = types::utf8_scalars(text.substr(at, end - at));
  return !c.empty() && types::is_alphabetic(c.front());
}

// One searchable text of a page: the view text and its spans. A text page's own view holds the
// context's cache entry; region and text-layer views hold readings of their own.
struct CrossrefView {
  std::shared_ptr<const FlatText> flat;  // never null; a text page's is the context's entry
  [[nodiscard]] const std::string& text() const { return flat->text; }
  [[nodiscard]] const std::vector<FlatSpan>& spans() const { return flat->spans; }
};

// Everything one run collects over the document before painting.
struct CrossrefBatch {
  std::vector<PaintItem> items;
  std::vector<std::optional<uint32_t>> groups;
  std::vector<PipelineDetection> staged;
  std::set<std::pair<uint64_t, std::string>> keys;
  uint32_t next_group = 0;
  // The bars of the current page painted before this run (the batch paints only at the end).
  std::vector<const PaintedRect*> page_painted;
};

// Whether some bar painted on the page before this run lies within 0.1 pt of `r` on each edge.
bool crossref_already_painted(std::span<const PaintedRect* const> page_painted, const LineRect& r) {
  const auto near = [](float a, float b) {
    return std::fabs(a - b) < PipelineCtx::kSameBarTolerance;
  };
  return std::ranges::any_of(page_painted, [&](const PaintedRect* p) {
    return near(p->x0, r.x0) && near(p->y0, r.y0) && near(p->x1, r.x1) && near(p->y1, r.y1);
  });
}

// Hands the rectangles of a literal on one view to the batch, staging the literal when some
// rectangle is not painted yet. `stage` stages it (the caller knows which byte range it names).
template <typename Stage>
void crossref_add_rects(CrossrefBatch& batch, uint64_t page, const std::vector<LineRect>& rects,
                        std::string_view literal, std::string_view type, Stage stage) {
  if (rects.empty()) return;
  const bool fresh = std::ranges::any_of(
      rects, [&](const LineRect& r) { return !crossref_already_painted(batch.page_painted, r); });
  if (fresh) stage();
  std::vector<std::optional<uint32_t>> groups =
      pipeline::allocate_occurrence_groups(rects, batch.next_group);
  for (size_t i = 0; i < rects.size(); ++i) {
    batch.items.push_back(PaintItem{page, rects[i], std::string(literal), std::string(type)});
    batch.groups.push_back(groups[i]);
  }
}

// Paints every occurrence of `literal` that the mapping finds on the view.
void crossref_paint(CrossrefBatch& batch, uint64_t page, PageIndex& index, std::string_view literal,
                    std::string_view type) {
  const std::vector<LineRect> rects = pipeline::literal_to_line_rects_in(index, literal, type);
  crossref_add_rects(batch, page, rects, literal, type,
                     [&] { stage_record(batch.staged, batch.keys, page, literal, type, index); });
}

// Paints the given occurrences [s, e) of `literal` only, each mapped by its own byte range (the
// other occurrences on the view are not the value, or not sure to be).
void crossref_paint_ranges(CrossrefBatch& batch, uint64_t page, PageIndex& index,
                           std::string_view literal, std::string_view type,
                           std::span<const std::pair<uint64_t, uint64_t>> ranges) {
  if (ranges.empty()) return;
  std::vector<LineRect> rects;
  for (uint32_t n = 0; n < ranges.size(); ++n) {
    const auto [s, e] = ranges[n];
    const DetSpan det{std::string(literal), std::string(type), s, e};
    for (LineRect r : detmap::map_byte_range(index, det, s, e)) {
      r.occurrence = n;  // the ranges are separate occurrences, whatever the mapping numbered
      rects.push_back(r);
    }
  }
  crossref_add_rects(batch, page, rects, literal, type, [&] {
    if (!batch.keys.insert({page, std::string(literal)}).second) return;
    batch.staged.push_back(PipelineDetection{std::string(literal), std::string(type), page,
                                             ranges[0].first, ranges[0].second});
  });
}

// The ZIP candidates of `zip` in the view, split into those printed after a two-letter upper-case
// state code on their line (the tail of a city line) and the others.
std::pair<std::vector<std::pair<uint64_t, uint64_t>>, size_t> crossref_zip_after_state(
    PageIndex& index, std::string_view zip) {
  const std::string_view text = index.text();
  std::vector<std::pair<uint64_t, uint64_t>> qualifying;
  size_t candidates = 0;
  for (const uint64_t s : index.hay().occurrences(zip)) {
    const uint64_t e = s + zip.size();
    if (s > 0 && crossref_ascii_digit(text[s - 1])) continue;
    if (crossref_byte_is(text, e, crossref_ascii_digit) ||
        crossref_byte_is(text, e, crossref_ascii_letter)) {
      continue;
    }
    ++candidates;
    const size_t feed = text.rfind('\n', s == 0 ? 0 : s - 1);
    const size_t line_start = (feed == std::string_view::npos || s == 0) ? 0 : feed + 1;
    std::string_view before = text.substr(line_start, s - line_start);
    while (!before.empty() &&
           (before.back() == ' ' || before.back() == ',' || before.back() == '.')) {
      before.remove_suffix(1);
    }
    size_t letters = 0;
    while (letters < before.size() && crossref_ascii_letter(before[before.size() - 1 - letters])) {
      ++letters;
    }
    const std::string_view run = before.substr(before.size() - letters);
    const bool state = run.size() == kCrossrefStateLetters &&
                       std::ranges::all_of(run, [](char c) { return c >= 'A' && c <= 'Z'; });
    if (state) qualifying.emplace_back(s, e);
  }
  return {std::move(qualifying), candidates};
}

// The non-overlapping exact occurrences of `date` in the view that are not glued to a letter or
// digit, and whether some occurrence was glued.
std::pair<std::vector<std::pair<uint64_t, uint64_t>>, bool> crossref_clean_dates(
    std::string_view text, std::string_view date) {
  std::vector<std::pair<uint64_t, uint64_t>> clean;
  bool glued = false;
  const auto alnum = [](char c) { return crossref_ascii_letter(c) || crossref_ascii_digit(c); };
  for (size_t at = text.find(date); at != std::string_view::npos;
       at = text.find(date, at + date.size())) {
    const uint64_t e = at + date.size();
    if ((at > 0 && alnum(text[at - 1])) || crossref_byte_is(text, e, alnum)) {
      glued = true;
    } else {
      clean.emplace_back(at, e);
    }
  }
  return {std::move(clean), glued};
}

bool crossref_has_lower(std::string_view text) {
  return std::ranges::any_of(types::utf8_scalars(text), types::is_lowercase);
}

bool crossref_word_byte(char c) {
  return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '-' && c != ',' && c != ';';
}

// The word that follows byte `at` on the same line after spaces, tabs or a hyphen ("" when none).
std::string_view crossref_next_word(std::string_view text, uint64_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '-')) ++at;
  uint64_t end = at;
  while (end < text.size() && crossref_word_byte(text[end])) ++end;
  return text.substr(at, end - at);
}

// The word that ends before byte `at` on the same line before spaces, tabs or a hyphen.
std::string_view crossref_previous_word(std::string_view text, uint64_t at) {
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '-')) --at;
  uint64_t begin = at;
  while (begin > 0 && crossref_word_byte(text[begin - 1])) --begin;
  return text.substr(begin, at - begin);
}

// Whether [s, e) lies in a white-space token that holds an "@".
bool crossref_in_address_token(std::string_view text, uint64_t s, uint64_t e) {
  const auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (s > 0 && !sep(text[s - 1])) --s;
  while (e < text.size() && !sep(text[e])) ++e;
  return text.substr(s, e - s).find('@') != std::string_view::npos;
}

// An ordinary word in capitals ("DATE", "ACCESS", "TERM"): the neighbour that makes a capitals
// copy of a name word part of a heading, a caption or capitals prose.
bool crossref_capitals_ordinary_word(std::string_view word) {
  return !word.empty() && !crossref_has_lower(word) &&
         core::dictionary_words::is_lowercase_dictionary_word(word);
}

// The occurrences [s, e) of the printed form `form` of a one-word name literal `name` that stand
// as a name. A name word is also often an ordinary word ("grant", "long", "will"): the form must
// begin with a capital letter (lower case is running text, unless it is part of an address such
// as an e-mail address), must not head a caption ("Grant
// Date"), and a form in capitals of a name not written in capitals must not stand beside an
// ordinary word in capitals ("GRANT DATE", "TO GRANT ACCESS"); "SMITH and", "JOSE MULLER" are the
// name.
std::vector<std::pair<uint64_t, uint64_t>> crossref_name_word_ranges(PageIndex& index,
                                                                     std::string_view name,
                                                                     std::string_view form) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  const std::vector<char32_t> head = types::utf8_scalars(form.substr(0, 4));
  if (head.empty()) return out;
  const bool capitalised = types::is_uppercase(head.front());
  const bool capitals_copy = !crossref_has_lower(form) && crossref_has_lower(name);
  const std::string_view text = index.text();
  const std::vector<uint64_t> found = index.hay().occurrences(form);
  for (const uint64_t s : pageindex::greedy_non_overlapping(found, form.size())) {
    const uint64_t e = s + form.size();
    if (crossref_letter_before(text, s) || crossref_letter_at(text, e)) continue;
    if (detmap::inside_email_token(text, s, e)) continue;
    if (!capitalised) {
      // In lower case the name is kept only inside an address that spells it
      // ("m.thornbury@example.com" where the address itself stays).
      if (crossref_in_address_token(text, s, e)) out.emplace_back(s, e);
      continue;
    }
    const std::string_view next = crossref_next_word(text, e);
    if (!next.empty() && core::form_label::is_form_label_word_impl(next, true)) continue;
    if (capitals_copy && (crossref_capitals_ordinary_word(next) ||
                          crossref_capitals_ordinary_word(crossref_previous_word(text, s)))) {
      continue;
    }
    out.emplace_back(s, e);
  }
  return out;
}

void crossref_search_view(CrossrefBatch& batch, uint64_t page, const CrossrefView& view,
                          const Literals& lit, const AddrKeys& keys,
                          std::span<const AnchorBox> anchors) {
  PageIndex index(view.text(), view.spans());
  for (const NumberLiteral& n : lit.numbers) {
    crossref_paint(batch, page, index, n.text, n.entity_type);
  }
  for (const std::string& name : lit.names) {
    if (name.empty()) continue;
    // The printed forms are found by full case folding, so a name written in capitals with
    // accented letters ("JOSÉ MÜLLER") is found from its mixed-case source; an occurrence inside
    // a word or an e-mail address gives no form.
    const bool one_word = std::ranges::none_of(
        types::utf8_scalars(name), [](char32_t c) { return types::is_unicode_space(c); });
    for (const std::string& form : as_written_word_variants_in(index, name)) {
      if (!one_word) {
        crossref_paint(batch, page, index, form, "PERSON");
        continue;
      }
      const auto ranges = crossref_name_word_ranges(index, name, form);
      crossref_paint_ranges(batch, page, index, form, "PERSON", ranges);
    }
  }
  // A found surname also stands for the family: "the Quennevilles", "the Quennevilles' house".
  // Only the capitalised plural counts, and only when it is no ordinary word ("Grants", "Wells").
  for (const std::string& surname : lit.surnames) {
    for (const std::string_view suffix : {"s", "es"}) {
      const std::string plural = surname + std::string(suffix);
      if (core::dictionary_words::is_lowercase_dictionary_word(pageindex::fold_case(plural)))
        continue;
      for (const std::string& form : as_written_word_variants_in(index, plural)) {
        const auto ranges = crossref_name_word_ranges(index, plural, form);
        crossref_paint_ranges(batch, page, index, form, "PERSON", ranges);
      }
    }
  }
  for (const std::string& a : lit.addresses) crossref_paint(batch, page, index, a, "US_ADDRESS");
  for (const auto& [a, b] : addrvariant::match_view(view.text(), view.spans(), keys, anchors)) {
    const auto m = pageindex::checked_slice(view.text(), a, b);
    if (!m || m->empty()) continue;
    if (std::ranges::find(lit.addresses, *m) != lit.addresses.end()) continue;
    crossref_paint(batch, page, index, *m, "US_ADDRESS");
  }
  for (const std::string& z : lit.zips) {
    // Each candidate is judged on its own: a copy of the ZIP standing alone elsewhere on the view
    // must not keep the copy at the end of a city line printed.
    const auto [qualifying, candidates] = crossref_zip_after_state(index, z);
    if (qualifying.empty()) continue;
    if (qualifying.size() == candidates) {
      crossref_paint(batch, page, index, z, "US_ADDRESS");
    } else {
      crossref_paint_ranges(batch, page, index, z, "US_ADDRESS", qualifying);
    }
  }
  for (const std::string& d : lit.dobs) {
    if (d.empty()) continue;
    // A glued copy ("01/02/19801") is some other number; it keeps only itself unpainted.
    const auto [clean, glued] = crossref_clean_dates(view.text(), d);
    if (clean.empty()) continue;
    if (!glued) {
      crossref_paint(batch, page, index, d, "DATE_OF_BIRTH");
    } else {
      crossref_paint_ranges(batch, page, index, d, "DATE_OF_BIRTH", clean);
    }
  }
}

// Whether two views hold the same text laid out the same way: searching the second finds only
// what the first found.
bool crossref_same_view(const CrossrefView& a, const CrossrefView& b) {
  if (a.text() != b.text() || a.spans().size() != b.spans().size()) return false;
  for (size_t i = 0; i < a.spans().size(); ++i) {
    const FlatSpan& x = a.spans()[i];
    const FlatSpan& y = b.spans()[i];
    if (x.byte_start != y.byte_start || x.byte_end != y.byte_end || !(x.bbox == y.bbox) ||
        x.chars.size() != y.chars.size()) {
      return false;
    }
    for (size_t c = 0; c < x.chars.size(); ++c) {
      const CharBox& p = x.chars[c];
      const CharBox& q = y.chars[c];
      if (p.byte_offset != q.byte_offset || p.x0 != q.x0 || p.x1 != q.x1 || p.y0 != q.y0 ||
          p.y1 != q.y1) {
        return false;
      }
    }
  }
  return true;
}

std::vector<CrossrefView> crossref_views(PipelineCtx& ctx, uint64_t page) {
  std::vector<CrossrefView> views;
  // A text page's own view is its text layer as the document draws it now (the context's copy is
  // dropped at every change to the page), so the layer is not read a second time below.
  bool layer_read = false;
  if (auto flat = ctx.held_page_text(page)) {
    views.push_back({std::move(*flat)});
    layer_read = !ctx.is_ocr_page(page) && page <= UINT32_MAX;
  }
  // Image regions of a scanned page are part of its OCR text already. Each region view paints its
  // own occurrences: the copy in the page's text layer is not the copy in the image's pixels.
  if (!ctx.is_ocr_page(page)) {
    for (const RegionExtract& region : ctx.regions) {
      if (region.page == page)
        views.push_back({std::make_shared<const FlatText>(FlatText{region.text, region.spans})});
    }
  }
  if (page <= UINT32_MAX && !layer_read) {
    if (auto flat = ctx.backend.extract_page_flat(ctx.doc, static_cast<uint32_t>(page))) {
      CrossrefView layer{std::make_shared<const FlatText>(std::move(*flat))};
      // A text page's own view is this very text layer; searching it twice only repeats work.
      const bool repeat = !views.empty() && crossref_same_view(views.front(), layer);
      if (!repeat && !types::trim_unicode_space(layer.text()).empty()) {
        views.push_back(std::move(layer));
      }
    }
  }
  return views;
}

std::vector<AnchorBox> crossref_address_anchors(std::span<const PaintedRect* const> page_painted) {
  std::vector<AnchorBox> anchors;
  for (const PaintedRect* p : page_painted) {
    if (p->category == "US_ADDRESS") anchors.push_back({p->x0, p->y0, p->x1, p->y1});
  }
  return anchors;
}

}  // namespace

std::expected<Literals, EngineError> gather_literals(const PipelineCtx& ctx) {
  std::vector<DetectionSource> detections;
  detections.reserve(ctx.detections.size());
  for (const PipelineDetection& d : ctx.detections) {
    detections.push_back({d.text, d.category, d.page});
  }
  std::vector<FormSource> forms;
  forms.reserve(ctx.form_pii.size());
  for (const auto& [value, kind] : ctx.form_pii) forms.push_back({value, kind});
  auto lit = gather_literals(detections, forms);
  if (!lit) {
    const uint64_t page = std::min<uint64_t>(lit.error().page, UINT32_MAX);
    return std::unexpected(detect::pattern_failure(lit.error().error, static_cast<uint32_t>(page)));
  }
  return std::move(*lit);
}

std::vector<NumberLiteral> gather_numbers(const PipelineCtx& ctx) {
  std::vector<DetectionSource> detections;
  for (const PipelineDetection& d : ctx.detections)
    detections.push_back({d.text, d.category, d.page});
  std::vector<FormSource> forms;
  for (const auto& [value, kind] : ctx.form_pii) forms.push_back({value, kind});
  return gather_numbers(detections, forms);
}

void stage_record(std::vector<PipelineDetection>& staged,
                  std::set<std::pair<uint64_t, std::string>>& keys, uint64_t page,
                  std::string_view literal, std::string_view entity_type, PageIndex& index) {
  if (!keys.insert({page, std::string(literal)}).second) return;
  uint64_t start = 0;
  uint64_t end = 0;
  if (!literal.empty()) {
    const std::vector<uint64_t> all = index.hay().occurrences(literal);
    const std::vector<uint64_t> kept = pageindex::greedy_non_overlapping(all, literal.size());
    const std::string_view text = index.text();
    // Letters beyond ASCII count too: "Müller" inside "Hansmüller" is no whole word.
    const auto whole_word = [&](uint64_t s) {
      return !crossref_letter_before(text, s) && !crossref_letter_at(text, s + literal.size());
    };
    const auto word = std::ranges::find_if(kept, whole_word);
    if (word != kept.end()) {
      start = *word;
    } else if (!kept.empty()) {
      start = kept.front();
    }
    if (!kept.empty()) end = start + literal.size();
  }
  staged.push_back(
      PipelineDetection{std::string(literal), std::string(entity_type), page, start, end});
}

std::expected<PassReport, EngineError> run(PipelineCtx& ctx) {
  auto lit = gather_literals(ctx);
  if (!lit) return std::unexpected(std::move(lit).error());
  if (!lit->any_searchable()) {
    return PassReport{.name = "crossref", .summary = "no propagatable literals"};
  }
  const AddrKeys keys = addrvariant::build_keys(lit->addr_sources);

  CrossrefBatch batch;
  batch.next_group = ctx.next_group;
  std::map<uint64_t, std::vector<const PaintedRect*>> painted_by_page;
  for (const PaintedRect& p : ctx.painted) painted_by_page[p.page].push_back(&p);
  for (uint64_t page = 0; page < ctx.page_count; ++page) {
    const auto on_page = painted_by_page.find(page);
    batch.page_painted.clear();
    if (on_page != painted_by_page.end()) batch.page_painted = on_page->second;
    const std::vector<AnchorBox> anchors = crossref_address_anchors(batch.page_painted);
    for (const CrossrefView& view : crossref_views(ctx, page)) {
      crossref_search_view(batch, page, view, *lit, keys, anchors);
    }
  }

  ctx.next_group = batch.next_group;
  auto painted = ctx.paint_inner(batch.items, batch.groups, false);
  if (!painted) return std::unexpected(std::move(painted).error());
  const uint64_t staged = batch.staged.size();
  ctx.detections.insert(ctx.detections.end(), std::make_move_iterator(batch.staged.begin()),
                        std::make_move_iterator(batch.staged.end()));
  return PassReport{
      .name = "crossref",
      .summary = fmt::format("propagated {} number(s) + {} name(s) + {} address(es) doc-wide",
                             lit->numbers.size(), lit->names.size(), lit->addresses.size()),
      .detections_added = staged,
      .painted_added = *painted,
  };
}

}  // namespace velmora::engine::crossref
