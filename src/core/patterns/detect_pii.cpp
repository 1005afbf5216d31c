#include "core/patterns/detect_pii.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "core/filters/detail/text_scan.h"
#include "core/labeled/account_holder_header.h"
#include "core/labeled/labeled.h"
#include "core/patterns/detect_pii_vetoes.h"
#include "core/patterns/iban.h"
#include "core/patterns/intl_address.h"
#include "core/patterns/micr_account.h"
#include "core/patterns/national_id.h"
#include "core/patterns/payment_card.h"
#include "types/utf8.h"

namespace velmora::core::detect_pii {
namespace {

using labeled::Detection;
using DetectPiiEnabledSet = std::set<std::string, std::less<>>;
using DetectPiiResult = std::expected<void, types::PatternError>;

// How far before the normalised start the map-back looks first. Normalisation only shortens the
// text, so the page text's place of a piece lies at or after its normalised offset unless the
// normalisation of an earlier line joined more; the margin absorbs small shifts from either side.
constexpr size_t kDetectPiiMapWindowBack = 20;

// A model span's score passes its floor unless it is below it; a score that does not compare
// (NaN) is not below.
[[nodiscard]] bool detect_pii_score_passes(double score, double floor) { return !(score < floor); }

[[nodiscard]] size_t detect_pii_char_count(std::string_view s) {
  size_t count = 0;
  for (const char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
  }
  return count;
}

// Whether a model span found on `source` is admitted: an enabled type, a score at or over its
// floor, a valid span of `source` whose trimmed text has two characters or more.
[[nodiscard]] bool detect_pii_admits_model_span(const types::PresidioMatch& span,
                                                std::string_view source,
                                                const DetectPiiEnabledSet& enabled,
                                                const DetectPiiInput& input) {
  if (!enabled.contains(span.entity_type)) return false;
  const double floor =
      span.entity_type == "PERSON" ? input.person_min_score : input.other_min_score;
  if (!detect_pii_score_passes(span.score, floor)) return false;
  if (!text_scan::is_valid_span(source, span.start, span.end)) return false;
  const std::string_view value = source.substr(span.start, span.end - span.start);
  return detect_pii_char_count(text_scan::trim_space(value)) >= 2;
}

// A finding of the normalised text moved onto the page text, or nothing when it does not map.
[[nodiscard]] std::optional<Detection> detect_pii_mapped_back(std::string_view text,
                                                              std::string_view entity_type,
                                                              std::string_view needle,
                                                              size_t normalized_start,
                                                              double score) {
  const auto range = map_normalized_to_original_local(text, needle, normalized_start);
  if (!range || !text_scan::is_valid_span(text, range->first, range->second)) return std::nullopt;
  return Detection::make(entity_type, text.substr(range->first, range->second - range->first),
                         range->first, range->second, score);
}

// Where each byte of the normalised text stands in the page text. The financial normalisation
// only removes ASCII spaces, so the normalised text is the page text with some spaces left out and
// every other byte keeps its order; then a span of the normalised text maps exactly, also when
// the same piece stands in the page text more than once or earlier lines lost many spaces.
// Nothing when the two texts are not related that way (the map-back then searches).
[[nodiscard]] std::optional<std::vector<size_t>> detect_pii_space_alignment(
    std::string_view text, std::string_view normalized) {
  std::vector<size_t> at(normalized.size());
  size_t i = 0;
  for (size_t j = 0; j < normalized.size(); ++j) {
    while (i < text.size() && text[i] != normalized[j] && text[i] == ' ') ++i;
    if (i == text.size() || text[i] != normalized[j]) return std::nullopt;
    at[j] = i++;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i != text.size()) return std::nullopt;
  return at;
}

// A finding of the normalised text at [start, end) moved onto the page text: through the
// alignment when there is one, else by searching for `needle`. Nothing when it does not map.
[[nodiscard]] std::optional<Detection> detect_pii_moved_to_page(
    std::string_view text, std::string_view normalized,
    const std::optional<std::vector<size_t>>& alignment, std::string_view entity_type,
    std::string_view needle, size_t start, size_t end, double score) {
  if (alignment && start < end && text_scan::is_valid_span(normalized, start, end)) {
    const size_t first = (*alignment)[start];
    const size_t last = (*alignment)[end - 1] + 1;
    if (!text_scan::is_valid_span(text, first, last)) return std::nullopt;
    return Detection::make(entity_type, text.substr(first, last - first), first, last, score);
  }
  return detect_pii_mapped_back(text, entity_type, needle, start, score);
}

[[nodiscard]] DetectPiiResult detect_pii_append(
    std::vector<Detection>& out, std::expected<std::vector<Detection>, types::PatternError> found) {
  if (!found) return std::unexpected(std::move(found.error()));
  out.insert(out.end(), std::make_move_iterator(found->begin()),
             std::make_move_iterator(found->end()));
  return {};
}

// The selection order: longer spans first, then higher scores (NaN after every number, so the
// order stays a strict weak order), then smaller starts.
[[nodiscard]] bool detect_pii_ranks_before(const Detection& a, const Detection& b) {
  const size_t la = a.end >= a.start ? a.end - a.start : 0;
  const size_t lb = b.end >= b.start ? b.end - b.start : 0;
  if (la != lb) return la > lb;
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.score != b.score) return a.score > b.score;
  return a.start < b.start;
}

// One accepted detection of the selection and when it was accepted (the earlier keeps its type
// and score when a later one widens it).
struct DetectPiiAccepted {
  size_t rank = 0;
  Detection detection;
};

}  // namespace

