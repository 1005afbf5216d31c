// address_owner and the block reading it rests on: the address body, the header lines above it
// and the letterhead test.
#include <algorithm>
#include <string>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/institution_contact.h"
#include "core/filters/institution_contact_words.h"
#include "core/filters/institution_location.h"
#include "core/filters/name_db.h"
#include "core/filters/names.h"
#include "core/filters/plausible_name.h"
#include "types/unicode.h"

namespace velmora::core::institution_contact {
namespace {

// The lines above a line that the block walk looks at for a non-blank one.
constexpr size_t kMaxBlankLinesSkipped = 6;
// An address block is the anchor line and at most five lines above it.
constexpr size_t kMaxAddressBodyLines = 6;
// The lines above the block that can name its owner.
constexpr size_t kMaxAddressHeaderLines = 4;
// The lines of a block that may be street or locality lines when the block is one location's.
constexpr size_t kMaxLocationBlockLines = 2;
// "12-3456789": an employer identification number.
constexpr std::string_view kTaxNumberShape = "dd-ddddddd";

template <typename T>
using PatternResult = std::expected<T, types::PatternError>;

[[nodiscard]] bool is_blank_owner_line(std::string_view s) {
  return text_scan::trim_space(s).empty();
}

// The index of the nearest non-blank line above line `i`, looking at most kMaxBlankLinesSkipped
// lines up.
[[nodiscard]] std::optional<size_t> nearest_non_blank_above(std::span<const TextLine> lines,
                                                            size_t i) {
  for (size_t step = 1; step <= kMaxBlankLinesSkipped && step <= i; ++step) {
    if (!is_blank_owner_line(lines[i - step].text)) return i - step;
  }
  return std::nullopt;
}

// The index of the anchor line: the last line whose start is not after `offset`.
[[nodiscard]] std::optional<size_t> anchor_line_index(std::span<const TextLine> lines,
                                                      std::string_view text, size_t offset) {
  if (lines.empty() || offset > text.size() || offset < lines.front().start) return std::nullopt;
  const auto after = std::ranges::upper_bound(lines, offset, {}, &TextLine::start);
  return static_cast<size_t>(after - lines.begin()) - 1;
}

[[nodiscard]] bool has_tax_number_shape(std::string_view s) {
  if (s.size() != kTaxNumberShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool want_digit = kTaxNumberShape[i] == 'd';
    if (want_digit ? !text_scan::is_ascii_digit(s[i]) : s[i] != kTaxNumberShape[i]) return false;
  }
  return true;
}

// A word of a person-names header: a listed given name or surname, or an initial ("Q", "Q.").
[[nodiscard]] bool is_initial_word(std::string_view word) {
  if (word.ends_with('.')) word.remove_suffix(1);
  if (word.empty()) return false;
  const text_scan::Scalar sc = text_scan::decode_scalar(word, 0);
  return sc.size == word.size() && types::is_alphabetic(sc.c);
}

// The header parts are judged without a model score: only the page's own words count.
constexpr double kHeaderPartNameScore = 0.0;

// One part of a person-names header: every word a listed name or an initial, one listed name at
// least, and the part a plausible person's name.
[[nodiscard]] bool reads_as_one_person(std::span<const std::string_view> words) {
  bool listed = false;
  std::string part;
  for (const std::string_view word : words) {
    if (text_scan::is_listed_name_word(word)) {
      listed = true;
    } else if (!is_initial_word(word)) {
      return false;
    }
    if (!part.empty()) part.push_back(' ');
    part.append(word);
  }
  return listed && plausible_name::is_plausible_name(part, kHeaderPartNameScore).verdict;
}

// The header with its lone "&" words dropped, so an envelope line that joins two names with "&"
// reads as a recipient line.
[[nodiscard]] std::string without_lone_ampersands(std::string_view header) {
  std::string out;
  for (const std::string_view word : word_walk::split_at_space(header)) {
    if (word == "&") continue;
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

// A header that names people: a recipient line, person names joined by "&" or "and", or a
// recipient line but for its "&" words ("JOHN & JANE DOE"). A family's header is a person's header
// as much as one member's name is.
[[nodiscard]] bool is_person_header(std::string_view h0) {
  if (is_recipient_name_line(h0) || reads_as_person_names(h0)) return true;
  return h0.find('&') != std::string_view::npos &&
         is_recipient_name_line(without_lone_ampersands(h0));
}

struct AddressBlock {
  size_t anchor = 0;
  std::vector<size_t> body;     // line indices, anchor first, upwards
  std::vector<size_t> headers;  // line indices, nearest first
};

[[nodiscard]] PatternResult<AddressBlock> read_address_block(std::span<const TextLine> lines,
                                                             size_t anchor) {
  AddressBlock block{anchor, {anchor}, {}};
  while (block.body.size() < kMaxAddressBodyLines) {
    const std::optional<size_t> above = nearest_non_blank_above(lines, block.body.back());
    if (!above) break;
    auto body = is_address_body_line(lines[*above].text);
    if (!body) return std::unexpected(body.error());
    if (!*body) break;
    block.body.push_back(*above);
  }
  size_t from = block.body.back();
  while (block.headers.size() < kMaxAddressHeaderLines) {
    const std::optional<size_t> above = nearest_non_blank_above(lines, from);
    if (!above) break;
    block.headers.push_back(*above);
    from = *above;
  }
  return block;
}

[[nodiscard]] bool has_practice(std::string_view line) {
  return !people_named_practice_names(line).empty() ||
         institution_location::practice_before_street(line);
}

// Steps 9 to 13 of the ownership decision: the evidence for an institution once neither a
// practice nor a person has answered.
[[nodiscard]] PatternResult<std::optional<bool>> institution_evidence(
    std::span<const TextLine> lines, const AddressBlock& block, size_t off_in_anchor,
    std::span<const std::string_view> window, std::span<const std::string_view> headers,
    bool letterhead) {
  const std::string_view anchor = lines[block.anchor].text;
  const std::string_view h0 = headers.empty() ? std::string_view() : headers.front();

  size_t locality_lines = 0;
  size_t street_lines = 0;
  for (const size_t i : block.body) {
    auto locality = is_locality_line(lines[i].text);
    if (!locality) return std::unexpected(locality.error());
    if (*locality) ++locality_lines;
    if (is_street_line(lines[i].text)) ++street_lines;
  }
  if (locality_lines < kMaxLocationBlockLines && street_lines < kMaxLocationBlockLines) {
    auto location = institution_location::block_is_org_location(anchor, off_in_anchor, h0, headers);
    if (!location) return std::unexpected(location.error());
    if (*location) return true;
  }

  const bool entity_h0 = has_institution_entity_marker(h0);
  const bool entity_body = std::ranges::any_of(
      block.body, [&lines](size_t i) { return has_institution_entity_marker(lines[i].text); });
  const bool employer = std::ranges::any_of(window, has_employer_preparer_label) &&
                        std::ranges::none_of(window, [](std::string_view l) {
                          return text_scan::ascii_lower(l).find("employee") != std::string::npos;
                        });
  const bool tax_header = has_tax_number_shape(text_scan::trim_space(h0));
  bool remit = false;
  if (std::ranges::any_of(window, has_remit_framing) || has_remit_framing(anchor)) {
    auto personal =
        institution_location::framed_address_is_personal(window, anchor, off_in_anchor, h0);
    if (!personal) return std::unexpected(personal.error());
    remit = !*personal;
  }
  const auto service_line = [](std::string_view l) {
    return has_service_phone_context(l) || has_tollfree_on_line(l);
  };
  const bool service_phone = std::ranges::any_of(window, service_line) || service_line(anchor);
  const bool transaction =
      (!headers.empty() && has_transaction_context(h0)) || has_transaction_context(anchor);
  const bool regulator = std::ranges::any_of(window, [](std::string_view l) {
    return text_scan::holds_any_phrase(text_scan::ascii_lower(l), kRegulatorPhrases);
  });
  if (entity_h0 || remit || transaction || letterhead || employer || entity_body || tax_header ||
      (regulator && service_phone)) {
    return true;
  }

  for (const size_t i : block.body) {
    auto box = has_pobox(lines[i].text);
    if (!box) return std::unexpected(box.error());
    if (!*box) continue;
    if (service_phone) return true;
    const std::string lower_h0 = text_scan::ascii_lower(text_scan::trim_space(h0));
    if (text_scan::has_alphabetic(lower_h0) && lower_h0.find("address") == std::string::npos &&
        !is_recipient_name_line(h0)) {
      return true;
    }
    break;
  }

  if (text_scan::ascii_lower(text_scan::trim_start_space(h0)).starts_with("employer:")) return true;

  for (const size_t i : block.body) {
    const std::string_view line = lines[i].text;
    size_t start = 0;
    while (start <= line.size()) {
      const size_t cut = line.find_first_of(",.", start);
      const size_t end = cut == std::string_view::npos ? line.size() : cut;
      const std::string_view segment = line.substr(start, end - start);
      if (text_scan::has_ascii_digit(segment)) break;
      if (is_org_name_line(segment)) return true;
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

bool reads_as_person_names(std::string_view header) {
  const std::string_view s = text_scan::trim_space(header);
  if (s.empty() || text_scan::has_ascii_digit(s)) return false;
  std::vector<std::vector<std::string_view>> parts(1);
  for (const std::string_view word : word_walk::split_at_space(s)) {
    if (text_scan::ascii_iequal(word, "and")) {
      parts.emplace_back();
      continue;
    }
    // "&" cuts wherever it stands, also inside a word ("JOHN&JANE").
    size_t start = 0;
    while (true) {
      const size_t amp = word.find('&', start);
      const std::string_view piece =
          word.substr(start, amp == std::string_view::npos ? amp : amp - start);
      if (!piece.empty()) parts.back().push_back(piece);
      if (amp == std::string_view::npos) break;
      parts.emplace_back();
      start = amp + 1;
    }
  }
  if (parts.size() < 2 ||
      !std::ranges::all_of(parts, [](const auto& p) { return reads_as_one_person(p); })) {
    return false;
  }
  return !is_org_name_line(s) && !has_institution_entity_marker(s) && !is_people_named_practice(s);
}

std::expected<bool, types::PatternError> is_org_letterhead(
    std::span<const std::string_view> lines) {
  const auto org = std::ranges::find_if(lines, is_org_name_line);
  if (org == lines.end()) return false;
  for (auto it = lines.begin(); it != org; ++it) {
    const std::string_view line = *it;
    if (has_personal_context(line)) return false;
    if (std::ranges::any_of(
            text_scan::ascii_alnum_runs_lower(line),
            [](const std::string& r) { return text_scan::in_word_table(kDepartmentWords, r); }) ||
        is_phone_only_line(line) || is_attn_line(line)) {
      continue;
    }
    auto qualifier = institution_location::is_location_qualifier_line(line);
    if (!qualifier) return std::unexpected(qualifier.error());
    if (*qualifier) continue;
    auto framing = institution_location::location_framing_re().matches(line);
    if (!framing) return std::unexpected(framing.error());
    if (!*framing) return false;
  }
  return true;
}

std::expected<std::optional<std::string_view>, types::PatternError> address_block_header(
    std::string_view text, size_t offset) {
  const std::vector<TextLine> lines = lines_with_offsets(text);
  const std::optional<size_t> anchor = anchor_line_index(lines, text, offset);
  if (!anchor) return std::nullopt;
  size_t accepted = 1;
  size_t current = *anchor;
  while (true) {
    const std::optional<size_t> above = nearest_non_blank_above(lines, current);
    if (!above) return std::nullopt;
    auto body = is_address_body_line(lines[*above].text);
    if (!body) return std::unexpected(body.error());
    if (!*body) return lines[*above].text;
    if (accepted == kMaxAddressBodyLines) {
      const std::optional<size_t> beyond = nearest_non_blank_above(lines, *above);
      if (!beyond) return std::nullopt;
      return lines[*beyond].text;
    }
    ++accepted;
    current = *above;
  }
}

std::expected<std::optional<bool>, types::PatternError> address_owner(std::string_view text,
                                                                      size_t offset) {
  const std::vector<TextLine> lines = lines_with_offsets(text);
  const std::optional<size_t> anchor = anchor_line_index(lines, text, offset);
  if (!anchor) return std::nullopt;
  const size_t off_in_anchor = offset - lines[*anchor].start;
  auto read = read_address_block(lines, *anchor);
  if (!read) return std::unexpected(read.error());
  const AddressBlock& block = *read;

  std::vector<std::string_view> headers;
  for (const size_t i : block.headers) headers.push_back(lines[i].text);
  const std::string_view h0 = headers.empty() ? std::string_view() : headers.front();

  for (const size_t i : block.body) {
    if (has_practice(lines[i].text)) return false;
  }
  for (const std::string_view header : headers) {
    if (has_practice(header)) return false;
    if (!is_attn_line(header) && !is_phone_only_line(header)) break;
  }

  auto letterhead = is_org_letterhead(headers);
  if (!letterhead) return std::unexpected(letterhead.error());
  if (is_person_header(h0) && !*letterhead && !has_transaction_context(h0)) return false;

  std::vector<std::string_view> window;
  for (const size_t i : block.body) window.push_back(lines[i].text);
  window.insert(window.end(), headers.begin(), headers.end());
  for (const std::string_view line : window) {
    if (has_personal_context(line) && !(*letterhead && is_org_name_line(line))) return false;
  }

  return institution_evidence(lines, block, off_in_anchor, window, headers, *letterhead);
}

}  // namespace velmora::core::institution_contact
