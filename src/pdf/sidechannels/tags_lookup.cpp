// The lookups the alternate-text harvest and scrub share: channel names, the
// text-string decoder, the structure-element test, property lists, the
// nested content streams and the MCIDs a structure element owns.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/content/hidden.h"
#include "pdf/objmodel/pages.h"
#include "pdf/sidechannels/tags.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::pdf::tags {

namespace {

// Dictionaries a page's /Properties lookup visits: the page and 31 ancestors.
constexpr int kTagsMaxPropertyLevels = 32;
// Container levels below a structure element's /K that still give MCIDs.
constexpr int kTagsMaxMcidDepth = 8;

// Written in place of each UTF-16 surrogate that has no partner, so the decoder's output stays
// valid UTF-8.
constexpr char32_t kTagsReplacementChar = 0xFFFD;

// Expects the body with its byte order mark already cut off; the high byte of each unit comes
// first.
std::string tags_decode_utf16be(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  const size_t units = body.size() / 2;  // a trailing odd byte is ignored
  // The casts through unsigned char matter where char is signed: a byte such as 0xD8 would
  // otherwise sign-extend and spoil the combined unit.
  auto unit_at = [&](size_t i) -> uint32_t {
    return (static_cast<uint32_t>(static_cast<unsigned char>(body[2 * i])) << 8) |
           static_cast<unsigned char>(body[2 * i + 1]);
  };
  for (size_t i = 0; i < units; ++i) {
    const uint32_t u = unit_at(i);
    // The bound on i + 1 keeps a high surrogate in the last unit from reading past the body; it
    // falls through to the replacement below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const uint32_t low = unit_at(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        types::append_utf8(out,
                           static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
        ++i;
        continue;
      }
    }
    // Only the lone surrogate itself is consumed, so the unit after it is still decoded in its own
    // right.
    if (u >= 0xD800 && u <= 0xDFFF) {
      types::append_utf8(out, kTagsReplacementChar);
    } else {
      types::append_utf8(out, static_cast<char32_t>(u));
    }
  }
  return out;
}

bool tags_is_mcr(const Dictionary& d) {
  const Object* type = d.get("Type");
  return type != nullptr && type->is_name("MCR");
}

// Takes the page by value as the inherited default; a /Pg naming a known page overrides it for
// this entry alone, and any other /Pg leaves it as it was.
void tags_collect_mcr(const Dictionary& mcr, std::optional<size_t> page,
                      const std::map<ObjectId, size_t>& page_of_id, std::vector<OwnMcid>& out) {
  if (const Object* pg = mcr.get("Pg"); pg != nullptr && pg->is_ref()) {
    if (auto it = page_of_id.find(*pg->as_ref()); it != page_of_id.end()) page = it->second;
  }
  if (const Object* mcid = mcr.get("MCID"); mcid != nullptr) {
    if (auto v = direct_int(*mcid)) out.push_back(OwnMcid{page, *v});
  }
}

// The keys under which a stream is data no reader draws: font programs, XMP metadata. The
// values of an /EF dictionary (attached files) are data too.
constexpr std::array<std::string_view, 4> kTagsDataStreamKeys = {"FontFile", "FontFile2",
                                                                 "FontFile3", "Metadata"};

