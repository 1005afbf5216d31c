/*
 * Checks a redacted document by reading its scanned pages again with OCR and looking for values
 * that can still be read. run takes the pages and the reader from the OCR feed; run_over reads the
 * pages first, then makes two passes over the words. The first looks for each value the run
 * detected, through normalized_contains and locate_copies; the second gives the page text to the
 * detector and keeps what undetected_values does not explain away. Both compare text without its
 * white space and use one rule for touching a bar. Reader and detector errors end the check
 * without a report. The two wrapped_rects functions stand apart and recover bars from a PDF's
 * metadata.
 */
#include "orchestrator/ocr/verify_ocr.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/filters/name_context.h"
#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/entry/debug_quote.h"
#include "orchestrator/entry/env_trust.h"
#include "orchestrator/forensics/residue.h"
#include "orchestrator/imagetier/imageapply_coords.h"
#include "orchestrator/labels/instaddr.h"
#include "orchestrator/ocr/feed.h"
#include "orchestrator/ocr/pagetext.h"
#include "orchestrator/passes/tokens.h"
#include "orchestrator/run/pipeline.h"
#include "pdf/doc/xmp.h"
#include "pdf/objmodel/pages.h"
#include "pdf/text/pagectm.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::verify_ocr {
namespace {

// Works on code points, so an index into the result counts characters and not bytes. Only white
// space goes: "12 34" and "1234" compare equal, while case and punctuation still count.
std::u32string vo_without_space(std::string_view text) {
  std::u32string out;
  for (char32_t c : types::utf8_scalars(text)) {
    if (!types::is_unicode_space(c)) out.push_back(c);
  }
  return out;
}

std::string vo_joined(std::span<const OcrWord> words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += words[i].text;
  }
  return out;
}

bool vo_touches(const OcrRect& box, const OcrRect& bar) {
  constexpr float t = kBarTouchTolerance;
  // The comparisons are strict, so a gap of exactly the tolerance does not touch. With a bar
  // ending at x = 100, a box starting at 100.5 touches it and one starting at 101 does not.
  return box[0] < bar[2] + t && box[2] > bar[0] - t && box[1] < bar[3] + t && box[3] > bar[1] - t;
}

bool vo_debug_enabled() {
  const char* value = std::getenv("REDACT_VERIFY_DEBUG");
  // The debug lines print the detected values themselves, so the switch also needs app_bundle_root
  // to find nothing.
  return value != nullptr && std::string_view(value) == "1" && !env_trust::app_bundle_root();
}

// Whether an OCR word reads as a replacement token; the reader may drop a bracket or read the
// label's trailing punctuation into the word.
bool vo_token_word(std::string_view word) {
  word = types::trim_unicode_space(word);
  // Punctuation goes before the brackets, or the closing bracket would not be last: "[SSN_1],"
  // becomes "[SSN_1]" and then "SSN_1".
  while (!word.empty() && (word.back() == '.' || word.back() == ',' || word.back() == ':'))
    word.remove_suffix(1);
  if (word.starts_with('[')) word.remove_prefix(1);
  if (word.ends_with(']')) word.remove_suffix(1);
  // Both brackets are put back, so "SSN_1]", "[SSN_1" and "SSN_1" are all looked up as "[SSN_1]".
  return tokens::pinfo(fmt::format("[{}]", word)).second != tokens::kNotATokenNumber;
}

// The union of the boxes of the spans meeting [start, end), or none when no span does.
std::optional<OcrRect> vo_finding_box(std::span<const FlatSpan> spans, uint64_t start,
                                      uint64_t end, bool& token) {
  std::optional<OcrRect> box;
  for (const FlatSpan& s : spans) {
    // Both ranges are half-open. For a finding at [10, 15), a span at 5..10 is passed over and one
    // at 14..20 counts with its whole box.
    if (s.byte_end <= start || s.byte_start >= end) continue;
    // The flag is only ever raised here, so the caller must set it to false first.
    if (vo_token_word(s.text)) token = true;
    const OcrRect b{s.bbox.x0, s.bbox.y0, s.bbox.x1, s.bbox.y1};
    if (!box) {
      box = b;
      continue;
    }
    (*box)[0] = std::min((*box)[0], b[0]);
    (*box)[1] = std::min((*box)[1], b[1]);
    (*box)[2] = std::max((*box)[2], b[2]);
    (*box)[3] = std::max((*box)[3], b[3]);
  }
  return box;
}

