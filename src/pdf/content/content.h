// Content streams as operations: a lexer that cuts inline images out byte for byte and counts what the bytes
// show, the hardened decode every reader of content goes through, a page's joined content and the drop check.
// Walking the operations (text state, fonts, nested forms) and writing them back (encode.h) are left to others.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/doc/decode.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"

namespace velmora::pdf {

// One content operation: an operator and its operands in stream order.
// An inline image is one operation "BI" whose single operand is a hex-form
// String holding the raw bytes from the "B" of "BI" through the "I" of "EI";
// the encoder writes those bytes back unchanged. Other producers may carry
// an inline image as "BI" with one Stream operand (header entries + data).
struct ContentOp {
  std::string op;  // the operator's text, e.g. "Tj", "cm", "BI"
  std::vector<Object> operands;
  friend bool operator==(const ContentOp&, const ContentOp&) = default;
};

// Where one inline image lies in the lexed bytes: [start, end) from the
// offset of "BI" to just past "EI".
struct InlineImageSpan {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const InlineImageSpan&, const InlineImageSpan&) = default;
};

// What lex_content learned in its one pass over a stream.
struct LexOutcome {
  std::vector<InlineImageSpan> inline_images;  // in stream order
  std::vector<size_t> id_offsets;              // offset of each image's "ID"
  // A copy of the input with every comment (up to its line end), NUL and FF
  // byte outside strings and image data replaced by SPACE; present only when
  // there was one, so clean streams are never copied.
  std::optional<std::string> sanitized;
  uint64_t show_ops = 0;         // Tj TJ Do ' " outside every array and dictionary
  uint64_t stray_strings = 0;    // string operands no show operator or property list takes
  uint64_t nested_show_ops = 0;  // show-operator tokens inside an array or dictionary
  bool draws = false;            // some complete token q BT BI Tj TJ Do re cm
  bool truncated = false;        // an inline image without its EI, or BI without ID
};

// What an inline image's header (the bytes between "BI" and "ID") says.
struct InlineImageHeader {
  std::optional<int64_t> length;      // /L or /Length, when a non-negative integer
  std::optional<uint64_t> data_size;  // data bytes computed from the header, unfiltered only
  bool image_mask = false;            // /IM or /ImageMask true
  bool no_color_space = true;         // no color space, and no /Filter naming JPXDecode
};

// One pass over the bytes; see content_lex.cpp for the rules. Never fails.
[[nodiscard]] LexOutcome lex_content(std::string_view bytes);
// lex_content's inline images alone. An image is a "BI" operator, then an "ID" whose data
// follows: bytes without those two in that order hold none and are not lexed ("ID" alone is in
// every tagged page's /MCID). Never fails.
[[nodiscard]] std::vector<InlineImageSpan> inline_image_spans(std::string_view bytes);

// Tj, TJ, ' and ": the operators that show text.
[[nodiscard]] bool is_text_show_op(std::string_view op);
// The text-showing operators and Do, which may show text through a form:
// what the lexer and the drop check count as shows.
[[nodiscard]] bool is_show_or_do_op(std::string_view op);

// Reads an inline image header. Never fails: what it cannot read stays unknown.
[[nodiscard]] InlineImageHeader parse_bi_header(std::string_view header);

// The header's value readers, each at byte offset `pos` of `bytes`.
struct BiInt {
  std::optional<int64_t> value;  // absent when the value is not an integer (or overflows)
  size_t end = 0;                // just past what was read or skipped
};
struct BiName {
  std::string bytes;  // "#xx" decoded; any other "#" kept
  size_t end = 0;     // the next delimiter
};
// An optional sign and digits; a value that is not an integer is skipped whole.
[[nodiscard]] BiInt bi_read_int(std::string_view bytes, size_t pos);
// The name whose "/" is at `pos`.
[[nodiscard]] BiName bi_read_name(std::string_view bytes, size_t pos);
// The end offset of the one value at `pos` (at least pos + 1 when a byte is there).
[[nodiscard]] size_t bi_skip_value(std::string_view bytes, size_t pos);
// Components of a color-space name (full or abbreviated), or absent when unknown.
[[nodiscard]] std::optional<uint32_t> bi_channels_for_cs(std::string_view name);

// The first six operands as doubles when there are at least six and each of
// them is a number; absent otherwise.
[[nodiscard]] std::optional<std::array<double, 6>> read_matrix(std::span<const Object> operands);

// Operators one page may hold, every form, pattern cell and mask group it
// draws and every stream the text oracle reads included. Each reader of a
// page's content (the walker, the oracle, the drop check, the visibility
// model, blanking, the probes) parses under this one budget and refuses past
// it with operator_budget_refusal (refusal.h).
inline constexpr uint64_t kMaxWalkOps = 8000000;

// Decodes content bytes into operations: inline images carried whole, the
// stretches between them parsed, comments and NUL/FF bytes given a second
// chance through the sanitized copy. Errors are the surgery-failed case:
// "truncated inline image (BI without a terminating EI); content stream
// cannot be parsed faithfully", "content decode: ..." with the parser's
// reason, or the operator-budget refusal for a stream of more than
// kMaxWalkOps operations (parsing stops there, so such a stream is never
// held whole). A stream of drawing operators that yields no operation is not
// an error: it is reported on standard error and counted
// (dark_content_events).
[[nodiscard]] std::expected<std::vector<ContentOp>, PdfRsError> decode_content_hardened(
    std::string_view bytes);

