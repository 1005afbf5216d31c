// Small PDF files from object bodies written as text, for fixtures whose
// structure matters (nested forms, patterns, inherited resources).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pdf/objmodel/document.h"

namespace velmora::testing {

// A file whose object n (from 1) has body bodies[n - 1]; object 1 is the
// catalog named by the trailer's /Root. Offsets and the table are computed.
[[nodiscard]] std::string pdf_from_objects(const std::vector<std::string>& bodies);

// A stream object body: "<< {entries} /Length n >>" and the data.
[[nodiscard]] std::string stream_body(std::string_view entries, std::string_view data);

// pdf_from_objects loaded; fails the calling test when it does not load.
[[nodiscard]] pdf::Document load_objects(const std::vector<std::string>& bodies);

}  // namespace velmora::testing
