/*
 * Normalises the page text, settles which entity types are enabled, and hands both texts with
 * their spans to the rule engine as one input. What comes back is filtered, bounds-checked and
 * narrowed to 32-bit records. An error at any stage ends the call, so the caller gets either the
 * page's full result or no records.
 */
#include "core/detect/detect_in_page.h"

#include <set>
#include <string>
#include <utility>

#include "core/patterns/financial_normalize.h"

namespace velmora::core::detect {

std::expected<std::vector<types::DetectionRecord>, types::PatternError> detect_in_page(
    const types::PageText& page, const detect_pii::DetectionConfig& config,
    std::vector<types::PresidioMatch> spans, std::vector<types::PresidioMatch> normalized_spans) {
  // Tested before any other work because the casts to uint32_t at the end rely on it: an accepted
  // end offset is at most the text size, which is then below UINT32_MAX.
  if (page.text.size() >= kMaxDetectPageBytes) {
    return std::unexpected(types::PatternError{.kind = types::PatternError::Kind::kFailed,
                                               .name = "detect_in_page",
                                               .at = 0,
                                               .detail = "page text of 4 GiB or more"});
  }
  auto normalized = financial_normalize::normalize_financial_text(page.text);
  if (!normalized) return std::unexpected(normalized.error());

  std::vector<std::string> enabled;
  // A present but empty entity set enables nothing and drops every detection in the loop below.
  if (config.entities) {
    enabled.assign(config.entities->begin(), config.entities->end());
  } else {
    // The set removes duplicates, so a PERSON span and the PERSON default give one entry, and the
    // list comes out in byte order. The spans must be read here, before they are moved into the
    // input.
    std::set<std::string> types;
    for (const auto& span : spans) types.insert(span.entity_type);
    for (const auto& span : normalized_spans) types.insert(span.entity_type);
    for (std::string_view type : kDefaultEntities) types.emplace(type);
    enabled.assign(types.begin(), types.end());
  }

  const detect_pii::DetectPiiInput input{.text = page.text,
                                         .spans = std::move(spans),
                                         .normalized_text = std::move(*normalized),
                                         .normalized_spans = std::move(normalized_spans),
                                         .entities = std::move(enabled),
                                         .person_min_score = config.person_min_score,
                                         .other_min_score = config.other_min_score};
  auto detections = detect_pii::detect_pii(input);
  if (!detections) return std::unexpected(detections.error());

  std::vector<types::DetectionRecord> out;
  out.reserve(detections->size());
  for (labeled::Detection& d : *detections) {
    // This skip comes before the bounds test, so a bad span of an unwanted type does not refuse
    // the page.
    if (config.entities && !config.entities->contains(d.entity_type)) continue;
    // A span outside the page text would be narrowed to the wrong bytes; it is a fault of the
    // rule engine and refuses the page instead of redacting elsewhere.
    if (d.start > d.end || d.end > page.text.size()) {
      return std::unexpected(
          types::PatternError{.kind = types::PatternError::Kind::kFailed,
                              .name = "detect_in_page",
                              .at = d.start,
                              .detail = "a detection span outside the page text"});
    }
    out.push_back({.entity_type = std::move(d.entity_type),
                   .text = std::move(d.text),
                   .score = d.score,
                   .page = page.page,
                   .start = static_cast<uint32_t>(d.start),
                   .end = static_cast<uint32_t>(d.end)});
  }
  return out;
}

}  // namespace velmora::core::detect
