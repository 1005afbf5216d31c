// What the byte scan counts as a place a removed value can be read back from. PDF syntax has
// words of its own (dictionary keys, standard names, operators) that a value may spell by chance:
// "/BM /Normal" is not a copy of the word "normal", nor "/Times-Roman" of "Roman". A name is a copy
// only when its whole decoded text is the value (or holds a value of several words or digits
// bounded as a word), and never when it is one of the format's own names. Content-syntax streams
// (page content, forms, character procedures, CMaps) are split into their pieces: string
// operands, read as the text they show, names, judged as names, inline image data, which is
// pixels, and the rest (operators, numbers, comments), searched as bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/lexer.h"
#include "pdf/objmodel/object.h"

namespace velmora::engine::forensic {

// The kinds of place a hit is reported in (the "where" of a refusal).
namespace place_kind {
inline constexpr std::string_view kContentStream = "content-stream";
inline constexpr std::string_view kAnnotationString = "annotation-string";
inline constexpr std::string_view kString = "string";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kXmp = "xmp";
inline constexpr std::string_view kEmbeddedFile = "embedded-file";
inline constexpr std::string_view kFontProgram = "font-program";
inline constexpr std::string_view kStreamData = "stream-data";
inline constexpr std::string_view kObject = "object";
inline constexpr std::string_view kFile = "file";
}  // namespace place_kind

// Whether `name` (decoded, without the slash) is one of the format's own names: a standard
// dictionary key, a standard value a key takes (/Normal, /Page, /FlateDecode), a structure type or
// a standard font. ASCII case-insensitive.
[[nodiscard]] bool is_pdf_vocabulary(std::string_view name);

// Whether the decoded name `name` is a copy of `value`: not vocabulary, and either equal to the
// value (trimmed, ASCII case-insensitive) or, for a value of several words or of digits, holding
// it with no letter or digit right before or after it.
[[nodiscard]] bool name_holds_value(std::string_view name, std::string_view value);

// Whether some name token of the content bytes `bytes` might be a copy of `value` in the sense of
// name_holds_value. False only when none can be: the bytes hold no "#" (so every name stands in
// them as its own bytes), and neither the trimmed value nor, for a number of four digits or more,
// its digits run together stand in them (ASCII case-insensitive). A cheap test that spares
// lexing streams that name nothing of the value.
[[nodiscard]] bool bytes_may_name_value(std::string_view bytes, std::string_view value);

// The pieces of a content-syntax stream.
struct SyntaxPieces {
  // The bytes with every string operand, name and inline image replaced by spaces (same length,
  // so offsets into the stream still hold).
  std::string masked;
  // The string operands as text: each decoded as a PDF text string, the strings of one array
  // joined (a wide negative adjustment read as a space), others on lines of their own.
  std::string strings;
  // The decoded names, in stream order, without repeats.
  std::vector<std::string> names;
};

// Calls `on_token` with every token of content-syntax `bytes`, in order, and `on_image` (when set)
// with the [start, end) of every inline image, which is stepped over whole. Tokens that do not lex
// are stepped over one byte at a time. Never fails.
void for_each_syntax_token(std::string_view bytes,
                           const std::function<void(const pdf::Token&)>& on_token,
                           const std::function<void(size_t, size_t)>& on_image = {});

// Splits `bytes` into its pieces. Tokens that do not lex are stepped over one byte at a time.
// Never fails.
[[nodiscard]] SyntaxPieces split_syntax(std::string_view bytes);

// The streams written in content syntax: `content` (the pages' content streams), forms, tiling
// patterns, Type 3 glyph procedures and CMaps. Never fails.
[[nodiscard]] std::set<pdf::ObjectId> syntax_stream_ids(const pdf::Document& doc,
                                                        const std::set<pdf::ObjectId>& content);

// Replaces every name token of `bytes` outside strings by spaces, in place (the length stays):
// the raw file's names are judged whole by the names pass, not as bytes. Never fails.
void mask_name_tokens(std::string& bytes);

// The text with its percent escapes (%20, %40) decoded, or empty when it holds none.
[[nodiscard]] std::string percent_decoded(std::string_view text);

// The name written as a PDF name token (with its slash), every byte outside the regular printable
// range and every delimiter or "#" escaped as #xx.
[[nodiscard]] std::string name_token(std::string_view decoded);

}  // namespace velmora::engine::forensic
