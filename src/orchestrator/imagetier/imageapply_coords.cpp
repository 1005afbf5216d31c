/*
 * Turns the coords JSON of an XMP packet into a list of bars in a single pass: the element's text
 * is pulled out and parsed, and each item is checked before its bar is appended.
 */
#include "orchestrator/imagetier/imageapply_coords.h"

#include <nlohmann/json.hpp>

namespace velmora::engine::imageapply {

std::optional<std::vector<VerifyRect>> coords_with_tokens_from_xmp(std::string_view xmp) {
  const std::optional<std::string> text = redact_tag_value(xmp, "coords");
  if (!text) return std::nullopt;
  // With exceptions turned off, malformed JSON comes back as a discarded value, so the next check
  // can answer with nothing instead of a throw.
  const nlohmann::json list = nlohmann::json::parse(*text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return std::nullopt;
  std::vector<VerifyRect> out;
  out.reserve(list.size());
  for (const nlohmann::json& item : list) {
    if (!item.is_object()) return std::nullopt;
    const auto rect = item.find("rect");
    if (rect == item.end() || !rect->is_array() || rect->size() != 4) return std::nullopt;
    VerifyRect bar;
    for (size_t k = 0; k < 4; ++k) {
      const nlohmann::json& n = (*rect)[k];
      if (!n.is_number()) return std::nullopt;
      bar.rect[k] = n.get<float>();
    }
    // nlohmann reads 1.0 as a float and -1 as a signed integer: neither is a page index.
    if (const auto page = item.find("page"); page != item.end() && page->is_number_unsigned())
      bar.page = page->get<uint64_t>();
    if (const auto token = item.find("token"); token != item.end() && token->is_string())
      bar.token = token->get<std::string>();
    out.push_back(std::move(bar));
  }
  // An empty array ends here as an empty list, distinct from the nothing returned for a missing
  // element.
  return out;
}

}  // namespace velmora::engine::imageapply
