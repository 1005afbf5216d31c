// What happens to the images one content stream draws under removal
// rectangles: each draw is pointed at a scrubbed copy of its image under a
// fresh name, or neutralised (taken out, nothing drawn instead). Existing
// image objects are never changed; other draws may share them. The page
// rewrite, the form rewrite and the in-place container rewrite all go
// through plan_image_actions and apply_image_actions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/hidden.h"
#include "pdf/images/draws.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"
#include "pdf/surgery/geom.h"
#include "pdf/surgery/resources.h"

namespace velmora::pdf::paint::image_scrub {

// The note of an inline image neutralised because it meets a rectangle:
// inline images are never decoded.
inline constexpr std::string_view kInlineNeutralizedNote =
    "inline image overlapping redaction neutralized (fail-closed)";

// The note of an image drawn through a matrix that is not known (see
// images::locate_image_draws_full) while a rectangle lies on the stream.
inline constexpr std::string_view kUnknownMatrixNote =
    "image drawn through a matrix that does not read neutralized (fail-closed)";
// Pixels (/Width x /Height) of the image draws one stream's plan decodes and re-encodes; each
// draw is scrubbed on its own, so a small content stream drawing one big image many times would
// otherwise cost a decode per draw. Past it, a draw that meets a rectangle is taken out whole.
inline constexpr uint64_t kMaxScrubPixelsPerStream = uint64_t{1} << 31;
inline constexpr std::string_view kScrubBudgetNote =
    "image draw taken out: the stream's image scrub budget is spent";

// The draw is pointed at a new image object.
struct Replace {
  Stream image;      // stored as a new object
  std::string name;  // resource key the draw found the existing image under
  // (existing mask, new mask stream), in the order the scrub made them.
  std::vector<std::pair<ObjectId, Stream>> masks;
  friend bool operator==(const Replace&, const Replace&) = default;
};

// The draw is taken out and nothing is drawn in its place.
struct Neutralize {
  std::optional<std::string> name;  // none for an inline image
  friend bool operator==(const Neutralize&, const Neutralize&) = default;
};

using ImageActionKind = std::variant<Replace, Neutralize>;

struct ImageAction {
  ImageActionKind kind;
  uint64_t draw_index = 0;          // the Do or BI operation changed
  std::optional<std::string> note;  // why, as a short fixed text
  friend bool operator==(const ImageAction&, const ImageAction&) = default;
};

// The image map of a stream walked in `node`'s scope chain: each name a Do
// of `ops` draws, bound to what the nearest scope of the chain holds (the
// map may name forms too; planning keeps the images). A form without
// resources of its own draws with its drawer's, which its own /XObject
// alone would miss. Never fails.
[[nodiscard]] images::ImageMap image_map_in_scope(const hidden::SharedNode& node,
                                                  std::span<const ContentOp> ops);

// One action per image draw of `ops` that `rects` (the stream's own space)
// reach, in draw order. `image_map` names the images the stream can draw;
// when `areas` is given, each scrubbed image appends the areas it scrubbed.
// Reads the document, changes nothing. Never fails: a draw the pixel scrub
// cannot prove clean is neutralised.
[[nodiscard]] std::vector<ImageAction> plan_image_actions(const Document& doc,
                                                          const images::ImageMap& image_map,
                                                          std::span<const ContentOp> ops,
                                                          std::span<const Rect> rects,
                                                          std::vector<Rect>* areas);

// Carries `actions` out on `ops` (the list they were planned on, unchanged
// since): a neutralised draw becomes q Q, a replaced one draws its new
// image (stored with its masks under new object numbers) under a name from
// resources::unique_resource_name that joins `names_in_use`, its binding
// appended to `bindings` for the caller to write. Errors: the object
// model's when no object number is left; what was stored before stays.
[[nodiscard]] std::expected<void, PdfRsError> apply_image_actions(
    Document& doc, std::vector<ImageAction> actions, std::vector<ContentOp>& ops,
    std::vector<Binding>& bindings, std::set<std::string>& names_in_use);

// Adds the resource names `actions` carry (inline images carry none).
void collect_image_action_names(std::span<const ImageAction> actions, std::set<std::string>& names);

}  // namespace velmora::pdf::paint::image_scrub
