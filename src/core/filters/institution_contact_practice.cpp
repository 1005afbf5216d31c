// The practices named after people ("Smith & Jones, LLP", "Dr. Jane Smith, DDS") and the spans of
// the names inside them.
#include <algorithm>
#include <string>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/institution_contact.h"
#include "core/filters/institution_contact_words.h"
#include "core/filters/institution_location.h"
#include "core/filters/name_db.h"
#include "core/filters/names.h"
#include "types/unicode.h"

namespace velmora::core::institution_contact {
namespace {

// A practice's head names one to four people.
constexpr size_t kMaxPracticeNameTokens = 4;
// The credential rule reads "First Last, DDS" and "First M. Last, MD".
constexpr size_t kMinCredentialNameTokens = 2;
constexpr size_t kMaxCredentialNameTokens = 3;
// Counts letters, not bytes, so the apostrophe and hyphen in a name never help it reach the
// minimum.
constexpr size_t kMinPracticeNameLetters = 2;

// One token of a practice line: its byte range in the line and its normalised form (only the
// Alphabetic and Numeric characters and "&", fully lower-cased).
struct PracticeToken {
  // The range is relative to the string handed to practice_tokens, end exclusive; it is an offset
  // in the page line only when that string starts where the line does.
  size_t begin = 0;
  size_t end = 0;
  // Borrowed from the tokenised string, which must outlive the token. The original case is kept
  // here because the capital-letter tests need it, while the word tables are matched against the
  // normalised form.
  std::string_view text;
  std::string norm;
};

// The comma counts as a break, so "Smith,DDS" written without a space still gives the two tokens
// "Smith" and "DDS".
[[nodiscard]] bool is_practice_token_break(char32_t c) {
  return c == U',' || types::is_unicode_space(c);
}

// Dropping the punctuation lets one table entry match several spellings: "L.L.P." and "LLP" both
// become "llp". "&" is kept because the suffix and skip tables list it as a token. A token of
// punctuation alone becomes empty.
[[nodiscard]] std::string normalise_practice_token(std::string_view token) {
  std::string kept;
  for (size_t i = 0; i < token.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(token, i);
    if (sc.c == U'&' || types::is_alphanumeric(sc.c)) kept.append(token.substr(i, sc.size));
    i += sc.size;
  }
  return types::to_lower_full(kept);
}

[[nodiscard]] std::vector<PracticeToken> practice_tokens(std::string_view line) {
  std::vector<PracticeToken> tokens;
  size_t i = 0;
  while (i < line.size()) {
    const text_scan::Scalar sc = text_scan::decode_scalar(line, i);
    if (is_practice_token_break(sc.c)) {
      i += sc.size;
      continue;
    }
    const size_t begin = i;
    while (i < line.size()) {
      const text_scan::Scalar in = text_scan::decode_scalar(line, i);
      if (is_practice_token_break(in.c)) break;
      i += in.size;
    }
    const std::string_view text = line.substr(begin, i - begin);
    tokens.push_back({begin, i, text, normalise_practice_token(text)});
  }
  return tokens;
}

// `s` with only the characters `keep` accepts.
template <typename Keep>
[[nodiscard]] std::string keep_practice_chars(std::string_view s, Keep keep) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(s, i);
    if (keep(sc.c)) out.append(s.substr(i, sc.size));
    i += sc.size;
  }
  return out;
}

// Returns at least one piece, and keeps empty ones: "Smith-Jones" gives "Smith" and "Jones",
// "Smith-" gives "Smith" and an empty piece.
[[nodiscard]] std::vector<std::string_view> split_at_hyphen(std::string_view s) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t dash = s.find('-', start);
    if (dash == std::string_view::npos) {
      pieces.push_back(s.substr(start));
      return pieces;
    }
    pieces.push_back(s.substr(start, dash - start));
    start = dash + 1;
  }
}

