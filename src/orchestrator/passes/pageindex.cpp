/*
 * Answers repeated searches over one page's text and spans, building each costly structure on
 * first need and keeping it. The PageIndex constructor admits only spans that agree with the text,
 * and the span lookups and the line-height median work on that list. Substring searches go through
 * Haystack, which scans linearly until enough bytes have been read and then sorts text positions
 * by their four-byte keys. The projections pair a reduced or folded text with a map, so a hit in
 * the projection must be taken through the map to get a page offset. Searches and first uses
 * change the stored state, so an index shared between threads needs outside locking.
 */
#include "orchestrator/passes/pageindex.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine {

namespace {

// Positions must fit a u32 for the position index to be built at all.
constexpr uint64_t kHaystackIndexMaxBytes = std::numeric_limits<uint32_t>::max();

// The caller must ensure that at + 4 does not pass the end. Going through unsigned char keeps
// bytes from 0x80 up from sign-extending into the rest of the key.
uint32_t haystack_key_at(std::string_view text, size_t at) {
  uint32_t key = 0;
  for (size_t k = 0; k < 4; ++k)
    key |= uint32_t{static_cast<unsigned char>(text[at + k])} << (8 * k);
  return key;
}

}  // namespace

// Sets `owns_` rather than pointing `borrowed_` at the string, since a view into a short string
// would dangle once the Haystack is moved.
Haystack Haystack::owning(std::string text) {
  Haystack h;
  h.owned_ = std::move(text);
  h.owns_ = true;
  return h;
}

std::vector<uint64_t> Haystack::occurrences(std::string_view needle) {
  std::vector<uint64_t> out;
  const std::string_view hay = text();
  if (needle.empty() || needle.size() > hay.size()) return out;
  const bool eligible = needle.size() >= 4 && hay.size() >= kHaystackIndexMinBytes &&
                        hay.size() < kHaystackIndexMaxBytes;
  if (eligible) {
    // Each eligible scan is charged the full text length, so for 20000 bytes eight searches bring
    // `scanned_` to 160000 and the ninth goes to the index.
    if (index_ || scanned_ >= kHaystackScansBeforeIndex * hay.size()) return lookup(needle);
    scanned_ += hay.size();
  }
  size_t from = 0;
  while (from < hay.size()) {
    const size_t at = hay.find(needle, from);
    if (at == std::string_view::npos) break;
    out.push_back(at);
    // Advances by one character, not by the needle's length, so overlapping hits are kept: "aa" in
    // "aaa" is found at 0 and 1.
    from = at + pageindex::decode_at(hay, at).len;
  }
  return out;
}

// Relies on the size limits checked in occurrences: the text has at least four bytes, so size - 3
// cannot wrap, and its positions fit in 32 bits. Pairs sort by key, then position, so equal keys
// keep ascending positions. The keys are then dropped, as lookup can recompute them from the text.
void Haystack::build_index() {
  const std::string_view hay = text();
  std::vector<std::pair<uint32_t, uint32_t>> keyed;
  keyed.reserve(hay.size() - 3);
  for (size_t i = 0; i + 4 <= hay.size(); ++i)
    keyed.emplace_back(haystack_key_at(hay, i), static_cast<uint32_t>(i));
  std::sort(keyed.begin(), keyed.end());
  std::vector<uint32_t> positions;
  positions.reserve(keyed.size());
  for (const auto& [key, pos] : keyed) positions.push_back(pos);
  index_ = std::move(positions);
}

// Finds the index range of every four-byte window of the needle and verifies only the candidates
// of the rarest one. The needle must have at least four bytes, or there is no window and the
// result is empty.
std::vector<uint64_t> Haystack::lookup(std::string_view needle) {
  if (!index_) build_index();
  const std::string_view hay = text();
  const std::vector<uint32_t>& idx = *index_;
  auto key_of = [&](uint32_t pos) { return haystack_key_at(hay, pos); };
  size_t best_w = 0;
  std::pair<size_t, size_t> best{0, 0};
  bool have_best = false;
  for (size_t w = 0; w + 4 <= needle.size(); ++w) {
    const uint32_t key = haystack_key_at(needle, w);
    auto lo =
        std::partition_point(idx.begin(), idx.end(), [&](uint32_t p) { return key_of(p) < key; });
    auto hi = std::partition_point(lo, idx.end(), [&](uint32_t p) { return key_of(p) <= key; });
    // A window that occurs nowhere in the text rules out the whole needle.
    if (lo == hi) return {};
    const auto range = std::pair<size_t, size_t>(static_cast<size_t>(lo - idx.begin()),
                                                 static_cast<size_t>(hi - idx.begin()));
    if (!have_best || range.second - range.first < best.second - best.first) {
      best = range;
      best_w = w;
      have_best = true;
    }
  }
  std::vector<uint64_t> out;
  for (size_t k = best.first; k < best.second; ++k) {
    const uint64_t p = idx[k];
    // `p` is where the window sits, not the needle: with best_w 2, position 100 means a start at
    // 98. A position below best_w would wrap the subtraction. Positions within the range ascend,
    // so the hits need no sorting.
    if (p < best_w) continue;
    const uint64_t s = p - best_w;
    if (s + needle.size() > hay.size()) continue;
    ++verified_;
    if (hay.substr(s, needle.size()) == needle) out.push_back(s);
  }
  return out;
}

