#include "orchestrator/passes/crossref_words.h"

namespace velmora::engine::crossref {

std::vector<std::string> as_written_word_variants_in(PageIndex& /*index*/,
                                                     std::string_view /*text*/) {
  return {};
}

}  // namespace velmora::engine::crossref
