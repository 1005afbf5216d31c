#include "orchestrator/entry/preflight.h"

// Every check looks at the file system as it is now; a file changed between the check and the run
// is still met by the run's own errors. The checks only spare a run that cannot succeed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/entry/json_depth.h"
#include "orchestrator/entry/pathparts.h"
#include "pdf/doc/outwrite.h"

namespace velmora::engine::preflight {

namespace {

timespec now_realtime() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// When this process started (near enough: when the program's statics were set up). A temporary file
// last written before it cannot belong to a writer of this process.
const timespec g_process_start = now_realtime();

// A dump larger than this is not read to be recognised; real dumps hold a few thousand entries.
constexpr uintmax_t kMaxDumpBytes = uintmax_t{256} << 20;

// How deep a file at a dump path may nest for it to be read as a possible dump.
constexpr int kDumpMaxDepth = 16;

std::string sys_text(int err) { return std::generic_category().message(err); }

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISLNK(mode)) return "symbolic link";
  return "special file";
}

EngineError input_refusal(std::string_view code, const std::string& path, std::string_view why) {
  return EngineError::plain(
      fmt::format("{}: cannot read the input {}: {}. Nothing was written.", code, path, why));
}

EngineError output_refusal(const std::string& path, std::string_view why) {
  return EngineError::plain(fmt::format(
      "OUTPUT_UNWRITABLE: cannot write the output {}: {}. Nothing was run and nothing was written.",
      path, why));
}

std::optional<std::string> real(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> buf(::realpath(path.c_str(), nullptr), &std::free);
  if (!buf) return std::nullopt;
  return std::string(buf.get());
}

// The resolved form of `path`: the file's own when it exists, else its folder's joined with its
// name.
std::optional<std::string> resolved_target(const std::string& path) {
  if (auto r = real(path)) return r;
  const auto name = pathparts::file_name(path);
  if (!name) return std::nullopt;
  const auto parent = pathparts::parent(path);
  const std::string dir = parent && !parent->empty() ? std::string(*parent) : std::string(".");
  auto d = real(dir);
  if (!d) return std::nullopt;
  return pathparts::join(*d, *name);
}

// A path whose text ends in a separator (or "/.", "/..") names a directory whatever is there.
bool names_a_directory(const std::string& path) {
  return !path.empty() && (path.back() == '/' || !pathparts::file_name(path).has_value());
}

std::optional<std::string> destination_problem(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "the path contains a NUL byte";
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return std::string("it is a directory");
  if (names_a_directory(path)) {
    const bool is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return std::string(is_dir ? "it is a directory"
                              : "the path ends in '/', so it names a directory, not a file");
  }
  if (exists && S_ISLNK(st.st_mode))
    return std::string("it is a symbolic link, and the engine never writes through one");
  if (exists && !S_ISREG(st.st_mode))
    return fmt::format("it is a {}, not a regular file", kind_of(st.st_mode));
  const std::string_view name = *pathparts::file_name(path);
  if (name.size() > NAME_MAX) {
    return fmt::format("its file name is {} bytes long, over the system's limit of {} bytes",
                       name.size(), NAME_MAX);
  }
  const std::string dir = pdf::outwrite::output_directory(path);
  const std::string shown_dir = dir.empty() ? std::string(".") : dir;
  struct stat ds {};
  if (::stat(shown_dir.c_str(), &ds) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      return fmt::format("the folder {} does not exist", shown_dir);
    return fmt::format("the folder {} cannot be examined ({})", shown_dir, sys_text(err));
  }
  if (!S_ISDIR(ds.st_mode)) return fmt::format("{} is not a folder", shown_dir);
  (void)pdf::outwrite::sweep_stale_temporaries(path, g_process_start);
  auto probe = pdf::outwrite::probe_temp_sibling(path);
  if (probe) return std::nullopt;
  const int err = probe.error().code().value();
  if (err == EACCES || err == EPERM || err == EROFS) {
    return fmt::format("the folder {} is not writable ({})", shown_dir, sys_text(err));
  }
  if (err == ENAMETOOLONG) {
    return fmt::format(
        "the name is too long for the temporary file written beside it (the system's limit is {} "
        "bytes)",
        NAME_MAX);
  }
  return fmt::format("no temporary file can be created in the folder {} ({})", shown_dir,
                     probe.error().text());
}

