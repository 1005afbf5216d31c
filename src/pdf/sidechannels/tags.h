// Alternate texts of a document: the replacement text of marked-content
// sequences (/ActualText, /Alt, /E of a BDC property list) and the alternates
// of structure elements and other objects (/ActualText, /Alt, /E, /T).
//
// The harvest lists them with where they live and, for marked content, the
// text drawn in their place and its box; the scrub removes chosen ones, by
// decoded value or by (object id, key). Only dictionary entries are removed:
// the marked-content operators, the structure elements and the drawn text
// stay. Lookups never change the document and never fail: what cannot be read
// gives the empty answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf::tags {

// Where an alternate text came from. The values are stable: callers hand
// them on by number.
enum class TagChannel : uint8_t {
  SpanActualText = 0,  // a marked-content property list, or a dictionary nested in an object
  ActualText = 1,      // /ActualText of a dictionary or stream object
  Alt = 2,
  E = 3,
  T = 4,
};

// "span-actualtext", "actualtext", "alt", "e", "t".
[[nodiscard]] std::string_view channel_name(TagChannel c);
// The PDF key that holds the channel's text: "ActualText", "Alt", "E", "T".
[[nodiscard]] std::string_view channel_key(TagChannel c);

// A PDF text string as UTF-8: UTF-16BE after FE FF, UTF-8 after EF BB BF,
// otherwise each byte is its own code point (ISO 8859-1, no PDFDocEncoding
// table). Invalid sequences and unpaired surrogates become U+FFFD.
[[nodiscard]] std::string decode_pdf_text_string(std::string_view bytes);

// A structure element: /Type /StructElem, or /S together with one of /K, /P,
// /E, /Alt, /ActualText, /T (presence only).
[[nodiscard]] bool struct_elem_shaped(const Dictionary& d);

// The keys of a marked-content property list that hold alternates, in the
// order they are read, with the channel each is harvested under.
inline constexpr std::array<std::pair<std::string_view, TagChannel>, 3> kPropertyListKeys = {{
    {"ActualText", TagChannel::SpanActualText},
    {"Alt", TagChannel::Alt},
    {"E", TagChannel::E},
}};

// Whether an operator takes a property list: BDC opens a marked-content
// sequence with one, DP marks a point with one. A point's alternates replace
// nothing for a reader, but they are in the content's bytes all the same.
[[nodiscard]] inline bool takes_property_list(std::string_view op) {
  return op == "BDC" || op == "DP";
}

// The byte test before a content stream is parsed for property lists.
[[nodiscard]] inline bool may_hold_property_lists(std::string_view bytes) {
  return bytes.find("BDC") != std::string_view::npos || bytes.find("DP") != std::string_view::npos;
}

// The decoded text of a string value, or of a reference that leads to one
// (at most 15 references in a row); nullopt for anything else.
[[nodiscard]] std::optional<std::string> alternate_text(const Document& doc, const Object& value);

// The dictionary a property-list value leads to: a dictionary or a stream's
// dictionary, after at most 15 references; nullptr otherwise. Borrowed.
[[nodiscard]] const Dictionary* property_list_dict(const Document& doc, const Object& value);

// The object's dictionary when it is a dictionary; nullptr for every other
// kind (streams included). Borrowed from `o`.
[[nodiscard]] const Dictionary* dict_view(const Object& o);

// The value of a direct integer; nullopt for every other kind (a reference
// is not followed). The test that /MCID entries go through.
[[nodiscard]] std::optional<int64_t> direct_int(const Object& o);

// The page's /Properties resource dictionary, inherited through /Parent (the
// page and at most 31 ancestors); nullptr when there is none. A /Properties
// that does not lead to a dictionary ends the walk with nullptr. Borrowed
// from `doc`.
[[nodiscard]] const Dictionary* page_properties(const Document& doc, ObjectId page);

// A nested stream's own /Properties (no inheritance): a dictionary or a
// stream's dictionary, references followed; nullptr otherwise.
[[nodiscard]] const Dictionary* stream_properties(const Document& doc,
                                                  const Dictionary& stream_dict);

