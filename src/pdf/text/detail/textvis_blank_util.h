// Private helpers shared by the two files of text blanking: the page lookup and the installation of
// a page's rewritten content as one new stream. Everything a caller may use is in textvis_blank.h.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"

namespace velmora::pdf::textvis::detail {

// The page's object id, or label::kPage when the page tree has no such page.
[[nodiscard]] std::expected<ObjectId, std::string_view> blank_page_id(const Document& doc,
                                                                      uint32_t page);

// Adds `content` as a new stream under the next free object number and points
// the page's /Contents at it alone; the old streams stay in the document.
// Fails with label::kPage when the page dictionary is gone (nothing added) and
// label::kEncode when no object number is left.
[[nodiscard]] std::expected<void, std::string_view> install_page_content(Document& doc,
                                                                         ObjectId page,
                                                                         std::string content);

}  // namespace velmora::pdf::textvis::detail
