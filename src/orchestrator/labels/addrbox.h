// The address-box pass ("addrbox"): forms print a person's address as a row of boxed cells (City
// or town, State, ZIP code, Apt. no., Street number and name), each caption beside or above its
// value. The pass paints those values as US_ADDRESS bars, but only where a page speaks of a
// person's address: around an address bar an earlier pass painted, and below a caption such as
// "Current address". Captions of an employer's, school's or other party's address open no zone.
// It reads pages through the pipeline context and paints once at the end; finding the addresses
// themselves is left to the spine and the address-block pass.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/labels/addrbox_patterns.h"
#include "orchestrator/run/pipeline.h"
#include "types/pattern.h"

namespace velmora::engine::addrbox {

// What a cell caption announces (the numbers are the cell kinds 0 to 5).
enum class BoxCaptionKind : uint8_t {
  City = 0,
  State = 1,
  Zip = 2,
  Country = 3,
  Apt = 4,
  Street = 5
};

// One row of the cell-caption table: its pattern and the kind it gives.
struct CaptionRow {
  const types::PatternSpec& spec;
  BoxCaptionKind kind;
};

// The cell-caption table in the order it is tried; the first row that matches gives the kind.
inline constexpr CaptionRow CAPTIONS[] = {
    {kCityCaptionSpec, BoxCaptionKind::City}, {kStateCaptionSpec, BoxCaptionKind::State},
    {kZipCaptionSpec, BoxCaptionKind::Zip},   {kCountryCaptionSpec, BoxCaptionKind::Country},
    {kAptCaptionSpec, BoxCaptionKind::Apt},   {kStreetCaptionSpec, BoxCaptionKind::Street},
};

// A vertical band of a page in points; a text lies in it when its vertical centre is at least
// `top` and at most `bottom`.
struct Zone {
  float top = 0;
  float bottom = 0;
  [[nodiscard]] bool holds(float mid) const { return mid >= top && mid <= bottom; }
  friend bool operator==(const Zone&, const Zone&) = default;
};

// The kind of the first CAPTIONS row that matches the whole (trimmed) text, or nothing. The
// patterns compile on first use; a match past its limit is the error.
[[nodiscard]] std::expected<std::optional<BoxCaptionKind>, types::PatternError> caption_kind(
    std::string_view text);

// True when the text reads as a place or name written in words: one to four White_Space-separated
// words, each starting with an upper-case letter and made only of letters, "'", "-" and ".".
// "New York", "St. Louis", "O'Fallon" are; "new york", "Apt 4" and five words are not.
[[nodiscard]] bool name_cell(std::string_view text);

// The zones that person-address captions open, from the captions' (top, bottom) boxes in any
// order: ordered by top (IEEE total order, stable), a caption whose top lies less than 2 points
// below the last kept one's is dropped, and each kept caption's zone runs from its top to 160
// points below its bottom but stops 1 point above the next kept caption's top.
[[nodiscard]] std::vector<Zone> caption_bands(std::vector<Zone> captions);

// The pass over every page of the context; paints what it found in one contextual call. The
// summary reads "{} address box value(s) beside a person's address ({} new rects)" (values' bars
// planned, bars painted). The error of the painting comes back unchanged, and a caption or value
// pattern past its limit is the pattern failure of its page; nothing is painted then.
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::addrbox