// Whether the run means the finding to stay readable, or cannot have meant to find it: an
// institution's address, or a name only the model's score makes.
std::expected<bool, EngineError> vo_left_by_the_run(std::string_view text,
                                                    const detect::DetectionTuple& d,
                                                    uint64_t page, InstAddrMemo& memo) {
  const std::string_view trimmed = types::trim_unicode_space(d.text);
  if (instaddr::is_address_category(d.entity_type)) {
    auto institutional = memo.is_institutional(trimmed);
    if (!institutional) return std::unexpected(std::move(institutional).error());
    return *institutional;
  }
  if (d.entity_type != "PERSON") return false;
  // The name goes in untrimmed, because d.start is the offset of the untrimmed text.
  auto named = core::name_context::names_without_score(text, d.start, d.text);
  if (!named) {
    return std::unexpected(detect::pattern_failure(
        named.error(), static_cast<uint32_t>(std::min<uint64_t>(page, UINT32_MAX))));
  }
  // A name that holds without the score is not left by the run and goes on to be reported.
  return !*named;
}

}  // namespace

FlatText reread_text(std::span<const OcrWord> words) {
  if (words.empty()) return {};
  const std::vector<std::vector<size_t>> blocks{ocr::word_order(words)};
  return ocr::assemble_pagetext(words, nullptr, blocks);
}

std::expected<std::vector<VerifyResult>, EngineError> undetected_values(
    std::span<const OcrWord> words, uint64_t page, std::span<const OcrRect> bars,
    std::span<const std::string> known, const PageDetect& detect, InstAddrMemo& memo) {
  std::vector<VerifyResult> out;
  if (words.empty()) return out;
  const FlatText read = reread_text(words);
  if (types::trim_unicode_space(read.text).empty()) return out;
  auto found = detect(read.text, page);
  if (!found) return std::unexpected(std::move(found).error());

  // Keys are compared whole and without regard to type. A known "John Smith" covers a read
  // "JohnSmith", but a finding of "John" alone is still reported.
  std::set<std::u32string> known_keys;
  for (const std::string& k : known) known_keys.insert(vo_without_space(k));
  std::set<std::pair<std::u32string, std::string>> reported;
  for (const detect::DetectionTuple& d : *found) {
    const std::u32string key = vo_without_space(d.text);
    if (key.empty() || known_keys.contains(key)) continue;
    bool token = false;
    // When no span meets the finding there is no box: the bar test cannot exclude it, and the
    // result is reported without a rectangle.
    const std::optional<OcrRect> box = vo_finding_box(read.spans, d.start, d.end, token);
    if (token) continue;
    if (box && std::any_of(bars.begin(), bars.end(),
                           [&](const OcrRect& bar) { return vo_touches(*box, bar); }))
      continue;
    // This test can fail, so it comes after the others: a finding they already exclude cannot turn
    // the check into an error.
    auto left = vo_left_by_the_run(read.text, d, page, memo);
    if (!left) return std::unexpected(std::move(left).error());
    // A finding left by the run is not entered in the set, so the same value can still be reported
    // from another place on the page where its context makes it a name. Of several reportable
    // copies of one type, only the first gives its box.
    if (*left || !reported.emplace(key, d.entity_type).second) continue;
    VerifyResult r{d.text, d.entity_type, {}, {}, page, false};
    if (box) r.survivors.push_back(*box);
    out.push_back(std::move(r));
  }
  return out;
}

bool touches_bar(const OcrRect& box, const OcrRect& bar) { return vo_touches(box, bar); }

// Covers only the detected values. Entries in undetected are not included and have to be looked at
// separately.
std::vector<VerifyResult> VerifyReport::leaks() const {
  std::vector<VerifyResult> out;
  for (const VerifyResult& r : results) {
    if (!r.byte_absent_after_redaction) out.push_back(r);
  }
  return out;
}

bool normalized_contains(std::string_view text, std::string_view value) {
  const std::u32string needle = vo_without_space(value);
  // An empty needle would be found at position 0 of any text, so it has to be refused here.
  if (needle.empty()) return false;
  return vo_without_space(text).find(needle) != std::u32string::npos;
}

