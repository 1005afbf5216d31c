// A block is read downwards from its anchor only as far as an address reaches: five lines, gaps
// of under two line heights, and the city line with its ZIP code as the natural end. Captions and
// part headings end the walk because a form's next field starts there. Blocks that read as an
// institution's address (an organisation line in the block, or a letterhead or transaction context
// above it) stay visible: those are not personal data.
#include "orchestrator/passes/nameblock_below.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "core/filters/institution_contact.h"
#include "core/filters/plausible_address.h"
#include "orchestrator/passes/caption.h"
#include "orchestrator/passes/nameblock_street.h"
#include "orchestrator/passes/nameblock_text.h"
#include "types/unicode.h"

namespace velmora::engine::nameblock {
namespace {

namespace ic = core::institution_contact;

// Every measure is taken from a height of at least this many points.
constexpr float kMinAnchorHeight = 6.0f;
// Line above: aligned within this share of the height (at least kMinAnchorHeight), bottom at most
// this many heights above the line's top and this share below it.
constexpr float kAboveAlignShare = 0.8f;
constexpr float kAboveReachHeights = 2.5f;
constexpr float kAboveOverlapShare = 0.3f;
// The letterhead chain looks at most this many lines up.
constexpr size_t kLetterheadChainLines = 4;
// Block measures, in anchor heights.
constexpr float kBlockAlignShare = 0.8f;
constexpr float kBlockGapHeights = 1.8f;
constexpr float kBlockReachHeights = 4.5f;
constexpr float kBlockStartShare = 0.3f;
// An address block is never longer than this.
constexpr size_t kMaxBlockLines = 5;
// A block line of more words than this is prose.
constexpr size_t kMaxBlockLineWords = 6;

bool below_is_finite(const Anchor& a) {
  return std::isfinite(a.x0) && std::isfinite(a.top) && std::isfinite(a.bottom);
}

// "Part II", "PART 3.", "Part IV:" start the next part of a form; "Part 2a" and "Parts III" do not.
bool below_is_part_heading(std::string_view text) {
  const std::vector<std::string_view> ws = nbtext::ws_words(text);
  if (ws.size() < 2 || nbtext::ascii_lower(ws[0]) != "part") return false;
  const std::string_view w = ws[1];
  size_t digits = 0;
  while (digits < w.size() && nbtext::is_ascii_digit(w[digits])) ++digits;
  size_t roman = 0;
  while (roman < w.size() && (w[roman] == 'I' || w[roman] == 'V' || w[roman] == 'X')) ++roman;
  const size_t run = std::max(digits, roman);
  if (run == 0) return false;
  if (run == w.size()) return true;
  return !types::is_lowercase(nbtext::scalar_at(w, run).c);
}

bool below_has_leader_dots(std::string_view s) { return s.find("....") != std::string_view::npos; }

// Whether a segment of a block line names an organisation that is not a practice named after
// people; the walk of a line ends at its first segment with a digit (the street part).
bool below_line_names_org(std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != '.') continue;
    const std::string_view seg = text.substr(start, i - start);
    start = i + 1;
    if (nbtext::has_ascii_digit(seg)) return false;
    if (ic::is_org_name_line(seg) && !ic::is_people_named_practice(seg)) return true;
  }
  return false;
}

}  // namespace

const Line* line_above(const Line& line, std::span<const Line> lines) {
  const float h = std::max(line.y1 - line.y0, kMinAnchorHeight);
  const float align = std::max(kAboveAlignShare * h, kMinAnchorHeight);
  const float lowest = line.y0 - kAboveReachHeights * h;
  const float highest = line.y0 + kAboveOverlapShare * h;
  const Line* best = nullptr;
  for (const Line& cand : lines) {
    if (nbtext::trim(cand.text).empty()) continue;
    if (!(std::fabs(cand.x0 - line.x0) <= align)) continue;
    if (!(cand.y1 >= lowest && cand.y1 <= highest)) continue;
    if (best == nullptr || cand.y1 > best->y1) best = &cand;
  }
  return best;
}