// First character an upper-case letter, two or more letters, nothing but letters, apostrophes,
// hyphens and periods ("Jane", "Q.", "O'Brien-Smith").
[[nodiscard]] bool is_name_shaped_practice_token(std::string_view token) {
  if (!text_scan::starts_upper(token) ||
      text_scan::count_alphabetic(token) < kMinPracticeNameLetters) {
    return false;
  }
  for (size_t i = 0; i < token.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(token, i);
    if (!types::is_alphabetic(sc.c) && sc.c != U'\'' && sc.c != U'-' && sc.c != U'.') return false;
    i += sc.size;
  }
  return true;
}

// The more lenient of the two acceptance rules: with a credential in the suffix, only the last
// name has to be listed, so an uncommon given name before a listed surname still passes. The other
// names need only the shape of a name.
[[nodiscard]] bool credential_rule_holds(std::span<const PracticeToken> suffix,
                                         std::span<const PracticeToken* const> names) {
  if (names.size() < kMinCredentialNameTokens || names.size() > kMaxCredentialNameTokens) {
    return false;
  }
  const bool credential = std::ranges::any_of(suffix, [](const PracticeToken& t) {
    return text_scan::in_word_table(kCredentialTokens, t.norm);
  });
  if (!credential) return false;
  if (!std::ranges::all_of(
          names, [](const PracticeToken* t) { return is_name_shaped_practice_token(t->text); })) {
    return false;
  }
  // Apostrophes and periods are dropped before the lookup, so "O'Brien" is looked up as "OBrien";
  // hyphens stay because the split below needs them.
  const std::string last = keep_practice_chars(
      names.back()->text, [](char32_t c) { return types::is_alphabetic(c) || c == U'-'; });
  return std::ranges::all_of(split_at_hyphen(last), text_scan::is_listed_name_word);
}

// The stricter rule, used when the credential rule does not hold: each part of a hyphenated name
// must be listed by itself. Unlike the credential rule, it keeps the apostrophe for the lookup.
[[nodiscard]] bool is_listed_practice_name(const PracticeToken* t) {
  const std::string reduced = keep_practice_chars(
      t->text, [](char32_t c) { return types::is_alphabetic(c) || c == U'\'' || c == U'-'; });
  if (!text_scan::starts_upper(reduced) ||
      text_scan::count_alphabetic(reduced) < kMinPracticeNameLetters) {
    return false;
  }
  for (const std::string_view piece : split_at_hyphen(reduced)) {
    if (!piece.empty() && !text_scan::is_listed_name_word(piece)) return false;
  }
  return true;
}

[[nodiscard]] bool holds_lowercase_letter(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(s, i);
    if (types::is_lowercase(sc.c)) return true;
    i += sc.size;
  }
  return false;
}

// The comma-separated pieces of a line with their start offsets.
struct PracticeSegment {
  size_t start = 0;
  std::string_view text;
};

// The whole line is tried first, so the commas in "Smith, Jones & Brown, LLP" do not split one
// practice. Pieces matter when the rest of the line spoils the match: the digits in "Suite 200,
// Smith & Jones LLP" reject the line, but the piece starting at byte 10 can still qualify.
[[nodiscard]] std::vector<PracticeSegment> practice_segments(std::string_view line) {
  if (is_people_named_practice(line)) return {{0, line}};
  std::vector<PracticeSegment> segments;
  size_t start = 0;
  while (start <= line.size()) {
    const size_t comma = line.find(',', start);
    const size_t end = comma == std::string_view::npos ? line.size() : comma;
    const std::string_view piece = line.substr(start, end - start);
    if (is_people_named_practice(piece)) segments.push_back({start, piece});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return segments;
}

}  // namespace

