// Page baking: decides for every /Annots entry of one page whether it stays, is stamped into the
// page content or is removed, synthesises missing widget appearances first, appends the stamps
// after the old content with its q/Q nesting closed, and rewrites /Annots. The stamp itself is
// stamp.h's, the synthesis synth.h's; the document-level clean-ups are bake.h's.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/pdf_error.h"
#include "pdf/sidechannels/bake_types.h"

namespace velmora::pdf::bake::page {

// Bakes the annotations of `page` in place: with `bake_annotations` the links and other
// non-widget annotations, with `bake_forms` the widgets (synthesising an appearance for text and
// choice widgets when `need_appearances` is set or none is found). Counts and notes go to
// `report`; the annotations the document-level steps must finish go to `followups`. Errors,
// which end the bake: "page object is not a dictionary", "annot vanished mid-bake", "/Annots
// reference dangling" (missing-page-field case), a new-object id limit, and the content rebuild's
// error. Changes made before an error stay.
[[nodiscard]] std::expected<void, PdfRsError> bake_page(Document& doc, ObjectId page,
                                                        bool bake_annotations, bool bake_forms,
                                                        bool need_appearances, BakeReport& report,
                                                        BakeFollowups& followups);

// The q/Q balance of content bytes: p, the number of Q that pop below the starting state, and s,
// the number of q left open at the end once p q are put in front. (0, 0) for content that does
// not parse. Never fails.
[[nodiscard]] std::pair<uint64_t, uint64_t> q_balance(std::string_view content);

}  // namespace velmora::pdf::bake::page
