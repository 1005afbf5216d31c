// Whether one printed word is a form caption ("Name:", "(SSN)", "FILING") rather than a value: a
// listed caption word, or a short word in capitals that is no known given name or surname. Which
// callers veto what on a caption word is left to them; matching whole captions is not done here.
#pragma once

#include <string_view>

#include "core/filters/name_db.h"

namespace velmora::core::form_label {

// The listed caption words (FORM_LABEL_SET) and the capital-letter words that read as captions
// ahead of the given-name test (AMBIGUOUS_SET: months, seasons, PAGE, WILL, MARK), upper case,
// from form_label_words.h. Built on first use, read-only afterwards; borrowed for the rest of the
// process.
[[nodiscard]] const NameSet& form_label_set();
[[nodiscard]] const NameSet& ambiguous_set();

// True when `text` is one caption word. The text is trimmed of White_Space and must then hold no
// space or tab; its core is the trimmed text with ASCII letters upper-cased and the characters
// that are neither Alphabetic nor Numeric stripped from both ends. A core in FORM_LABEL_SET is a
// caption word ("Name:", " Filing "). Otherwise only a trimmed text of 2 to 12 ASCII capitals can
// be one: a word of AMBIGUOUS_SET is ("MAY", not "May" or "MAY,"), a listed given name is not, and
// any other word is unless `listed_only` is set or it is a listed surname. Never fails.
[[nodiscard]] bool is_form_label_word_impl(std::string_view text, bool listed_only);

}  // namespace velmora::core::form_label
