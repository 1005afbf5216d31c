/*
 * Names the wrapped document and its redacted counterpart, either in a session folder or in a
 * fresh private one, and deletes such a pair. The session folder follows from the work root and
 * the input string alone, so a later call with the same two arrives at the same files.
 */
#include "orchestrator/imagetier/lane_files.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "orchestrator/run/review.h"
#include "types/utf8.h"

namespace velmora::engine::imagetier {

std::filesystem::path session_dir_for(const std::filesystem::path& work_root,
                                      std::string_view input) {
  // The review copy's folders are named by the same hash of the same path.
  return work_root / run::review_folder_name(input);
}

std::expected<LaneTemps, EngineError> make_temp_work_paths(const std::filesystem::path& temp_dir) {
  auto dir = scratch_dir::ScratchDir::make(temp_dir, kTempFolderPrefix);
  if (!dir) {
    return std::unexpected(EngineError(std::move(dir).error())
                               .context(fmt::format("create image temp dir {}",
                                                    types::to_utf8_lossy(temp_dir.string()))));
  }
  // The folder moves into the result before its file names are read. session_dir stays unset,
  // which marks the pair as temporary.
  LaneTemps temps{std::move(*dir), {}};
  temps.paths.wrapped = types::to_utf8_lossy(temps.dir.file(kWrappedName));
  temps.paths.redacted = types::to_utf8_lossy(temps.dir.file(kWrappedRedactedName));
  return temps;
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
  // With an error_code, remove reports a failure instead of throwing, so a failed first deletion
  // does not keep the second from being tried.
  std::error_code ignored;
  std::filesystem::remove(wrapped, ignored);
  std::filesystem::remove(redacted, ignored);
}

}  // namespace velmora::engine::imagetier
