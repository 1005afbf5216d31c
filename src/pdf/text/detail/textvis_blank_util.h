// Private helpers shared by the two files of text blanking: the page lookup and the installation of
// a page's rewritten content as one new stream. Everything a caller may use is in textvis_blank.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/text/textvis_blank.h"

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

// A page's joined content decoded into operations.
struct DecodedPage {
  ObjectId id;
  std::vector<ContentOp> ops;
};

// page_parts, handing the page's decoded operations to `decoded` once it
// has them, also when a later check fails, so that the decoded road need not
// parse the page again.
[[nodiscard]] std::expected<std::vector<Part>, std::string_view> page_parts_keeping(
    const Document& doc, uint32_t page, std::optional<DecodedPage>& decoded);

// blank_in_page and empty_ops with the same hand-over; `decoded` is emptied
// again before the first stream is written, since the operations then no
// longer describe the page.
[[nodiscard]] BlankResult blank_in_page_keeping(Document& doc, uint32_t page,
                                                const std::optional<OpSet>& ops,
                                                std::span<const std::string> needles, char fill,
                                                std::optional<DecodedPage>& decoded);
[[nodiscard]] BlankResult empty_ops_keeping(Document& doc, uint32_t page, const OpSet& ops,
                                            std::optional<DecodedPage>& decoded);

}  // namespace velmora::pdf::textvis::detail
