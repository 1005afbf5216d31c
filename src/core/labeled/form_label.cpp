#include "core/labeled/form_label.h"

#include <span>
#include <string>

#include "core/filters/detail/text_scan.h"
#include "core/labeled/form_label_words.h"
#include "types/utf8.h"

namespace velmora::core::form_label {
namespace {

// A caption printed in capitals is short; a longer run of capitals is a heading or a value.
constexpr size_t kMinCapitalLabelChars = 2;
constexpr size_t kMaxCapitalLabelChars = 12;

[[nodiscard]] bool is_short_capital_run(std::string_view s) {
  if (s.size() < kMinCapitalLabelChars || s.size() > kMaxCapitalLabelChars) return false;
  for (const char c : s) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

}  // namespace

const NameSet& form_label_set() {
  static const NameSet set = text_scan::word_set_of(kFormLabelWords);
  return set;
}

const NameSet& ambiguous_set() {
  static const NameSet set = text_scan::word_set_of(kAmbiguousLabelWords);
  return set;
}

bool is_form_label_word_impl(std::string_view text, bool listed_only) {
  const std::string_view trimmed = types::trim_unicode_space(text);
  if (trimmed.empty() || trimmed.find_first_of(" \t") != std::string_view::npos) return false;
  const std::string upper = text_scan::ascii_upper(trimmed);
  const std::string_view core = text_scan::strip_non_alphanumeric(upper);
  if (core.empty()) return false;
  if (form_label_set().contains(core)) return true;
  // Only ASCII capitals pass here, so the core is the trimmed text itself.
  if (!is_short_capital_run(trimmed)) return false;
  if (ambiguous_set().contains(core)) return true;
  if (name_db::first_names().contains(core)) return false;
  return !listed_only && !name_db::last_names().contains(core);
}

}  // namespace velmora::core::form_label
