// Where the image lane keeps its wrapped documents: in the input's editor-session folder under the
// image work root (kept for the editor round trip), or in two temporary files that the lane deletes
// when it is done. Writing the documents themselves is left to the lane and the PDF road.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The temporary pair in `temp_dir`: "velmora-imgtier-{pid}-{stem}.pdf" and
// "velmora-imgtier-{pid}-{stem}-redacted.pdf", the stem being the input's file stem (invalid UTF-8
// replaced) or "image" when it has none. Never fails.
[[nodiscard]] LaneWorkPaths temp_work_paths(const std::filesystem::path& temp_dir,
                                            std::string_view input, long pid);

// The pair inside session_dir_for(work_root, input). Never fails.
[[nodiscard]] LaneWorkPaths session_work_paths(const std::filesystem::path& work_root,
                                               std::string_view input);

// Deletes the wrapped file, then the redacted file; every failure is ignored.
void cleanup(const std::string& wrapped, const std::string& redacted);

}  // namespace velmora::engine::imagetier
