// Address variants: the document's address sources turned into keys that ignore letter case,
// punctuation and the usual abbreviations, and the matcher that finds those keys in one page view
// as byte ranges of its text. Painting the ranges is left to the cross-reference pass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/text/stext.h"

namespace velmora::engine {

// One token of a text. `text` is the run case-folded (full Unicode mapping, so "Straße" and
// "STRASSE" meet) and then abbreviated; offsets are bytes of the tokenized text, `line` counts the
// line feeds before the token.
struct Tok {
  std::string text;
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t line = 0;
};

// A city (1 to 3 token texts) with its two-letter lowercase state code and optional 5-digit ZIP.
struct Locality {
  std::vector<std::string> city;
  std::string state;
  std::optional<std::string> zip;
  bool operator==(const Locality&) const = default;
};

// The keys of all address sources of one run; no list holds a repeat, first finding first.
struct AddrKeys {
  std::vector<std::vector<std::string>> streets;  // first entry is a 1-6 digit house number
  std::vector<std::string> po_boxes;              // 1-6 ASCII digits
  std::vector<Locality> localities;
};

// A rectangle painted for an address on the view's page before the current pass.
struct AnchorBox {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

namespace addrvariant {

// The tokens of `text` in text order. Never fails.
[[nodiscard]] std::vector<Tok> tokens(std::string_view text);

// The state that starts at token `i`: (code, token count), or none.
[[nodiscard]] std::optional<std::pair<std::string, uint64_t>> state_at(std::span<const Tok> toks,
                                                                       size_t i);

// The end offset of a city, state and optional ZIP starting at token `a` on `line` that closes
// its line, or none.
[[nodiscard]] std::optional<uint64_t> locality_tail(std::string_view text,
                                                    std::span<const Tok> toks, size_t a,
                                                    uint64_t line,
                                                    std::span<const Locality> localities);

// A street match ending before token `a` (a >= 1) extended over a unit designator and a closing
// locality; returns the new end offset (at least the end of token a - 1).
[[nodiscard]] uint64_t extend_tail(std::string_view text, std::span<const Tok> toks, size_t a,
                                   uint64_t line, std::span<const Locality> localities);

// The keys of the address sources, in source order. Never fails.
[[nodiscard]] AddrKeys build_keys(std::span<const std::string> sources);

// The byte ranges of `text` that hold a variant of a key. `anchors` are the address bars already
// painted on the view's page; they admit a standalone locality right after one. Never fails.
[[nodiscard]] std::vector<std::pair<uint64_t, uint64_t>> match_view(
    std::string_view text, std::span<const pdf::stext::PureFlatSpan> spans, const AddrKeys& keys,
    std::span<const AnchorBox> anchors);

}  // namespace addrvariant
}  // namespace velmora::engine