std::optional<std::pair<size_t, size_t>> map_normalized_to_original_local(std::string_view text,
                                                                          std::string_view needle,
                                                                          size_t normalized_start) {
  if (needle.empty()) return std::nullopt;
  // The needle as tokens: each character that is not an ASCII space, and each run of spaces by
  // its length. Between two characters any run of spaces (none included) may stand; a run of k
  // spaces in the needle needs k or more in the text and takes the whole run, as the pattern of
  // the needle's characters joined by "[ ]*" does under leftmost-first matching.
  struct Token {
    std::string_view chars;  // empty for a run of spaces
    size_t spaces = 0;
  };
  std::vector<Token> tokens;
  for (size_t i = 0; i < needle.size();) {
    if (needle[i] == ' ') {
      size_t j = i;
      while (j < needle.size() && needle[j] == ' ') ++j;
      tokens.push_back({{}, j - i});
      i = j;
      continue;
    }
    const size_t len = text_scan::decode_scalar(needle, i).size;
    tokens.push_back({needle.substr(i, len), 0});
    i += len;
  }
  const auto space_run = [&](size_t at) {
    size_t j = at;
    while (j < text.size() && text[j] == ' ') ++j;
    return j - at;
  };
  const auto match_at = [&](size_t at) -> std::optional<size_t> {
    size_t pos = at;
    for (size_t t = 0; t < tokens.size(); ++t) {
      const Token& tok = tokens[t];
      if (tok.chars.empty()) {
        const size_t run = space_run(pos);
        if (run < tok.spaces) return std::nullopt;
        pos += run;
        continue;
      }
      if (t > 0) pos += space_run(pos);
      if (text.substr(pos, tok.chars.size()) != tok.chars) return std::nullopt;
      pos += tok.chars.size();
    }
    return pos;
  };
  const auto first_from = [&](size_t from) -> std::optional<std::pair<size_t, size_t>> {
    const std::string_view lead = tokens.front().chars.empty() ? " " : tokens.front().chars;
    for (size_t at = text.find(lead, from); at != std::string_view::npos;
         at = text.find(lead, at + 1)) {
      if (!types::is_char_boundary(text, at)) continue;
      if (const auto end = match_at(at)) return std::pair{at, *end};
    }
    return std::nullopt;
  };
  const size_t window =
      text_scan::floor_char_boundary(text, std::min(normalized_start > kDetectPiiMapWindowBack
                                                        ? normalized_start - kDetectPiiMapWindowBack
                                                        : 0,
                                                    text.size()));
  if (const auto local = first_from(window)) return local;
  if (window == 0) return std::nullopt;
  return first_from(0);
}