bool keys_are(const nlohmann::json& j, std::initializer_list<std::string_view> keys) {
  if (j.size() != keys.size()) return false;
  for (std::string_view k : keys) {
    if (!j.contains(k)) return false;
  }
  return true;
}

}  // namespace

std::optional<EngineError> check_input(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return input_refusal("INPUT_UNREADABLE", path, "the path contains a NUL byte");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      return input_refusal("INPUT_UNREADABLE", path, "no such file");
    return input_refusal("INPUT_UNREADABLE", path, sys_text(err));
  }
  if (S_ISDIR(st.st_mode))
    return input_refusal("INPUT_UNREADABLE", path, "it is a directory, not a document");
  if (!S_ISREG(st.st_mode)) {
    return input_refusal("INPUT_UNREADABLE", path,
                         fmt::format("it is a {}, not a regular file; only regular files are read",
                                     kind_of(st.st_mode)));
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxInputBytes) {
    return input_refusal("INPUT_TOO_LARGE", path,
                         fmt::format("it is {} bytes, over the input limit of 2 GiB ({} bytes)",
                                     st.st_size, kMaxInputBytes));
  }
  // Non-blocking: a file swapped for a FIFO since the stat must not hang the check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return input_refusal("INPUT_UNREADABLE", path, sys_text(errno));
  ::close(fd);
  return std::nullopt;
}

std::optional<EngineError> check_destination(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (auto why = destination_problem(path)) return output_refusal(path, *why);
  return std::nullopt;
}

std::expected<std::string, IoError> read_at_most(const std::string& path, uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  std::string text;
  char buf[65536];
  while (text.size() <= limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

bool same_file(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  const auto ra = resolved_target(a);
  const auto rb = resolved_target(b);
  if (ra && rb && *ra == *rb) return true;
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool looks_like_dump(std::string_view text) {
  if (text.empty()) return true;
  // A dump nests four levels deep; a file nested far deeper is no dump and is not built.
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text, json_depth_limit(kDumpMaxDepth), /*allow_exceptions=*/false);
  } catch (const JsonTooDeep&) {
    return false;
  }
  if (!j.is_object()) return false;
  if (keys_are(j, {"doc", "detections", "painted_rects"})) {
    return j["doc"].is_string() && j["detections"].is_array() && j["painted_rects"].is_array();
  }
  if (keys_are(j, {"scanned_pages", "total", "byte_absent", "results"})) {
    return j["scanned_pages"].is_array() && j["results"].is_array() &&
           j["total"].is_number_unsigned() && j["byte_absent"].is_number_unsigned();
  }
  return false;
}

std::optional<std::string> dump_path_problem(std::string_view option, const std::string& dump,
                                             const std::string& input, const std::string& output) {
  if (same_file(dump, input)) {
    return fmt::format(
        "{} {} is the input file; refusing to run, so the document is not overwritten", option,
        dump);
  }
  if (same_file(dump, output)) {
    return fmt::format(
        "{} {} is the output file; refusing to run, so the dump does not replace the redacted "
        "document",
        option, dump);
  }
  struct stat st {};
  if (::stat(dump.c_str(), &st) != 0) return std::nullopt;
  const std::string refusal = fmt::format(
      "{} {} exists and is not a dump this engine wrote; refusing to replace it (remove it or name "
      "another path)",
      option, dump);
  if (!S_ISREG(st.st_mode) || static_cast<uintmax_t>(st.st_size) > kMaxDumpBytes) return refusal;
  std::ifstream in(dump, std::ios::binary);
  if (!in) return refusal;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !looks_like_dump(text)) return refusal;
  return std::nullopt;
}

}  // namespace velmora::engine::preflight