std::pair<std::vector<OcrRect>, std::vector<OcrRect>> locate_copies(
    std::span<const OcrWord> words, std::string_view value, std::span<const OcrRect> bars) {
  std::pair<std::vector<OcrRect>, std::vector<OcrRect>> out;
  const std::u32string needle = vo_without_space(value);
  if (needle.empty()) return out;

  // The stream is what a reader of the page text sees (words parted by one space); the haystack
  // drops its white space so that a value the recognizer split into several words still matches.
  std::vector<char32_t> stream;
  std::u32string hay;
  // hay_pos and hay_word run parallel to hay and lead each character back to its place in the
  // stream and to its word. Words "12" and "34" give the stream "12 34", hay "1234", positions 0,
  // 1, 3, 4 and words 0, 0, 1, 1. The value "1234" then matches at 0 and covers stream range [0,
  // 5) and both words.
  std::vector<size_t> hay_pos;
  std::vector<size_t> hay_word;
  for (size_t w = 0; w < words.size(); ++w) {
    if (w > 0) stream.push_back(U' ');
    for (char32_t c : types::utf8_scalars(words[w].text)) {
      if (!types::is_unicode_space(c)) {
        hay.push_back(c);
        hay_pos.push_back(stream.size());
        hay_word.push_back(w);
      }
      stream.push_back(c);
    }
  }
  const bool short_number = residue::allowable_shape(value);
  const size_t n = needle.size();
  // Written as a sum because hay.size() - n would wrap around when the value is longer than the
  // page. The start moves by one character, so overlapping copies each count: "11" is found twice
  // in "111".
  for (size_t s = 0; s + n <= hay.size(); ++s) {
    if (hay.compare(s, n, needle) != 0) continue;
    const size_t first = hay_word[s];
    const size_t last = hay_word[s + n - 1];
    // Boxes exist only for whole words, so a match inside a longer word takes that word's full
    // box, and a copy wrapping to the next line gets one box spanning both lines.
    OcrRect box{words[first].left, words[first].top, words[first].right, words[first].bottom};
    for (size_t w = first + 1; w <= last; ++w) {
      box[0] = std::min(box[0], words[w].left);
      box[1] = std::min(box[1], words[w].top);
      box[2] = std::max(box[2], words[w].right);
      box[3] = std::max(box[3], words[w].bottom);
    }
    const auto bar = std::find_if(bars.begin(), bars.end(),
                                  [&](const OcrRect& r) { return vo_touches(box, r); });
    // Decided before the short-number test, so a short number touching a bar counts even when it
    // is whole and unlabelled. Only the first touching bar in list order is joined with the copy.
    if (bar != bars.end()) {
      constexpr float g = kBarTouchTolerance;
      // A bar 10, 10, 50, 20 and a copy 45, 12, 70, 22 give 9, 9, 71, 23.
      out.first.push_back(OcrRect{std::min((*bar)[0], box[0]) - g, std::min((*bar)[1], box[1]) - g,
                                  std::max((*bar)[2], box[2]) + g,
                                  std::max((*bar)[3], box[3]) + g});
      continue;
    }
    // A whole, unlabelled 4-6 digit number elsewhere on the page is most likely another number
    // (a year, a page count): only a glued or labelled copy counts.
    if (short_number &&
        !residue::token_and_label_ok(stream, hay_pos[s], hay_pos[s + n - 1] + 1).has_value())
      continue;
    out.second.push_back(box);
  }
  return out;
}

std::vector<std::pair<size_t, std::vector<OcrRect>>> final_survivors(
    std::span<const OcrWord> words, std::span<const std::string> values,
    std::optional<std::span<const OcrRect>> bars) {
  const std::string joined = vo_joined(words);
  std::vector<std::pair<size_t, std::vector<OcrRect>>> out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!normalized_contains(joined, values[i])) continue;
    // No bars and an empty list of bars differ. Without bars, containment alone decides, so a
    // whole unlabelled "2024" counts; with an empty list, locate_copies runs and passes over such
    // a number.
    if (!bars) {
      out.emplace_back(i, std::vector<OcrRect>{});
      continue;
    }
    auto [under, survivors] = locate_copies(words, values[i], *bars);
    if (under.empty() && survivors.empty()) continue;
    under.insert(under.end(), survivors.begin(), survivors.end());
    out.emplace_back(i, std::move(under));
  }
  return out;
}

