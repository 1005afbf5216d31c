// Where the image lane keeps its wrapped documents: in the input's editor-session folder under the
// image work root (kept for the editor round trip), or in two temporary files in a private folder
// that goes when the lane is done. Writing the documents themselves is left to the lane and the PDF
// road.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/entry/error.h"
#include "orchestrator/entry/scratch_dir.h"

namespace velmora::engine::imagetier {

// Names inside an editor-session folder.
inline constexpr std::string_view kWrappedName = "wrapped.pdf";
inline constexpr std::string_view kWrappedRedactedName = "wrapped-redacted.pdf";
inline constexpr std::string_view kStaleRectsName = "rects.json";

// The editor-session folder of `input`: the image work root joined with the 16 lower-case hex
// digits of the 64-bit FNV-1a hash of the input path's bytes as they stand (no canonical form, so
// /x/y.png and /x/./y.png get two folders). Never fails.
[[nodiscard]] std::filesystem::path session_dir_for(const std::filesystem::path& work_root,
                                                    std::string_view input);

// The two documents of one lane run, as text (invalid UTF-8 replaced).
struct LaneWorkPaths {
  std::string wrapped;
  std::string redacted;
  std::optional<std::string> session_dir;  // set when they live in an editor-session folder
};

// The start of the private folder's name; mkdtemp adds six random characters.
inline constexpr std::string_view kTempFolderPrefix = "velmora-imgtier-";

// The temporary pair of one run and the folder that holds it.
struct LaneTemps {
  scratch_dir::ScratchDir dir;
  LaneWorkPaths paths;
};

// The temporary pair: kWrappedName and kWrappedRedactedName in a fresh private folder (mode 0700,
// a random name after kTempFolderPrefix) in `temp_dir`, so that the unredacted wrapped copy is
// neither readable by another account nor found under a name it could guess. The folder and both
// files go when `dir` does, and on a fatal or stop signal before that, unless `dir` is kept.
// Error: mkdtemp's, under the context "create image temp dir {temp_dir}".
[[nodiscard]] std::expected<LaneTemps, EngineError> make_temp_work_paths(
    const std::filesystem::path& temp_dir);

// The pair inside session_dir_for(work_root, input). Never fails.
[[nodiscard]] LaneWorkPaths session_work_paths(const std::filesystem::path& work_root,
                                               std::string_view input);

// Deletes the wrapped file, then the redacted file; every failure is ignored.
void cleanup(const std::string& wrapped, const std::string& redacted);

}  // namespace velmora::engine::imagetier
