// Small PDF files from object bodies written as text, for fixtures whose
// structure matters (nested forms, patterns, inherited resources).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pdf/objmodel/document.h"

namespace velmora::testkit {

// A file whose object n (from 1) has body bodies[n - 1]; object 1 is the
// catalog named by the trailer's /Root. Offsets and the table are computed.
[[nodiscard]] std::string pdf_from_objects(const std::vector<std::string>& bodies);

// A stream object body: "<< {entries} /Length n >>" and the data.
[[nodiscard]] std::string stream_body(std::string_view entries, std::string_view data);

// Bodies of a one-page file: 1 the catalog, 2 the page tree (with
// `tree_entries`), 3 a Letter page (with `page_entries`) whose content is
// object 4 (`content`); `extra` from object 5 on.
[[nodiscard]] std::vector<std::string> one_page_bodies(std::string_view content, std::string_view page_entries = "",
                                                       std::vector<std::string> extra = {},
                                                       std::string_view tree_entries = "");

// pdf_from_objects loaded; fails the calling test when it does not load.
[[nodiscard]] pdf::Document load_objects(const std::vector<std::string>& bodies);

}  // namespace velmora::testkit
