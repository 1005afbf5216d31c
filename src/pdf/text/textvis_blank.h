// Text blanking inside a page's content streams: overwrites values in string operands byte for
// byte, empties chosen text and Do operations, and rewrites the page from decoded operations when
// the byte road is refused. Deciding which values and operations must go (the leak sweeps'
// verification) is left to the callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"
#include "pdf/text/textvis.h"

namespace velmora::pdf::textvis {

// The words blanking and emptying fail with, in place of a count. Callers log
// or compare the word itself, so each stays exactly as written here.
namespace label {
// No such page, or its dictionary is gone.
inline constexpr std::string_view kPage = "page";
// The page's content cannot be assembled.
inline constexpr std::string_view kContents = "contents";
// The streams do not join to the page's content, or one to write has gone.
inline constexpr std::string_view kContentsShape = "contents-shape";
// A stream the byte road cannot cut into tokens (inline images included).
inline constexpr std::string_view kTokens = "tokens";
// The page's content or one of its streams does not decode.
inline constexpr std::string_view kDecode = "decode";
// Tokens and operations disagree in number.
inline constexpr std::string_view kOpCount = "op-count";
// A stream is referenced more than once in the document.
inline constexpr std::string_view kSharedContent = "shared-content";
// Tokens and operations disagree in an operator.
inline constexpr std::string_view kOpNames = "op-names";
// Rewritten operations cannot be written, or no object number is left for them.
inline constexpr std::string_view kEncode = "encode";
}  // namespace label

// A count of changes, or one of the label words above (a static text).
using BlankResult = std::expected<uint64_t, std::string_view>;

// Operation indexes into the page's decoded operations (content_for_page, then
// decode_content_hardened), counted from 0.
using OpSet = std::set<uint64_t>;

enum class TokenKind : uint8_t {
  Literal = 0,   // a literal string, parentheses included
  Hex = 1,       // a hexadecimal string, angle brackets included
  Operator = 2,  // every regular token that is not a number or a keyword
  Other = 3,     // names, numbers, true, false, null, << >> [ ] { }
};

// One token of a stream's decoded bytes: [start, end).
struct ContentToken {
  size_t start = 0;
  TokenKind kind = TokenKind::Other;
  size_t end = 0;
  friend bool operator==(const ContentToken&, const ContentToken&) = default;
};

// One content stream of a page as the byte road sees it. Owned by the caller.
struct Part {
  std::string bytes;                 // the stream's decoded content
  std::vector<ContentToken> tokens;  // every token, white space and comments left out
  ObjectId id;                       // the stream object
  uint64_t first_op = 0;  // index of this stream's first operator in the page's operations
};

// The tokens of decoded content bytes. Fails with label::kTokens for an
// unterminated string, a stray ")" or ">", a bad hexadecimal string, and for
// the inline-image keywords BI, ID and EI (image data cannot be cut into
// tokens safely).
[[nodiscard]] std::expected<std::vector<ContentToken>, std::string_view> tokenize_content(
    std::string_view bytes);

// The page's content streams, each decoded on its own, checked to join to the
// page content exactly, to tokenize to the page's operations one for one and
// to be referenced from nowhere else in the document. Read-only on the
// document; adds each decoded stream to the decoded-bytes tally. Fails with
// the first label that applies.
[[nodiscard]] std::expected<std::vector<Part>, std::string_view> page_parts(const Document& doc,
                                                                            uint32_t page);

// Overwrites every exact occurrence of a needle in the string operands of the
// page's operations (only those in `ops` when given) with `fill`, stream by
// stream, leaving every other byte and every stream's length as it was. An
// occurrence that overlaps an escape sequence, an unescaped parenthesis or a
// raw CR LF of a literal string, or follows white space inside a hexadecimal
// string, is left alone, and a fill byte of "(", ")", "\" or CR is never
// written into a literal string. Changed streams lose their filters. Returns the
// number of occurrences overwritten (0: nothing written), or page_parts'
// label, or label::kContentsShape when a stream to write has gone.
[[nodiscard]] BlankResult blank_in_page(Document& doc, uint32_t page,
                                        const std::optional<OpSet>& ops,
                                        std::span<const std::string> needles, char fill);

// blank_in_page, then a check of the decoded text-showing operations (the
// strings of one operation read as one run, so a value split over TJ
// elements or written with escapes is found): what is still there is blanked
// in the decoded operations and the page rewritten into one new content
// stream. The rewrite also runs when blank_in_page fails. Returns both roads'
// count together, or the rewrite's label ("page", "contents", "decode",
// "encode"), which then stands even when the byte road changed streams.
[[nodiscard]] BlankResult blank_in_page_any(Document& doc, uint32_t page,
                                            const std::optional<OpSet>& ops,
                                            std::span<const std::string> needles, char fill);

// Empties the operations in `ops`: the strings of Tj, TJ, ' and " become ()
// and Do (with its operand) becomes spaces, byte for byte in the streams.
// Returns the number of operations changed, or page_parts' label.
[[nodiscard]] BlankResult empty_ops(Document& doc, uint32_t page, const OpSet& ops);

// empty_ops, or when it fails, the same on the decoded operations (Do
// removed) written as one new content stream.
[[nodiscard]] BlankResult empty_ops_any(Document& doc, uint32_t page, const OpSet& ops);

// Every start offset of `needle` in `haystack`, ascending, overlaps included,
// ASCII letters compared without case. Empty for an empty needle or one
// longer than the haystack. Never fails.
[[nodiscard]] std::vector<size_t> find_all_ci(std::string_view haystack, std::string_view needle);

// Each byte as two lower-case hexadecimal digits. Never fails.
[[nodiscard]] std::string hex_of(std::string_view bytes);

// The string operands of one operation in order: each string operand and
// each string element of an array operand (nested arrays not entered).
// Borrowed from `operands`.
[[nodiscard]] std::vector<String*> strings_mut(std::vector<Object>& operands);

// The page's joined content bytes (content_for_page). Errors: page_frame's
// for a missing page, then content_for_page's.
[[nodiscard]] std::expected<std::string, PdfRsError> page_content(const Document& doc,
                                                                  uint32_t page);

// The content streams of every page, in id order; pages whose content cannot
// be read are skipped. Never fails.
[[nodiscard]] std::set<ObjectId> content_stream_ids(const Document& doc);

// The boxes of the characters each operation drew, by operation index, white
// space left out; characters of a form or other container are listed under
// the page-level operation that drew it. Never fails.
[[nodiscard]] std::map<uint64_t, std::vector<Rect>> op_glyph_boxes(const PageTextVis& vis);

}  // namespace velmora::pdf::textvis
