/*
 * Runs external PDF tools through the shell and turns their output into pages, word boxes or
 * pixels. run_tool does the launching; run_oracle puts a disk cache in front of it, keyed by a
 * hash of the tool's identity, the command line, the stderr choice and the input's bytes. Results
 * without a verdict are not stored, so a timeout is tried again next time. The parsers work on
 * captured text alone and start no process.
 */
#include "support/tools.h"

#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include <fmt/format.h>

namespace velmora::testkit {
namespace {

namespace fs = std::filesystem;

// `timeout` exits with 124 when the time ran out, 125 to 127 when the
// command could not be run and 128 plus the signal when it was killed.
constexpr int kFirstNoVerdictStatus = 124;

// Returns an empty string when hashing fails; run_oracle takes an empty key to mean that the cache
// is not used.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// What the tool says of its version, with where it lives: the part of the
// key that keeps a cache entry from outliving the tool that made it. Asked
// once per tool and process.
const std::string& tool_identity(const std::string& tool) {
  static std::mutex mu;
  static std::map<std::string, std::string> known;
  // Held while the tool runs, so a second thread waits for the finished text instead of seeing the
  // empty entry just inserted. The returned reference stays valid because map nodes do not move
  // and nothing is erased.
  const std::lock_guard lock(mu);
  auto [it, fresh] = known.try_emplace(tool);
  if (fresh) {
    const std::string flag = tool == "qpdf" ? "--version" : "-v";
    // "command -v" is a shell builtin, which timeout cannot execute directly, hence the inner sh
    // and the second level of quoting.
    const ToolRun where = run_tool("sh -c " + shell_quote("command -v " + shell_quote(tool)), 30);
    const ToolRun version = run_tool(shell_quote(tool) + " " + flag + " </dev/null", 30, Stderr::kMerge);
    it->second = where.output + "\n" + version.output;
  }
  return it->second;
}

fs::path cache_dir() { return fs::path(VELMORA_BIN_DIR).parent_path() / "oracle-cache"; }

// An entry: the exit status on the first line, then the output as it was.
std::optional<ToolRun> read_entry(const fs::path& p) {
  auto bytes = read_whole(p);
  if (!bytes) return std::nullopt;
  const size_t eol = bytes->find('\n');
  if (eol == std::string::npos) return std::nullopt;
  ToolRun r;
  // The number must fill the whole first line and not be negative, otherwise the entry counts as
  // absent. "0\na\nb" gives status 0 and output "a\nb", as only the first newline separates.
  const auto [end, ec] = std::from_chars(bytes->data(), bytes->data() + eol, r.status);
  if (ec != std::errc() || end != bytes->data() + eol || r.status < 0) return std::nullopt;
  r.output = bytes->substr(eol + 1);
  return r;
}

void write_entry(const fs::path& p, const ToolRun& r) {
  static std::atomic<unsigned> serial{0};
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  // Written under a name unique to this process and call, then renamed within the same directory,
  // so a concurrent reader finds a complete entry or none. Failures are dropped silently: a
  // missing entry only costs another run.
  const fs::path tmp =
      p.parent_path() / fmt::format(".{}.{}.{}", p.filename().string(), ::getpid(), serial++);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << r.status << '\n' << r.output;
    // Flushed first so that an error in the buffered bytes shows in the check below.
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      return;
    }
  }
  fs::rename(tmp, p, ec);
  if (ec) fs::remove(tmp, ec);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (size_t at = 0;;) {
    const size_t next = text.find(from, at);
    out += text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (next == std::string_view::npos) return out;
    out += to;
    // Continues after the match in the source text, so a path that itself contains "{}" is not
    // expanded again. `from` must not be empty, or the loop would not advance.
    at = next + from.size();
  }
}

}  // namespace

