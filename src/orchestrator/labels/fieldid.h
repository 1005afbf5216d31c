// The form-field identifier pass ("fieldid"): identifiers written into the cells and comb boxes of
// immigration, identity and application forms, where only the caption beside or above a value
// says what it is (I-94 and A-numbers, social-security numbers and ITINs, passport, visa and
// online-account numbers, birth dates, VINs, phone numbers). A value is taken only when a caption
// governs it and its shape fits the caption's kind; the entity type comes from the shape. Apart
// from captions the pass takes immigration receipt numbers anywhere, and A-numbers in running text
// on pages that name the immigration agency. Comb boxes are read by combfield; painting and the
// detection list belong to the pipeline context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/passes/textgeom.h"
#include "orchestrator/run/pipeline.h"
#include "types/pattern.h"

namespace velmora::engine::fieldid {

// What a caption asks for, in the order of the caption table and of every kind list.
enum class FieldIdKind : uint8_t {
  UscisAccount,
  I94,
  ANumber,
  Ssn,
  Passport,
  Visa,
  Dob,
  Vin,
  Phone
};

// Days of each month of a birth date. February always allows the 29th: the year's leap is not
// looked at.
inline constexpr std::array<int, 12> DAYS_IN_MONTH = {31, 29, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};

// The kind's name as debug lines print it ("UscisAccount").
[[nodiscard]] std::string_view kind_name(FieldIdKind kind);
// A kind list as debug lines print it: "[Ssn, Dob]", "[]" for none.
[[nodiscard]] std::string kinds_text(std::span<const FieldIdKind> kinds);

// One row of the caption table: its compiled pattern (borrowed from a process-wide static) and
// the kind it announces.
struct CaptionRow {
  const types::Pattern* pattern = nullptr;
  FieldIdKind kind = FieldIdKind::UscisAccount;
};

// The caption table, one row per kind in FieldIdKind order, compiled on first use (thread-safe)
// and never changed. Returns borrowed.
[[nodiscard]] std::span<const CaptionRow> CAPTIONS();

// A value the pass found: its text, the page (from 0), its byte range in the text of the page
// source it was read from, and its entity type.
struct FieldRecord {
  std::string text;
  uint64_t page = 0;
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;
  std::string entity_type;
  friend bool operator==(const FieldRecord&, const FieldRecord&) = default;
};

// The ASCII digits 0-9 of `text`, in order, as a new string; other digits (full-width, Arabic-
// Indic) are left out like every other character. Never fails.
[[nodiscard]] std::string digits_of(std::string_view text);

// `text` is min..max bytes (inclusive) of A-Z and 0-9 only, with at least `min_digits` digits that
// are no placeholder.
[[nodiscard]] bool alnum_id(std::string_view text, size_t min, size_t max, size_t min_digits);
// 17 bytes of digits and capitals other than I, O and Q, with a digit and a letter among them.
// The check digit is not looked at.
[[nodiscard]] bool vin_shaped(std::string_view text);
// Ten digits (or eleven starting "1") of a North American number: no placeholder, area code and
// exchange starting 2-9, neither ending "11", no toll-free area code.
[[nodiscard]] bool nanp_digits(std::string_view text);

// The kinds of every caption row that matches somewhere in `text`, in table order; none for a
// blank text or one longer than 160 bytes. The error is a pattern limit.
[[nodiscard]] std::expected<std::vector<FieldIdKind>, types::PatternError> caption_kinds(
    std::string_view text);

// The entity type of a cell's trimmed text under a caption of `kind`, or nothing. A lone cell is
// never a social-security number or a VIN. The error is a pattern limit.
[[nodiscard]] std::expected<std::optional<std::string_view>, types::PatternError> cell_value(
    FieldIdKind kind, std::string_view text);
// The entity type of a comb value (letters already in capitals) under a caption of `kind`, or
// nothing.
[[nodiscard]] std::optional<std::string_view> comb_value(FieldIdKind kind, std::string_view text);

// The kinds of the caption left of `box` on its row, then those of the caption line just above
// it that are not among them. Spans listed in `members` (the value's own) are never caption
// words. The error is a pattern limit.
[[nodiscard]] std::expected<std::vector<FieldIdKind>, types::PatternError> governing_kinds(
    std::span<const FlatSpan> spans, std::span<const size_t> members, const SpanBox& box);

// The orders the caption words are read in. Each is a strict weak order in which a NaN key comes
// after every number, so a stable sort keeps gathered order among equal keys.
// Words left of a value: top, then left edge (only equal tops look at the left edges).
[[nodiscard]] bool left_caption_less(const SpanBox& a, const SpanBox& b);
// Words of the line above a value: left edge.
[[nodiscard]] bool above_caption_less(const SpanBox& a, const SpanBox& b);
// Column candidates above a cell: bottom, largest (nearest) first.
[[nodiscard]] bool column_caption_less(const SpanBox& a, const SpanBox& b);

// Scans one source of page `page` (its flat text and spans): comb runs, then cells, then the
// receipt-number and A-number shapes. Appends a bar per rectangle to `bars` and a record per
// value to `records`. With `debug`, writes its [fieldid-debug] lines to standard error. The error
// is a pattern past its limit (coded for the page); what was appended before it stays.
[[nodiscard]] std::expected<void, EngineError> scan_source(uint64_t page, std::string_view text,
                                                           std::span<const FlatSpan> spans,
                                                           bool debug, std::vector<PaintItem>& bars,
                                                           std::vector<FieldRecord>& records);

// The pass over every page of the context (an OCR page also through its text layer); appends its
// detections, then paints every bar in one call. A paint or pattern error ends the pass.
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::fieldid
