// The one form of a refusal of unreadable content: "CONTENT_UNREADABLE: {message}; refusing to redact"
// in the surgery-failed case of PdfRsError. Deciding when content is unreadable is left to the walker and surgery.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/pdf_error.h"

namespace velmora::pdf {

// The stable code under which refusals of unreadable content reach the user.
inline constexpr std::string_view kContentUnreadable = "CONTENT_UNREADABLE";

// The surgery-failed error carrying "CONTENT_UNREADABLE: {message}; refusing
// to redact". The message may open with a short lower-case tag and a colon
// ("text-volume: ..."). Takes the message; never fails.
[[nodiscard]] PdfRsError walk_refusal(std::string message);

// The refusal for a nested stream (form XObject, pattern cell, soft-mask
// group) that could not be read: `error` itself when its text already holds
// CONTENT_UNREADABLE (a refusal from inside keeps its own words), else
// walk_refusal("{label} {num} {gen} R does not read: {error text}").
// Never fails.
[[nodiscard]] PdfRsError nested_refusal(std::string_view label, uint32_t num, uint16_t gen,
                                        PdfRsError error);

// The refusal of a page's content past kMaxWalkOps operators (content.h),
// whichever reader met it: walk_refusal("a page's content, with every form,
// pattern cell and mask group it draws, is more than 8000000 operators").
// Never fails.
[[nodiscard]] PdfRsError operator_budget_refusal();

// True when the error's text holds CONTENT_UNREADABLE. Never fails.
[[nodiscard]] bool is_content_refusal(const PdfRsError& error);

}  // namespace velmora::pdf
