// The printed forms of a value's whole-word occurrences on a page, whatever their letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/passes/pageindex.h"

namespace velmora::engine::crossref {

// The distinct printed forms (in the page's own letter case, order of first appearance) of the
// whole-word occurrences of `text` on the page, compared with full Unicode case folding. An
// occurrence next to a letter or inside an e-mail address the leak sweep paints is left out.
[[nodiscard]] std::vector<std::string> as_written_word_variants_in(PageIndex& index,
                                                                   std::string_view text);

}  // namespace velmora::engine::crossref
