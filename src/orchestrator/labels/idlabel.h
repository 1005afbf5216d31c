// The document-identifier label pass ("idlabel"): finds case, docket, provider, record, passport,
// licence, policy, reference and other identifiers that a printed caption governs (beside it on
// its line, below it in its column, or below a value already taken in that column) and paints
// each as LABELED_ID. Each caption has a kind (IdKind) that decides which value shapes it
// accepts. Reading pages, mapping literals to rectangles and painting are the pipeline's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/passes/textgeom.h"
#include "orchestrator/run/pipeline.h"
#include "types/pattern.h"

namespace velmora::engine::idlabel {

// The kind of an identifier caption, in code order 0 to 21.
enum class IdKind : uint8_t {
  Case,
  Bar,
  Npi,
  Accession,
  Control,
  Ptin,
  StateId,
  Report,
  Badge,
  Medical,
  AcctTail,  // the kinds from here on are the "tail" kinds (codes 10 to 21)
  Sevis,
  Passport,
  DriverLicense,
  Plate,
  Policy,
  Voucher,
  Reference,
  GenericId,
  Rx,
  Student,
  NationalId,
};
inline constexpr size_t kIdKindCount = 22;

// The variant name ("Case", "AcctTail", ...). Never fails.
[[nodiscard]] std::string_view kind_name(IdKind kind);

// One row of the caption table: the wrapped, compiled caption pattern and its kind.
struct CaptionRow {
  std::unique_ptr<const types::Pattern> pattern;
  IdKind kind;
};

// The kinds of the caption rows, in the order the rows are tried (not code order: Rx, Student
// and NationalId come before Voucher, Reference and GenericId).
inline constexpr IdKind kCaptionKinds[] = {
    IdKind::Case,      IdKind::Bar,       IdKind::Npi,      IdKind::Accession,     IdKind::Control,
    IdKind::Ptin,      IdKind::StateId,   IdKind::Report,   IdKind::Badge,         IdKind::Medical,
    IdKind::AcctTail,  IdKind::Sevis,     IdKind::Passport, IdKind::DriverLicense, IdKind::Plate,
    IdKind::Policy,    IdKind::Rx,        IdKind::Student,  IdKind::NationalId,    IdKind::Voucher,
    IdKind::Reference, IdKind::GenericId,
};

// The caption table, compiled on first use (thread-safe) and shared read-only; returns borrowed.
[[nodiscard]] std::span<const CaptionRow> CAPTIONS();

// The kind of the first caption row that matches `text` (the caption text with its trailing white
// space removed), or nothing. No admission or exclusion test: classification does those.
[[nodiscard]] std::expected<std::optional<IdKind>, types::PatternError> first_caption_kind(
    std::string_view text);

// Whether the trimmed `text` (1 to 26 bytes) has a value shape that a caption of `kind` accepts:
// no date, no phone number for the tail kinds but NationalId, no placeholder digits when it has
// no letters, then the kind's own rule. Fails only when a pattern passes its match limit.
[[nodiscard]] std::expected<bool, types::PatternError> value_ok(IdKind kind, std::string_view text);

// A caption candidate: the page spans it is made of and its text and box as one span (a page
// span, a label unit, or a stacked unit of two lines).
struct LabelCandidate {
  std::vector<size_t> spans;  // page-span indices
  FlatSpan unit;
};

// The stacked units of a page: a short first line (a page span, then a label unit of `units` of at
// most 3 words) with a number-word span under it or overlapping it on its line ("Passport" over
// "No."), in the order made. Fails only when a pattern passes its match limit.
[[nodiscard]] std::expected<std::vector<LabelCandidate>, types::PatternError> stacked_label_units(
    std::span<const FlatSpan> spans, std::span<const LabelCandidate> units);

// The trimmed texts of `spans`' members `picked` joined by single spaces, in left-edge order
// (IEEE total order of x0; equal keys keep their given order): what a Reference caption's
// regulator look-back reads.
[[nodiscard]] std::string join_by_left_edge(std::span<const FlatSpan> spans,
                                            std::vector<size_t> picked);

// The pass over every page of the context: paints every governed identifier in one call. The
// summary reads "no label-governed document identifiers" or
// "{} label-governed document identifier(s) painted ({} rects)".
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::idlabel