// Reads the line from its end: the longest run of suffix tokens is cut off, and what stands before
// it must be names. For "Smith & Jones, LLP" the suffix is "llp" and the head is "Smith & Jones",
// whose "&" is then skipped, leaving two names to check.
bool is_people_named_practice(std::string_view line) {
  const std::string_view s = text_scan::trim_space(line);
  if (s.empty() || text_scan::has_ascii_digit(s)) return false;
  // These token offsets count from the trimmed text, so they must not be used as line offsets;
  // people_named_practice_names tokenises again for that reason.
  const std::vector<PracticeToken> tokens = practice_tokens(s);

  size_t head_size = tokens.size();
  while (head_size > 0 &&
         text_scan::in_word_table(kPracticeSuffixTokens, tokens[head_size - 1].norm))
    --head_size;
  if (head_size == tokens.size()) return false;
  const std::span<const PracticeToken> suffix = std::span(tokens).subspan(head_size);
  // Some suffix tokens prove too little alone: "Smith LLC" or "Smith Group" stops here, while
  // "Smith Law Group" goes on because "law" is a marker.
  if (!std::ranges::any_of(suffix, [](const PracticeToken& t) {
        return text_scan::in_word_table(kPracticeMarkerTokens, t.norm);
      })) {
    return false;
  }

  // The pointers refer into the token vector, which must not change while they are in use.
  std::vector<const PracticeToken*> names;
  for (size_t i = 0; i < head_size; ++i) {
    if (!text_scan::in_word_table(kNameSkipTokens, tokens[i].norm)) names.push_back(&tokens[i]);
  }
  // A line made only of suffix words, such as "Law Offices", leaves no names and is rejected.
  if (names.empty() || names.size() > kMaxPracticeNameTokens) return false;

  const auto suffix_only = [&suffix](std::initializer_list<std::string_view> allowed) {
    return std::ranges::all_of(suffix, [allowed](const PracticeToken& t) {
      return std::ranges::find(allowed, t.norm) != allowed.end();
    });
  };
  // Applies only when the suffix holds nothing but these words; "Law Offices" after a name skips
  // this test because "law" is in the suffix too.
  if (suffix_only({"office", "offices"})) {
    std::vector<std::string_view> words;
    for (const PracticeToken* t : names) words.push_back(t->text);
    if (institution_location::is_generic_office_head(words)) return false;
  }
  // Each name is tested alone, so one organisation word in the head is enough to reject:
  // "Hospital" in "Mercy Hospital Associates" does so.
  if (std::ranges::any_of(names, [](const PracticeToken* t) { return is_org_name_line(t->text); }))
    return false;
  // "MD" is also Maryland's postal code, so a head in capitals before it may be a town: "FREDERICK
  // MD" is rejected here. A single lower-case letter in one of the names lets the line go on to
  // the name rules.
  if (suffix_only({"&", "and", "md"}) && std::ranges::none_of(names, [](const PracticeToken* t) {
        return holds_lowercase_letter(t->text);
      })) {
    return false;
  }
  if (credential_rule_holds(suffix, names)) return true;
  return std::ranges::all_of(names, is_listed_practice_name);
}

std::vector<NameSpan> people_named_practice_names(std::string_view line) {
  std::vector<NameSpan> spans;
  for (const PracticeSegment& segment : practice_segments(line)) {
    const std::vector<PracticeToken> tokens = practice_tokens(segment.text);
    // Trims from both ends, leaving connectors between names in place. In "Dr. Jane Smith, DDS"
    // the credential and then the honorific are dropped, giving the span 4 to 14, "Jane Smith".
    // Generic words such as "Law" are not in the trimmed table and stay inside the span.
    size_t end = tokens.size();
    while (end > 0 && text_scan::in_word_table(kNameSpanSuffixTokens, tokens[end - 1].norm)) --end;
    while (end > 0 && (tokens[end - 1].norm == "&" || tokens[end - 1].norm == "and")) --end;
    size_t begin = 0;
    while (begin < end && text_scan::in_word_table(kPracticeHonorifics, tokens[begin].norm))
      ++begin;
    // With nothing left between the ends there is no name to report, and the indexing below would
    // have no valid last token.
    if (begin == end) continue;
    // Token offsets count from the untrimmed segment, so adding the segment's start turns them
    // into offsets in the line.
    spans.push_back({segment.start + tokens[begin].begin, segment.start + tokens[end - 1].end});
  }
  return spans;
}

}  // namespace velmora::core::institution_contact
