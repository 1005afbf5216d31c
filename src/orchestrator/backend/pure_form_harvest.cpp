/*
 * Collects typed personal values from a document's form fields. One depth-first walk of the field
 * tree judges each field that holds its own non-empty string: the name classifier decides first,
 * the nearby caption is asked when it finds nothing, and a value still without a kind is kept only
 * if it reads as a bare name. Values that read as organisations are refused for name and unknown
 * kinds. Number matches inside a value are added separately, and repeats of a value under one type
 * are dropped. The walk borrows the document, resolver and runs, so these must outlive it.
 */
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/filters/institution_contact.h"
#include "core/filters/name_db.h"
#include "core/filters/names.h"
#include "core/filters/structural_name.h"
#include "core/labeled/field_classifier.h"
#include "orchestrator/backend/form_harvest.h"
#include "orchestrator/backend/form_harvest_patterns.h"
#include "orchestrator/backend/pure_backend.h"
#include "types/pattern.h"
#include "types/unicode.h"

namespace velmora::engine {

namespace pure {

namespace {

namespace fc = core::field_classifier;

// Words that make a value a person's name inside a trust, estate or trade name.
constexpr std::array<std::string_view, 8> kFormTrustWords = {
    "dba", "ttee", "d/b/a", "estate", "living", "trustee", "trustees", "revocable"};
// Words left out before the organisation-line test, so that "Smith Gas" reads as "Smith".
constexpr std::array<std::string_view, 8> kFormUtilityWords = {
    "gas", "bank", "trust", "power", "light", "water", "savings", "mortgage"};

// Byte length of the UTF-8 character that starts with `lead` (valid text expected).
size_t form_char_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

// Masks the length bits off the lead byte and appends six bits from each later byte: 0xC3 0xA9
// gives (0x03 << 6) | 0x29 = 0xE9. The caller must make sure that `len` bytes exist from `at` on.
char32_t form_decode_char(std::string_view s, size_t at, size_t len) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[at + i]); };
  switch (len) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1FU) << 6) | (byte(1) & 0x3FU);
    case 3:
      return ((byte(0) & 0x0FU) << 12) | ((byte(1) & 0x3FU) << 6) | (byte(2) & 0x3FU);
    default:
      return ((byte(0) & 0x07U) << 18) | ((byte(1) & 0x3FU) << 12) | ((byte(2) & 0x3FU) << 6) |
             (byte(3) & 0x3FU);
  }
}

struct FormChar {
  size_t at = 0;
  size_t len = 0;
  char32_t c = 0;
};

std::vector<FormChar> form_chars(std::string_view s) {
  std::vector<FormChar> out;
  for (size_t at = 0; at < s.size();) {
    // The clamp keeps a character cut off at the end of the text from being read past it: a lead
    // byte 0xE2 with one byte after it gets length 2, not 3. The length is at least 1, so the loop
    // always advances.
    const size_t len = std::min(form_char_len(static_cast<unsigned char>(s[at])), s.size() - at);
    out.push_back({at, len, form_decode_char(s, at, len)});
    at += len;
  }
  return out;
}

