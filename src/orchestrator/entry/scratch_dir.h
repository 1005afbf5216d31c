// Private scratch folders: a folder of a fresh random name and mode 0700 for the files one run
// keeps beside its work (the image lane's unredacted wrapped copy of a picture), so that no other
// account can open them or guess their names. While a folder lives, a fatal or stop signal removes
// it with the files named to it (fatal_signal.h calls remove_live_folders). Writing the files is
// left to the caller.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"

namespace velmora::engine::scratch_dir {

// Folders the signal path can remove at once: one image-lane run at a time in a process, with room
// to spare. A folder that finds no free slot still works and is still removed on the ordinary way
// out; only a signal then leaves it behind.
inline constexpr size_t kLiveFolders = 8;
// Files the signal path removes per folder, and the longest name it keeps for each: the lane
// names two short files.
inline constexpr size_t kFilesPerFolder = 4;
inline constexpr size_t kMaxFileName = 63;

// One private folder. Not copyable; movable (the moved-from object owns nothing).
class ScratchDir {
 public:
  // Makes "{parent}/{prefix}XXXXXX" with mkdtemp (mode 0700). Error: the IoError of mkdtemp.
  [[nodiscard]] static std::expected<ScratchDir, IoError> make(const std::filesystem::path& parent,
                                                               std::string_view prefix);

  ScratchDir(ScratchDir&& other) noexcept;
  ScratchDir& operator=(ScratchDir&& other) noexcept;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // Removes the named files and the folder (failures ignored) unless keep() was called.
  ~ScratchDir();

  // The path of `name` in the folder, named to it: the destructor and the signal path remove it.
  // `name` is one plain component (no "/"); a name the signal path cannot keep (too long, or past
  // kFilesPerFolder) is still removed by the destructor.
  [[nodiscard]] std::string file(std::string_view name);
  [[nodiscard]] const std::string& path() const { return path_; }
  // Leaves the folder and its files on disk, for a developer who asked to see them.
  void keep() noexcept;

 private:
  ScratchDir(std::string path, int slot);
  void release() noexcept;

  std::string path_;
  std::vector<std::string> names_;
  int slot_ = -1;
  bool kept_ = false;
};

// Async-signal-safe: removes every live folder's named files and then the folder itself. For the
// fatal-signal handler.
void remove_live_folders() noexcept;

}  // namespace velmora::engine::scratch_dir
