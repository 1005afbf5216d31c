// Whether an annotation is drawn on screen: its /F flags and its optional
// content (/OC) under the document's default configuration. Deciding
// between stamping and removal is left to the page baker. Nothing here
// changes the document or fails.
#pragma once

#include <cstdint>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/sidechannels/bake_types.h"

namespace velmora::pdf::bake::page {

// Nesting of visibility expressions and membership dictionaries evaluated
// before the answer is Undetermined; real files nest two or three levels.
inline constexpr int kMaxOcDepth = 32;

// /F flags that keep an annotation off screen: Invisible, Hidden, NoView.
inline constexpr uint64_t kFlagInvisible = 1;
inline constexpr uint64_t kFlagHidden = 2;
inline constexpr uint64_t kFlagNoView = 32;
// NoRotate, read by the stamper.
inline constexpr uint64_t kFlagNoRotate = 16;

enum class OcVisibility : uint8_t { kOff = 0, kOn = 1, kUndetermined = 2 };

// Where oc_visible reads group states from. Borrowed pointers; a plain value.
struct OcContext {
  const Dictionary* d = nullptr;  // the default configuration (/OCProperties /D)
  const Document* doc = nullptr;
  bool base_off = false;  // /D /BaseState is /OFF
};

// The annotation's /F (resolved) as its two's-complement bits; 0 when it is
// missing or not an integer.
[[nodiscard]] uint64_t annot_flags(const Document& doc, const Dictionary& annot);

// The annotation's on-screen verdict: flags first, then /OC. Anything
// malformed on the way counts as shown.
[[nodiscard]] ScreenVisibility shown_on_screen(const Document& doc, const Dictionary& annot);

// The state an /OC value (a group, a membership dictionary or a visibility
// expression, direct or by reference) gives; `depth` starts at 0 and past
// kMaxOcDepth the answer is Undetermined.
[[nodiscard]] OcVisibility oc_visible(const Document& doc, const Object& o, const OcContext& ctx,
                                      int depth);

}  // namespace velmora::pdf::bake::page
