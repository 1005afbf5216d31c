// The ID-family sweep: kinds of identifiers printed under many captions (licence plates, driver's
// licences, prescriptions, insurance member and policy numbers, student IDs, passports, travel
// documents, national identity numbers). One pattern per kind takes in its family of captions and
// the kind's id_shapes test decides whether the value has that kind's shape.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::family {

// Appends to `working`, family by family in the order below, every value whose shape test holds.
// Reports:
//   LABELED_ID 0.8: licence plates and tags (plate shape); policy numbers after a bare "Policy"
//     caption (24 bytes at most, five digits, member-ID shape).
//   US_DRIVER_LICENSE 0.8: driver's and operator's licence numbers that carry a region code (the
//     span then starts at the code), are longer than 16 bytes or hold a space (licence shape).
//   LABELED_ID 0.85: prescription numbers (Rx shape); member, subscriber, policyholder, claim and
//     certificate IDs cut to their leading groups (member-ID shape); student IDs and SSIDs
//     (student shape); passport and travel-document numbers (passport shape without their
//     spaces, kept as printed); document numbers with a letter on a page that speaks of a
//     passport, nationality, identity card, travel document or has a machine-readable "P<" line.
//   NATIONAL_ID 0.85: national identity numbers under their national captions, cut to their
//     leading groups (national-ID shape); when a word of the caption itself is PhilSys, PSN, PCN
//     or PhilID, only values of exactly 12 or 16 digits (a PPSN caption, or a value that spells
//     "PCN", is no Philippine caption). A caption that names a scheme with a check (CURP, SIN or
//     social insurance number, BSN, PPSN, national insurance number) needs a value that passes it,
//     as the national-ID scanner checks it.
// On a pattern error the detections appended before it stay in `working`.
[[nodiscard]] std::expected<void, types::PatternError> sweep(
    std::string_view text, std::vector<labeled::Detection>& working);

// The byte length of the accepted leading groups of `value`: pieces end after each space, "-" or
// ".", and a piece is accepted while its core (the piece without its trailing separators) holds an
// ASCII digit, is the first piece's 1 to 4 letters A-Z, or is one letter A-Z after a digit group.
// The length runs to the end of the last accepted core. "AB 123 456 C" gives 12, "12 - 34" 2,
// "ABCDE 1234" 0.
[[nodiscard]] size_t value_groups(std::string_view value);

// Appends the Detection (entity, text[start, end), start, end, score). The span must be a valid
// slice of `text`.
void push(std::vector<labeled::Detection>& working, std::string_view entity, std::string_view text,
          size_t start, size_t end, double score);

}  // namespace velmora::core::family
