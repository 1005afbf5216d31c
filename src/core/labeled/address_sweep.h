// The address-line sweep of the labeled-value pass: postal address lines found by their shape,
// without a label (city, state and ZIP lines with or without a comma, the state as a code or
// spelled out, on one line or over two; Canadian city, province and postal-code lines; street
// lines). Whether an address is a person's or an institution's is left to the rule engine.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::address {

// Appends to `out` US_ADDRESS findings over the whole of `text`, recognizer by recognizer in this
// order (each in match order; entries already in `out` are left as they are):
//   0.8   "City, ST 12345" (the blanks may be no-break, figure or narrow no-break spaces);
//   0.78  "City ST 12345" without a comma, widened over the rest of a multi-word city name
//         ("Palm Beach FL 33480", "San Diego CA 92101") and over a one- or two-word city line
//         head under a street line; label words ("Account IN 46204") are no city;
//   0.8   Canadian "City, ON M5V 3L9" with the province code, then with the province name;
//   0.8   "City, Statename 12345";
//   0.75  a city line, then the state name and the ZIP code on the next line(s) (span over both);
//   0.78  "City, Statename" alone on the line after a street line;
//   0.8   a street line: house number, street-type word and an optional unit ("123 Main St Apt
//         4B"), unless an identifier follows on its line, a name follows "... Dr", it reads as
//         prose or it is a caption;
//   0.78  "12 Oak St, Springfield, IL 62701" on one line, unless an identifier follows.
// One printed address may be appended by several recognizers; every finding is kept. A pattern
// limit hit is returned as the error: the findings of the recognizer that hit it are not
// appended, those of the recognizers before it are.
[[nodiscard]] std::expected<void, types::PatternError> sweep_address_lines(
    std::string_view text, std::vector<labeled::Detection>& out);

}  // namespace velmora::core::address