std::expected<VerifyReport, EngineError> run(PipelineCtx& ctx) {
  OcrFeed* feed = ctx.ocr ? ctx.ocr->ocr_feed() : nullptr;
  // An empty report has a total of 0: it says that nothing was checked, not that the values are
  // gone.
  if (feed == nullptr) return VerifyReport{};
  // The pages run_over reads again are read ahead on a pool of helpers; what is left of the
  // read-ahead ends with the check, whatever its outcome.
  std::vector<uint32_t> reread;
  for (const uint32_t page : feed->scanned_pages()) {
    if (std::find(ctx.reverted_pages.begin(), ctx.reverted_pages.end(), page) ==
        ctx.reverted_pages.end())
      reread.push_back(page);
  }
  feed->read_ahead(ctx.backend, ctx.doc, std::move(reread));
  // The full list goes in, restored pages included: run_over passes over those itself but still
  // lists them in scanned_pages.
  auto report = run_over(ctx, feed->scanned_pages(), [&](uint32_t page) {
    return feed->reocr_words(ctx.backend, ctx.doc, page);
  });
  feed->stop_read_ahead();
  return report;
}

std::expected<VerifyReport, EngineError> run_over(PipelineCtx& ctx, std::vector<uint32_t> scanned,
                                                  const PageReread& reread) {
  VerifyReport report;
  std::sort(scanned.begin(), scanned.end());
  // unique drops only neighbouring duplicates, so the sort has to come first. A page given twice
  // is read once.
  scanned.erase(std::unique(scanned.begin(), scanned.end()), scanned.end());
  if (scanned.empty()) return report;
  report.scanned_pages.assign(scanned.begin(), scanned.end());

  // The joined text is kept beside the words so that the containment test does not rebuild it for
  // every detection.
  struct PageRead {
    std::vector<OcrWord> words;
    std::string joined;
  };
  // Ordered by page number, which is what puts the undetected values in page order.
  std::map<uint64_t, PageRead> verified;
  for (uint32_t page : scanned) {
    if (auto ok = ctx.check_cancelled("verify page"); !ok) return std::unexpected(std::move(ok).error());
    // A page the autofix pass restored carries no bars by design; checking it would only report
    // the values it was restored with.
    if (std::find(ctx.reverted_pages.begin(), ctx.reverted_pages.end(), page) !=
        ctx.reverted_pages.end())
      continue;
    auto words = reread(page);
    if (!words) return std::unexpected(std::move(words).error());
    PageRead read{std::move(*words), {}};
    read.joined = vo_joined(read.words);
    verified.emplace(page, std::move(read));
  }

  std::map<uint64_t, std::vector<OcrRect>> bars;
  // The rectangles are taken over unconverted, so ctx.painted must use the same frame and units as
  // the OCR words.
  for (const PaintedRect& b : ctx.painted) bars[b.page].push_back(OcrRect{b.x0, b.y0, b.x1, b.y1});

  const bool debug = vo_debug_enabled();
  const std::vector<OcrRect> no_bars;
  std::set<std::pair<uint64_t, std::string>> checked;
  for (const PipelineDetection& d : ctx.detections) {
    const auto read = verified.find(d.page);
    // Detections on pages that were not read again give no result and do not enter the total.
    if (read == verified.end() || types::trim_unicode_space(d.text).empty()) continue;
    // Compared by exact text: "12 34" and "1234" on one page are two results, while the same text
    // under two categories is one, with the first category.
    if (!checked.emplace(d.page, d.text).second) continue;
    VerifyResult result{d.text, d.category, {}, {}, d.page, true};
    if (normalized_contains(read->second.joined, d.text)) {
      const auto page_bars = bars.find(d.page);
      auto [under, survivors] = locate_copies(
          read->second.words, d.text, page_bars == bars.end() ? no_bars : page_bars->second);
      // The text can contain the value and still yield no copies, when each is a whole, unlabelled
      // short number away from the bars. Such a value stays marked as absent.
      if (!under.empty() || !survivors.empty()) {
        result.under_bar = std::move(under);
        result.survivors = std::move(survivors);
        result.byte_absent_after_redaction = false;
        if (debug) {
          fmt::print(stderr, "[verify-debug] p{} [{}] survivor {} (bytes {}..{})\n", d.page,
                     d.category, debug_quote(d.text), d.byte_start, d.byte_end);
        }
      }
    }
    // Keeps total equal to the size of results, and total minus byte_absent equal to the number of
    // leaks. Undetected values enter neither count.
    ++report.total;
    if (result.byte_absent_after_redaction) ++report.byte_absent;
    report.results.push_back(std::move(result));
  }

  // The detector reads every verified page too: a value the run never found is as readable as
  // one it found and failed to hide.
  const PageDetect detect = [&ctx](std::string_view text, uint64_t page) {
    return ctx.detect_page(text, page);
  };
  for (const auto& [page, read] : verified) {
    // Known values are taken per page: one detected on page 2 only is still reported as undetected
    // when it is read on page 5.
    std::vector<std::string> known;
    for (const PipelineDetection& d : ctx.detections) {
      if (d.page == page) known.push_back(d.text);
    }
    const auto page_bars = bars.find(page);
    auto missed = undetected_values(read.words, page,
                                    page_bars == bars.end() ? no_bars : page_bars->second, known,
                                    detect, ctx.inst_addr);
    if (!missed) return std::unexpected(std::move(missed).error());
    for (VerifyResult& r : *missed) {
      if (debug) {
        fmt::print(stderr, "[verify-debug] p{} [{}] undetected {}\n", page, r.category,
                   debug_quote(r.literal));
      }
      report.undetected.push_back(std::move(r));
    }
  }
  return report;
}

