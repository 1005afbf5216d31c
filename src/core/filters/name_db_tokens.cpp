/*
 * Cuts a written word at hyphens and slashes and folds each piece, dropping those that fold to
 * nothing.
 */
#include "core/filters/name_db_tokens.h"

#include <utility>

#include "core/filters/names.h"

namespace velmora::core::name_db_tokens {

std::vector<std::string> iter_name_db_tokens(std::string_view word) {
  std::vector<std::string> tokens;
  size_t start = 0;
  // `<=` admits a start equal to the size, as after "Lee-": the last piece is empty and gets
  // dropped.
  while (start <= word.size()) {
    const size_t cut = word.find_first_of("-/", start);
    const size_t end = cut == std::string_view::npos ? word.size() : cut;
    std::string token = names::ascii_fold_token(word.substr(start, end - start));
    if (!token.empty()) tokens.push_back(std::move(token));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return tokens;
}

}  // namespace velmora::core::name_db_tokens
