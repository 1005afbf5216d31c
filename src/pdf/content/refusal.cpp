#include "pdf/content/refusal.h"

#include <utility>

#include <fmt/format.h>

#include "pdf/content/content.h"

namespace velmora::pdf {

PdfRsError walk_refusal(std::string message) {
  return PdfRsError::surgery(fmt::format("{}: {}; refusing to redact", kContentUnreadable, message));
}

PdfRsError operator_budget_refusal() {
  return walk_refusal(fmt::format(
      "a page's content, with every form, pattern cell and mask group it draws, is more than {} "
      "operators",
      kMaxWalkOps));
}

bool is_content_refusal(const PdfRsError& error) {
  return error.text().find(kContentUnreadable) != std::string::npos;
}

PdfRsError nested_refusal(std::string_view label, uint32_t num, uint16_t gen, PdfRsError error) {
  std::string text = error.text();
  // Wrapping a refusal again would bury the inner stream's own reason under
  // a second code and tail.
  if (text.find(kContentUnreadable) != std::string::npos) return error;
  return walk_refusal(fmt::format("{} {} {} R does not read: {}", label, num, gen, text));
}

}  // namespace velmora::pdf