PageIndex::PageIndex(std::string_view text, std::span<const FlatSpan> spans)
    : hay_(text), text_(text), spans_(spans) {
  valid_.reserve(spans.size());
  for (const FlatSpan& s : spans) {
    // Stores pointers into the caller's array, so the spans must stay in place for as long as this
    // index is used.
    if (pageindex::span_matches_text(text, s)) valid_.push_back(&s);
  }
}

std::vector<const FlatSpan*> PageIndex::spans_in(uint64_t start, uint64_t end) {
  if (valid_.size() < kSpanIntervalThreshold) return spans_in_linear(start, end);
  return spans_in_indexed(start, end);
}

std::vector<const FlatSpan*> PageIndex::spans_in_linear(uint64_t start, uint64_t end) const {
  std::vector<const FlatSpan*> out;
  for (const FlatSpan* s : valid_) {
    if (s->byte_start < end && s->byte_end > start) out.push_back(s);
  }
  return out;
}

// Must return the same spans in the same order as spans_in_linear. Ends need not ascend when
// sorted by start, but their running maximum does, so it can be bisected. For spans [0,10), [2,4),
// [5,8) and query [6,7), the maxima are 10, 10, 10, all three are candidates, and the end test
// drops the second.
std::vector<const FlatSpan*> PageIndex::spans_in_indexed(uint64_t start, uint64_t end) {
  if (!intervals_) {
    SpanIntervals iv;
    iv.order.resize(valid_.size());
    for (size_t i = 0; i < valid_.size(); ++i) iv.order[i] = i;
    std::stable_sort(iv.order.begin(), iv.order.end(), [&](uint64_t a, uint64_t b) {
      return valid_[a]->byte_start < valid_[b]->byte_start;
    });
    iv.max_end.reserve(iv.order.size());
    uint64_t run = 0;
    for (uint64_t k : iv.order) {
      run = std::max(run, valid_[k]->byte_end);
      iv.max_end.push_back(run);
    }
    intervals_ = std::move(iv);
  }
  const SpanIntervals& iv = *intervals_;
  const size_t e =
      static_cast<size_t>(std::partition_point(iv.max_end.begin(), iv.max_end.end(),
                                               [&](uint64_t m) { return m <= start; }) -
                          iv.max_end.begin());
  const size_t f = static_cast<size_t>(
      std::partition_point(iv.order.begin(), iv.order.end(),
                           [&](uint64_t k) { return valid_[k]->byte_start < end; }) -
      iv.order.begin());
  std::vector<uint64_t> hits;
  for (size_t k = e; k < f; ++k) {
    if (valid_[iv.order[k]]->byte_end > start) hits.push_back(iv.order[k]);
  }
  // Candidates come in start order; sorting their indexes restores list order.
  std::sort(hits.begin(), hits.end());
  std::vector<const FlatSpan*> out;
  out.reserve(hits.size());
  for (uint64_t h : hits) out.push_back(valid_[h]);
  return out;
}

Haystack& PageIndex::lower_haystack() {
  if (!lower_) {
    std::string low(text_);
    for (char& c : low) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    }
    lower_ = Haystack::owning(std::move(low));
  }
  return *lower_;
}

Projected& PageIndex::ws_projection() {
  if (!ws_) ws_ = pageindex::project_ws(text_);
  return *ws_;
}

Projected& PageIndex::digit_projection() {
  if (!digits_) digits_ = pageindex::project_digits(text_);
  return *digits_;
}

Projected& PageIndex::folded_projection() {
  if (!folded_) folded_ = pageindex::project_folded(text_);
  return *folded_;
}

