// The text tests of the name-label pass: which candidates are person captions, which cells read
// as a governed name, and the two halves of the first-name route. Captions are matched whole
// (the person pattern is anchored); a value is refused as soon as one test speaks against it,
// the cheap character tests before the patterns and the name lists.
#include "orchestrator/labels/namelabel.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/filters/institution_contact.h"
#include "core/filters/name_db.h"
#include "core/filters/names.h"
#include "core/filters/plausible_name.h"
#include "core/filters/struct_institutional_header.h"
#include "core/filters/structural_name.h"
#include "core/labeled/form_label.h"
#include "core/labeled/label_match.h"
#include "orchestrator/labels/detail/namelabel_regex.h"
#include "orchestrator/labels/namelabel_patterns.h"
#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/nameblock_text.h"
#include "orchestrator/passes/pageindex.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::namelabel {

namespace detail {
namespace {

// A fixed pattern that does not compile is a broken build: stop with the pattern's own message
// ahead of the layer's detail.
std::unique_ptr<const types::Pattern> namelabel_compile(const types::PatternSpec& spec,
                                                        std::string_view fault) {
  if (fault.empty()) return std::make_unique<const types::Pattern>(spec);
  try {
    return std::make_unique<const types::Pattern>(spec);
  } catch (const std::logic_error& e) {
    throw std::logic_error(fmt::format("{}: {}", fault, e.what()));
  }
}

}  // namespace

const types::Pattern& person_caption_re() {
  static const auto re = namelabel_compile(kPersonCaptionSpec, "person-label regex must compile");
  return *re;
}
const types::Pattern& org_caption_re() {
  static const auto re = namelabel_compile(kOrgCaptionSpec, "org-label regex must compile");
  return *re;
}
const types::Pattern& value_is_label_re() {
  static const auto re = namelabel_compile(kValueIsLabelSpec, "value-is-label regex must compile");
  return *re;
}
const types::Pattern& row_id_caption_re() {
  static const auto re = namelabel_compile(kRowIdCaptionSpec, "");
  return *re;
}
const types::Pattern& name_part_caption_re() {
  static const auto re = namelabel_compile(kNamePartCaptionSpec, "");
  return *re;
}

}  // namespace detail

namespace {

// Possessive and pronoun words: a cell holding one is a sentence or an instruction ("Your name",
// "the insured"), never the name itself.
constexpr std::array<std::string_view, 12> kNamelabelNotNameWords = {
    "my", "our", "his", "its", "the", "you", "your", "this", "yours", "their", "these", "those"};
// A value ending so is a number caption ("Member no.", "Policy number").
constexpr std::array<std::string_view, 3> kNamelabelNumberEnds = {" no.", " nos.", " number"};
// The first-name route takes only words of more letters than this ("Ann" is too short to trust).
constexpr size_t kNameFieldMinLetters = 3;
constexpr std::string_view kNamelabelEnDash = "\u2013";

std::string namelabel_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ",", "-", "/", "\" and the en dash separate words ("Smith,John" is two words).
std::string namelabel_separators_to_space(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (v.substr(i).starts_with(kNamelabelEnDash)) {
      out.push_back(' ');
      i += kNamelabelEnDash.size() - 1;
    } else if (c == ',' || c == '-' || c == '/' || c == '\\') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

size_t namelabel_letters(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const pageindex::Utf8Char c = pageindex::decode_at(s, i);
    if (types::is_alphabetic(c.cp)) ++n;
    i += c.len;
  }
  return n;
}

// `w` without the characters that are not letters at either end.
std::string_view namelabel_letter_core(std::string_view w) {
  size_t b = 0;
  while (b < w.size()) {
    const pageindex::Utf8Char c = pageindex::decode_at(w, b);
    if (types::is_alphabetic(c.cp)) break;
    b += c.len;
  }
  size_t e = b;
  for (size_t i = b; i < w.size();) {
    const pageindex::Utf8Char c = pageindex::decode_at(w, i);
    i += c.len;
    if (types::is_alphabetic(c.cp)) e = i;
  }
  return w.substr(b, e - b);
}

bool namelabel_has_not_name_word(std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    const std::string core = namelabel_ascii_lower(namelabel_letter_core(w));
    for (std::string_view bad : kNamelabelNotNameWords) {
      if (core == bad) return true;
    }
  }
  return false;
}

bool namelabel_is_number_caption(std::string_view v) {
  const std::string lower = namelabel_ascii_lower(v);
  for (std::string_view end : kNamelabelNumberEnds) {
    if (lower.ends_with(end)) return true;
  }
  return v.ends_with('#');
}