std::optional<std::vector<OcrRect>> wrapped_rects_top_left(std::string_view pdf_bytes) {
  auto doc = pure::load_pdf_bytes(pdf_bytes, "wrapped", std::nullopt);
  if (!doc) return std::nullopt;
  auto pages = pdf::page_list(*doc);
  if (!pages || pages->size() != 1) return std::nullopt;
  auto frame = pdf::pagectm::page_frame(*doc, 0);
  // The turn below only mirrors y by the page height, which does not hold for a rotated page.
  if (!frame || frame->rotation != 0) return std::nullopt;
  const std::optional<std::string> xmp = pdf::xmp::read_metadata_xmp(*doc);
  if (!xmp) return std::nullopt;
  auto recorded = imageapply::coords_with_tokens_from_xmp(*xmp);
  if (!recorded) return std::nullopt;
  const auto height = static_cast<float>(frame->y1 - frame->y0);
  std::vector<OcrRect> out;
  out.reserve(recorded->size());
  for (const imageapply::VerifyRect& r : *recorded) {
    // The y edges swap roles so that top stays above bottom: at height 792, a bar recorded from y
    // = 700 to 720 becomes top 72 and bottom 92. The recorded page number is not looked at here.
    out.push_back(OcrRect{r.rect[0], height - r.rect[3], r.rect[2], height - r.rect[1]});
  }
  return out;
}

std::optional<std::vector<std::vector<OcrRect>>> wrapped_rects_by_page(
    std::string_view pdf_bytes) {
  auto doc = pure::load_pdf_bytes(pdf_bytes, "wrapped", std::nullopt);
  if (!doc) return std::nullopt;
  auto pages = pdf::page_list(*doc);
  if (!pages || pages->empty()) return std::nullopt;
  std::vector<float> heights;
  for (uint32_t i = 0; i < pages->size(); ++i) {
    auto frame = pdf::pagectm::page_frame(*doc, i);
    // One rotated or frameless page gives up the whole document, so a caller never gets bars for
    // only some of the pages.
    if (!frame || frame->rotation != 0) return std::nullopt;
    heights.push_back(static_cast<float>(frame->y1 - frame->y0));
  }
  const std::optional<std::string> xmp = pdf::xmp::read_metadata_xmp(*doc);
  if (!xmp) return std::nullopt;
  auto recorded = imageapply::coords_with_tokens_from_xmp(*xmp);
  if (!recorded) return std::nullopt;
  // Sized by page count, so a page without bars keeps an empty list and the index stays the page
  // number.
  std::vector<std::vector<OcrRect>> out(heights.size());
  for (const imageapply::VerifyRect& r : *recorded) {
    // Page numbers come from the metadata and may lie past the last page; such bars are dropped
    // before they can index out of range.
    if (r.page >= heights.size()) continue;
    const float h = heights[r.page];
    out[r.page].push_back(OcrRect{r.rect[0], h - r.rect[3], r.rect[2], h - r.rect[1]});
  }
  return out;
}

}  // namespace velmora::engine::verify_ocr
