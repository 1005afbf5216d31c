// Annotation strings. Both operations address an annotation by (page index, position in the
// page's /Annots array), so they share one way of finding a page's annotations: the array and each
// of its entries are followed through references (a bounded chain), and an entry that does not
// lead to a dictionary still takes its position. Values are read through references too: a string
// an annotation holds by reference is as much in the file as a direct one, so the harvest must see
// it and the scrub must be able to drop the entry.
#include "pdf/sidechannels/annotstrings.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

#include "pdf/doc/decode.h"
#include "pdf/objmodel/pages.h"
#include "pdf/sidechannels/tags.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::pdf::annotstrings {

namespace {

// The keys read as text strings, in the order their records are pushed (the URI comes first,
// rich text last).
constexpr std::array<std::pair<std::string_view, AnnotKey>, 4> kAnnotTextKeys = {{
    {"Contents", AnnotKey::Contents},
    {"T", AnnotKey::T},
    {"Subj", AnnotKey::Subj},
    {"TU", AnnotKey::TU},
}};

// `o` with references followed (at most kMaxAnnotRefHops); nullptr for a dangling reference or a
// longer chain. Borrowed.
template <class Doc, class Obj>
Obj* annot_follow(Doc& doc, Obj& o) {
  Obj* at = &o;
  for (int hop = 0; hop <= kMaxAnnotRefHops; ++hop) {
    const ObjectId* id = at->as_ref();
    if (id == nullptr) return at;
    at = doc.find(*id);
    if (at == nullptr) return nullptr;
  }
  return nullptr;
}

const Object* annot_resolve(const Document& doc, const Object& o) { return annot_follow(doc, o); }
Object* annot_resolve_mut(Document& doc, Object& o) { return annot_follow(doc, o); }

const Dictionary* annot_dict_at(const Document& doc, const Object& o) {
  const Object* resolved = annot_resolve(doc, o);
  return resolved == nullptr ? nullptr : resolved->as_dict();
}

// The page's /Annots array, or nullptr. Borrowed.
template <class Doc>
auto page_annots(Doc& doc, ObjectId page) -> decltype(doc.find(page)->as_array()) {
  auto* page_object = doc.find(page);
  auto* page_dict = page_object == nullptr ? nullptr : page_object->as_dict();
  if (page_dict == nullptr) return nullptr;
  auto* annots = page_dict->get("Annots");
  if (annots == nullptr) return nullptr;
  auto* resolved = annot_follow(doc, *annots);
  return resolved == nullptr ? nullptr : resolved->as_array();
}

bool is_blank(std::string_view text) { return types::trim_unicode_space(text).empty(); }

// The action types that name a file to open: a remote go-to, a launch and an embedded go-to.
constexpr std::array<std::string_view, 3> kFileActionTypes = {"GoToR", "Launch", "GoToE"};
// The path strings of a filespec dictionary, the Unicode form first.
constexpr std::array<std::string_view, 5> kFileSpecPathKeys = {"UF", "F", "DOS", "Mac", "Unix"};
// A launch action's Windows parameters: the file, its folder and the arguments.
constexpr std::array<std::string_view, 3> kLaunchWinKeys = {"F", "D", "P"};

// A path string as text: a text string with a byte-order mark is decoded as such; otherwise the
// bytes are taken as UTF-8 when they are well formed (how most writers store a non-ASCII path),
// else one character per byte.
std::string path_text(std::string_view bytes) {
  if (!bytes.starts_with("\xFE\xFF") && !bytes.starts_with("\xEF\xBB\xBF") &&
      types::is_valid_utf8(bytes)) {
    return std::string(bytes);
  }
  return tags::decode_pdf_text_string(bytes);
}

// What one action chain names: the /URI strings of its URI actions and the distinct, non-blank
// file paths of its file actions, each in chain order.
struct ActionStrings {
  std::vector<std::string> uris;
  std::vector<std::string> files;
};

// Walks an action and every action on its /Next chain (a dictionary or an array of them) and
// collects what ActionStrings holds. Each referenced action is read once; the walk stops at
// kMaxActionDepth levels or after kMaxActionVisits actions.
class ActionChain {
 public:
  ActionChain(const Document& doc, ActionStrings& out) : doc_(doc), out_(out) {}

  void visit(const Object& action, int depth) {
    if (depth > kMaxActionDepth || visits_ >= kMaxActionVisits) return;
    const Object* at = &action;
    for (int hop = 0; hop <= kMaxAnnotRefHops && at != nullptr; ++hop) {
      const ObjectId* id = at->as_ref();
      if (id == nullptr) break;
      if (!seen_.insert(*id).second) return;
      at = doc_.find(*id);
    }
    if (at == nullptr || at->is_ref()) return;
    if (const Array* list = at->as_array()) {
      for (const Object& element : *list) visit(element, depth + 1);
      return;
    }
    const Dictionary* dict = at->as_dict();
    if (dict == nullptr) return;
    ++visits_;
    read_action(*dict);
    if (const Object* next = dict->get("Next")) visit(*next, depth + 1);
  }

