// Words that place a compass-point name on a hospital floor ("4 West" next to "unit" or "icu"),
// lower case, in their listed order.
#pragma once

#include <iterator>
#include <string_view>

namespace velmora::core::person_city_state {

inline constexpr std::string_view kWingContextWords[] = {
    "ward",
    "wing",
    "unit",
    "floor",
    "fl",
    "level",
    "tower",
    "pavilion",
    "building",
    "bldg",
    "block",
    "annex",
    "hospital",
    "clinic",
    "campus",
    "inpatient",
    "outpatient",
    "icu",
    "nicu",
    "picu",
    "ccu",
    "micu",
    "sicu",
    "pacu",
    "telemetry",
    "stepdown",
    "med-surg",
    "surgical",
    "surgery",
    "urology",
    "cardiology",
    "oncology",
    "neurology",
    "nephrology",
    "radiology",
    "orthopaedics",
    "orthopedics",
    "pediatrics",
    "paediatrics",
    "maternity",
    "obstetrics",
    "gynaecology",
    "gynecology",
    "psychiatry",
    "dermatology",
    "gastroenterology",
    "endocrinology",
    "hematology",
    "haematology",
    "respirology",
    "pulmonology",
    "geriatrics",
    "rehabilitation",
    "rehab",
    "dialysis",
    "postpartum",
    "neonatal",
    "transplant",
    "trauma",
    "emergency",
    "admitted",
    "discharged",
    "transferred",
    "room",
    "bed",
    "nursing",
    "station",
};
static_assert(std::size(kWingContextWords) == 67);

// The compass points a numbered wing's name ends in.
inline constexpr std::string_view kWingCompassWords[] = {"east", "west", "north", "south"};
static_assert(std::size(kWingCompassWords) == 4);

}  // namespace velmora::core::person_city_state
