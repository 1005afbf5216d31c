/*
 * Cuts the text into runs of alphabetic characters in one pass and looks them up in a set built
 * once and shared by later calls, stopping at the first hit.
 */
#include "core/filters/prose_words.h"

#include <string>

#include "core/filters/detail/text_scan.h"
#include "core/filters/name_word_class_words.h"
#include "types/unicode.h"

namespace velmora::core::prose_words {

const NameSet& prose_word_set() {
  static const NameSet set = text_scan::word_set_of(kProseWords);
  return set;
}

bool value_has_prose_words(std::string_view text) {
  const NameSet& prose = prose_word_set();
  size_t run_begin = 0;
  size_t run_chars = 0;
  // The length test comes first because run_begin is stale when no run is open; it counts
  // characters, not bytes.
  auto run_is_prose = [&](size_t run_end) {
    return run_chars >= 2 &&
           prose.contains(text_scan::ascii_lower(text.substr(run_begin, run_end - run_begin)));
  };
  for (size_t i = 0; i < text.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(text, i);
    if (types::is_alphabetic(sc.c)) {
      if (run_chars == 0) run_begin = i;
      ++run_chars;
    } else {
      if (run_is_prose(i)) return true;
      run_chars = 0;
    }
    i += sc.size;
  }
  // A run touching the end of the text has no later character to close it.
  return run_is_prose(text.size());
}

}  // namespace velmora::core::prose_words