ToolRun run_tool(const std::string& command, int timeout_seconds, Stderr err) {
  ToolRun r;
  const char* redirect = err == Stderr::kMerge ? "2>&1" : "2>/dev/null";
  FILE* pipe =
      ::popen(fmt::format("timeout {} {} {}", timeout_seconds, command, redirect).c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = ::pclose(pipe);
  // An exit status of 1 is kept as the tool's own answer, while 124 or death by a signal becomes
  // -1.
  r.status =
      WIFEXITED(status) && WEXITSTATUS(status) < kFirstNoVerdictStatus ? WEXITSTATUS(status) : -1;
  return r;
}

ToolRun run_oracle(std::string_view command, const fs::path& input, int timeout_seconds,
                   Stderr err) {
  const std::string line = replace_all(command, "{}", shell_quote(input.string()));
  const auto bytes = read_whole(input);
  // An unreadable input cannot be hashed, so the tool runs uncached and reports the problem
  // itself.
  if (!bytes) return run_tool(line, timeout_seconds, err);
  const std::string tool(command.substr(0, command.find(' ')));
  // The line includes the path, so the same bytes under another name get their own entry. The
  // timeout is left out.
  const std::string key = sha256_hex(fmt::format(
      "{}\n{}\n{}\n{}", tool_identity(tool), line,
      err == Stderr::kMerge ? "stderr merged" : "stderr discarded", sha256_hex(*bytes)));
  const fs::path entry = cache_dir() / key;
  if (!key.empty()) {
    if (auto kept = read_entry(entry)) return *kept;
  }
  ToolRun r = run_tool(line, timeout_seconds, err);
  if (!key.empty() && !r.no_verdict()) write_entry(entry, r);
  return r;
}

std::optional<std::vector<std::string>> pdftotext_raw_pages(const fs::path& pdf) {
  const ToolRun run = run_oracle("pdftotext -raw -enc UTF-8 {} -", pdf);
  if (!run.ok()) return std::nullopt;
  std::vector<std::string> pages;
  std::stringstream all(run.output);
  // pdftotext ends each page with a form feed, and getline yields nothing after the last one:
  // "a\fb\f" gives two pages. A blank page in between stays as an empty string, keeping the
  // numbering.
  for (std::string page; std::getline(all, page, '\f');) pages.push_back(page);
  return pages;
}

std::string shell_quote(std::string_view s) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
  // reopens: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

namespace {

std::string bbox_unescape(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::string_view(from).size(), to);
    }
  }
  return s;
}

double bbox_attr(const std::string& tag, std::string_view name) {
  const size_t at = tag.find(std::string(name) + "=\"");
  if (at == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
  // Skips the name, the equals sign and the opening quote; strtod stops at the closing one. A
  // missing attribute gives NaN rather than a plausible zero.
  return std::strtod(tag.c_str() + at + name.size() + 2, nullptr);
}

}  // namespace

// Works line by line and takes at most one word from each. A word belongs to the latest page seen;
// words before any page, or not closed on their own line, are skipped.
std::vector<BboxPage> parse_bbox_html(std::string_view html) {
  std::vector<BboxPage> pages;
  std::istringstream in{std::string(html)};
  for (std::string line; std::getline(in, line);) {
    if (const size_t at = line.find("<page "); at != std::string::npos) {
      const std::string tag = line.substr(at, line.find('>', at) - at);
      pages.push_back(BboxPage{bbox_attr(tag, "width"), bbox_attr(tag, "height"), {}});
    }
    const size_t open = line.find("<word ");
    if (open == std::string::npos || pages.empty()) continue;
    const size_t close = line.find('>', open);
    const size_t end = close == std::string::npos ? close : line.find("</word>", close);
    if (end == std::string::npos) continue;
    const std::string tag = line.substr(open, close - open);
    pages.back().words.push_back(BboxWord{bbox_unescape(line.substr(close + 1, end - close - 1)),
                                          bbox_attr(tag, "xMin"), bbox_attr(tag, "yMin"),
                                          bbox_attr(tag, "xMax"), bbox_attr(tag, "yMax")});
  }
  return pages;
}

ToolRun qdf_dump(const std::filesystem::path& pdf) {
  return run_tool("qpdf --qdf --object-streams=disable " + shell_quote(pdf.string()) + " -", 60);
}

std::optional<Raster> parse_netpbm(std::string_view bytes) {
  std::istringstream in{std::string(bytes)};
  std::string magic;
  Raster r;
  int maxval = 0;
  // A maximum of 255 means one byte per sample, which the size check below relies on.
  if (!(in >> magic >> r.width >> r.height >> maxval) || maxval != 255 || r.width <= 0 || r.height <= 0) {
    return std::nullopt;
  }
  if (magic == "P5") {
    r.channels = 1;
  } else if (magic == "P6") {
    r.channels = 3;
  } else {
    return std::nullopt;
  }
  // Exactly one byte is taken, because the first sample may itself have a white-space value.
  in.get();  // the one white-space byte before the samples
  const size_t want = static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * static_cast<size_t>(r.channels);
  r.samples.assign(std::istreambuf_iterator<char>(in), {});
  // Both short and surplus data are refused: a 2 by 2 P6 image needs exactly 12 bytes.
  if (r.samples.size() != want) return std::nullopt;
  return r;
}

std::optional<Raster> render_pdftoppm(const std::string& pdf, std::string_view options) {
  // With no output name pdftoppm writes to standard output. The options go in unquoted and must
  // leave the format as 8-bit grey or RGB netpbm, or parsing returns nullopt.
  const ToolRun run = run_tool(fmt::format("pdftoppm {} -singlefile {}", options, shell_quote(pdf)));
  if (!run.ok()) return std::nullopt;
  return parse_netpbm(run.output);
}

}  // namespace velmora::testkit
