// The strings annotations carry outside page content (a comment's body and rich text, its author
// and subject, a field's tooltip, a web link's target, the file a link opens): read in one pass
// for detection, and removed
// again by page, annotation position and key. Deciding which strings hold personal data is left to
// the callers; dropping the objects the scrub leaves unreachable is left to the gc save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/objmodel/document.h"

namespace velmora::pdf::annotstrings {

// References are followed through at most this many objects, as the rest of the side-channel
// code does; a longer chain is treated as unresolved.
inline constexpr int kMaxAnnotRefHops = 32;
// An action's /Next chain (an action, or an array of them, each with its own /Next) is read
// down this many levels and over at most kMaxActionVisits actions, a cycle visited once. An
// embedded go-to's chain of /T targets is read down the same number of levels.
inline constexpr int kMaxActionDepth = 32;
inline constexpr size_t kMaxActionVisits = 256;
// A rich-text stream is decoded only up to this many bytes; /RC bodies are a few kilobytes.
inline constexpr size_t kMaxRichTextBytes = size_t{16} << 20;

// Which string of an annotation a record holds. The values are kept stable for the callers that
// store them as one byte: RC and the later keys come after the original five.
enum class AnnotKey : uint8_t {
  UriAction = 0,  // the /URI of a URI action in /A (or further down its /Next chain); scrub "A"
  Contents = 1,   // /Contents
  T = 2,          // /T
  Subj = 3,       // /Subj
  TU = 4,         // /TU
  RC = 5,         // /RC rich text (string or stream), markup stripped; scrub removes "RC"
  // the /URI of a URI action under any trigger of /AA (or down its /Next chain); scrub "AA"
  AdditionalUriAction = 6,
  // a file named by a remote go-to, launch or embedded go-to action in /A (or down its /Next
  // chain): a filespec string, each path string of a filespec dictionary,
  // a launch action's /Win file, folder and parameters, an embedded target's file name; scrub "A"
  ActionFile = 7,
  // the same under any trigger of /AA; scrub "AA"
  AdditionalActionFile = 8,
};

// The dictionary key the scrub removes for `key` ("A" for UriAction and ActionFile, "AA" for
// AdditionalUriAction and AdditionalActionFile).
[[nodiscard]] std::string_view scrub_key(AnnotKey key);

// One harvested string: its text (UTF-8), the page (from 0), the annotation's position in the
// page's /Annots array (every entry counts) and the key.
struct AnnotString {
  std::string text;
  size_t page = 0;
  size_t annot = 0;
  AnnotKey key = AnnotKey::Contents;
  friend bool operator==(const AnnotString&, const AnnotString&) = default;
};

// What the scrub removes: the entry `key` of annotation `annot` of page `page`.
struct AnnotTarget {
  size_t page = 0;
  size_t annot = 0;
  AnnotKey key = AnnotKey::Contents;
  friend bool operator==(const AnnotTarget&, const AnnotTarget&) = default;
};

// Every annotation string of the document: pages in order, annotations in /Annots order and per
// annotation the URI strings of its action chain and then its distinct file paths, then
// /Contents, /T, /Subj, /TU and /RC when the (resolved) value decodes to text that is not blank,
// then the URI strings and the file paths of the action chains of /AA, trigger by trigger. A
// blank file path is no record. Only reads; never fails.
[[nodiscard]] std::vector<AnnotString> harvest_annot_strings(const Document& doc);

// Removes the entry named by each target from its annotation dictionary, in place (the
// referenced dictionary when the /Annots entry is a reference). Returns how many entries were
// present and removed; targets that do not resolve are skipped. Never fails.
[[nodiscard]] size_t scrub_annot_strings(Document& doc, std::span<const AnnotTarget> targets);

// The text of an XHTML rich-text body for detection: tags dropped (each one a word break),
// the five XML entities and numeric character references decoded. Never fails.
[[nodiscard]] std::string rich_text_plain(std::string_view markup);

}  // namespace velmora::pdf::annotstrings
