// Re-reading the finished document by OCR: for every value detected on a scanned page, whether it
// can still be read on that page, under a bar that should hide it or anywhere else. A value in
// pixels cannot be proved gone by looking at the text layer, only by reading the page again the
// way an attacker would. The matching rules also serve the image tier's check of a redacted
// picture and its reading of the bars recorded in a wrapped picture's metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/detect/detection_tuple.h"
#include "orchestrator/entry/error.h"
#include "orchestrator/entry/unresolved.h"
#include "orchestrator/labels/instaddr_memo.h"
#include "orchestrator/ocr/ocr_word.h"
#include "orchestrator/passes/textgeom.h"

namespace velmora::engine {

class PipelineCtx;

namespace verify_ocr {

// One checked (page, value).
struct VerifyResult {
  std::string literal;   // the value as detected
  std::string category;  // its entity type
  // Copies touching a bar: the union of the copy's box and the bar, grown by 1 pt on every side.
  std::vector<OcrRect> under_bar;
  // Boxes of copies away from every bar.
  std::vector<OcrRect> survivors;
  uint64_t page = 0;
  bool byte_absent_after_redaction = false;  // true when the value cannot be read on the page
};

// A text record the run driver may keep beside the results; run leaves the list empty.
struct VerifyNote {
  std::string text;
};

struct VerifyReport {
  std::vector<uint64_t> scanned_pages;  // ascending
  std::vector<VerifyResult> results;    // in detection order
  uint64_t total = 0;
  uint64_t byte_absent = 0;
  std::vector<VerifyNote> notes;
  // The repairs the run's verification step made before the values read as absent; run leaves
  // the list empty.
  std::vector<residue::Repair> repairs;
  // Values the detector finds on the pages read again that the run never detected there and
  // that no bar hides (see undetected_values), in page order. They are not in `results`: the
  // run did not know them, so there is nothing to repair them with.
  std::vector<VerifyResult> undetected;

  // The results whose value can still be read, in order.
  [[nodiscard]] std::vector<VerifyResult> leaks() const;
};

// A copy touches a bar when their boxes come within this many points of each other; an
// under-bar entry is grown by the same amount.
inline constexpr float kBarTouchTolerance = 1.0F;

// Whether a box read on the page touches a bar: they come within kBarTouchTolerance.
[[nodiscard]] bool touches_bar(const OcrRect& box, const OcrRect& bar);

// Re-reads every scanned page the autofix pass left redacted and checks every value detected on
// those pages. No OCR feed, or a feed without scanned pages, gives an empty report. A page that
// cannot be read fails the whole check (the output is never declared clean unread); a cancelled
// job gives the CANCELLED error with the stage "verify page".
[[nodiscard]] std::expected<VerifyReport, EngineError> run(PipelineCtx& ctx);

// The page re-reading of run: the words of one page read again, or the reader's error.
using PageReread = std::function<std::expected<std::vector<OcrWord>, EngineError>(uint32_t page)>;

// run over the given scanned pages, each read again through `reread` (run passes the feed's
// pages and its reocr_words); no pages give an empty report.
[[nodiscard]] std::expected<VerifyReport, EngineError> run_over(PipelineCtx& ctx,
                                                                std::vector<uint32_t> scanned,
                                                                const PageReread& reread);

// Whether `text` contains `value` once every White_Space character is removed from both; false
// for a value that is all white space.
[[nodiscard]] bool normalized_contains(std::string_view text, std::string_view value);

// The copies of `value` (white space ignored) in the words joined by single spaces: those
// touching a bar (first list) and those away from every bar (second list). A whole, unlabelled
// short number (4 to 6 digits) away from the bars is not counted: such numbers are everywhere.
[[nodiscard]] std::pair<std::vector<OcrRect>, std::vector<OcrRect>> locate_copies(
    std::span<const OcrWord> words, std::string_view value, std::span<const OcrRect> bars);

// For each value (by index) readable in the words: with bars, the rectangles of its counted
// copies (under-bar entries first), values without any left out; without bars, an empty list for
// every value the joined text contains.
[[nodiscard]] std::vector<std::pair<size_t, std::vector<OcrRect>>> final_survivors(
    std::span<const OcrWord> words, std::span<const std::string> values,
    std::optional<std::span<const OcrRect>> bars);

// The page detector as the check of undetected values calls it: (page text, page) -> findings,
// the way PipelineCtx::detect_page answers.
using PageDetect = std::function<std::expected<std::vector<detect::DetectionTuple>, EngineError>(
    std::string_view, uint64_t)>;

// The page text of a page read again, assembled as the OCR feed assembles a first reading (one
// block in word order, no ink map). Never fails.
[[nodiscard]] FlatText reread_text(std::span<const OcrWord> words);

// The values a page read again still shows that the run did not find: the words are assembled
// into page text as the OCR feed assembles a first reading, `detect` reads that text, and every
// finding is a result (its text, type, `page`, its box in `survivors`, readable) unless
// - its box touches a bar of the page (`bars`, within kBarTouchTolerance): what is read on a bar
//   is the bar's own edge or label, and a known value read there is the literal check's;
// - one of its words is a replacement token ([SSN_1]) as drawn on bars;
// - it is a value the run detected on the page (`known`, white space ignored): the literal check
//   reads those;
// - it is an address `memo` finds institutional (the run leaves those visible), or a name that
//   stands on the model's score alone (core::name_context::names_without_score): a read of a
//   redacted page is noisier than the first, and the run's first reading weighed the scores.
// One result per distinct (text, type). A detector or pattern failure is the error.
[[nodiscard]] std::expected<std::vector<VerifyResult>, EngineError> undetected_values(
    std::span<const OcrWord> words, uint64_t page, std::span<const OcrRect> bars,
    std::span<const std::string> known, const PageDetect& detect, InstAddrMemo& memo);

// The bars recorded in the metadata of a wrapped picture's PDF (one unrotated page), turned to
// the top-left frame of OCR words. Nothing for anything else, never an error.
[[nodiscard]] std::optional<std::vector<OcrRect>> wrapped_rects_top_left(std::string_view pdf_bytes);

// The same for a wrapped PDF of any number of unrotated pages: the bars of page i (as recorded
// for it) at index i, each turned by its own page's height. Nothing when the PDF does not read,
// a page is rotated or has no frame, or no bars are recorded; never an error.
[[nodiscard]] std::optional<std::vector<std::vector<OcrRect>>> wrapped_rects_by_page(
    std::string_view pdf_bytes);

}  // namespace verify_ocr
}  // namespace velmora::engine
