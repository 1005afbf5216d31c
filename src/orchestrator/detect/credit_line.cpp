/*
 * Finds author names in credit lines and returns them, in text order, as PERSON detections with
 * byte offsets into the whole text. The shape of a line first yields at most one candidate: the
 * words between a colon and a comma that a web address follows. The candidate is kept only if a
 * name list or the model supports it, no PERSON detection already overlaps it and it does not name
 * a place.
 */
#include "orchestrator/detect/credit_line.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/name_db.h"
#include "core/filters/names.h"
#include "orchestrator/detect/name_column.h"

namespace velmora::engine::detect {
namespace {

constexpr size_t kCreditMaxWords = 3;
constexpr size_t kCreditMaxBytes = 48;

// Every byte of a multi-byte UTF-8 character is 0x80 or above, so a name such as "Müller" passes
// without decoding.
bool credit_is_letter(unsigned char u) {
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
}

bool credit_is_host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-';
}

// Whether `rest` opens with a web address: host labels parted by dots, the last of two letters or
// more, then the end, a space or a path.
bool credit_opens_web_address(std::string_view rest) {
  size_t at = 0;
  size_t labels = 0;
  size_t last_start = 0;
  while (true) {
    const size_t from = at;
    while (at < rest.size() && credit_is_host_char(rest[at])) ++at;
    if (at == from) return false;
    ++labels;
    last_start = from;
    // A dot joins two labels only when a host character follows it. After a final dot the scan
    // stops there, and the last check refuses the address.
    if (at < rest.size() && rest[at] == '.' && at + 1 < rest.size() &&
        credit_is_host_char(rest[at + 1])) {
      ++at;
      continue;
    }
    break;
  }
  // A single label is just a word. The letter test below also turns away numbers such as "1.25".
  if (labels < 2) return false;
  const std::string_view top = rest.substr(last_start, at - last_start);
  if (top.size() < 2 || !std::ranges::all_of(top, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      }))
    return false;
  return at == rest.size() || rest[at] == '/' || rest[at] == ' ' || rest[at] == '\t';
}

// Whether `word` is capitalised and made of letters, with inner hyphens, apostrophes or periods
// (a user name "Jim.belk").
bool credit_word(std::string_view word) {
  const auto first = static_cast<unsigned char>(word.front());
  // The case of a non-ASCII first letter does not show in its first byte, so such a letter is let
  // through.
  if (!(first >= 'A' && first <= 'Z') && first < 0x80) return false;
  // An initial such as "J." fails here, and the whole candidate with it.
  if (!credit_is_letter(static_cast<unsigned char>(word.back()))) return false;
  for (const char c : word) {
    if (!credit_is_letter(static_cast<unsigned char>(c)) && c != '-' && c != '\'' && c != '.')
      return false;
  }
  return word.find('.') != 0;
}

// The author's byte range in `line` (relative), or nothing when the line is no credit line.
std::optional<std::pair<size_t, size_t>> credit_author(std::string_view line) {
  // A colon that leads nowhere gives way to the next one: in "Photo: Source: Jake, …" the first
  // candidate, "Source: Jake", fails on its inner colon, and the second is "Jake".
  for (size_t colon = line.find(": "); colon != std::string_view::npos;
       colon = line.find(": ", colon + 1)) {
    size_t start = colon + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    const size_t comma = line.find(", ", start);
    if (comma == std::string_view::npos || comma == start || comma - start > kCreditMaxBytes)
      continue;
    const std::string_view author = line.substr(start, comma - start);
    size_t after = comma + 1;
    while (after < line.size() && line[after] == ' ') ++after;
    if (!credit_opens_web_address(line.substr(after))) continue;
    const std::vector<std::string_view> words = core::word_walk::split_at_space(author);
    if (words.empty() || words.size() > kCreditMaxWords) continue;
    if (std::ranges::all_of(words, credit_word)) return std::pair{start, comma};
  }
  return std::nullopt;
}

}  // namespace

std::vector<DetectionTuple> credit_line_authors(std::string_view text,
                                                std::span<const DetectionTuple> found,
                                                std::span<const types::PresidioMatch> model) {
  std::vector<DetectionTuple> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (const auto author = credit_author(line)) {
      const size_t s = at + author->first;
      const size_t e = at + author->second;
      const std::string_view value = text.substr(s, e - s);
      // The ranges are half-open, so a detection that ends where the author begins does not
      // overlap.
      const bool overlapped = std::ranges::any_of(found, [&](const DetectionTuple& d) {
        return d.entity_type == "PERSON" && d.start < e && s < d.end;
      });
      const std::vector<std::string_view> words = core::word_walk::split_at_space(value);
      // "Jim.belk" is looked up as "Jim"; without a period, substr keeps the whole word.
      const std::string_view first = words.front().substr(0, words.front().find('.'));
      bool named = core::name_db::is_first_name(core::names::ascii_fold_token(first));
      for (const types::PresidioMatch& span : model) {
        if (named) break;
        if (span.entity_type != "PERSON" || !(span.score >= kCreditModelScore)) continue;
        const size_t from = std::max(span.start, s);
        const size_t to = std::min(span.end, e);
        // The model span must cover at least half of the author: of the 15 bytes of "Oleg
        // Alexandrov", 8 are enough (16 >= 15) and 7 are not. Testing `to > from` first keeps the
        // unsigned subtraction from wrapping.
        named = to > from && 2 * (to - from) >= e - s;
      }
      // The whole author is tested as well as each word, so that a place name of several words can
      // be recognised.
      const bool place = names_place(core::text_scan::ascii_lower(value)) ||
                         std::ranges::any_of(words, [](std::string_view word) {
                           return names_place(core::text_scan::ascii_lower(word));
                         });
      if (!overlapped && named && !place)
        out.push_back(
            {.text = std::string(value), .entity_type = "PERSON", .start = s, .end = e});
    }
    at = end + 1;
  }
  return out;
}

}  // namespace velmora::engine::detect
