// The annotation-string sweep: a note's text, title, subject and tooltip, a link's target and the
// file a link opens are readable in any viewer even when every page's text is clean. Each page's
// annotation strings go through the page detector and the leak patterns (through the tag-string
// sweep's detection routine, all entity types), and a link's query parameters are read against a
// table of known keys. A finding whose value no page's text still shows has its string deleted
// from the annotation (a link loses its whole action); the sensitive values become detections
// without a position (byte span 0..0), which the propagation pass after it paints elsewhere. In a
// link target or a file path a person's name counts only when it is one the run has already found
// (path and host words are too often taken for names), and a file path also goes when one of its
// components is a word of such a name on its own (a folder named after the surname). Paints
// nothing.
//
// Harvesting and deleting the strings is the PDF layer's, reached through the backend.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/forensics/tagsweep.h"
#include "pdf/sidechannels/annotstrings.h"

namespace velmora::engine {
class PipelineCtx;
struct PassReport;
}  // namespace velmora::engine

namespace velmora::engine::annotsweep {

// An annotation string whose trimmed sweep text has fewer characters than this is not examined.
inline constexpr size_t kMinAnnotStringChars = 4;
// A query value needs at least this many letters or digits to be a finding.
inline constexpr size_t kMinQueryValueAlnum = 4;

// A link's query parameter whose normalised name is one of these key words yields a finding of
// the entity type beside it.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 24> URI_QUERY_KEYS = {{
    {"acct", "BANK_ACCOUNT"},
    {"acctno", "BANK_ACCOUNT"},
    {"acctnum", "BANK_ACCOUNT"},
    {"account", "BANK_ACCOUNT"},
    {"accountno", "BANK_ACCOUNT"},
    {"accountnumber", "BANK_ACCOUNT"},
    {"accountid", "BANK_ACCOUNT"},
    {"routing", "ROUTING_NUMBER"},
    {"routingnumber", "ROUTING_NUMBER"},
    {"card", "CREDIT_CARD"},
    {"cardnumber", "CREDIT_CARD"},
    {"ssn", "US_SSN"},
    {"socialsecurity", "US_SSN"},
    {"tin", "EIN"},
    {"ein", "EIN"},
    {"taxid", "EIN"},
    {"memberid", "LABELED_ID"},
    {"member", "LABELED_ID"},
    {"patientid", "MEDICAL_ID"},
    {"mrn", "MEDICAL_ID"},
    {"policy", "LABELED_ID"},
    {"policyno", "LABELED_ID"},
    {"policynumber", "LABELED_ID"},
    {"dob", "DATE_OF_BIRTH"},
}};

// URL percent-decoding: "%" and two hexadecimal digits become that byte, "+" becomes a space, any
// other byte (a "%" without two digits after it too) stays; the bytes are read back as UTF-8 with
// each ill-formed sequence replaced by U+FFFD. Never fails.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Whether the string is a link target (a URI action's /URI, under /A or /AA).
[[nodiscard]] bool is_uri_kind(pdf::annotstrings::AnnotKey key);
// Whether the string is a file path of a remote go-to, launch or embedded go-to action (under /A
// or /AA).
[[nodiscard]] bool is_file_kind(pdf::annotstrings::AnnotKey key);
// A word of a person's name matches a path component alone only with at least this many
// letters: shorter ones ("Li", "Ng" and initials) are as often folder or file words.
inline constexpr size_t kMinPathNameWordLetters = 3;

// The text the detectors examine for one annotation string: a text key's string as it is; a link
// target percent-decoded, without a leading "mailto:" (or else "tel:"), with each of "#&/;=?_"
// turned into a space so that its parts read as words; a file path percent-decoded (a URL
// filespec is written so) with each of "#&/;=?_\\" turned into a space. Never fails.
[[nodiscard]] std::string annot_sweep_text(const pdf::annotstrings::AnnotString& s);

// The findings of a link target's query: each parameter (between "?" and "#", split at "&" and
// ";") whose name, percent-decoded and reduced to lower-case ASCII letters and digits, is a key
// word of URI_QUERY_KEYS and whose decoded, trimmed value holds kMinQueryValueAlnum letters or
// digits. In query order; nothing without a "?". Never fails.
[[nodiscard]] std::vector<tagsweep::Hit> uri_query_hits(std::string_view uri);

// The summary word of a string's kind: "uri", "contents", "title", "subject", "tooltip",
// "rich text" for a rich-text body and "file path" for an action's file.
[[nodiscard]] std::string_view kind_label(pdf::annotstrings::AnnotKey key);

// The pass "annotsweep": harvest, detect, keep the findings no page text shows, delete their
// strings, append the sensitive values as detections. Fails with the leak patterns' compile error
// or a detection error (nothing deleted or added at that point).
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::annotsweep
