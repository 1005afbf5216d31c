// Institutional-address verdicts. Every occurrence of the address text in the memo's pages casts
// at most one vote: the ownership filter's verdict for the lines around it decides, except that an
// undecided occurrence votes for the institution only when its line rectangle sits right of a
// caption naming an institution (directly, or through a chain of caption lines climbing to an
// institution's name), and a person's occurrence is outvoted that way only when its block also
// has a one-word header beside an organisation's name. Institutions must win outright.
#include "orchestrator/labels/instaddr.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/filters/detail/text_scan.h"
#include "core/filters/institution_contact.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/labels/instaddr_patterns.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/pageindex.h"
#include "orchestrator/run/pipeline.h"
#include "types/utf8.h"

namespace velmora::engine::instaddr {
namespace {

namespace ic = core::institution_contact;
using PatternBool = std::expected<bool, types::PatternError>;

// Heights below this many points count as this much when reaching up for captions.
constexpr float kMinLineHeight = 4;
// A caption is at most 48 characters, ends within 1 point left of the value, at most 400 points
// left of it, and its bottom at most 8 line heights above the value's top.
constexpr size_t kCaptionMaxChars = 48;
constexpr float kCaptionRightSlack = 1;
constexpr float kCaptionMaxShift = 400;
constexpr float kCaptionMaxRise = 8;
// The climb over caption lines: at most 8 lines, each with its left edge within 12 points of the
// one below, its bottom at most 1 point below that one's top and a gap of at most 1.5 heights;
// a line of more than 60 characters is prose, not a caption or a name.
constexpr int kClimbMaxSteps = 8;
constexpr float kClimbMaxShift = 12;
constexpr float kClimbOverlapSlack = 1;
constexpr float kClimbGapFactor = 1.5F;
constexpr size_t kClimbMaxChars = 60;
// A name left of a header may reach 2 points into it.
constexpr float kHeaderLeftSlack = 2;

const types::Pattern& instaddr_institution_address_re() {
  static const types::Pattern pattern(kInstitutionAddressSpec);
  return pattern;
}
const types::Pattern& instaddr_personal_party_re() {
  static const types::Pattern pattern(kPersonalPartySpec);
  return pattern;
}
const types::Pattern& instaddr_institution_word_re() {
  static const types::Pattern pattern(kInstitutionWordSpec);
  return pattern;
}

std::string_view instaddr_trim(std::string_view s) { return types::trim_unicode_space(s); }

bool instaddr_box_meets(const SpanBox& s, const LineRect& r) {
  return r.x0 < s.x1 && r.x1 > s.x0 && r.y0 < s.y1 && r.y1 > s.y0;
}

// The caption printed left of rectangle `r`: the lowest span on the page that ends left of it and
// reads as a caption (ends in ":" or names an address); the first in span order among equals.
const FlatSpan* instaddr_caption_of(std::span<const FlatSpan> spans, const LineRect& r) {
  const float h = std::max(r.y1 - r.y0, kMinLineHeight);
  const FlatSpan* best = nullptr;
  for (const FlatSpan& s : spans) {
    if (detmap::span_is_rotated(s)) continue;
    const std::string_view t = instaddr_trim(s.text);
    if (t.empty() || types::utf8_length(t) > kCaptionMaxChars ||
        !core::text_scan::has_alphabetic(t))
      continue;
    if (!t.ends_with(':') && core::text_scan::ascii_lower(t).find("address") == std::string::npos)
      continue;
    const SpanBox& b = s.bbox;
    if (!(b.x1 <= r.x0 + kCaptionRightSlack && b.y0 <= r.y1 && r.x0 - b.x1 <= kCaptionMaxShift &&
          b.y1 >= r.y0 - kCaptionMaxRise * h))
      continue;
    if (best == nullptr || b.y1 > best->bbox.y1) best = &s;
  }
  return best;
}

// The line printed just above `b` with its left edge near b's: the lowest such span, the last in
// span order among equals. `b` itself is never its own line above (a box of 1 point or less would
// otherwise qualify and send the climb round in place).
const FlatSpan* instaddr_line_above(std::span<const FlatSpan> spans, const FlatSpan& b) {
  const float hb = std::max(b.bbox.y1 - b.bbox.y0, kMinLineHeight);
  const FlatSpan* best = nullptr;
  for (const FlatSpan& s : spans) {
    if (&s == &b || detmap::span_is_rotated(s) || instaddr_trim(s.text).empty()) continue;
    if (!(std::fabs(s.bbox.x0 - b.bbox.x0) <= kClimbMaxShift &&
          s.bbox.y1 <= b.bbox.y0 + kClimbOverlapSlack &&
          b.bbox.y0 - s.bbox.y1 <= kClimbGapFactor * hb))
      continue;
    if (best == nullptr || s.bbox.y1 >= best->bbox.y1) best = &s;
  }
  return best;
}

// Whether the caption chain above caption `caption` ends in an institution's name.
PatternBool instaddr_climb_names_institution(std::span<const FlatSpan> spans,
                                             const FlatSpan& caption) {
  const FlatSpan* b = &caption;
  for (int step = 0; step < kClimbMaxSteps; ++step) {
    const FlatSpan* above = instaddr_line_above(spans, *b);
    if (above == nullptr) return false;
    const std::string_view c = instaddr_trim(above->text);
    if (c.ends_with(':')) {
      auto personal = instaddr_personal_party_re().matches(c);
      if (!personal) return personal;
      if (*personal) return false;  // a person's caption line governs the chain
      b = above;
      continue;
    }
    if (types::utf8_length(c) > kClimbMaxChars) return false;
    auto word = instaddr_institution_word_re().matches(c);
    if (!word || *word) return word;
    return ic::is_org_name_line(c) || ic::has_institution_entity_marker(c);
  }
  return false;
}

// Whether rectangle `r` stands right of a caption that names an institution.
PatternBool instaddr_rect_counts(std::span<const FlatSpan> spans, const LineRect& r) {
  const FlatSpan* caption = instaddr_caption_of(spans, r);
  if (caption == nullptr) return false;
  // The caption is tested as printed: PERSONAL_PARTY_RE's "^\s*name\s*:" sees leading blanks.
  auto personal = instaddr_personal_party_re().matches(caption->text);
  if (!personal) return personal;
  if (*personal) return false;
  auto institution = instaddr_institution_address_re().matches(caption->text);
  if (!institution || *institution) return institution;
  return instaddr_climb_names_institution(spans, *caption);
}

// The line rectangles of `address` on the page that stand right of an institution's caption.
std::expected<std::vector<LineRect>, types::PatternError> instaddr_captioned_rects(
    const InstAddrPage& page, std::string_view address) {
  PageIndex index(page.text(), page.spans());
  std::vector<LineRect> out;
  for (const LineRect& r : pipeline::literal_to_line_rects_in(index, address, "US_ADDRESS")) {
    auto counts = instaddr_rect_counts(page.spans(), r);
    if (!counts) return std::unexpected(std::move(counts).error());
    if (*counts) out.push_back(r);
  }
  return out;
}

// One occurrence of the address in a page text: where it starts, whose it is (true: an
// institution's; nothing: undecided), and for a person's, whether its block has a one-word header.
struct InstaddrOccurrence {
  size_t start = 0;
  std::optional<bool> owner;
  bool one_word_header = false;
};

std::expected<std::vector<InstaddrOccurrence>, types::PatternError> instaddr_occurrences(
    const InstAddrPage& page, std::string_view address) {
  std::vector<InstaddrOccurrence> out;
  for (size_t at = page.text().find(address); at != std::string::npos;
       at = page.text().find(address, at + address.size())) {
    auto owner = ic::address_owner(page.text(), at);
    if (!owner) return std::unexpected(std::move(owner).error());
    InstaddrOccurrence occ{at, *owner, false};
    if (occ.owner == false) {
      auto header = one_word_header(page.text(), page.spans(), at);
      if (!header) return std::unexpected(std::move(header).error());
      occ.one_word_header = *header;
    }
    out.push_back(occ);
  }
  return out;
}

// Whether a span under the occurrence meets one of the institution-captioned rectangles.
bool instaddr_under_captioned(const InstAddrPage& page, size_t start, size_t end,
                              std::span<const LineRect> rects) {
  for (const FlatSpan& s : page.spans()) {
    if (!(s.byte_start < end && s.byte_end > start)) continue;
    for (const LineRect& r : rects)
      if (instaddr_box_meets(s.bbox, r)) return true;
  }
  return false;
}

struct InstaddrVotes {
  uint64_t institution = 0;
  uint64_t person = 0;
};

std::expected<void, types::PatternError> instaddr_vote_page(const InstAddrPage& page,
                                                            std::string_view address,
                                                            InstaddrVotes& votes) {
  auto occurrences = instaddr_occurrences(page, address);
  if (!occurrences) return std::unexpected(std::move(occurrences).error());
  if (occurrences->empty()) return {};
  const bool wants_rects =
      !page.spans().empty() &&
      std::any_of(occurrences->begin(), occurrences->end(), [](const InstaddrOccurrence& o) {
        return o.owner != false || o.one_word_header;
      });
  std::vector<LineRect> rects;
  if (wants_rects) {
    auto found = instaddr_captioned_rects(page, address);
    if (!found) return std::unexpected(std::move(found).error());
    rects = std::move(*found);
  }
  for (const InstaddrOccurrence& o : *occurrences) {
    const bool captioned = instaddr_under_captioned(page, o.start, o.start + address.size(), rects);
    if (o.owner == true) {
      ++votes.institution;
    } else if (!o.owner.has_value()) {
      if (captioned) ++votes.institution;
    } else if (o.one_word_header && captioned) {
      ++votes.institution;
    } else {
      ++votes.person;
    }
  }
  return {};
}

}  // namespace

bool is_address_category(std::string_view category) {
  return category == "ADDRESS" || category == "US_ADDRESS";
}

std::expected<bool, types::PatternError> one_word_header(std::string_view text,
                                                         std::span<const FlatSpan> spans,
                                                         size_t offset) {
  auto found = ic::address_block_header(text, offset);
  if (!found) return std::unexpected(std::move(found).error());
  if (!found->has_value()) return false;
  const std::string_view header = **found;
  const std::string_view word = instaddr_trim(header);
  if (word.empty() || core::text_scan::has_unicode_space(word) || spans.empty()) return false;
  // The header is a slice of the page text, which gives its byte range.
  if (header.data() < text.data() || header.data() + header.size() > text.data() + text.size())
    return false;
  const auto start = static_cast<uint64_t>(header.data() - text.data());
  for (const FlatSpan* h : detmap::spans_in_byte_range(spans, start, start + header.size())) {
    for (const FlatSpan& s : spans) {
      if (&s == h || detmap::span_is_rotated(s)) continue;
      if (!(s.bbox.x1 <= h->bbox.x0 + kHeaderLeftSlack && s.bbox.y0 < h->bbox.y1 &&
            s.bbox.y1 > h->bbox.y0))
        continue;
      auto word_hit = instaddr_institution_word_re().matches(s.text);
      if (!word_hit || *word_hit) return word_hit;
      if (ic::is_org_name_line(instaddr_trim(s.text))) return true;
    }
  }
  return false;
}

std::expected<bool, EngineError> InstAddrMemo::is_institutional(std::string_view address) {
  const std::string_view key = instaddr_trim(address);
  if (key.empty()) return false;
  if (auto hit = cache.find(std::string(key)); hit != cache.end()) return hit->second;
  InstaddrVotes votes;
  for (const InstAddrPage& page : pages) {
    if (auto voted = instaddr_vote_page(page, key, votes); !voted)
      return std::unexpected(
          detect::pattern_failure(voted.error(), static_cast<uint32_t>(page.page)));
  }
  const bool verdict = votes.institution > votes.person;
  cache.insert_or_assign(std::string(key), verdict);
  return verdict;
}

std::expected<uint64_t, EngineError> filter_spine(SpineOutput& out) {
  for (const SpinePageText& p : out.page_texts)
    if (!instaddr_trim(p.text()).empty()) out.inst_addr.pages.push_back(p);

  std::set<std::string, std::less<>> institutional;
  for (const PipelineDetection& d : out.detections) {
    if (!is_address_category(d.category)) continue;
    const std::string_view key = instaddr_trim(d.text);
    if (institutional.contains(key)) continue;
    auto verdict = out.inst_addr.is_institutional(key);
    if (!verdict) return std::unexpected(std::move(verdict).error());
    if (*verdict) institutional.emplace(key);
  }
  if (institutional.empty()) return 0;

  const auto goes = [&](std::string_view category, std::string_view text) {
    return is_address_category(category) && institutional.contains(instaddr_trim(text));
  };
  const size_t before = out.detections.size();
  std::erase_if(out.detections,
                [&](const PipelineDetection& d) { return goes(d.category, d.text); });
  const uint64_t dropped = before - out.detections.size();

  // The two lists are parallel; a request past the end of the records has nothing saying it
  // hides an address, so it stays.
  std::vector<BarRequest> requests;
  std::vector<BarRecord> records;
  for (size_t i = 0; i < out.bar_requests.size() || i < out.bar_records.size(); ++i) {
    const bool has_record = i < out.bar_records.size();
    if (has_record && goes(out.bar_records[i].category, out.bar_records[i].text)) continue;
    if (i < out.bar_requests.size()) requests.push_back(out.bar_requests[i]);
    if (has_record) records.push_back(std::move(out.bar_records[i]));
  }
  out.bar_requests = std::move(requests);
  out.bar_records = std::move(records);
  return dropped;
}

std::string left_visible_message(std::string_view document, uint64_t count) {
  return fmt::format("[{}] instaddr: {} institution address record(s) left visible", document,
                     count);
}

}  // namespace velmora::engine::instaddr
