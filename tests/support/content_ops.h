// Content-stream operations written out in tests: `content_op("Tj", {literal("x")})`.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/content/content.h"

namespace velmora::testkit {

[[nodiscard]] inline pdf::ContentOp content_op(std::string_view op, std::vector<pdf::Object> operands = {}) {
  return pdf::ContentOp{std::string(op), std::move(operands)};
}

}  // namespace velmora::testkit