// Whether the registry, the identifier-caption pattern or the person-caption pattern reads `v` as
// a caption rather than a value.
std::expected<bool, types::PatternError> namelabel_reads_as_caption(std::string_view v) {
  auto registered = core::label_match::label_match(v, 0.0);
  if (!registered) return std::unexpected(std::move(registered).error());
  if (registered->has_value()) return true;
  auto id = detail::value_is_label_re().matches(v);
  if (!id || *id) return id;
  return detail::person_caption_re().matches(v);
}

bool namelabel_starts_upper(std::string_view v) {
  const pageindex::Utf8Char c = pageindex::decode_at(v, 0);
  if (c.cp < 0x80) return c.cp >= U'A' && c.cp <= U'Z';
  return types::is_uppercase(c.cp);
}

bool namelabel_has_space(std::string_view v) {
  for (size_t i = 0; i < v.size();) {
    const pageindex::Utf8Char c = pageindex::decode_at(v, i);
    if (types::is_unicode_space(c.cp)) return true;
    i += c.len;
  }
  return false;
}

}  // namespace

std::expected<bool, types::PatternError> is_person_label(const FlatSpan& candidate) {
  if (detmap::span_is_rotated(candidate)) return false;
  if (types::trim_unicode_space(candidate.text).size() > kLabelMaxBytes) return false;
  auto person = detail::person_caption_re().matches(candidate.text);
  if (!person || !*person) return person;
  auto org = detail::org_caption_re().matches(candidate.text);
  if (!org) return org;
  return !*org;
}

std::expected<std::vector<FlatSpan>, types::PatternError> collect_labels(
    std::span<const FlatSpan> spans, std::span<const FlatSpan> all_runs,
    std::span<const FlatSpan> prefixes) {
  std::vector<FlatSpan> labels;
  for (std::span<const FlatSpan> list : {spans, all_runs, prefixes}) {
    for (const FlatSpan& c : list) {
      auto ok = is_person_label(c);
      if (!ok) return std::unexpected(std::move(ok).error());
      if (*ok) labels.push_back(c);
    }
  }
  return labels;
}

std::expected<bool, types::PatternError> person_value_ok(std::string_view text) {
  const std::string_view v = types::trim_unicode_space(text);
  const std::string n = namelabel_separators_to_space(v);
  if (!core::structural_name::looks_structurally_like_name(n) || v.ends_with(':')) return false;
  const std::vector<std::string_view> words = nbtext::ws_words(n);
  if (namelabel_has_not_name_word(words)) return false;
  if (namelabel_is_number_caption(v)) return false;
  bool long_word = false;
  for (std::string_view w : words) long_word = long_word || namelabel_letters(w) >= 2;
  if (!long_word) return false;
  auto caption = namelabel_reads_as_caption(v);
  if (!caption) return std::unexpected(std::move(caption).error());
  if (*caption) return false;
  if (core::struct_institutional_header::is_institution_name(v) ||
      core::struct_institutional_header::is_institution_name(n))
    return false;
  return !core::institution_contact::is_org_name_line(v) ||
         core::institution_contact::is_people_named_practice(v);
}

std::expected<bool, types::PatternError> name_field_caption_text(const FlatSpan& caption) {
  if (detmap::span_is_rotated(caption)) return false;
  auto part = detail::name_part_caption_re().matches(caption.text);
  if (!part || !*part) return part;
  const std::string lower = namelabel_ascii_lower(caption.text);
  return lower.find("first name") != std::string::npos ||
         lower.find("middle name") != std::string::npos ||
         lower.find("given name") != std::string::npos;
}

std::expected<bool, types::PatternError> name_field_value_ok(std::string_view value) {
  const std::string_view v = types::trim_unicode_space(value);
  if (v.empty() || namelabel_has_space(v) || v.ends_with(':')) return false;
  if (namelabel_letters(v) <= kNameFieldMinLetters || !namelabel_starts_upper(v)) return false;
  auto caption = namelabel_reads_as_caption(v);
  if (!caption) return std::unexpected(std::move(caption).error());
  if (*caption) return false;
  if (!core::plausible_name::is_plausible_name(v, 0.0).verdict) return false;
  const std::string t = core::names::ascii_fold_token(v);
  return core::name_db::first_names().contains(t) && !core::form_label::ambiguous_set().contains(t);
}

std::expected<bool, types::PatternError> name_field_caption(const FlatSpan& caption,
                                                            std::string_view value,
                                                            const SpanBox& value_box) {
  auto cap = name_field_caption_text(caption);
  if (!cap || !*cap) return cap;
  auto val = name_field_value_ok(value);
  if (!val || !*val) return val;
  return governs_near(caption.bbox, value_box);
}

}  // namespace velmora::engine::namelabel
