// The assembler takes glyphs one at a time in walk order and compares each with the pen (where the
// previous glyph ended), measured in ems of the new glyph along and across its own baseline
// direction. Small offsets join the line (a gap that is clearly a word break gets a synthetic
// space), larger ones open a line, and a jump across more than one and a half lines or a turn of
// direction opens a block. The measures are taken in 32-bit floats so that the thresholds cut
// exactly where the detection side expects them to. The finished lines are then read row by row
// (order_rows): a row drawn out of order is read again in position order, and comb cells are
// joined.
#include "pdf/text/stext.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pdf/text/pagectm.h"
#include "pdf/text/stext_page.h"
#include "types/unicode.h"

namespace velmora::pdf::stext {
namespace {

// Thresholds in ems of the glyph's size. A glyph less than this far from the
// previous origin that repeats its character is a fake-bold overprint.
constexpr float kOverprintEm = 0.1F;
// Glyphs narrower than this ratio are stroked thin copies (outlines, shadow
// tricks), kept even when they overprint.
constexpr float kThinWidthRatio = 0.25F;
// Along the line: closer than this joins without a space.
constexpr float kJoinEm = 0.15F;
// Along the line, and across it: the limit of the same line.
constexpr float kLineEm = 0.8F;
// Across the line: further than this starts a new block.
constexpr float kBlockEm = 1.5F;
// The floor of a font size used as the unit of every measure.
constexpr float kMinSize = 1e-9F;
// Directions whose cosine falls below this are different text directions.
constexpr double kSameDirection = 0.999;

Point plus(Point a, Point b) { return Point{a.x + b.x, a.y + b.y}; }

// The letters of a Latin presentation-form ligature; empty for anything else.
std::u32string_view ligature_letters(char32_t c) {
  switch (c) {
    case 0xFB00:
      return U"ff";
    case 0xFB01:
      return U"fi";
    case 0xFB02:
      return U"fl";
    case 0xFB03:
      return U"ffi";
    case 0xFB04:
      return U"ffl";
    case 0xFB05:
      return U"st";
    case 0xFB06:
      return U"st";
    default:
      return {};
  }
}

// A gap after this character is a word break: not after a space, and only
// after scripts that separate words with spaces (below U+0700) or after
// general punctuation and currency signs. CJK and the like join.
bool gap_means_space(char32_t prev) {
  if (prev == U' ') return false;
  return prev < 0x0700 || (prev >= 0x2000 && prev <= 0x20CF);
}

enum class Decision : uint8_t { kSameLine, kSpace, kNewLine, kNewBlock };

Decision decide(float along, float across, char32_t prev) {
  const float a = std::fabs(across);
  if (a < kLineEm) {
    if (std::fabs(along) < kJoinEm) return Decision::kSameLine;
    if (along > -kLineEm && along < 0) return Decision::kSameLine;
    if (along > 0 && along < kLineEm)
      return gap_means_space(prev) ? Decision::kSpace : Decision::kSameLine;
    return Decision::kNewLine;  // far along, far back, or not a number
  }
  if (a <= kBlockEm) return Decision::kNewLine;
  return Decision::kNewBlock;  // far across, or not a number
}

// Fixed decimals, with the spellings "NaN", "inf" and "-inf" for the values
// that have no digits.
std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{:.{}f}", v, decimals);
}

// Whether a character is written as itself inside the quotes of a debug
// line: marks that combine with the quote, controls, format characters,
// separators other than the space and unassigned or private code points are
// written as escapes so the line stays readable.
bool prints_as_itself(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (c == U' ') return true;
  if (u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(u)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// The character in single quotes, escaped ('a', '\n', '\'', '\u{200b}').
std::string quoted_char(char32_t c) {
  std::string out = "'";
  switch (c) {
    case U'\0':
      out += "\\0";
      break;
    case U'\t':
      out += "\\t";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\'':
      out += "\\'";
      break;
    case U'\\':
      out += "\\\\";
      break;
    default:
      if (c <= 0x10FFFF && prints_as_itself(c)) {
        types::append_utf8(out, c);
      } else {
        out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
      }
  }
  out += '\'';
  return out;
}

struct DebugFacts {
  double size = 0;
  double along = 0;
  double across = 0;
  bool new_line = false;
  bool new_para = false;
  bool add_space = false;
};

void write_debug_line(const GlyphPos& g, Point pen, const DebugFacts& f) {
  const std::string line = fmt::format(
      "[stext] c={} p=({},{}) pen=({},{}) size={} spacing={} base_off={} new_line={} new_para={} "
      "add_space={}\n",
      quoted_char(g.ch), fixed(g.origin.x, 4), fixed(g.origin.y, 4), fixed(pen.x, 4),
      fixed(pen.y, 4), fixed(f.size, 4), fixed(f.along, 6), fixed(f.across, 6), f.new_line,
      f.new_para, f.add_space);
  std::fputs(line.c_str(), stderr);
}

const StLine* last_line(const std::vector<StBlock>& blocks) {
  if (blocks.empty() || blocks.back().lines.empty()) return nullptr;
  return &blocks.back().lines.back();
}

// The glyph's baseline direction; a degenerate one reads as upright.
std::pair<double, double> direction_of(const GlyphPos& g) {
  if (g.dir.x == 0 && g.dir.y == 0) return {1, 0};
  return {g.dir.x, g.dir.y};
}

// The unit of every measure. fmax drops a NaN size, so such a glyph is
// measured like a zero-size one.
float measure_size(const GlyphPos& g) { return std::fmax(static_cast<float>(g.size), kMinSize); }

bool same_direction(const StLine& line, double c, double s) {
  return c * line.dir_cos + s * line.dir_sin >= kSameDirection;
}

// Minimum and maximum that skip a NaN operand.
double lo(double a, double b) { return std::fmin(a, b); }
double hi(double a, double b) { return std::fmax(a, b); }

// ---- rows: the glyphs of one baseline in reading order ----
//
// The assembler follows the drawing order, so a line drawn glyph by glyph out of order (a value
// whose digits are shown one operator each, in a shuffled order) comes out as short lines in
// drawing order. A row is a run of consecutive lines of a block that share direction and
// baseline; a row whose glyphs step back behind an earlier glyph is read again in position
// order along its direction, with the assembler's own line and space decisions. Rows holding
// right-to-left characters keep their order (their logical order runs against the position), and
// so do rows whose glyphs overlap other glyphs (a value printed over underscores, a shadow copy):
// those read no better sorted. A row of single digits printed one per comb cell, evenly spaced
// and far apart, is joined into one line without spaces: the cells hold one value.

// Lines whose first glyphs lie this close across the direction (in ems) share a baseline.
constexpr double kRowBaselineEm = 0.25;
// A glyph whose origin lies this far behind the one before it (in ems) was drawn out of order.
constexpr double kBehindEm = 0.1;
// Sorted glyphs of different characters that overlap by more than this (in ems) are overprints.
constexpr double kOverlapEm = 0.2;
// Comb cells: at least this many digits, on one baseline within this share of an em, their
// origins at most this many ems apart and every step within this share of the first step.
constexpr size_t kCombMinCells = 4;
constexpr double kCombBaselineEm = 0.1;
constexpr double kCombMaxPitchEm = 3.0;
constexpr double kCombPitchTolerance = 0.2;

// The pen after a placed character: its origin moved by the width its quad shows.
Point end_of(const StChar& c) {
  return Point{c.origin.x + (c.quad.q3.x - c.quad.q2.x), c.origin.y + (c.quad.q3.y - c.quad.q2.y)};
}

// A zero-width character at the end of the one before it: a continuation or a ligature's later
// letter, which stays with the glyph it belongs to.
bool follows(const StChar& prev, const StChar& c) {
  const Point e = end_of(prev);
  return c.quad.q2 == c.quad.q3 && c.origin.x == e.x && c.origin.y == e.y;
}

// One placed glyph with the characters that follow it, as a range of a row's characters.
struct Cluster {
  size_t first = 0;
  size_t count = 0;
  double pos = 0;  // the glyph's origin along the row's direction
  double end = 0;  // its end along the direction
};

double along_of(Point p, double c, double s) { return p.x * c + p.y * s; }

bool right_to_left(char32_t ch) {
  const UCharDirection d = u_charDirection(static_cast<UChar32>(ch));
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

// The row's characters read again from `sorted`; empty when the row is better left as drawn
// (overlapping glyphs). Duplicates of the glyph before (fake bold) are dropped as the assembler
// drops them.
std::vector<StLine> reread_row(const std::vector<StChar>& chars, std::vector<Cluster> sorted,
                               double c, double s) {
  std::vector<StLine> out;
  const Cluster* prev = nullptr;
  for (const Cluster& cl : sorted) {
    const StChar& g = chars[cl.first];
    const float size = std::fmax(static_cast<float>(g.size), kMinSize);
    Decision decision = Decision::kNewLine;
    if (prev != nullptr) {
      const StChar& p = chars[prev->first];
      const float d = std::hypot(static_cast<float>(g.origin.x) - static_cast<float>(p.origin.x),
                                 static_cast<float>(g.origin.y) - static_cast<float>(p.origin.y)) /
                      size;
      if (g.ch == p.ch && d < kOverprintEm) continue;
      if (cl.pos < prev->end - kOverlapEm * size) return {};
      const Point pen = end_of(p);
      const float dx = static_cast<float>(g.origin.x) - static_cast<float>(pen.x);
      const float dy = static_cast<float>(g.origin.y) - static_cast<float>(pen.y);
      const float cf = static_cast<float>(c);
      const float sf = static_cast<float>(s);
      const char32_t prev_ch = chars[prev->first + prev->count - 1].ch;
      decision = decide((dx * cf + dy * sf) / size, (dy * cf - dx * sf) / size, prev_ch);
      if (decision == Decision::kNewBlock) decision = Decision::kNewLine;
      if (decision == Decision::kSpace) {
        const Point ascent{g.quad.q0.x - g.origin.x, g.quad.q0.y - g.origin.y};
        const Point descent{g.quad.q2.x - g.origin.x, g.quad.q2.y - g.origin.y};
        out.back().chars.push_back(StChar{g.font, pen,
                                          Quad{plus(pen, ascent), plus(g.origin, ascent),
                                               plus(pen, descent), plus(g.origin, descent)},
                                          g.size, g.op_index, U' ', true});
      }
    }
    if (decision == Decision::kNewLine) out.push_back(StLine{{}, c, s});
    for (size_t k = 0; k < cl.count; ++k) out.back().chars.push_back(chars[cl.first + k]);
    prev = &cl;
  }
  return out;
}

// Reads the row lines[begin, end) in position order when it was drawn out of order; leaves it
// alone otherwise. Returns the row's lines.
std::vector<StLine> order_row(std::vector<StLine>& lines, size_t begin, size_t end) {
  const double c = lines[begin].dir_cos;
  const double s = lines[begin].dir_sin;
  // Nearly every row is in order: it is first followed cluster by cluster without copying its
  // characters.
  {
    const StChar* previous = nullptr;
    double last_pos = 0;
    bool disordered = false;
    for (size_t k = begin; k < end; ++k) {
      for (const StChar& ch : lines[k].chars) {
        if (ch.synthetic) continue;
        if (right_to_left(ch.ch)) return {};
        if (previous == nullptr || !follows(*previous, ch)) {
          const double pos = along_of(ch.origin, c, s);
          const double em = std::fmax(ch.size, static_cast<double>(kMinSize));
          if (previous != nullptr && pos < last_pos - kBehindEm * em) disordered = true;
          last_pos = pos;
        }
        previous = &ch;
      }
    }
    if (!disordered) return {};
  }
  // Out of order, and no right-to-left character in it: its characters are gathered into the
  // same clusters and read again in position order.
  std::vector<StChar> chars;
  std::vector<Cluster> clusters;
  for (size_t k = begin; k < end; ++k) {
    for (const StChar& ch : lines[k].chars) {
      if (ch.synthetic) continue;
      if (!clusters.empty() && follows(chars.back(), ch)) {
        ++clusters.back().count;
      } else {
        clusters.push_back(
            Cluster{chars.size(), 1, along_of(ch.origin, c, s), along_of(end_of(ch), c, s)});
      }
      chars.push_back(ch);
    }
  }
  std::ranges::stable_sort(clusters, {}, &Cluster::pos);
  return reread_row(chars, std::move(clusters), c, s);
}

// A line of one digit glyph, the stuff of a comb cell.
const StChar* cell_digit(const StLine& line) {
  if (line.chars.size() != 1) return nullptr;
  const StChar& ch = line.chars.front();
  if (ch.synthetic || ch.ch < U'0' || ch.ch > U'9') return nullptr;
  return &ch;
}

// Joins each run of at least four comb cells of the row into one line.
void join_comb_cells(std::vector<StLine>& row) {
  std::vector<StLine> out;
  out.reserve(row.size());
  size_t k = 0;
  while (k < row.size()) {
    const StChar* first = cell_digit(row[k]);
    size_t stop = k + 1;
    if (first != nullptr) {
      const double c = row[k].dir_cos;
      const double s = row[k].dir_sin;
      const double em = std::fmax(first->size, static_cast<double>(kMinSize));
      double pitch = 0;
      const StChar* last = first;
      while (stop < row.size()) {
        const StChar* next = cell_digit(row[stop]);
        if (next == nullptr || next->font != first->font ||
            static_cast<float>(next->size) != static_cast<float>(first->size))
          break;
        const double dx = next->origin.x - first->origin.x;
        const double dy = next->origin.y - first->origin.y;
        if (std::fabs(dy * c - dx * s) > kCombBaselineEm * em) break;
        const double step = along_of(next->origin, c, s) - along_of(last->origin, c, s);
        if (!(step > 0) || step > kCombMaxPitchEm * em) break;
        if (pitch == 0) {
          pitch = step;
        } else if (std::fabs(step - pitch) > kCombPitchTolerance * pitch) {
          break;
        }
        last = next;
        ++stop;
      }
    }
    if (first != nullptr && stop - k >= kCombMinCells) {
      StLine joined{{}, row[k].dir_cos, row[k].dir_sin};
      for (size_t j = k; j < stop; ++j) joined.chars.push_back(std::move(row[j].chars.front()));
      out.push_back(std::move(joined));
      k = stop;
    } else {
      out.push_back(std::move(row[k]));
      ++k;
    }
  }
  row = std::move(out);
}

// Whether `line` continues the row that `first` opened: same direction, first glyphs on one
// baseline.
bool same_row(const StLine& first, const StLine& line) {
  if (first.chars.empty() || line.chars.empty()) return false;
  if (first.dir_cos * line.dir_cos + first.dir_sin * line.dir_sin < kSameDirection) return false;
  const StChar& a = first.chars.front();
  const StChar& b = line.chars.front();
  const double dx = b.origin.x - a.origin.x;
  const double dy = b.origin.y - a.origin.y;
  const double em = std::fmax(a.size, static_cast<double>(kMinSize));
  return std::fabs(dy * first.dir_cos - dx * first.dir_sin) < kRowBaselineEm * em;
}

void order_block(StBlock& block) {
  std::vector<StLine> out;
  out.reserve(block.lines.size());
  size_t k = 0;
  while (k < block.lines.size()) {
    size_t end = k + 1;
    while (end < block.lines.size() && same_row(block.lines[k], block.lines[end])) ++end;
    std::vector<StLine> row = order_row(block.lines, k, end);
    if (row.empty()) {
      row.assign(std::make_move_iterator(block.lines.begin() + static_cast<std::ptrdiff_t>(k)),
                 std::make_move_iterator(block.lines.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    join_comb_cells(row);
    for (StLine& l : row) out.push_back(std::move(l));
    k = end;
  }
  block.lines = std::move(out);
}

}  // namespace

CharBox StChar::bbox() const {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  CharBox b{kInf, kInf, -kInf, -kInf};
  for (const Point& p : {quad.q0, quad.q1, quad.q2, quad.q3}) {
    if (!std::isnan(p.x)) {
      b.x0 = std::min(b.x0, p.x);
      b.x1 = std::max(b.x1, p.x);
    }
    if (!std::isnan(p.y)) {
      b.y0 = std::min(b.y0, p.y);
      b.y1 = std::max(b.y1, p.y);
    }
  }
  return b;
}

void Assembler::push_char(StChar c, double dir_cos, double dir_sin) {
  if (blocks.empty()) blocks.emplace_back();
  StBlock& block = blocks.back();
  if (block.lines.empty()) block.lines.push_back(StLine{{}, dir_cos, dir_sin});
  block.lines.back().chars.push_back(std::move(c));
}

void Assembler::add_glyph(const GlyphPos& g) {
  const StLine* line = last_line(blocks);

  // A further character of one code sits at the pen with no width of its
  // own, so it never moves the pen nor opens a line.
  if (g.continuation && line != nullptr) {
    const double dc = line->dir_cos;
    const double ds = line->dir_sin;
    push_char(StChar{g.font_name, pen,
                     Quad{plus(pen, g.ascent), plus(pen, g.ascent), plus(pen, g.descent),
                          plus(pen, g.descent)},
                     g.size, g.op_index, g.ch, false},
              dc, ds);
    prev_ch = g.ch;
    prev_ligature = 0;
    return;
  }

  // Ligatures read as their letters so that words match: the first letter
  // takes the ligature's box, the others follow it at its end.
  if (!g.continuation) {
    if (const std::u32string_view letters = ligature_letters(g.ch); !letters.empty()) {
      // Its first letter never equals prev_ch (the last letter of the first
      // draw), so a redrawn ligature is caught here, before the split.
      if (prev_ligature == g.ch && overprints(g, line)) return;
      GlyphPos part = g;
      for (size_t i = 0; i < letters.size(); ++i) {
        part.ch = letters[i];
        part.continuation = i > 0;
        add_glyph(part);
      }
      prev_ligature = g.ch;
      return;
    }
  }
  place(g, line);
}

bool Assembler::overprints(const GlyphPos& g, const StLine* line) const {
  if (!has_prev || line == nullptr) return false;
  const auto [c, s] = direction_of(g);
  if (!same_direction(*line, c, s)) return false;
  if (static_cast<float>(g.size) > 0 && static_cast<float>(g.width_ratio) < kThinWidthRatio)
    return false;
  const float d = std::hypot(static_cast<float>(g.origin.x) - static_cast<float>(prev_origin.x),
                             static_cast<float>(g.origin.y) - static_cast<float>(prev_origin.y)) /
                  measure_size(g);
  return d < kOverprintEm;
}

void Assembler::place(const GlyphPos& g, const StLine* line) {
  const auto [c, s] = direction_of(g);
  const float size = measure_size(g);
  Decision decision = Decision::kNewBlock;
  DebugFacts facts;
  facts.size = size;
  if (line != nullptr && same_direction(*line, c, s)) {
    if (g.ch == prev_ch && overprints(g, line)) return;
    const float cf = static_cast<float>(c);
    const float sf = static_cast<float>(s);
    const float dx = static_cast<float>(g.origin.x) - static_cast<float>(pen.x);
    const float dy = static_cast<float>(g.origin.y) - static_cast<float>(pen.y);
    const float along = (dx * cf + dy * sf) / size;
    const float across = (dy * cf - dx * sf) / size;
    decision = decide(along, across, prev_ch);
    facts.along = along;
    facts.across = across;
  }
  facts.new_para = decision == Decision::kNewBlock;
  facts.new_line = decision == Decision::kNewBlock || decision == Decision::kNewLine;
  facts.add_space = decision == Decision::kSpace;
  if (debug) write_debug_line(g, pen, facts);

  if (decision == Decision::kNewBlock) blocks.emplace_back();
  if (facts.new_line) blocks.back().lines.push_back(StLine{{}, c, s});
  const double dc = blocks.back().lines.back().dir_cos;
  const double ds = blocks.back().lines.back().dir_sin;
  if (facts.add_space) {
    push_char(StChar{g.font_name, pen,
                     Quad{plus(pen, g.ascent), plus(g.origin, g.ascent), plus(pen, g.descent),
                          plus(g.origin, g.descent)},
                     g.size, g.op_index, U' ', true},
              dc, ds);
  }
  push_char(StChar{g.font_name, g.origin,
                   Quad{plus(g.origin, g.ascent), plus(g.end, g.ascent), plus(g.origin, g.descent),
                        plus(g.end, g.descent)},
                   g.size, g.op_index, g.ch, false},
            dc, ds);
  prev_ch = g.ch;
  prev_origin = g.origin;
  pen = g.end;
  has_prev = true;
  prev_ligature = 0;
}

void order_rows(std::vector<StBlock>& blocks) {
  for (StBlock& b : blocks) order_block(b);
}

bool debug_from_env() {
  const char* v = std::getenv(kDebugEnvVar);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

std::vector<StBlock> assemble_items(std::span<const TextItem> items, bool debug) {
  Assembler a(debug);
  for (const TextItem& item : items) {
    for (const GlyphPos& g : item.glyphs) a.add_glyph(g);
  }
  order_rows(a.blocks);
  return std::move(a.blocks);
}

namespace {

std::expected<StextAndOps, PdfRsError> extract_page_stext_and_ops_at(const Document& doc,
                                                                   ObjectId page,
                                                                   const pagectm::PageFrame& frame) {
  auto read = read_page_items_at(doc, page, frame, nullptr);
  if (!read) return std::unexpected(std::move(read.error()));
  StextAndOps out;
  out.page.blocks = assemble_items(read->items, debug_from_env());
  out.page.width = frame.x1 - frame.x0;
  out.page.height = frame.y1 - frame.y0;
  out.page.rotation = frame.rotation;
  out.ops = std::move(read->ops);
  return out;
}

}  // namespace

std::expected<StextAndOps, PdfRsError> extract_page_stext_and_ops(const Document& doc,
                                                                uint32_t index) {
  auto id = pagectm::page_id(doc, index);
  if (!id) return std::unexpected(std::move(id.error()));
  return extract_page_stext_and_ops_at(doc, *id, pagectm::page_frame_of(doc, *id));
}

std::expected<StextPage, PdfRsError> extract_page_stext_observed(const Document& doc, uint32_t index,
                                                                const PageOpObserver& observer) {
  auto id = pagectm::page_id(doc, index);
  if (!id) return std::unexpected(std::move(id.error()));
  const pagectm::PageFrame frame = pagectm::page_frame_of(doc, *id);
  auto read = read_page_items_at(doc, *id, frame, &observer);
  if (!read) return std::unexpected(std::move(read.error()));
  StextPage out;
  out.blocks = assemble_items(read->items, debug_from_env());
  out.width = frame.x1 - frame.x0;
  out.height = frame.y1 - frame.y0;
  out.rotation = frame.rotation;
  return out;
}

std::expected<StextPage, PdfRsError> extract_page_stext(const Document& doc, uint32_t index) {
  auto read = extract_page_stext_and_ops(doc, index);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(read->page);
}

StextPage extract_page_stext_lenient(const Document& doc, uint32_t index) {
  auto id = pagectm::page_id(doc, index);
  if (!id) return StextPage{};
  return extract_page_stext_lenient_at(doc, *id);
}

StextPage extract_page_stext_lenient_at(const Document& doc, ObjectId page) {
  const pagectm::PageFrame frame = pagectm::page_frame_of(doc, page);
  auto read = extract_page_stext_and_ops_at(doc, page, frame);
  if (read) return std::move(read->page);
  StextPage empty;
  empty.width = frame.x1 - frame.x0;
  empty.height = frame.y1 - frame.y0;
  empty.rotation = frame.rotation;
  return empty;
}

namespace {

// The span being built on the current line; its characters' boxes and UTF-8
// lengths wait until the span is placed in the flat text.
struct OpenSpan {
  std::string text;
  std::string font;
  float size = 0;
  CharBox box;
  std::vector<std::pair<CharBox, size_t>> chars;
};

class Flattener {
 public:
  void line(const StLine& l) {
    std::optional<OpenSpan> open;
    for (const StChar& c : l.chars) {
      const auto size = static_cast<float>(c.size);
      const CharBox box = c.bbox();
      if (open && open->font == c.font && open->size == size) {
        open->box = CharBox{lo(open->box.x0, box.x0), lo(open->box.y0, box.y0),
                            hi(open->box.x1, box.x1), hi(open->box.y1, box.y1)};
      } else {
        if (open) emit(std::move(*open));
        open.emplace();
        open->font = c.font;
        open->size = size;
        open->box = box;
      }
      const size_t before = open->text.size();
      types::append_utf8(open->text, c.ch);
      open->chars.emplace_back(box, open->text.size() - before);
    }
    if (open) emit(std::move(*open));
    out_.text += '\n';
    ++chars_;
    ++bytes_;
  }

  FlatText finish() { return std::move(out_); }

 private:
  void emit(OpenSpan s) {
    if (s.text.empty()) return;
    PureFlatSpan span;
    span.char_start = chars_;
    span.char_end = chars_ + s.chars.size();
    span.byte_start = bytes_;
    span.byte_end = bytes_ + s.text.size();
    span.bbox = SpanBox{static_cast<float>(s.box.x0), static_cast<float>(s.box.y0),
                        static_cast<float>(s.box.x1), static_cast<float>(s.box.y1)};
    span.size = s.size;
    span.chars.reserve(s.chars.size());
    uint64_t offset = span.byte_start;
    for (const auto& [box, len] : s.chars) {
      span.chars.push_back(FlatChar{offset, static_cast<float>(box.x0), static_cast<float>(box.x1),
                                    static_cast<float>(box.y0), static_cast<float>(box.y1)});
      offset += len;
    }
    out_.text += s.text;
    chars_ = span.char_end;
    bytes_ = span.byte_end;
    span.text = std::move(s.text);
    span.font = std::move(s.font);
    out_.spans.push_back(std::move(span));
  }

  FlatText out_;
  uint64_t chars_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace

FlatText flatten_stext(const StextPage& page) {
  Flattener f;
  for (const StBlock& b : page.blocks) {
    for (const StLine& l : b.lines) f.line(l);
  }
  return f.finish();
}

std::string page_plain_text(const StextPage& page) {
  std::string out;
  for (const StBlock& b : page.blocks) {
    for (const StLine& l : b.lines) {
      for (const StChar& c : l.chars) types::append_utf8(out, c.ch);
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

}  // namespace velmora::pdf::stext
