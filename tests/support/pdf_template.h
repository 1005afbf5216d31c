// Expands malformed-PDF text templates into file bytes, for faults the
// builder will not write. The template is ordinary PDF text with a few
// placeholders; everything else is copied byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace velmora::testkit {

// Placeholders:
//  {{object n g}}  writes "n g obj" and records its offset for {{xref}};
//  {{streamlen}}   the length of the next stream's data: the bytes after
//                  the "stream" keyword's end of line up to the end of line
//                  before the next "endstream" (written in the template);
//  {{xref}}        a classic table ("xref\n0 N\n" and 20-byte rows) for the
//                  objects recorded so far, free rows for missing numbers;
//  {{size}}        one more than the highest recorded object number;
//  {{startxref}}   the offset of the last {{xref}} (0 before any).
// The offsets are of the expanded output, so a template can break one
// thing on purpose (a wrong /Length, a bad /Prev) and keep the rest right.
// An unknown or unterminated placeholder fails the calling test.
[[nodiscard]] std::string expand_template(std::string_view text);

}  // namespace velmora::testkit
