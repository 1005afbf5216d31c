// Fuzz harness of the edits file's readers: the input is read as an edits file and as the image
// extras. A refusal must carry its " at line L column C" suffix; an accepted file's boxes and
// narrower right edges must all be finite and its resolution within the accepted range, and the
// text must be JSON that nlohmann accepts too. The box helpers that need no document run over
// what was read.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orchestrator/imagetier/box_helpers.h"
#include "orchestrator/imagetier/edits_file.h"

namespace {

using namespace velmora::engine;

// Inputs beyond this are only slower, not different: the reader's own limit is far above.
constexpr size_t kMaxEditsFuzzInput = 1 << 20;

void check_edits_refusal(const velmora::core::wirejson::ReadError& e) {
  const std::string text = e.text();
  if (e.line == 0 || text.find(" at line ") == std::string::npos) std::abort();
  if (!text.ends_with(" at line " + std::to_string(e.line) + " column " + std::to_string(e.column)))
    std::abort();
}

void check_edits(const edits::EditsSpec& spec) {
  size_t boxes = 0;
  for (const auto& entry : spec.core.redactions) {
    if (entry.rect) {
      ++boxes;
      for (const float v : *entry.rect) {
        if (!std::isfinite(v)) std::abort();
      }
    }
    if (entry.scrub_x1 && !std::isfinite(*entry.scrub_x1)) std::abort();
    if (entry.label) (void)apply_rects::label_looks_pii(*entry.label);
  }
  if (apply_rects::core_rects(spec.core.redactions).size() != boxes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxEditsFuzzInput) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto spec = edits::read_edits_text(input);
  const auto extra = edits::read_image_extra_text(input);
  if (spec) {
    check_edits(*spec);
  } else {
    check_edits_refusal(spec.error());
  }
  if (extra) {
    if (extra->dpi < edits::kMinDpi || extra->dpi > edits::kMaxDpi) std::abort();
  } else {
    check_edits_refusal(extra.error());
  }
  if (spec || extra) {
    if (nlohmann::json::parse(input, nullptr, false).is_discarded()) std::abort();
  }
  return 0;
}
