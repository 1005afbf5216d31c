// The similar-text run: from one request, the text the user meant (from a trigger, or from the
// pieces of a drag), widened to a whole form value where that is unambiguous, and the places that
// match it, among the page words and widgets or among the existing redactions, with the other
// variant texts of the same entity; then the request's probe operations. Building the needle and
// the matching are left to needle.h and matching.h, reading and writing to similar_request.h. Pure
// functions of the request; nothing is kept between calls.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/similar/similar_request.h"

namespace velmora::core::similar {

// The answer to a decoded request, or an error text: "a mode needs a trigger or a drag" for a mode
// without either, or the first failing probe's text (then no matches are returned). A selection
// under which no text can be found is no error: its answer has no needle and no matches.
[[nodiscard]] std::expected<Answer, std::string> run_spec(const Spec& spec);

// One JSON text per probe of `spec`, in request order, over the page word lists `pages`; or the
// first error: "unknown similar probe op \"...\"" (the op quoted and escaped), "text_under_words
// needs a rect", "text_under needs a rect". Nothing is returned of the probes before a failing one.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> run_probes(
    const Spec& spec, std::span<const PageWords> pages);

}  // namespace velmora::core::similar
