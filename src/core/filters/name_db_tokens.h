// The name-list tokens of one written word: its pieces between "-" and "/", each folded into list
// form. Which tokens count as names is left to the callers and the sets of name_db.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::core::name_db_tokens {

// The non-empty names::ascii_fold_token forms of the pieces of `word` cut at every "-" and "/", in
// order: "Smith-Jones" gives SMITH and JONES, "and/or" gives AND and OR, "Lee-" and "12-34" give
// LEE and nothing. Owned texts; never fails.
[[nodiscard]] std::vector<std::string> iter_name_db_tokens(std::string_view word);

}  // namespace velmora::core::name_db_tokens
