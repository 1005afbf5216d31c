// The review copy: when a PDF run fails because a removal cannot be proven complete, the working
// document its error carries is written under the options' review work root, so that the desktop
// application can show the user the document as the engine left it; a later successful run of the
// same input removes it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "orchestrator/run/run.h"

namespace velmora::engine::run {

// The folder name of an input: the 64-bit FNV-1a hash of the input path's bytes as they stand
// (no normalising: two spellings of one file give two folders), 16 lowercase hex digits.
[[nodiscard]] std::string review_folder_name(std::string_view input);

// review_work_root / review_folder_name(input) / "review.pdf".
[[nodiscard]] std::filesystem::path review_pdf_path(const std::filesystem::path& review_work_root,
                                                    std::string_view input);

// Settles the review copy for the result of a PDF run and returns the result to hand back.
// Without a review work root the result is returned as it is. A success removes any copy left
// at the input's review path (failures ignored). A failure whose error carries working bytes
// (reached through Context wrappers and WithWorking wrappers without bytes) has them written
// atomically (0600 temporary sibling, flush, rename; a symbolic link at the path is refused);
// the error then comes back wrapped in a WithWorking that names the copy and has no bytes, with
// the same message. Every problem of its own is swallowed: the result then comes back unchanged.
[[nodiscard]] RunResult settle_review_copy(const Options& opts, RunResult result);

}  // namespace velmora::engine::run
