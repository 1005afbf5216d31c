/*
 * Tells organisations from people by fixed word tables: a text, line or word has its ASCII letters
 * lower-cased and is then looked up. Phrase tables are searched as substrings, while word tables
 * are compared with whole runs. is_org_name_line combines the marker test, its own tables and the
 * extra vocabulary of institution_location. No state is kept between calls, so they may come in
 * any order.
 */
#include "core/helpers/institution_contact.h"

#include <algorithm>
#include <string>

#include "core/helpers/detail/text_scan.h"
#include "core/helpers/institution_contact_words.h"
#include "core/helpers/institution_location.h"

namespace velmora::core::institution_contact {
namespace {

[[nodiscard]] std::string_view trim_contact_space(std::string_view s) {
  return text_scan::trim_end_space(text_scan::trim_start_space(s));
}

// A phrase matches anywhere, even inside a longer word, so an entry that needs a word boundary
// must carry its own spaces. Entries must be lower case, and an empty one would match every text.
[[nodiscard]] bool holds_any_phrase(std::string_view lower,
                                    std::span<const std::string_view> phrases) {
  return std::ranges::any_of(
      phrases, [lower](std::string_view p) { return lower.find(p) != std::string_view::npos; });
}

[[nodiscard]] bool any_run_in(std::span<const std::string> runs,
                              std::span<const std::string_view> table) {
  return std::ranges::any_of(
      runs, [table](const std::string& r) { return text_scan::in_word_table(table, r); });
}

[[nodiscard]] bool holds_ascii_digit(std::string_view s) {
  return std::ranges::any_of(s, text_scan::is_ascii_digit);
}

// Runs of three or more make a strong word ("bank", "power") an organisation's word; two runs are
// as likely a person called Gas or Power.
constexpr size_t kMinRunsForStrongOrgWord = 3;

}  // namespace

// Empty lines are kept, as is the one after a final line feed: "a\n\nb\n" gives offsets 0, 2, 3
// and 5, the last with empty text. An empty text gives one empty line, and a '\r' stays in its
// line.
std::vector<TextLine> lines_with_offsets(std::string_view text) {
  std::vector<TextLine> lines;
  size_t start = 0;
  while (true) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back({start, text.substr(start)});
      return lines;
    }
    lines.push_back({start, text.substr(start, lf - start)});
    start = lf + 1;
  }
}

bool has_institution_entity_marker(std::string_view text) {
  if (text.empty()) return false;
  const std::string lower = text_scan::ascii_lower(text);
  if (holds_any_phrase(lower, kEntityMarkerPhrases)) return true;
  return any_run_in(text_scan::ascii_alnum_runs_lower(text), kEntitySuffixTokens);
}

bool is_org_name_line(std::string_view line) {
  const std::string_view s = trim_contact_space(line);
  // A digit rules the line out before any table is asked; has_institution_entity_marker has no
  // such check of its own.
  if (s.empty() || holds_ascii_digit(s)) return false;
  if (has_institution_entity_marker(s)) return true;
  const std::string lower = text_scan::ascii_lower(s);
  if (holds_any_phrase(lower, kOrgNamePhrases)) return true;
  const std::vector<std::string> runs = text_scan::ascii_alnum_runs_lower(s);
  if (any_run_in(runs, kOrgNameWords)) return true;
  if (institution_location::extra_org_vocabulary(lower, runs)) return true;
  return runs.size() >= kMinRunsForStrongOrgWord && any_run_in(runs, kOrgStrongWords);
}

bool has_service_phone_context(std::string_view text) {
  return holds_any_phrase(text_scan::ascii_lower(text), kServicePhonePhrases);
}

bool has_transaction_context(std::string_view text) {
  return holds_any_phrase(text_scan::ascii_lower(text), kTransactionPhrases);
}

bool has_remit_framing(std::string_view text) {
  return holds_any_phrase(text_scan::ascii_lower(text), kRemitPhrases);
}

bool has_personal_context(std::string_view text) {
  return holds_any_phrase(text_scan::ascii_lower(text), kPersonalContextPhrases);
}

bool has_employer_preparer_label(std::string_view text) {
  return holds_any_phrase(text_scan::ascii_lower(text), kEmployerPreparerPhrases);
}

// Punctuation is not removed here, so callers strip it first, as header_is_department_word does.
bool is_business_function_word(std::string_view word) {
  return text_scan::in_word_table(kDepartmentWords, text_scan::ascii_lower(word));
}

}  // namespace velmora::core::institution_contact
