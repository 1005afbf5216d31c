// The oracles of the page-paint tests of images: the painted document saved, checked with qpdf,
// searched in its uncompressed form for a run that only the old image held, and rendered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "pdf/doc/gc.h"
#include "pdf/objmodel/document.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::testkit {

// Saves `doc`, checks it with qpdf, expects `old_run` gone from `qpdf --qdf` output and renders
// the page at 72 dpi in grey. Nothing when the oracles are off or the save fails.
inline std::optional<Raster> image_paint_saved_and_rendered(const pdf::Document& doc,
                                                            std::string_view old_run) {
  auto saved = pdf::gc::save_gc_bytes(doc);
  EXPECT_TRUE(saved) << saved.error().text();
  if (!saved || !kOracles) return std::nullopt;
  const std::string file = write_temp_file(saved->bytes).string();
  std::string check;
  EXPECT_EQ(qpdf_check(file, &check), 0) << check;
  const ToolRun qdf = qdf_dump(file);
  EXPECT_TRUE(qdf.ok());
  EXPECT_EQ(qdf.output.find(old_run), std::string::npos) << "the old samples are still saved";
  return render_pdftoppm(file, "-r 72 -gray");
}

}  // namespace velmora::testkit
