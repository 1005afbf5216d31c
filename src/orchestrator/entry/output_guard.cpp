#include "orchestrator/entry/output_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "pdf/doc/outwrite.h"

namespace velmora::engine {

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The canonical absolute form of an existing path; absent when it cannot be resolved.
std::optional<std::string> resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> buf(::realpath(path.c_str(), nullptr), &std::free);
  if (!buf) return std::nullopt;
  return std::string(buf.get());
}

}  // namespace

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && same_time(a.mtime, b.mtime) &&
         same_time(a.ctime, b.ctime);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

OutputGuard::OutputGuard(std::string path)
    : path_(std::move(path)), before_(file_identity(path_)), renamed_mark_(pdf::outwrite::renamed_count()) {}

bool OutputGuard::discard_if_written() const {
  if (path_.empty()) return false;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const pdf::outwrite::RenamedFile now{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                       static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                                       static_cast<int64_t>(st.st_mtim.tv_nsec)};
  if (!pdf::outwrite::renamed_since(renamed_mark_, now)) return false;
  return ::unlink(path_.c_str()) == 0;
}

bool destination_is_input(const std::string& input, const std::string& output) {
  if (output.empty() || input.empty()) return false;
  const auto a = resolved(input);
  const auto b = resolved(output);
  if (a && b && *a == *b) return true;
  struct stat si {};
  struct stat so {};
  if (::stat(input.c_str(), &si) != 0 || ::stat(output.c_str(), &so) != 0) return false;
  return si.st_dev == so.st_dev && si.st_ino == so.st_ino;
}

std::string destination_is_input_message(std::string_view output) {
  return fmt::format(
      "DESTINATION_IS_INPUT: the destination {} is the input file itself; refusing to run, so the input can be "
      "neither overwritten nor removed",
      output);
}

void discard_partial_output(const std::string& path) {
  if (path.empty()) return;
  (void)::unlink(path.c_str());
}

}  // namespace velmora::engine
