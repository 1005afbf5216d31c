#include "orchestrator/imagetier/lane_files.h"

#include <system_error>

#include <fmt/format.h>

#include "orchestrator/entry/pathparts.h"
#include "orchestrator/run/review.h"
#include "types/utf8.h"

namespace velmora::engine::imagetier {

std::filesystem::path session_dir_for(const std::filesystem::path& work_root,
                                      std::string_view input) {
  // The review copy's folders are named by the same hash of the same path.
  return work_root / run::review_folder_name(input);
}

LaneWorkPaths temp_work_paths(const std::filesystem::path& temp_dir, std::string_view input,
                              long pid) {
  const std::string stem = types::to_utf8_lossy(pathparts::file_stem(input).value_or("image"));
  const std::string base = fmt::format("velmora-imgtier-{}-{}", pid, stem);
  return LaneWorkPaths{
      types::to_utf8_lossy((temp_dir / (base + ".pdf")).string()),
      types::to_utf8_lossy((temp_dir / (base + "-redacted.pdf")).string()),
      std::nullopt,
  };
}

LaneWorkPaths session_work_paths(const std::filesystem::path& work_root, std::string_view input) {
  const std::filesystem::path dir = session_dir_for(work_root, input);
  return LaneWorkPaths{
      types::to_utf8_lossy((dir / kWrappedName).string()),
      types::to_utf8_lossy((dir / kWrappedRedactedName).string()),
      types::to_utf8_lossy(dir.string()),
  };
}

void cleanup(const std::string& wrapped, const std::string& redacted) {
  std::error_code ignored;
  std::filesystem::remove(wrapped, ignored);
  std::filesystem::remove(redacted, ignored);
}

}  // namespace velmora::engine::imagetier
