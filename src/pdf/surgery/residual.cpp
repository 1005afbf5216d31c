#include "pdf/surgery/residual.h"

namespace velmora::pdf::paint::residual {

std::expected<std::vector<size_t>, PdfRsError> residual_text_ops(std::span<const ContentOp>,
                                                                 const fonts::FontMap&,
                                                                 std::span<const Rect>,
                                                                 const TextState*) {
  return std::unexpected(PdfRsError::surgery("NOT_BUILT: residual_text_ops is not built yet"));
}

std::expected<void, PdfRsError> verify_and_fix_residual_text(std::vector<ContentOp>&,
                                                             const fonts::FontMap&,
                                                             std::span<const Rect>,
                                                             std::set<int64_t>*, const TextState*) {
  return std::unexpected(
      PdfRsError::surgery("NOT_BUILT: verify_and_fix_residual_text is not built yet"));
}

}  // namespace velmora::pdf::paint::residual
