/*
 * Decides piece by piece whether a candidate holds no name. Each piece loses its edge marks and
 * must then match the credential pattern or, failing that, the courtesy title pattern; the first
 * piece that matches neither settles the answer. The patterns are compiled on first use and kept.
 */
#include "core/filters/person_honorific_extensions.h"

#include <algorithm>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/person_honorific_patterns.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::person_honorific_extensions {
namespace {

const types::Pattern& credential_re() {
  static const types::Pattern pattern(kCredentialSpec);
  return pattern;
}

const types::Pattern& courtesy_title_re() {
  static const types::Pattern pattern(kCourtesyTitleSpec);
  return pattern;
}

[[nodiscard]] bool is_credential_piece_mark(char32_t c) {
  return c == U',' || c == 0x2022 || c == 0x00B7;
}

[[nodiscard]] std::string_view strip_credential_piece_marks(std::string_view s) {
  while (!s.empty()) {
    const text_scan::Scalar sc = text_scan::decode_scalar(s, 0);
    if (!is_credential_piece_mark(sc.c)) break;
    s.remove_prefix(sc.size);
  }
  while (!s.empty()) {
    // The marks differ in length (a comma is one byte, a bullet three), so the cut is made where
    // the decoded character begins.
    const word_walk::TextScalar sc = word_walk::scalar_before(s, s.size());
    if (!is_credential_piece_mark(sc.c)) break;
    s.remove_suffix(s.size() - sc.begin);
  }
  return s;
}

}  // namespace

std::expected<bool, types::PatternError> is_bare_professional_credential(std::string_view text) {
  bool any_piece = false;
  for (const std::string_view written :
       text_scan::split_at_space_and_comma(types::trim_unicode_space(text))) {
    const std::string_view piece = strip_credential_piece_marks(written);
    // In "MD • PhD" the bullet strips to nothing and is skipped; a text of marks alone leaves
    // any_piece false.
    if (piece.empty()) continue;
    any_piece = true;
    auto credential = credential_re().matches(piece);
    if (!credential) return std::unexpected(std::move(credential.error()));
    if (*credential) continue;
    // Titles are case-sensitive, unlike credentials: "md" passes above, but "dr" fails here.
    auto title = courtesy_title_re().matches(piece);
    if (!title) return std::unexpected(std::move(title.error()));
    if (!*title) return false;
  }
  return any_piece;
}

}  // namespace velmora::core::person_honorific_extensions