// Receives the operations of a decode one at a time, in stream order;
// returns false to end the decode after this one.
using ContentOpSink = std::function<bool(ContentOp&&)>;
// What a streamed decode handed on.
struct StreamedOps {
  uint64_t ops = 0;         // operations given to the sink, at most max_ops + 1
  bool over_limit = false;  // the stream holds more than max_ops operations
  bool stopped = false;     // the sink ended the decode (the rest is unread)
};
// The same decode, handing each operation to `sink` as it is parsed instead
// of keeping them. Parsing stops as soon as the stream is known to hold more
// than `max_ops` operations (over_limit): the sink has then been given the
// operation one past the budget as its last, which is no content to act on.
// Errors as
// above, without the budget refusal (over_limit says it; the caller refuses).
// A stream whose sanitized copy competes is read three times (both readings
// counted, then the winner handed on) so that neither is held meanwhile.
[[nodiscard]] std::expected<StreamedOps, PdfRsError> for_each_content_op(std::string_view bytes,
                                                                       uint64_t max_ops,
                                                                       const ContentOpSink& sink);

// How content uses the graphics-state stack: the most states it restores
// beyond what it saved at any point (surplus_restores), and its net change at
// the end (net). Counted as the operations are parsed, under `max_ops`; a
// stream past the budget gives the operator-budget refusal.
struct SaveBalance {
  uint64_t surplus_restores = 0;
  int64_t net = 0;
};
[[nodiscard]] std::expected<SaveBalance, PdfRsError> save_balance_of(std::string_view bytes,
                                                                     uint64_t max_ops);

// The decode under an operation budget, for callers that refuse past a
// number of operators: parsing stops as soon as the stream is known to hold
// more than `max_ops` operations, so a hostile stream is never built whole.
struct BoundedOps {
  // Every operation when !over_limit; otherwise the first max_ops + 1 only,
  // which must never be taken for the stream's content.
  std::vector<ContentOp> ops;
  bool over_limit = false;
};
[[nodiscard]] std::expected<BoundedOps, PdfRsError> decode_content_hardened(std::string_view bytes,
                                                                            uint64_t max_ops);

// Operations the content parser has read on the calling thread, counting
// passes included, since the thread started. Lets tests bound what a reader
// parsed. Never fails.
[[nodiscard]] uint64_t content_ops_parsed_on_thread();

// How many dark content streams this process has reported. Never fails.
[[nodiscard]] uint64_t dark_content_events();

// A page's content: every content stream's decoded bytes each followed by
// one LF, and the ids of the streams reached through references, in the
// order their bytes were appended.
struct PageContent {
  std::string bytes;
  std::vector<ObjectId> stream_ids;
};

// /Contents nesting at which assembly refuses (the page-field error
// "Contents nests arrays/references too deeply"): real pages use a stream or
// one array of references, two levels; nine leaves room for odd producers.
inline constexpr uint32_t kMaxContentsDepth = 9;
// Values visited while assembling one page ("limit:page-contents-entries"):
// the depth bound alone lets shared arrays fan out to 1000^8 visits. Real
// pages name at most a few thousand streams.
inline constexpr uint64_t kMaxContentsVisits = uint64_t{1} << 20;
// The joined content of one page is held to the per-stream decode limit
// (128 MiB): the page is one stream to every reader after joining, and a
// /Contents array repeating a large stream would otherwise grow without
// bound ("limit:page-content-size").
inline constexpr uint64_t kMaxPageContentBytes = loadopts::kStreamDecodeLimit;

// The running state of one assembly.
struct ContentsAssembly {
  PageContent content;
  uint64_t visits = 0;
  // Where each stream's bytes were first appended, so a stream named again
  // is copied rather than decoded again.
  std::map<ObjectId, std::pair<size_t, size_t>> appended;
};

// The joined content of the page object `page`. Errors: the object model's
// not-found and type errors for the page, stream decode errors (including
// the 128 MiB per-stream limit), the nesting error, and CONTENT_UNREADABLE
// refusals for the two limits above. A dangling reference is skipped.
// Adds every appended stream's length to the decoded-bytes tally.
[[nodiscard]] std::expected<PageContent, PdfRsError> content_for_page(const Document& doc,
                                                                      ObjectId page);

// The recursive worker of content_for_page: appends what `value` (reached
// through `id` when that is given) contributes, at nesting `depth`.
[[nodiscard]] std::expected<void, PdfRsError> append_contents_at(const Document& doc,
                                                                 const Object& value,
                                                                 std::optional<ObjectId> id,
                                                                 ContentsAssembly& into,
                                                                 uint32_t depth);

// Nothing when the stream is sound; otherwise why its text cannot be
// trusted: the decode error's text, show operators the parse dropped, or
// (for mostly textual bytes) show operators inside arrays or dictionaries and
// strings that no operator shows. Never fails.
[[nodiscard]] std::optional<std::string> content_drop_check(std::string_view bytes);

}  // namespace velmora::pdf