std::expected<bool, types::PatternError> institution_or_txn_context_above(
    const Line& line, std::span<const Line> lines) {
  const Line* above = line_above(line, lines);
  if (above != nullptr) {
    const std::string_view t = above->text;
    if (ic::has_transaction_context(t) || ic::has_remit_framing(t) ||
        ic::has_service_phone_context(t) || ic::has_institution_entity_marker(t) ||
        ic::is_org_name_line(t))
      return true;
  }
  std::vector<std::string_view> chain;
  const Line* cur = above;
  while (cur != nullptr && chain.size() < kLetterheadChainLines) {
    chain.push_back(cur->text);
    cur = line_above(*cur, lines);
  }
  if (chain.empty()) return false;
  return ic::is_org_letterhead(chain);
}

std::expected<std::vector<LineRect>, types::PatternError> address_block_below(
    Anchor anchor, std::span<const Line> lines, bool name_anchored) {
  namespace pa = core::plausible_address;
  if (!below_is_finite(anchor)) return std::vector<LineRect>{};
  const float h = std::max(anchor.bottom - anchor.top, kMinAnchorHeight);
  const float align = std::max(kBlockAlignShare * h, kMinAnchorHeight);
  const float max_gap = kBlockGapHeights * h;
  const float reach = anchor.bottom + kBlockReachHeights * h;
  const float lowest_start = anchor.bottom - kBlockStartShare * h;

  std::vector<const Line*> candidates;
  for (const Line& l : lines) {
    if (!(l.y0 >= lowest_start)) continue;
    if (!(std::fabs(l.x0 - anchor.x0) <= align)) continue;
    if (nbtext::trim(l.text).empty()) continue;
    candidates.push_back(&l);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Line* a, const Line* b) { return float_key_less(a->y0, b->y0); });

  std::vector<const Line*> block;
  for (const Line* l : candidates) {
    if (caption::is_non_address_caption(l->text)) break;
    if (below_is_part_heading(l->text)) break;
    if (block.empty()) {
      if (l->y0 > reach) break;
    } else if (block.size() >= kMaxBlockLines || l->y0 - block.back()->y1 > max_gap) {
      break;
    }
    block.push_back(l);
    if (!is_street_line(l->text) && nbtext::has_five_digit_run(l->text)) break;
  }
  if (block.empty()) return std::vector<LineRect>{};

  for (const Line* l : block) {
    if (word_count(l->text) > kMaxBlockLineWords || l->text.find('$') != std::string::npos ||
        below_has_leader_dots(l->text))
      return std::vector<LineRect>{};
  }

  bool has_street = false;
  std::string joined;
  for (const Line* l : block) {
    has_street = has_street || is_street_line(l->text);
    if (!joined.empty()) joined.push_back(' ');
    joined += l->text;
  }
  auto signals = pa::address_signals(strip_parens(joined));
  if (!signals) return std::unexpected(signals.error());
  bool accepted = false;
  if (name_anchored) {
    accepted = has_street || (*signals & (pa::kZipSignal | pa::kStreetSuffixSignal)) != 0;
  } else if (has_street) {
    accepted = std::any_of(block.begin(), block.end(), [](const Line* l) {
      const bool street = is_street_line(l->text);
      return (!street && nbtext::has_five_digit_run(l->text)) ||
             (street && street_line_has_suffix(l->text));
    });
  }
  if (!accepted) return std::vector<LineRect>{};

  if (name_anchored) {
    for (const Line* l : block)
      if (below_line_names_org(l->text)) return std::vector<LineRect>{};
    auto context = institution_or_txn_context_above(*block.front(), lines);
    if (!context) return std::unexpected(context.error());
    if (*context) return std::vector<LineRect>{};
  }

  std::vector<LineRect> out;
  for (const Line* l : block) {
    auto dated = is_signature_or_date_line(l->text);
    if (!dated) return std::unexpected(dated.error());
    if (*dated) continue;
    if (is_form_label(l->text) && !is_street_line(l->text) && !nbtext::has_five_digit_run(l->text))
      continue;
    for (const LineRect& r : cell_rects(*l)) out.push_back(r);
  }
  return out;
}

}  // namespace velmora::engine::nameblock
