// The ABA fraction a cheque prints beside its bank's name ("11-2233/4455"): its digit groups look
// like pieces of an account or identity number but are a bank code. This module only tells
// whether a span lies inside such a fraction; dropping candidates there is left to the veto chain.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::core::check_fraction {

// Answers: is [start, end) of `text` non-empty, inside the text, made only of ASCII digits, '-'
// and '/', and part of a run of those characters, not glued to an ASCII letter or digit, that reads
// one or two digits, '-', one to four digits, '/', three or four digits (cut at the run's first '/'
// and then the numerator's first '-')? Never fails, keeps no state.
[[nodiscard]] bool inside_aba_fraction(std::string_view text, size_t start, size_t end);

}  // namespace velmora::core::check_fraction