// The pieces of `s` between runs of Unicode white space.
std::vector<std::string_view> form_pieces(std::string_view s) {
  // The pieces are views into `s`, so the text behind it must outlive them.
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (const FormChar& ch : form_chars(s)) {
    if (types::is_unicode_space(ch.c)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, ch.at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = ch.at;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// The piece without the characters at either end that are neither alphanumeric nor "/", ASCII
// letters lower-cased.
std::string form_word_key(std::string_view piece) {
  const std::vector<FormChar> chars = form_chars(piece);
  const auto keep = [](const FormChar& ch) { return ch.c == U'/' || types::is_alphanumeric(ch.c); };
  const auto first = std::ranges::find_if(chars, keep);
  // A piece of punctuation alone gives an empty key, which matches neither word list.
  if (first == chars.end()) return {};
  const auto last = std::find_if(chars.rbegin(), chars.rend(), keep);
  // The end is the last kept character's offset plus its byte length. For "(Gas)," the first is at
  // 1 and the last at 3, so 3 + 1 - 1 = 3 bytes are taken.
  std::string out(piece.substr(first->at, last->at + last->len - first->at));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Depends on the numeric order of the enum: codes 0 to 7 count as names, so renumbering the kinds
// changes the test.
bool is_form_name_kind(fc::FieldKind k) { return static_cast<uint8_t>(k) <= 7; }

bool is_form_unharvested_kind(fc::FieldKind k) {
  const auto code = static_cast<uint8_t>(k);
  return k == fc::FieldKind::kState || k == fc::FieldKind::kCountry || (code >= 28 && code <= 32);
}

class FormHarvestWalk {
 public:
  FormHarvestWalk(const pdf::Document& doc, const FormFieldRuns& runs, ProxResolverPure& prox)
      : doc_(doc), runs_(runs), prox_(prox) {}

  void walk_field_pure(const pdf::Object& node, std::string_view parent_name, int depth) {
    if (depth > kMaxFormFieldDepth) return;
    const pdf::Dictionary* dict = resolve(doc_, node).as_dict();
    // Each node once: a /Kids array naming one node many times would make the walk exponential in
    // the depth, and a node met again yields nothing new.
    if (dict == nullptr || !seen_.insert(dict).second) return;
    // Kids get this name as their parent's. A node listed under two parents is named after the one
    // reached first, since the second visit stops above.
    const std::string name = qualified_name_pure(doc_, parent_name, *dict);
    if (const auto value = own_string_value(doc_, *dict); value && !value->empty()) {
      judge(*dict, name, *value);
    }
    for (const pdf::Object& kid : field_kids(doc_, *dict)) walk_field_pure(kid, name, depth + 1);
  }

  FormHarvest take() { return std::move(out_); }

 private:
  void judge(const pdf::Dictionary& dict, const std::string& name, const std::string& value) {
    const fc::FieldHints hints = field_hints_with_run(doc_, dict, runs_);
    const std::string alternate = string_attr(doc_, dict, "TU");
    fc::FieldKind k = fc::classify_field(name, alternate, hints).value_or(fc::FieldKind::kNone);
    if (k == fc::FieldKind::kNone) {
      k = prox_.resolve(dict, name, hints);
      // An unharvested kind that comes from proximity is only dropped to unknown, so the value
      // still gets the bare-name test; the same kind from the classifier refuses the value below.
      if (is_form_unharvested_kind(k)) k = fc::FieldKind::kNone;
    }
    bool push = true;
    if ((is_form_name_kind(k) || k == fc::FieldKind::kNone) && form_value_is_organisation(value)) {
      push = false;
    } else if (is_form_unharvested_kind(k)) {
      push = false;
    } else if (k == fc::FieldKind::kNone) {
      push = form_value_is_bare_name(value);
      // A bare name has no kind from its field, so it is recorded as a full name.
      k = fc::FieldKind::kFull;
    }
    if (push) add(value, types::field_type_from_code(static_cast<uint8_t>(k)));
    // Runs even when the value was refused, so a number inside an organisation line or a longer
    // remark is still harvested.
    scan_ssn(value);
  }

  void scan_ssn(const std::string& value) {
    static const types::Pattern ssn(form_harvest::kFormSsnSpec);
    const auto matches = ssn.find_all(value);
    if (!matches) return;  // a limit hit on one value leaves the others
    for (const types::PatternMatch& m : *matches) {
      add(value.substr(m.begin, m.end - m.begin), FieldType::kSsn);
    }
  }

  // The key joins value and type name, so one value found under two types gives two records, while
  // a repeat under the same type gives none. Records keep the order in which they were first
  // found.
  void add(std::string value, FieldType type) {
    std::string key = value;
    key += types::field_type_name(type);
    if (keys_.insert(std::move(key)).second) out_.emplace_back(std::move(value), type);
  }

  const pdf::Document& doc_;
  const FormFieldRuns& runs_;
  ProxResolverPure& prox_;
  std::unordered_set<const pdf::Dictionary*> seen_;
  std::unordered_set<std::string> keys_;
  FormHarvest out_;
};

}  // namespace

// The order of the tests matters: a single trust word anywhere settles the answer as "not an
// organisation" before the line test can see the value. The remaining pieces are joined again with
// single spaces, so "Maple  Water Works" is tested as "Maple Works".
bool form_value_is_organisation(std::string_view value) {
  const std::vector<std::string_view> pieces = form_pieces(value);
  for (const std::string_view piece : pieces) {
    if (std::ranges::find(kFormTrustWords, form_word_key(piece)) != kFormTrustWords.end()) {
      return false;
    }
  }
  if (core::institution_contact::is_people_named_practice(value)) return false;
  std::string rest;
  for (const std::string_view piece : pieces) {
    if (std::ranges::find(kFormUtilityWords, form_word_key(piece)) != kFormUtilityWords.end()) {
      continue;
    }
    if (!rest.empty()) rest += ' ';
    rest += piece;
  }
  return core::institution_contact::is_org_name_line(rest);
}

// The shape alone is not enough: at least one piece must also be a single letter or a known first
// name.
bool form_value_is_bare_name(std::string_view value) {
  if (!core::structural_name::looks_structurally_like_name(value)) return false;
  bool found = false;
  for (std::string_view piece : form_pieces(value)) {
    // Closing punctuation goes first so that an initial counts as one character: "J." becomes "J".
    while (!piece.empty() && (piece.back() == ',' || piece.back() == '.' || piece.back() == ':' ||
                              piece.back() == ';')) {
      piece.remove_suffix(1);
    }
    const std::vector<FormChar> chars = form_chars(piece);
    if (chars.size() == 1 && types::is_alphabetic(chars[0].c)) found = true;
    if (core::name_db::is_first_name(core::names::ascii_fold_token(piece))) found = true;
  }
  return found;
}

FormHarvest harvest_form_values(const pdf::Document& doc) {
  const auto fields = acroform_fields(doc);
  if (!fields) return {};
  const FormPageMap pages = form_page_map(doc);
  ProxResolverPure prox(doc, pages);
  const FormFieldRuns runs(doc, *fields, pages);
  FormHarvestWalk walk(doc, runs, prox);
  // Top-level fields have no parent name and start at depth 0.
  for (const pdf::Object& field : *fields) walk.walk_field_pure(field, "", 0);
  return walk.take();
}

}  // namespace pure

BackendResult<std::vector<std::pair<std::string, FieldType>>> PureBackend::harvest_form_pii(
    const PureDoc& doc) const {
  // `read` stays in scope until the harvest returns, because the walk keeps pointers into the
  // document.
  const auto read = doc.doc.read();
  return pure::harvest_form_values(*read);
}

}  // namespace velmora::engine