// The streams named only as data: under kTagsDataStreamKeys or in a direct /EF dictionary, and
// nowhere else (any other key or array element may be where it is drawn). One pass over the
// objects; a stream nothing names is not in the set.
std::set<ObjectId> tags_data_only_streams(const Document& doc) {
  // A stream may be named in both ways, so the two kinds of mention are gathered apart and
  // subtracted only once everything has been seen.
  std::set<ObjectId> as_data;
  std::set<ObjectId> elsewhere;
  std::vector<const Object*> pending;
  auto visit_dict = [&](const Dictionary& d) {
    for (const auto& [key, value] : d) {
      if (const ObjectId* r = value.as_ref()) {
        // An /EF held by reference lands in the second set, and its dictionary is later walked as
        // an ordinary one, so the files it names count as drawable.
        const bool data = std::ranges::find(kTagsDataStreamKeys, key) != kTagsDataStreamKeys.end();
        (data ? as_data : elsewhere).insert(*r);
      } else if (const Dictionary* ef = value.as_dict(); ef != nullptr && key == "EF") {
        for (const auto& [file_key, file] : *ef) {
          if (const ObjectId* r = file.as_ref()) {
            as_data.insert(*r);
          } else {
            pending.push_back(&file);
          }
        }
      } else {
        pending.push_back(&value);
      }
    }
  };
  visit_dict(doc.trailer);
  for (const auto& [id, obj] : doc.objects) pending.push_back(&obj);
  // References are recorded but not followed, since their targets are queued from the object table
  // anyway. That keeps reference cycles from looping, and the explicit stack keeps deep nesting
  // off the call stack.
  while (!pending.empty()) {
    const Object* o = pending.back();
    pending.pop_back();
    if (const ObjectId* r = o->as_ref()) {
      elsewhere.insert(*r);
    } else if (const Array* a = o->as_array()) {
      for (const Object& e : *a) pending.push_back(&e);
    } else if (const Stream* st = o->as_stream()) {
      visit_dict(st->dict);
    } else if (const Dictionary* d = o->as_dict()) {
      visit_dict(*d);
    }
  }
  std::set<ObjectId> out;
  // The difference needs both inputs sorted alike, which the ordered sets provide.
  std::ranges::set_difference(as_data, elsewhere, std::inserter(out, out.end()));
  return out;
}

}  // namespace

std::string_view channel_name(TagChannel c) {
  switch (c) {
    case TagChannel::SpanActualText:
      return "span-actualtext";
    case TagChannel::ActualText:
      return "actualtext";
    case TagChannel::Alt:
      return "alt";
    case TagChannel::E:
      return "e";
    case TagChannel::T:
      return "t";
  }
  // Reached only by a value outside the enumerators, as every case above returns.
  return "span-actualtext";
}

// Two channels share one key, so a key alone does not tell which channel a text came from.
std::string_view channel_key(TagChannel c) {
  switch (c) {
    case TagChannel::SpanActualText:
    case TagChannel::ActualText:
      return "ActualText";
    case TagChannel::Alt:
      return "Alt";
    case TagChannel::E:
      return "E";
    case TagChannel::T:
      return "T";
  }
  return "ActualText";
}

// The leading bytes pick the decoding: FE FF means UTF-16BE, EF BB BF means UTF-8, and otherwise
// each byte becomes the code point of the same number, so E9 comes out as C3 A9. The scrub matches
// texts by this decoded form, so a change here changes what it removes.
std::string decode_pdf_text_string(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    return tags_decode_utf16be(bytes.substr(2));
  }
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")) {
    return types::to_utf8_lossy(bytes.substr(3));
  }
  std::string out;
  out.reserve(bytes.size());
  for (char b : bytes)
    types::append_utf8(out, static_cast<char32_t>(static_cast<unsigned char>(b)));
  return out;
}

bool struct_elem_shaped(const Dictionary& d) {
  if (const Object* type = d.get("Type"); type != nullptr && type->is_name("StructElem"))
    return true;
  // /S alone is too common to decide on, so one more structure key must be present. The scrub's
  // walk removes /E and /T only from dictionaries that pass this test.
  if (!d.contains("S")) return false;
  for (std::string_view key : {"K", "P", "E", "Alt", "ActualText", "T"}) {
    if (d.contains(key)) return true;
  }
  return false;
}

const Dictionary* dict_view(const Object& o) { return o.as_dict(); }

// A reference to an integer gives nothing, because it is not resolved here.
std::optional<int64_t> direct_int(const Object& o) {
  const int64_t* v = o.as_int();
  if (v == nullptr) return std::nullopt;
  return *v;
}

// An empty string object still yields a value, the empty text; nullopt means the value does not
// lead to a string.
std::optional<std::string> alternate_text(const Document& doc, const Object& value) {
  const Object* target = hidden::resolve_value(doc, value);
  if (target == nullptr) return std::nullopt;
  const String* s = target->as_string();
  if (s == nullptr) return std::nullopt;
  return decode_pdf_text_string(s->bytes);
}

const Dictionary* property_list_dict(const Document& doc, const Object& value) {
  const Object* target = hidden::resolve_value(doc, value);
  return target != nullptr ? target->dict_or_stream_dict() : nullptr;
}