 private:
  // The value of `key` in `dict` with references followed, or nullptr. Borrowed.
  const Object* value_at(const Dictionary& dict, std::string_view key) const {
    const Object* value = dict.get(key);
    return value == nullptr ? nullptr : annot_resolve(doc_, *value);
  }

  const Dictionary* dict_at(const Dictionary& dict, std::string_view key) const {
    const Object* value = value_at(dict, key);
    return value == nullptr ? nullptr : value->as_dict();
  }

  void read_action(const Dictionary& dict) {
    const Object* kind = value_at(dict, "S");
    if (kind == nullptr) return;
    if (kind->is_name("URI")) {
      read_uri(dict);
      return;
    }
    if (std::ranges::any_of(kFileActionTypes, [&](std::string_view t) { return kind->is_name(t); }))
      read_files(dict);
  }

  void read_uri(const Dictionary& dict) {
    const Object* uri = value_at(dict, "URI");
    const String* text = uri == nullptr ? nullptr : uri->as_string();
    if (text == nullptr) return;
    // Pushed even when empty: the entry exists, and the caller decides what an empty URI means.
    out_.uris.push_back(types::to_utf8_lossy(text->bytes));
  }

  // The target file (/F), a launch action's /Win strings and, for an embedded go-to, the file
  // names down its chain of /T targets.
  void read_files(const Dictionary& action) {
    if (const Object* spec = value_at(action, "F")) read_file_spec(*spec);
    if (const Dictionary* win = dict_at(action, "Win")) {
      for (const std::string_view key : kLaunchWinKeys) push_path(value_at(*win, key));
    }
    const Dictionary* target = dict_at(action, "T");
    for (int depth = 0; target != nullptr && depth <= kMaxActionDepth; ++depth) {
      push_path(value_at(*target, "N"));
      target = dict_at(*target, "T");
    }
  }

  // A filespec: a string, or a dictionary whose path strings are each read.
  void read_file_spec(const Object& spec) {
    if (spec.as_string() != nullptr) {
      push_path(&spec);
      return;
    }
    const Dictionary* dict = spec.as_dict();
    if (dict == nullptr) return;
    for (const std::string_view key : kFileSpecPathKeys) push_path(value_at(*dict, key));
  }

  // `value` (resolved) when it is a string whose text is not blank and not yet collected.
  void push_path(const Object* value) {
    const String* bytes = value == nullptr ? nullptr : value->as_string();
    if (bytes == nullptr) return;
    std::string text = path_text(bytes->bytes);
    if (is_blank(text) || std::ranges::find(out_.files, text) != out_.files.end()) return;
    out_.files.push_back(std::move(text));
  }

  const Document& doc_;
  ActionStrings& out_;
  std::set<ObjectId> seen_;
  size_t visits_ = 0;
};

void push_action_strings(ActionStrings&& found, size_t page, size_t index, AnnotKey uri_key,
                         AnnotKey file_key, std::vector<AnnotString>& out) {
  for (std::string& uri : found.uris) out.push_back({std::move(uri), page, index, uri_key});
  for (std::string& file : found.files) out.push_back({std::move(file), page, index, file_key});
}

// The decoded text of a text-string value (references followed), or nothing.
std::optional<std::string> text_value(const Document& doc, const Object& value) {
  const Object* resolved = annot_resolve(doc, value);
  const String* text = resolved == nullptr ? nullptr : resolved->as_string();
  if (text == nullptr) return std::nullopt;
  return tags::decode_pdf_text_string(text->bytes);
}

// The plain text of a /RC value: a text string, or a text stream decoded within
// kMaxRichTextBytes. A stream that does not decode gives nothing.
std::optional<std::string> rich_text_value(const Document& doc, const Object& value) {
  const Object* resolved = annot_resolve(doc, value);
  if (resolved == nullptr) return std::nullopt;
  if (const String* text = resolved->as_string())
    return rich_text_plain(tags::decode_pdf_text_string(text->bytes));
  const Stream* stream = resolved->as_stream();
  if (stream == nullptr) return std::nullopt;
  auto bytes = loadopts::decode_chain(*stream, &doc, kMaxRichTextBytes);
  if (!bytes) return std::nullopt;
  return rich_text_plain(tags::decode_pdf_text_string(*bytes));
}

void harvest_annot(const Document& doc, const Dictionary& annot, size_t page, size_t index,
                   std::vector<AnnotString>& out) {
  if (const Object* action = annot.get("A")) {
    ActionStrings found;
    ActionChain(doc, found).visit(*action, 0);
    push_action_strings(std::move(found), page, index, AnnotKey::UriAction, AnnotKey::ActionFile,
                        out);
  }
  for (const auto& [key, kind] : kAnnotTextKeys) {
    const Object* value = annot.get(key);
    if (value == nullptr) continue;
    std::optional<std::string> text = text_value(doc, *value);
    if (text && !is_blank(*text)) out.push_back({std::move(*text), page, index, kind});
  }
  if (const Object* value = annot.get("RC")) {
    std::optional<std::string> text = rich_text_value(doc, *value);
    if (text && !is_blank(*text)) out.push_back({std::move(*text), page, index, AnnotKey::RC});
  }
  // One chain over every trigger: an action two triggers share is one record, and the scrub of
  // any of them drops the whole /AA.
  const Object* additional = annot.get("AA");
  const Dictionary* triggers = additional == nullptr ? nullptr : annot_dict_at(doc, *additional);
  if (triggers != nullptr) {
    ActionStrings found;
    ActionChain chain(doc, found);
    for (const auto& [trigger, action] : *triggers) chain.visit(action, 0);
    push_action_strings(std::move(found), page, index, AnnotKey::AdditionalUriAction,
                        AnnotKey::AdditionalActionFile, out);
  }
}

// A character reference holds at most this many digits ("#x10FFFF" has six); a longer run is
// not a reference and stays as text. Eight hex digits still fit in 32 bits.
constexpr size_t kMaxCharRefDigits = 8;

// The code point of "#65" or "#x41" (the text between '&' and ';'), or nothing.
std::optional<uint32_t> char_ref_value(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  const bool hex = body[1] == 'x' || body[1] == 'X';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > kMaxCharRefDigits) return std::nullopt;
  uint32_t value = 0;
  for (const char c : digits) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16U : 10U) + digit;
  }
  return value;
}

