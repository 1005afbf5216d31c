// Images in pattern cells and soft-mask groups that the page walk never logged. The walk logs a
// container only when it can show text, and only logged containers are rewritten in place, so the
// samples of an image drawn by any other cell or group would stay in the file under the bar. Such
// a page is refused instead; where the image lands is not worked out. Never changes the document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/content/content.h"
#include "pdf/content/walker.h"
#include "pdf/objmodel/document.h"

namespace velmora::pdf::paint::image_containers {

// Streams (each under the scope chain it is drawn in) examined in one check,
// the page included; past it the page is refused.
inline constexpr uint64_t kMaxImageContainerVisits = 16384;
// Operations parsed in one check, all streams together; past it the page is
// refused. The page walk's own bound, so no page it reads is refused here
// for its size alone.
inline constexpr uint64_t kMaxImageContainerOps = kMaxWalkOps;

// Nothing when every tiling-pattern cell and soft-mask group the page can
// draw (through its own content, the forms it draws and the containers they
// use, each name resolved in the chain of the stream that uses it) either
// draws no image at any depth or is in `log`, and when every stream drawn at
// or below a container draws images only if it is in `log` and binds them in
// its own resources (the in-place rewrite scrubs nothing else); else the
// refusal text naming the first stream that fails. Content that does not
// read, and a spent budget, give a refusal text too. `content` is the page's
// decoded content. Never fails.
[[nodiscard]] std::optional<std::string> unlogged_image_container(const Document& doc,
                                                                  ObjectId page,
                                                                  std::string_view content,
                                                                  const HiddenLog& log);

}  // namespace velmora::pdf::paint::image_containers