// Every stream of the document that can carry marked content outside the
// pages' own content: each stream that is not an image (/Subtype /Image) and
// that no page names in its /Contents. Forms, pattern cells, soft-mask
// groups, Type 3 glyph procedures and appearance streams are all listed,
// whatever their /Subtype: the callers' decode and "BDC" byte test is the
// gate. A stream named only as data (/FontFile, /FontFile2, /FontFile3,
// /Metadata, an /EF entry) is left out; one also named anywhere else is
// listed. Ascending by number, then generation.
[[nodiscard]] std::vector<ObjectId> nested_content_streams(const Document& doc);

// A marked-content id owned by a structure element, with the page it lives
// on when known.
struct OwnMcid {
  std::optional<size_t> page;
  int64_t mcid = 0;
};

// Appends the marked-content ids that the structure element's /K value `k`
// owns: integers and /MCR dictionaries (direct or referenced), through at most
// 8 levels of arrays. Nested structure elements and /OBJR contribute nothing.
// `page_of_id` maps page object ids to page indexes (from 0).
void collect_own_mcids(const Document& doc, const Object& k, std::optional<size_t> page,
                       const std::map<ObjectId, size_t>& page_of_id, std::vector<OwnMcid>& out,
                       int depth);

// One harvested alternate.
struct TagHarvestItem {
  // Page index from 0; nullopt for nested streams and nested dictionaries.
  std::optional<size_t> page;
  // The decoded alternate, untrimmed.
  std::string text;
  // The text drawn inside the alternate's marked-content scopes, or empty.
  std::string visible_text;
  // For alternates held directly by an object: its id and the key, one of
  // "ActualText", "Alt", "E", "T". Give it back to scrub_tag_strings to
  // remove that entry.
  std::optional<std::pair<ObjectId, std::string>> target;
  // Union of the boxes of the text drawn inside the scopes: x0, y0, x1, y1 in
  // the page's canonical frame (origin top left, y down, points).
  std::optional<std::array<float, 4>> rect;
  TagChannel channel = TagChannel::SpanActualText;
};

// The marked-content geometry of one page.
struct PageGeom {
  // Operation index -> (shown text, canonical box x0, y0, x1, y1).
  std::map<size_t, std::pair<std::string, std::array<float, 4>>> items;
  // MCID -> (begin, end) operation indexes of its scopes, in closing order;
  // end is the matching EMC, or the operation count for an unclosed scope.
  std::map<int64_t, std::vector<std::pair<size_t, size_t>>> mcid_scopes;

  // The texts of the items strictly between `b` and `e`, joined by single
  // spaces, and the union of their boxes (nullopt when none lies inside).
  [[nodiscard]] std::pair<std::string, std::optional<std::array<float, 4>>> scope_visuals(
      size_t b, size_t e) const;
};

// Every alternate text of the document with where it lives, in the order:
// page marked content, nested content streams, dictionaries nested in
// objects, object alternates. Reads only; never fails.
[[nodiscard]] std::vector<TagHarvestItem> harvest_tag_strings(const Document& doc);

namespace nested_direct_alternates {
// Collects the alternates of the dictionaries nested in `o` (at most 16
// levels); `skip_own` skips the keys of `o` itself. Alternate values that are
// references to strings are followed.
void walk(const Document& doc, const Object& o, int depth, bool skip_own,
          std::vector<std::pair<TagChannel, std::string>>& out);
}  // namespace nested_direct_alternates

// Removes alternates: each (object id, key) of `targets` from that object's
// dictionary, and, when `texts` is not empty, every alternate entry of page
// marked content, nested content streams, property lists and nested
// dictionaries whose decoded text is in `texts` (exact bytes). Returns
// (removals by value, removals by target). Changed content is encoded again
// and written back; an encode or write failure stops the scrub with that
// error, leaving the removals made so far in place.
[[nodiscard]] std::expected<std::pair<size_t, size_t>, PdfRsError> scrub_tag_strings(
    Document& doc, const std::unordered_set<std::string>& texts,
    std::span<const std::pair<ObjectId, std::string>> targets);

namespace scrub_direct_alternates {
// Removes from the dictionaries nested in `o` (at most 16 levels) each
// alternate whose text is in `texts`; a reference value takes its text from
// `string_objects` (id -> decoded string object). `skip_own` skips the keys
// of `o` itself. Returns the number of entries removed.
size_t walk(Object& o, int depth, bool skip_own, const std::unordered_set<std::string>& texts,
            const std::map<ObjectId, std::string>& string_objects);
}  // namespace scrub_direct_alternates

}  // namespace velmora::pdf::tags
