#include "pdf/doc/outwrite.h"

// The write goes temp file -> fsync -> rename -> fsync(directory): the file's
// bytes are on storage before its name replaces the target, so a crash
// leaves either the old target or the complete new one, never a torn file.

#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>
#include <optional>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#if !defined(__APPLE__)
#include <sys/random.h>
#endif
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "pdf/objmodel/writer.h"
#include "types/utf8.h"

namespace velmora::pdf::outwrite {

namespace {

// A path's parent and final normal component, split the way the platform's
// path rules read it: trailing slashes and "." components do not count, and
// ".." is not a file name.
struct PathParts {
  std::optional<std::string_view> parent;  // nullopt: no parent (the root, an empty path)
  std::optional<std::string_view> name;    // nullopt: no final normal component
};

PathParts split_path(std::string_view p) {
  size_t end = p.size();
  while (true) {
    while (end > 0 && p[end - 1] == '/') --end;
    if (end == 0) return {};
    const size_t slash = p.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view comp = p.substr(start, end - start);
    if (comp == "." && start > 0) {
      end = start;
      continue;
    }
    std::string_view parent = p.substr(0, start);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (comp == "." || comp == "..") return {parent, std::nullopt};
    return {parent, comp};
  }
}

std::string join(std::optional<std::string_view> parent, std::string_view file) {
  if (!parent) return fmt::format("./{}", file);
  if (parent->empty()) return std::string(file);
  if (parent->back() == '/') return fmt::format("{}{}", *parent, file);
  return fmt::format("{}/{}", *parent, file);
}

IoError errno_error(int err) { return IoError::from_errno(err); }

// The path as a C string; a NUL inside would silently name another file.
std::expected<std::string, IoError> c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(
        IoError(std::make_error_code(std::errc::invalid_argument), "path contains a NUL byte"));
  }
  return std::string(path);
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno));
    }
    if (n == 0) {
      return std::unexpected(
          IoError(std::make_error_code(std::errc::io_error), "failed to write whole buffer"));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, IoError> full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(errno_error(errno));
  }
  return {};
}

// Makes the rename itself durable. Best effort: the file's bytes are already
// on storage and the rename is atomic, and some file systems refuse fsync on
// a directory, which must not fail a write that has in fact happened.
void flush_directory(std::optional<std::string_view> parent) {
  std::string dir = parent && !parent->empty() ? std::string(*parent) : std::string(".");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)full_flush(fd);
  ::close(fd);
}

// --- random names -------------------------------------------------------------------------------

