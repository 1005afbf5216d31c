// The page model of the address-block pass: the page's spans regrouped into visual lines (text,
// box, and the column cells of rotated text), and the one-line text predicates the pass and the
// block search ask.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/textgeom.h"
#include "types/pattern.h"

namespace velmora::engine::nameblock {

// One visual line of a page: spans of one row that lie close together, in canonical page
// coordinates (y downwards). `cells` holds the column boxes of a line whose spans are all rotated
// and is empty otherwise; `orientation` is 2 when some span is rotated, else 0.
struct Line {
  std::string text;
  std::vector<SpanBox> cells;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  uint8_t orientation = 0;
};

// A strict weak order on float keys that holds also for NaN: NaN sorts after every number and
// equal to another NaN, so sorts over boxes with non-finite edges stay well defined.
[[nodiscard]] bool float_key_less(float a, float b);

// The lines of a page from its spans, sorted by top, then left edge. Blank spans are left out.
[[nodiscard]] std::vector<Line> page_lines(std::span<const FlatSpan> spans);
// As above, adding to `row_probes` the number of rows a span was compared with.
[[nodiscard]] std::vector<Line> page_lines(std::span<const FlatSpan> spans, uint64_t& row_probes);

// Appends the line made of `cell` (indexes into `spans`, one cell of one row, left to right) to
// `out`; nothing for an empty cell. OCR spans (no character boxes) are joined with a blank.
void push_cell(std::span<const FlatSpan> spans, std::span<const size_t> cell,
               std::vector<Line>& out);

// The rectangles to paint for a line: one per column cell (rotated 1), or the line's box with its
// orientation. `occurrence` is 0.
[[nodiscard]] std::vector<LineRect> cell_rects(const Line& line);

// Number of White_Space words holding an alphanumeric character.
[[nodiscard]] size_t word_count(std::string_view text);

// `text` without its bracketed parts ( ) and [ ], nesting counted; the brackets go too.
[[nodiscard]] std::string strip_parens(std::string_view text);

// A form field's label: ends in ":" or holds a form-label word (ASCII letter words).
[[nodiscard]] bool is_form_label(std::string_view text);

// A care-of, attention or unit line that rides along with an address ("c/o", "Suite 200").
[[nodiscard]] bool is_ride_along(std::string_view text);

// At least two White_Space words with two or more alphabetic characters each.
[[nodiscard]] bool is_addressee_name(std::string_view text);

// Three or more all-digit words, one of them a single digit, none eight digits or longer.
[[nodiscard]] bool is_digit_scan_line(std::string_view text);

// Names a bank or a company form ("N.A.", "Inc", "Corp").
[[nodiscard]] bool has_institution_marker(std::string_view text);

// The first word, trailing periods removed, is a label ending in ":" ("Phone:").
[[nodiscard]] bool has_leading_field_label(std::string_view text);

// A signature or date line ("Signed this day", "Jan 5", "12/31"); never a street line or a line
// with a five-digit run. A pattern limit hit is returned as the error, never read as "no".
[[nodiscard]] std::expected<bool, types::PatternError> is_signature_or_date_line(
    std::string_view text);

// A two-letter upper-case state code standing first or after a comma ("Springfield, IL 12345").
[[nodiscard]] std::expected<bool, types::PatternError> state_token_in_address_position(
    std::string_view text);

// Whether a line may be absorbed into an address block around painted address lines.
[[nodiscard]] std::expected<bool, types::PatternError> block_absorbable(std::string_view text);

}  // namespace velmora::engine::nameblock
