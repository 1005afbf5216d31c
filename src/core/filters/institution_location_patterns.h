// Patterns of institution_location, which tells a place of business's address from a person's.
// Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include <string_view>

#include "types/pattern.h"

namespace velmora::core::institution_location {

// Wording that frames an address as a business location.
inline constexpr types::PatternSpec kLocationFramingSpec{
    "LOCATION_FRAMING_RE",
    R"re((?i)\b(?:store|branch|pharmacy|clinic|laboratory|lab|dealership|facility|bank)\s+(?:location|address|hours)\b|^\s*(?:store|branch|pharmacy)\s*(?:#|no\.?|number)?\s*:|\b(?:dispensing|filling|preferred)\s+pharmacy\b|\bfilled\s+at\b|\bvisit\s+us\s+at\b|\bour\s+(?:new\s+)?(?:address|location|office|branch|store|clinic)\b|\bwe\s+are\s+located\b|\bwe\s+have\s+moved\b)re"};

// The location names that LOCATION_HEAD_RE accepts before a number.
inline constexpr std::string_view kLocationWords =
    "store|branch|location|office|site|campus|facility|outlet|depot|station|registrar|agency|"
    "pharmacy|clinic|lab|laboratory";

// A line that is only a location name with its number ("Eastside Store #1234").
inline constexpr types::PatternSpec kLocationHeadSpec{
    "LOCATION_HEAD_RE",
    R"re((?i)^\s*(?:[A-Za-z][\w.&'\-]*\s+){0,3}(?:)re"
    "store|branch|location|office|site|campus|facility|outlet|depot|station|registrar|agency|"
    "pharmacy|clinic|lab|laboratory"
    R"re()\s*(?:#|no\.?|num(?:ber)?\.?|id)?\s*[:#]?\s*[A-Z]?\d[\w\-]{0,8}\s*$)re"};
static_assert(kLocationHeadSpec.source.find(kLocationWords) != std::string_view::npos,
              "LOCATION_HEAD_RE must be built around kLocationWords");

// A line that is only a box number.
inline constexpr types::PatternSpec kBareBoxSpec{
    "BARE_BOX_RE",
    R"re((?i)^\s*(?:box|bx|pob|drawer|lockbox|lock\s+box)\s*#?\s*\d{3,7}\s*(?:,.*)?$)re"};

inline constexpr types::PatternSpec kInstitutionLocationPatternSpecs[] = {
    kLocationFramingSpec, kLocationHeadSpec, kBareBoxSpec};
inline constexpr types::PatternTable kInstitutionLocationPatternTable{
    "institution location", kInstitutionLocationPatternSpecs};

}  // namespace velmora::core::institution_location
