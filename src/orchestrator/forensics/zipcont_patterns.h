// The wrap pattern of the ZIP continuation pass: a US state at the end of a line and a ZIP code
// at the start of the next. Listed here so that the all-tables test compiles it with every other
// table; the pass compiles it once per process.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::zipcont {

// "\b((?i:" + the state-name alternation + ")|[A-Z]{2})\b", spaces, tabs and at most one of "/",
// "|", ",", a line feed, spaces and tabs, then the ZIP (five digits, optionally "-" and four).
// Group 1 is the state word, group 2 the ZIP. Written out so that it is a constant; a test holds it
// equal to the text built from the state-name alternation.
inline constexpr types::PatternSpec kWrapSpec{
    "zipcont::WRAP_RE",
    R"re(\b((?i:District[ ]of[ ]Columbia|North[ ]Carolina|South[ ]Carolina|Massachusetts|)re"
    R"re(New[ ]Hampshire|West[ ]Virginia|North[ ]Dakota|Pennsylvania|Rhode[ ]Island|)re"
    R"re(South[ ]Dakota|Connecticut|Mississippi|Puerto[ ]Rico|California|New[ ]Jersey|)re"
    R"re(New[ ]Mexico|Washington|Louisiana|Minnesota|Tennessee|Wisconsin|Arkansas|)re"
    R"re(Colorado|Delaware|Illinois|Kentucky|Maryland|Michigan|Missouri|Nebraska|)re"
    R"re(New[ ]York|Oklahoma|Virginia|Alabama|Arizona|Florida|Georgia|Indiana|Montana|)re"
    R"re(Vermont|Wyoming|Alaska|Hawaii|Kansas|Nevada|Oregon|Idaho|Maine|Texas|Iowa|Ohio|)re"
    R"re(Utah)|[A-Z]{2})\b[ \t]*[/|,]?[ \t]*\n[ \t]*(\d{5}(?:-\d{4})?)\b)re"};

inline constexpr types::PatternSpec kZipcontPatternSpecs[] = {kWrapSpec};
inline constexpr types::PatternTable kZipcontPatternTable{"zip continuation", kZipcontPatternSpecs};

}  // namespace velmora::engine::zipcont