// The text an entity or character reference stands for, or nothing for a name not known here.
std::optional<std::string> entity_text(std::string_view body) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kEntities = {{
      {"amp", "&"},
      {"lt", "<"},
      {"gt", ">"},
      {"quot", "\""},
      {"apos", "'"},
      {"nbsp", "\u00A0"},
  }};
  for (const auto& [name, text] : kEntities)
    if (body == name) return std::string(text);
  if (std::optional<uint32_t> cp = char_ref_value(body)) {
    std::string out;
    types::append_utf8(out, static_cast<char32_t>(*cp));
    return out;
  }
  return std::nullopt;
}

// Between '&' and ';' an entity name or character reference is at most this long.
constexpr size_t kMaxEntityBody = 10;

}  // namespace

std::string_view scrub_key(AnnotKey key) {
  switch (key) {
    case AnnotKey::UriAction:
    case AnnotKey::ActionFile:
      return "A";
    case AnnotKey::Contents:
      return "Contents";
    case AnnotKey::T:
      return "T";
    case AnnotKey::Subj:
      return "Subj";
    case AnnotKey::TU:
      return "TU";
    case AnnotKey::RC:
      return "RC";
    case AnnotKey::AdditionalUriAction:
    case AnnotKey::AdditionalActionFile:
      return "AA";
  }
  return {};
}

std::string rich_text_plain(std::string_view markup) {
  std::string out;
  out.reserve(markup.size());
  size_t i = 0;
  while (i < markup.size()) {
    const char c = markup[i];
    if (c == '<') {
      // A tag, comment, declaration or processing instruction runs to the next '>' (an unclosed
      // one to the end). Each ends a word, so "<p>A</p><p>B</p>" does not read "AB".
      const size_t close = markup.find('>', i + 1);
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (c == '&') {
      const size_t semi = markup.find(';', i + 1);
      if (semi != std::string_view::npos && semi - i - 1 <= kMaxEntityBody) {
        if (std::optional<std::string> text = entity_text(markup.substr(i + 1, semi - i - 1))) {
          out += *text;
          i = semi + 1;
          continue;
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::vector<AnnotString> harvest_annot_strings(const Document& doc) {
  std::vector<AnnotString> out;
  auto pages = page_list(doc);
  if (!pages) return out;
  for (size_t page = 0; page < pages->size(); ++page) {
    const Array* annots = page_annots(doc, (*pages)[page]);
    if (annots == nullptr) continue;
    for (size_t index = 0; index < annots->size(); ++index) {
      const Dictionary* annot = annot_dict_at(doc, (*annots)[index]);
      if (annot != nullptr) harvest_annot(doc, *annot, page, index, out);
    }
  }
  return out;
}

size_t scrub_annot_strings(Document& doc, std::span<const AnnotTarget> targets) {
  if (targets.empty()) return 0;
  auto pages = page_list(doc);
  if (!pages) return 0;
  size_t removed = 0;
  for (const AnnotTarget& target : targets) {
    if (target.page >= pages->size()) continue;
    Array* annots = page_annots(doc, (*pages)[target.page]);
    if (annots == nullptr || target.annot >= annots->size()) continue;
    Object* entry = annot_resolve_mut(doc, (*annots)[target.annot]);
    Dictionary* annot = entry == nullptr ? nullptr : entry->as_dict();
    if (annot == nullptr) continue;
    if (annot->remove(scrub_key(target.key))) ++removed;
  }
  return removed;
}

}  // namespace velmora::pdf::annotstrings
