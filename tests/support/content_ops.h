// Content-stream operations written out in tests: `content_op("Tj", {literal("x")})`, and the
// operations of content as the object model's lexer reads them, to hold the decode to.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pdf/content/content.h"
#include "pdf/objmodel/lexer.h"
#include "pdf/objmodel/parser.h"

namespace velmora::testkit {

[[nodiscard]] inline pdf::ContentOp content_op(std::string_view op, std::vector<pdf::Object> operands = {}) {
  return pdf::ContentOp{std::string(op), std::move(operands)};
}

// Equal objects, reals bit for bit (so -0 is not 0).
[[nodiscard]] inline bool same_bits(const pdf::Object& a, const pdf::Object& b) {
  if (a.is_real() && b.is_real()) {
    return std::bit_cast<uint32_t>(*a.as_real()) == std::bit_cast<uint32_t>(*b.as_real());
  }
  if (a.kind() != b.kind()) return false;
  if (const pdf::Array* x = a.as_array()) return std::ranges::equal(*x, *b.as_array(), same_bits);
  if (const pdf::Dictionary* x = a.as_dict()) {
    return std::ranges::equal(x->entries(), b.as_dict()->entries(), [](const auto& p, const auto& q) {
      return p.first == q.first && same_bits(p.second, q.second);
    });
  }
  return a == b;
}

[[nodiscard]] inline bool same_ops_bits(const std::vector<pdf::ContentOp>& a, const std::vector<pdf::ContentOp>& b) {
  return std::ranges::equal(a, b, [](const pdf::ContentOp& x, const pdf::ContentOp& y) {
    return x.op == y.op && std::ranges::equal(x.operands, y.operands, same_bits);
  });
}

// The operations of content without inline images, comments, NUL or FF as the object model's lexer
// and value parser read them, one token after another: what the decode must give. A failure is
// the text the decode gives for it.
[[nodiscard]] inline std::expected<std::vector<pdf::ContentOp>, std::string> lexer_ops(std::string_view bytes) {
  using pdf::TokenKind;
  const auto failed = [](const pdf::ObjError& e) {
    return std::unexpected(fmt::format("content-stream surgery failed: content decode: {} (at byte {})",
                                       e.message, e.offset));
  };
  pdf::Lexer lexer(bytes);
  std::vector<pdf::ContentOp> ops;
  std::vector<pdf::Object> operands;
  while (true) {
    auto tok = lexer.next();
    if (!tok) return failed(tok.error());
    switch (tok->kind) {
      case TokenKind::kEnd: return ops;
      case TokenKind::kArrayClose:
      case TokenKind::kDictClose:
      case TokenKind::kBraceOpen:
      case TokenKind::kBraceClose:
        return failed(pdf::make_error(pdf::ObjErrorKind::kSyntax, fmt::format("unexpected '{}'", tok->text),
                                      tok->start));
      default: break;
    }
    if (tok->kind == TokenKind::kKeyword && tok->text != "true" && tok->text != "false" &&
        tok->text != "null") {
      ops.push_back({std::string(tok->text), std::move(operands)});
      operands.clear();
      continue;
    }
    auto value = pdf::parse_value(lexer, std::move(*tok), pdf::ParseOptions{.allow_references = false});
    if (!value) return failed(value.error());
    operands.push_back(std::move(*value));
  }
}

}  // namespace velmora::testkit
