// Each live folder holds a slot the signal handler can read without taking a lock: the folder's
// path, a descriptor of it and its file names, published by atomic stores. The handler removes the
// files through the descriptor (unlinkat) and the folder by its path (rmdir); both calls are
// async-signal-safe. A slot goes free -> filling (the owner copies the path) -> live -> free; names
// are added while it is live, each one counted only after its bytes are written.
#include "orchestrator/entry/scratch_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace velmora::engine::scratch_dir {

namespace {

enum : int { kScratchFree = 0, kScratchFilling = 1, kScratchLive = 2 };

struct ScratchSlot {
  std::atomic<int> state{kScratchFree};
  std::array<char, PATH_MAX> path{};
  int fd = -1;
  std::array<std::array<char, kMaxFileName + 1>, kFilesPerFolder> names{};
  std::atomic<size_t> name_count{0};
};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<size_t>::is_always_lock_free);

ScratchSlot g_scratch_slots[kLiveFolders];

int scratch_claim_slot(const std::string& path) {
  if (path.empty() || path.size() >= PATH_MAX) return -1;
  for (size_t i = 0; i < kLiveFolders; ++i) {
    int expected = kScratchFree;
    if (!g_scratch_slots[i].state.compare_exchange_strong(expected, kScratchFilling)) continue;
    ScratchSlot& slot = g_scratch_slots[i];
    path.copy(slot.path.data(), path.size());
    slot.path[path.size()] = '\0';
    slot.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    slot.name_count.store(0);
    slot.state.store(kScratchLive);
    return static_cast<int>(i);
  }
  return -1;
}

void scratch_release_slot(int index) {
  if (index < 0) return;
  ScratchSlot& slot = g_scratch_slots[static_cast<size_t>(index)];
  // Out of the handler's sight first, then the descriptor goes.
  slot.state.store(kScratchFilling);
  if (slot.fd >= 0) ::close(slot.fd);
  slot.fd = -1;
  slot.state.store(kScratchFree);
}

void scratch_add_name(int index, std::string_view name) {
  if (index < 0 || name.empty() || name.size() > kMaxFileName) return;
  ScratchSlot& slot = g_scratch_slots[static_cast<size_t>(index)];
  const size_t at = slot.name_count.load();
  if (at >= kFilesPerFolder) return;
  name.copy(slot.names[at].data(), name.size());
  slot.names[at][name.size()] = '\0';
  slot.name_count.store(at + 1);
}

void scratch_remove_all(const std::string& path, const std::vector<std::string>& names) {
  std::error_code ignored;
  for (const std::string& name : names) std::filesystem::remove(path + "/" + name, ignored);
  std::filesystem::remove(path, ignored);
}

}  // namespace

std::expected<ScratchDir, IoError> ScratchDir::make(const std::filesystem::path& parent,
                                                    std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(IoError::from_errno(errno));
  const int slot = scratch_claim_slot(pattern);
  return ScratchDir(std::move(pattern), slot);
}

ScratchDir::ScratchDir(std::string path, int slot) : path_(std::move(path)), slot_(slot) {}

ScratchDir::ScratchDir(ScratchDir&& other) noexcept
    : path_(std::move(other.path_)),
      names_(std::move(other.names_)),
      slot_(std::exchange(other.slot_, -1)),
      kept_(other.kept_) {
  other.path_.clear();
  other.names_.clear();
}

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
  if (this == &other) return *this;
  release();
  path_ = std::move(other.path_);
  names_ = std::move(other.names_);
  slot_ = std::exchange(other.slot_, -1);
  kept_ = other.kept_;
  other.path_.clear();
  other.names_.clear();
  return *this;
}

ScratchDir::~ScratchDir() { release(); }

void ScratchDir::release() noexcept {
  scratch_release_slot(std::exchange(slot_, -1));
  if (!path_.empty() && !kept_) scratch_remove_all(path_, names_);
  path_.clear();
  names_.clear();
}

std::string ScratchDir::file(std::string_view name) {
  names_.emplace_back(name);
  scratch_add_name(slot_, name);
  return path_ + "/" + std::string(name);
}

void ScratchDir::keep() noexcept {
  kept_ = true;
  scratch_release_slot(std::exchange(slot_, -1));
}

void remove_live_folders() noexcept {
  for (ScratchSlot& slot : g_scratch_slots) {
    if (slot.state.load() != kScratchLive) continue;
    const size_t count = slot.name_count.load();
    for (size_t i = 0; i < count && i < kFilesPerFolder; ++i) {
      if (slot.fd >= 0) (void)::unlinkat(slot.fd, slot.names[i].data(), 0);
    }
    (void)::rmdir(slot.path.data());
  }
}

}  // namespace velmora::engine::scratch_dir