std::optional<float> PageIndex::median_line_height() {
  if (!line_height_) {
    std::vector<float> heights;
    for (const FlatSpan* s : valid_) {
      const float w = span_width(*s);
      const float h = span_height(*s);
      // NaN fails every one of these comparisons, so a non-finite box never counts.
      if (!(h > 0) || !(h <= w) || !(h < kMedianLineMaxHeight)) continue;
      if (types::utf8_length(types::trim_unicode_space(s->text)) < 2) continue;
      heights.push_back(h);
    }
    if (heights.size() < 3) {
      // emplace fills the outer optional with an empty inner one, which records "computed, no
      // median". Assigning nullopt would clear the outer one and repeat the work on each call.
      line_height_.emplace(std::nullopt);
    } else {
      std::sort(heights.begin(), heights.end());
      // With an even count this takes the upper middle value: 8, 9, 11, 12 gives 11.
      line_height_.emplace(heights[heights.size() / 2]);
    }
  }
  return *line_height_;
}

namespace pageindex {

Utf8Char decode_at(std::string_view text, size_t at) {
  const core::text_scan::Scalar sc = core::text_scan::decode_scalar(text, at);
  return {sc.c, static_cast<uint32_t>(sc.size)};
}

Projected project_ws(std::string_view text) {
  Projected p;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_at(text, i);
    if (!types::is_unicode_space(c.cp)) {
      out.append(text.substr(i, c.len));
      // One entry per byte keeps the map as long as the projected text: "a b" becomes "ab" with
      // map 0, 2.
      for (uint32_t k = 0; k < c.len; ++k) p.map.push_back(i);
    }
    i += c.len;
  }
  p.hay = Haystack::owning(std::move(out));
  return p;
}

// Walking bytes is enough, since no byte of a multi-byte UTF-8 character falls in the ASCII digit
// range. "12-34" becomes "1234" with map 0, 1, 3, 4.
Projected project_digits(std::string_view text) {
  Projected p;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      out.push_back(text[i]);
      p.map.push_back(i);
    }
  }
  p.hay = Haystack::owning(std::move(out));
  return p;
}

Projected project_folded(std::string_view text) {
  Projected p;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_at(text, i);
    const std::string_view ch = text.substr(i, c.len);
    if (c.len == 1) {
      char b = ch[0];
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 0x20);
      out.push_back(b);
      p.map.push_back(i);
    } else {
      // Lower-casing can change the byte length: "İ" takes two bytes and folds to three, all
      // mapped to the same source offset.
      const std::string low = types::is_valid_utf8(ch) ? types::to_lower_full(ch) : std::string(ch);
      out.append(low);
      for (size_t k = 0; k < low.size(); ++k) p.map.push_back(i);
    }
    i += c.len;
  }
  p.hay = Haystack::owning(std::move(out));
  return p;
}

std::string fold_case(std::string_view text) {
  Projected p = project_folded(text);
  return std::string(p.hay.text());
}

// Needs ascending starts; `t` is the first offset not covered by the last kept match. Starts 0, 1,
// 2, 3 with length 2 keep 0 and 2.
std::vector<uint64_t> greedy_non_overlapping(std::span<const uint64_t> starts, uint64_t len) {
  std::vector<uint64_t> out;
  uint64_t t = 0;
  for (uint64_t s : starts) {
    if (s >= t) {
      out.push_back(s);
      t = s + len;
    }
  }
  return out;
}

bool span_matches_text(std::string_view text, const FlatSpan& span) {
  const auto slice = checked_slice(text, span.byte_start, span.byte_end);
  if (!slice || *slice != span.text) return false;
  uint64_t prev = span.byte_start;
  bool first = true;
  for (const CharBox& c : span.chars) {
    if (c.byte_offset < span.byte_start || c.byte_offset >= span.byte_end) return false;
    // The first character may sit exactly at byte_start, which `prev` starts from, so it skips
    // this test; after it, a repeated offset fails like a descending one.
    if (!first && c.byte_offset <= prev) return false;
    prev = c.byte_offset;
    first = false;
  }
  return true;
}

std::optional<std::string_view> checked_slice(std::string_view text, uint64_t a, uint64_t b) {
  // The range is checked before the boundary tests and the subtraction, so b - a cannot wrap. An
  // empty range on a boundary yields an empty view, not nullopt.
  if (a > b || b > text.size()) return std::nullopt;
  if (!types::is_char_boundary(text, a) || !types::is_char_boundary(text, b)) return std::nullopt;
  return text.substr(a, b - a);
}

}  // namespace pageindex

}  // namespace velmora::engine
