// The one error type of the PDF object model (lexer, parser, loader, filters,
// writer). It carries a kind, a message and the byte offset where it arose;
// turning it into the document layer's error is left to that layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pdf/objmodel/object.h"

namespace velmora::pdf {

enum class ObjErrorKind {
  // The bytes do not follow PDF syntax at this point (a stray delimiter, an
  // unterminated string, a dictionary key that is not a name, a missing
  // "obj" keyword). Repair may still find the object elsewhere.
  kSyntax,
  // A named bound in limits.h was reached (nesting depth, name or string
  // length, entry count, object number). The message starts with the tag
  // "limit:<name>" so callers and tests can tell which bound.
  kLimit,
  // An object that was asked for is not in the file or the table. The
  // message is exactly "object ID {num} {gen} not found".
  kNotFound,
  // A filter's output would exceed the caller's decoded-size budget.
  kDecompressionLimit,
  // The document is encrypted and no supplied password authenticates.
  kPassword,
  // Well-formed input that this model does not handle (an unknown filter or
  // security handler, a document the writer must refuse to lay out).
  kUnsupported,
  // Reading or writing a file failed at the operating-system level.
  kIo,
  // The structure is inconsistent beyond syntax: an xref pointing at the
  // wrong object, a stream whose data or ciphertext is malformed.
  kCorrupt,
};

struct ObjError {
  ObjErrorKind kind = ObjErrorKind::kSyntax;
  std::string message;
  uint64_t offset = 0;

  // The message; never fails.
  [[nodiscard]] std::string text() const { return message; }
};

[[nodiscard]] inline ObjError make_error(ObjErrorKind kind, std::string message, uint64_t offset = 0) {
  return ObjError{kind, std::move(message), offset};
}

// A malformed token or object at `offset`.
[[nodiscard]] inline ObjError syntax_error(std::string message, uint64_t offset) {
  return make_error(ObjErrorKind::kSyntax, std::move(message), offset);
}

// A bound of limits.h reached: the message starts with "limit:{tag}: ".
[[nodiscard]] inline ObjError limit_error(std::string_view tag, std::string_view what, uint64_t offset) {
  return make_error(ObjErrorKind::kLimit, fmt::format("limit:{}: {}", tag, what), offset);
}

// The one not-found error, with the exact text callers match on.
[[nodiscard]] inline ObjError not_found_error(ObjectId id, uint64_t offset = 0) {
  return ObjError{ObjErrorKind::kNotFound, fmt::format("object ID {} {} not found", id.num, id.gen),
                  offset};
}

// The one wrong-type error: "type mismatch: expected {expected}, found {kind}"
// for an object that is not of the type the reader needs.
[[nodiscard]] inline ObjError type_mismatch_error(std::string_view expected, const Object& found) {
  return make_error(ObjErrorKind::kCorrupt,
                    fmt::format("type mismatch: expected {}, found {}", expected, object_kind_name(found)));
}

// Short name of a kind, for diagnostics and test output.
[[nodiscard]] inline const char* kind_name(ObjErrorKind kind) {
  switch (kind) {
    case ObjErrorKind::kSyntax: return "syntax";
    case ObjErrorKind::kLimit: return "limit";
    case ObjErrorKind::kNotFound: return "not-found";
    case ObjErrorKind::kDecompressionLimit: return "decompression-limit";
    case ObjErrorKind::kPassword: return "password";
    case ObjErrorKind::kUnsupported: return "unsupported";
    case ObjErrorKind::kIo: return "io";
    case ObjErrorKind::kCorrupt: return "corrupt";
  }
  return "unknown";
}

}  // namespace velmora::pdf
