#include "pdf/doc/loadopts.h"

#include <fmt/format.h>

namespace velmora::pdf::loadopts {

LoadOptions bounded() {
  LoadOptions options;
  options.section_decompress_cap = kSectionDecompressCap;
  options.allow_undecrypted = true;
  return options;
}

LoadOptions bounded_with_password(std::string_view password) {
  LoadOptions options;
  options.password = std::string(password);
  options.section_decompress_cap = kSectionDecompressCap;
  options.allow_undecrypted = false;
  return options;
}

std::string decompression_limit_error() {
  return fmt::format(
      "{}: this PDF asks to expand a single compressed section to more than {} MB, far past anything a "
      "real document needs. It is corrupt or deliberately malformed, so Velmora will not open it.",
      "DECOMPRESSION_LIMIT", kSectionDecompressCapMib);
}

std::string decompression_limit_error(const ObjError& e) {
  if (!is_expansion_budget_error(e)) return decompression_limit_error();
  return fmt::format(
      "{}: this PDF asks to expand its compressed sections, taken together, to more than {} times the "
      "file's size, far past anything a real document needs. It is corrupt or deliberately malformed, so "
      "Velmora will not open it.",
      "DECOMPRESSION_LIMIT", kMaxExpansionFactor);
}

}  // namespace velmora::pdf::loadopts