std::vector<Detection> select_detections(std::string_view text, std::vector<Detection> detections) {
  std::erase_if(detections, [&](const Detection& d) {
    return d.start == d.end || !text_scan::is_valid_span(text, d.start, d.end);
  });
  std::stable_sort(detections.begin(), detections.end(), detect_pii_ranks_before);
  // Accepted detections by start; their spans never overlap, so the ones a new span overlaps
  // are neighbours in this map.
  std::map<size_t, DetectPiiAccepted> accepted;
  for (size_t rank = 0; rank < detections.size(); ++rank) {
    Detection& d = detections[rank];
    auto first = accepted.upper_bound(d.start);
    if (first != accepted.begin()) {
      auto before = std::prev(first);
      if (before->second.detection.end > d.start) first = before;
    }
    auto last = first;
    while (last != accepted.end() && last->second.detection.start < d.end) ++last;
    if (first == last) {
      const size_t start = d.start;
      accepted.emplace(start, DetectPiiAccepted{rank, std::move(d)});
      continue;
    }
    // The overlapped detections and this one become one detection over their union, typed and
    // scored as the earliest accepted of them, so no byte that only a lower-ranked finding
    // covered is left out.
    size_t start = d.start;
    size_t end = d.end;
    auto winner = first;
    for (auto it = first; it != last; ++it) {
      start = std::min(start, it->second.detection.start);
      end = std::max(end, it->second.detection.end);
      if (it->second.rank < winner->second.rank) winner = it;
    }
    DetectPiiAccepted merged = std::move(winner->second);
    if (merged.detection.start != start || merged.detection.end != end) {
      merged.detection.start = start;
      merged.detection.end = end;
      merged.detection.text = std::string(text.substr(start, end - start));
    }
    accepted.erase(first, last);
    accepted.emplace(start, std::move(merged));
  }
  std::vector<DetectPiiAccepted> kept;
  kept.reserve(accepted.size());
  for (auto& [start, a] : accepted) kept.push_back(std::move(a));
  std::sort(kept.begin(), kept.end(), [](const DetectPiiAccepted& a, const DetectPiiAccepted& b) {
    if (detect_pii_ranks_before(a.detection, b.detection)) return true;
    if (detect_pii_ranks_before(b.detection, a.detection)) return false;
    return a.rank < b.rank;
  });
  std::vector<Detection> out;
  out.reserve(kept.size());
  for (DetectPiiAccepted& a : kept) out.push_back(std::move(a.detection));
  return out;
}

std::expected<std::vector<Detection>, types::PatternError> detect_pii(const DetectPiiInput& input) {
  if (input.entities.empty()) return std::vector<Detection>{};
  const DetectPiiEnabledSet enabled(input.entities.begin(), input.entities.end());
  const auto is_enabled = [&](std::string_view type) { return enabled.contains(type); };
  const std::string_view text = input.text;
  const std::string_view normalized = input.normalized_text;
  const bool normalized_differs = normalized != text;
  const std::optional<std::vector<size_t>> alignment =
      normalized_differs ? detect_pii_space_alignment(text, normalized) : std::nullopt;

  std::vector<Detection> working;
  for (const types::PresidioMatch& span : input.spans) {
    if (!detect_pii_admits_model_span(span, text, enabled, input)) continue;
    working.push_back(Detection::make(span.entity_type,
                                      text.substr(span.start, span.end - span.start), span.start,
                                      span.end, span.score));
  }
  if (normalized_differs) {
    for (const types::PresidioMatch& span : input.normalized_spans) {
      if (!detect_pii_admits_model_span(span, normalized, enabled, input)) continue;
      auto mapped = detect_pii_moved_to_page(text, normalized, alignment, span.entity_type,
                                             normalized.substr(span.start, span.end - span.start),
                                             span.start, span.end, span.score);
      if (mapped) working.push_back(std::move(*mapped));
    }
  }

  if (auto r = detect_pii_append(working, labeled::find_labeled_values(text)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (is_enabled("PERSON")) {
    if (auto r =
            detect_pii_append(working, account_holder_header::find_account_holder_headers(text));
        !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = detect_pii_append(working, account_holder_header::find_person_label_headers(text));
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (is_enabled("BANK_ACCOUNT")) {
    for (auto finder : {micr_account::find_micr_account_detections, iban::find_iban_detections}) {
      if (auto r = detect_pii_append(working, finder(text)); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
  }
  // Payment cards are wanted with their own type and with the account types, which a card number
  // is one of to a caller that asks for accounts.
  if (is_enabled("CREDIT_CARD") || is_enabled("BANK_ACCOUNT") || is_enabled("US_BANK_NUMBER")) {
    if (auto r = detect_pii_append(working, payment_card::find_payment_card_detections(text)); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (is_enabled("LABELED_ID")) {
    if (auto r = detect_pii_append(working, national_id::find_national_id_detections(text)); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (normalized_differs) {
    auto found = labeled::find_labeled_values(normalized);
    if (!found) return std::unexpected(std::move(found.error()));
    for (const Detection& d : *found) {
      auto mapped = detect_pii_moved_to_page(text, normalized, alignment, d.entity_type, d.text,
                                             d.start, d.end, d.score);
      if (mapped) working.push_back(std::move(*mapped));
    }
  }

  if (auto r = run_veto_chain(working, text); !r) return std::unexpected(std::move(r.error()));
  // The derived detections below are not put through the vetoes.
  if (is_enabled("PERSON")) {
    if (auto r = append_practice_person_names(working, text); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (is_enabled("US_ADDRESS")) {
    if (auto r = detect_pii_append(working, intl_address::person_foreign_addresses(text, working));
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (auto r = extend_address_starts(working, text); !r) {
    return std::unexpected(std::move(r.error()));
  }

  return select_detections(text, std::move(working));
}

}  // namespace velmora::core::detect_pii