// The nearest level with a /Properties entry wins and nothing is merged from higher ones. A level
// whose /Resources lacks that entry does not stop the climb.
const Dictionary* page_properties(const Document& doc, ObjectId page) {
  ObjectId at = page;
  // The bound also ends the climb when /Parent links form a cycle.
  for (int level = 0; level < kTagsMaxPropertyLevels; ++level) {
    const Object* held = doc.find(at);
    if (held == nullptr) return nullptr;
    const Dictionary* node = doc.resolve(*held).as_dict();
    if (node == nullptr) return nullptr;
    const Dictionary* resources = nullptr;
    if (const Object* r = node->get("Resources"); r != nullptr)
      resources = doc.resolve(*r).as_dict();
    if (resources != nullptr) {
      if (const Object* props = resources->get("Properties"); props != nullptr) {
        // A dangling /Properties ends the search here instead of falling back to an ancestor's
        // list.
        if (props->is_ref() && doc.find(*props->as_ref()) == nullptr) return nullptr;
        return doc.resolve(*props).as_dict();
      }
    }
    const Object* parent = node->get("Parent");
    if (parent == nullptr || !parent->is_ref()) return nullptr;
    at = *parent->as_ref();
  }
  return nullptr;
}

// Looks only in the stream's own /Resources, with no climb to a parent or page.
const Dictionary* stream_properties(const Document& doc, const Dictionary& stream_dict) {
  const Object* resources = stream_dict.get("Resources");
  const Dictionary* rd = resources != nullptr ? property_list_dict(doc, *resources) : nullptr;
  if (rd == nullptr) return nullptr;
  const Object* props = rd->get("Properties");
  return props != nullptr ? property_list_dict(doc, *props) : nullptr;
}

std::vector<ObjectId> nested_content_streams(const Document& doc) {
  // The pages' own content is read page by page, with its page; listing it
  // here as well would report each of its alternates a second time, without
  // the page.
  std::set<ObjectId> page_content;
  // If the page list cannot be read, the set stays empty and page content streams are listed like
  // the rest.
  if (auto pages = page_list(doc)) {
    for (ObjectId page : *pages) {
      for (ObjectId id : page_contents(doc, page)) page_content.insert(id);
    }
  }
  const std::set<ObjectId> data_only = tags_data_only_streams(doc);
  std::vector<ObjectId> out;
  for (const auto& [id, obj] : doc.objects) {
    const Stream* s = obj.as_stream();
    if (s == nullptr || page_content.contains(id) || data_only.contains(id)) continue;
    if (const Object* subtype = s->dict.get("Subtype"); subtype != nullptr) {
      // /Subtype may itself be a reference, so it is resolved before images are ruled out.
      const Object* resolved = hidden::resolve_value(doc, *subtype);
      if (resolved != nullptr && resolved->is_name("Image")) continue;
    }
    out.push_back(id);
  }
  return out;  // the object table is ordered by number, then generation
}

void collect_own_mcids(const Document& doc, const Object& k, std::optional<size_t> page,
                       const std::map<ObjectId, size_t>& page_of_id, std::vector<OwnMcid>& out,
                       int depth) {
  // Starting from depth 0, an integer inside eight nested arrays is still collected and one inside
  // nine is silently dropped.
  if (depth > kTagsMaxMcidDepth) return;
  if (auto v = direct_int(k)) {
    out.push_back(OwnMcid{page, *v});
  } else if (const Array* a = k.as_array()) {
    for (const Object& e : *a) collect_own_mcids(doc, e, page, page_of_id, out, depth + 1);
  } else if (const Dictionary* d = k.as_dict()) {
    // Other dictionaries, such as child structure elements, add nothing, so their MCIDs are not
    // credited to this element.
    if (tags_is_mcr(*d)) tags_collect_mcr(*d, page, page_of_id, out);
  } else if (const ObjectId* ref = k.as_ref()) {
    // Following the reference counts as one level. Only a marked-content reference dictionary is
    // accepted at its end; an array or integer held there is passed over.
    const Object* held = doc.find(*ref);
    if (held == nullptr || depth + 1 > kTagsMaxMcidDepth) return;
    const Dictionary* d = doc.resolve(*held).as_dict();
    if (d != nullptr && tags_is_mcr(*d)) tags_collect_mcr(*d, page, page_of_id, out);
  }
}

}  // namespace velmora::pdf::tags