// 64 bits from the system's random source; when none answers, a mix of the clock, the process id
// and a counter (the exclusive create still keeps two writers apart).
uint64_t random_bits() {
  uint64_t v = 0;
#if defined(__APPLE__)
  arc4random_buf(&v, sizeof v);
  return v;
#else
  if (::getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  static std::atomic<uint64_t> fallback{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  v = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
      (static_cast<uint64_t>(::getpid()) << 40) ^ (fallback.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  return v;
#endif
}

constexpr std::string_view kTempMark = ".velmora-tmp-";

// How often a create that met an existing name tries a fresh one: with 64 random bits a clash is
// already a stale file of the same name, never chance.
constexpr int kCreateAttempts = 4;

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// --- live temporaries, for the fatal-signal handler ------------------------------------------------

// Temporaries one process holds at once: a run writes its files one after another; the figure only
// bounds the handler's work. A temporary that finds no free slot is simply not removed by a crash.
constexpr size_t kLiveSlots = 16;

// kFree -> kFilling (the writer copies the path) -> kLive -> kFree.
enum : int { kFree = 0, kFilling = 1, kLive = 2 };

struct LiveSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

LiveSlot g_live[kLiveSlots];

int claim_live_slot(const std::string& path) {
  if (path.size() >= PATH_MAX || path.find('\0') != std::string::npos) return -1;
  for (size_t i = 0; i < kLiveSlots; ++i) {
    int expected = kFree;
    if (!g_live[i].state.compare_exchange_strong(expected, kFilling)) continue;
    path.copy(g_live[i].path, path.size());
    g_live[i].path[path.size()] = '\0';
    g_live[i].state.store(kLive);
    return static_cast<int>(i);
  }
  return -1;
}

void release_live_slot(int slot) {
  if (slot >= 0) g_live[static_cast<size_t>(slot)].state.store(kFree);
}

// --- files renamed into place ----------------------------------------------------------------------

// The latest renames remembered; a run makes a handful (output, repaired output, review copy).
constexpr uint64_t kRenamedRing = 64;

struct RenamedSlot {
  std::atomic<uint64_t> stamp{0};  // 0: being written; else its index in the sequence plus one
  std::atomic<uint64_t> dev{0};
  std::atomic<uint64_t> ino{0};
  std::atomic<int64_t> size{0};
  std::atomic<int64_t> mtime_sec{0};
  std::atomic<int64_t> mtime_nsec{0};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

RenamedSlot g_renamed[kRenamedRing];
std::atomic<uint64_t> g_renamed_count{0};

RenamedFile identity_of(const struct stat& st) {
  return RenamedFile{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                     static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

void record_renamed(const RenamedFile& f) {
  const uint64_t index = g_renamed_count.fetch_add(1);
  RenamedSlot& slot = g_renamed[index % kRenamedRing];
  slot.stamp.store(0);
  slot.dev.store(f.dev);
  slot.ino.store(f.ino);
  slot.size.store(f.size);
  slot.mtime_sec.store(f.mtime_sec);
  slot.mtime_nsec.store(f.mtime_nsec);
  slot.stamp.store(index + 1);
}

}  // namespace

TempSibling::TempSibling(std::string_view output) {
  auto target = c_path(output);
  if (!target) {
    err_ = EINVAL;
    return;
  }
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    path_ = temp_sibling(output);
    live_slot_ = claim_live_slot(path_);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ >= 0) break;
    err_ = errno;
    release_live_slot(live_slot_);
    live_slot_ = -1;
    if (err_ != EEXIST) return;
  }
  if (fd_ < 0) return;
  err_ = 0;
  // Shows a sweep of another process that this file is in use; a file system without advisory
  // locks leaves only the age test to protect it.
  (void)::flock(fd_, LOCK_EX | LOCK_NB);
}

TempSibling::~TempSibling() {
  if (fd_ >= 0) ::close(fd_);
  if (!renamed_ && (fd_ >= 0 || live_slot_ >= 0)) (void)::unlink(path_.c_str());
  release_live_slot(live_slot_);
}

std::expected<int, IoError> TempSibling::fd() const {
  if (fd_ < 0) return std::unexpected(errno_error(err_ != 0 ? err_ : EBADF));
  return fd_;
}

std::expected<void, IoError> TempSibling::rename_over(const std::string& target) {
  if (fd_ < 0) return std::unexpected(errno_error(err_ != 0 ? err_ : EBADF));
  if (auto flushed = full_flush(fd_); !flushed) return flushed;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(errno_error(errno));
  // Recorded before the rename: a crash right after it still knows the file for its own.
  record_renamed(identity_of(st));
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno_error(errno));
  renamed_ = true;
  const int fd = fd_;
  fd_ = -1;
  // EINTR from close still closes the descriptor on Linux; only a real error (a deferred write-back
  // failure) counts, and by now the file is in place.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno_error(errno));
  return {};
}

void remove_live_temporaries() noexcept {
  for (auto& slot : g_live) {
    if (slot.state.load() == kLive) (void)::unlink(slot.path);
  }
}

uint64_t renamed_count() noexcept { return g_renamed_count.load(); }

bool renamed_since(uint64_t mark, const RenamedFile& file) noexcept {
  const uint64_t end = g_renamed_count.load();
  const uint64_t first = end - mark > kRenamedRing ? end - kRenamedRing : mark;
  for (uint64_t index = first; index < end; ++index) {
    const RenamedSlot& slot = g_renamed[index % kRenamedRing];
    if (slot.stamp.load() != index + 1) continue;
    const bool same = slot.dev.load() == file.dev && slot.ino.load() == file.ino && slot.size.load() == file.size &&
                      slot.mtime_sec.load() == file.mtime_sec && slot.mtime_nsec.load() == file.mtime_nsec;
    if (same && slot.stamp.load() == index + 1) return true;
  }
  return false;
}

namespace {

// Steps 4 to 6 on the created temporary file.
std::expected<void, IoError> fill_and_rename(TempSibling& temp, const std::string& target, std::string_view bytes) {
  auto fd = temp.fd();
  if (!fd) return std::unexpected(fd.error());
  // The umask can only clear bits; set 0600 outright so the result never
  // depends on the caller's environment.
  if (::fchmod(*fd, 0600) != 0) return std::unexpected(errno_error(errno));
  if (auto written = write_all(*fd, bytes); !written) return written;
  return temp.rename_over(target);
}

}  // namespace

std::string temp_sibling(std::string_view output) {
  const PathParts parts = split_path(output);
  const std::string shown = parts.name ? types::to_utf8_lossy(*parts.name) : std::string("output");
  const std::string file = fmt::format(".{}{}{:016x}", shown, kTempMark, random_bits());
  return join(parts.parent, file);
}

std::string output_directory(std::string_view output) {
  const PathParts parts = split_path(output);
  if (!parts.parent) return ".";
  return std::string(*parts.parent);
}

bool is_temp_sibling_name(std::string_view file_name, std::string_view output_name) {
  if (output_name.empty() || !file_name.starts_with('.')) return false;
  file_name.remove_prefix(1);
  if (!file_name.starts_with(output_name)) return false;
  file_name.remove_prefix(output_name.size());
  if (!file_name.starts_with(kTempMark)) return false;
  file_name.remove_prefix(kTempMark.size());
  if (file_name.size() == kTempRandomHexDigits && all_of(file_name, is_hex_lower)) return true;
  const size_t dash = file_name.find('-');
  return dash != std::string_view::npos && all_of(file_name.substr(0, dash), is_digit) &&
         all_of(file_name.substr(dash + 1), is_digit);
}

size_t sweep_stale_temporaries(std::string_view output, const timespec& before) {
  const PathParts parts = split_path(output);
  if (!parts.name || output.find('\0') != std::string_view::npos) return 0;
  const std::string name = types::to_utf8_lossy(*parts.name);
  const std::string dir = output_directory(output);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    if (is_temp_sibling_name(e->d_name, name)) stale.emplace_back(e->d_name);
  }
  ::closedir(d);
  size_t removed = 0;
  for (const std::string& entry : stale) {
    const std::string path = join(parts.parent, entry);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool older = st.st_mtim.tv_sec < before.tv_sec ||
                       (st.st_mtim.tv_sec == before.tv_sec && st.st_mtim.tv_nsec < before.tv_nsec);
    if (!older) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    // Still the file looked at, and no live writer holds its lock.
    const bool same = ::fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino;
    if (same && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

std::expected<void, IoError> probe_temp_sibling(std::string_view output) {
  const TempSibling probe(output);
  if (auto fd = probe.fd(); !fd) return std::unexpected(fd.error());
  return {};
}

std::expected<void, PdfRsError> refuse_symlinked_output(std::string_view path) {
  auto c = c_path(path);
  if (!c) return {};  // an unqueryable path is the writer's problem, not a link
  struct stat st {};
  if (::lstat(c->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return std::unexpected(PdfRsError(PdfRsError::SymbolicLink{std::string(path)}));
  }
  return {};
}

std::expected<void, PdfRsError> write_output_atomic(std::string_view output, std::string_view bytes) {
  if (auto refused = refuse_symlinked_output(output); !refused) return refused;
  auto target = c_path(output);
  if (!target) return std::unexpected(PdfRsError(target.error()));
  // A failed exclusive create made no file; a temporary that was created and
  // not renamed is removed when `temp` goes.
  TempSibling temp(output);
  if (auto done = fill_and_rename(temp, *target, bytes); !done) return std::unexpected(PdfRsError(done.error()));
  flush_directory(split_path(output).parent);
  return {};
}

std::expected<void, PdfRsError> save_document_atomic(const Document& doc, std::string_view output) {
  // A document decrypted on load still names /Encrypt in its trailer (the
  // loader keeps it for re-encryption); written as it is, readers would try
  // to decrypt plain bytes. Drop the entry from a copy in that one case.
  std::optional<Document> plain;
  if (doc.security != nullptr && doc.trailer.contains("Encrypt")) {
    plain.emplace(doc);
    plain->trailer.remove("Encrypt");
  }
  auto written = write_document(plain ? *plain : doc);
  if (!written) {
    return std::unexpected(
        PdfRsError(IoError(std::make_error_code(std::errc::io_error), written.error().text())));
  }
  return write_output_atomic(output, written->bytes);
}

}  // namespace velmora::pdf::outwrite
