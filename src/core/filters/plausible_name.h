// Whether a person candidate of the named-entity model can be a person's name: caption words,
// business functions, relationship words and statement vocabulary are refused, a listed surname
// or given name, a name's written shape or a high model score accepts. Dropping refused
// candidates is left to the callers; the shape test itself is structural_name.h.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "core/filters/name_db.h"
#include "core/filters/name_verdict.h"

namespace velmora::core::plausible_name {

// NON_NAME_SET (statement, form and legal words never part of a name) and LAB_LABEL_SET (the
// laboratory captions ACCESSION and SPECIMEN, members of both), upper case, from
// non_name_words.h. Built on first use, read-only afterwards; borrowed for the rest of the
// process.
[[nodiscard]] const NameSet& non_name_set();
[[nodiscard]] const NameSet& lab_label_set();

// The verdict on `candidate` (as taken from the page text) with the model's `score` for it; the
// first check that decides gives the reason:
//   (true, "db-unavailable")         both name lists are empty
//   (false, "form-label-word")       one caption word (form_label::is_form_label_word_impl)
//   (false, "too-few-letters")       fewer than two Alphabetic characters (not for white space
//   only) (false, "business-function-word") one word, its non-alphanumeric ends stripped, naming a
//                                    department ("Claims:")
//   (false, "relationship-word")     an unattested relationship word ("Spouse")
//   (false, "form-label-multi-token") two or more words, all caption or connector words, at least
//                                    two of them caption words ("DATE OF BIRTH")
//   (true, "last-name:TOKEN")        the first name token (pieces between white space, hyphens and
//                                    apostrophes, folded by names::ascii_fold_token, of two or more
//                                    letters) that is a listed surname
//   (true, "first-name:TOKEN")       else the first listed given name that is not in AMBIGUOUS_SET
//   (true, "structurally-name-shaped") structural_name::looks_structurally_like_name
//   (true, "high-confidence-presidio") score >= kHighConfidenceNameScore (a NaN score is not)
//                                    and score_alone_can_name(candidate)
//   (false, "no-name-signal")        otherwise.
// Owned reason; never fails.
[[nodiscard]] NameVerdict is_plausible_name(std::string_view candidate, double score);

// Whether a high model score alone may make `candidate` (as printed on the page) a name: no word
// of it is an ordinary word of the English word list (dictionary_words.h) unless, capitalised,
// the name lists know it and it stands beside another name word ("Pierce Butler", "Grant Long";
// name particles such as "de", "van" and "bin" pass over), a word in lower case is never one
// ("figure whether"), and some word has three letters in a row. On real captions, headings and
// instructions the model's highest scores are mostly such words ("Certification", "Otherwise",
// "Qualified Dividends", "Long-Term"), while a name the lists lack passes ("Okonkwo", "Zhao
// Lei", a memo line's "brenda hessel"). Never fails.
[[nodiscard]] bool score_alone_can_name(std::string_view candidate);

// Whether `word` is an old written abbreviation of a given name, with its period or colon, as
// letters and signatures print them ("Wm.", "Geo.", "Go.", "Chas.", "Jaco:"). Case-sensitive.
[[nodiscard]] bool is_abbreviated_given_name(std::string_view word);

// The byte range [first, second) of `candidate` that holds the name the model saw in it: from
// the first capitalised word (lower-case words and name particles before it are passed over,
// "von Martin Thoma geschrieben"), over capitalised words and particles, up to the first other
// lower-case word ("Oyelaran told", "McCulloch v. Maryland") or a sentence's end before an
// ordinary capitalised word ("Tanaka. Carried"); then without a role or caption word at either
// end ("Plaintiff Margaret A. Holloway", "Beatrix Lindqvist, Secretary": an ordinary English
// word that no name list holds) and the commas, colons and semicolons that end it. Nothing when
// no capitalised word is left ("john smith" stays a lower-case name; "Future Developments" has
// no core). The model often runs a name on into the words beside it. Never fails.
[[nodiscard]] std::optional<std::pair<size_t, size_t>> name_core(std::string_view candidate);

}  // namespace velmora::core::plausible_name
