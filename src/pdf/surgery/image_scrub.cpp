#include "pdf/surgery/image_scrub.h"

namespace velmora::pdf::paint::image_scrub {

// Until the scrub lands every draw under a rectangle is taken out.
std::vector<ImageAction> plan_image_actions(const Document&, const images::ImageMap&,
                                            std::span<const ContentOp> ops,
                                            std::span<const Rect> rects, std::vector<Rect>*) {
  std::vector<ImageAction> actions;
  if (rects.empty()) return actions;
  for (const images::ImageDraw& draw : images::locate_image_draws_full(ops, {})) {
    actions.push_back(ImageAction{Neutralize{}, draw.draw_index,
                                  "NOT_BUILT: plan_image_actions is not built yet"});
  }
  return actions;
}

std::expected<void, PdfRsError> apply_image_actions(Document&, std::vector<ImageAction>,
                                                    std::vector<ContentOp>&, std::vector<Binding>&,
                                                    std::set<std::string>&) {
  return std::unexpected(PdfRsError::surgery("NOT_BUILT: apply_image_actions is not built yet"));
}

void collect_image_action_names(std::span<const ImageAction>, std::set<std::string>&) {}

}  // namespace velmora::pdf::paint::image_scrub
