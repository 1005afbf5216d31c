// The real engine killed from outside while it reads a scanned page: no helper program, and
// nothing a helper started, outlives it. SIGKILL leaves it to the kernel to end each helper with
// the engine; SIGTERM lets the engine end each helper's whole process group first. The helpers are
// found as the engine's children in /proc while they run; afterwards their groups must empty.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/ocr/inkmap.h"
#include "support/pdf_builder.h"
#include "support/processes.h"
#include "support/test_util.h"

extern char** environ;

namespace velmora::engine {
namespace {

using testing_util::TempDir;
using namespace std::chrono_literals;
namespace procs = testkit::procs;

constexpr uint32_t kHlScanDpi = 200;

// A letter page that is only a picture of thirty lines of text, rendered by the build's
// velmora-render: a scan without a text layer, which the engine reads by OCR.
std::optional<std::string> hl_scanned_page() {
  std::string ops;
  for (int i = 0; i < 30; ++i) {
    ops += fmt::format(
        "BT /F1 12 Tf 72 {} Td (Line {} of the statement for account holder Jane Roe) Tj ET\n",
        740 - 22 * i, i + 1);
  }
  const std::string text_page = testkit::PdfBuilder().add_page().font("F1").content(ops).build();
  render_client::reset_thread_client(std::nullopt, VELMORA_BIN_DIR "/velmora-render");
  auto raster = render_client::rasterize_serialized(text_page, 0, kHlScanDpi);
  render_client::reset_thread_client();
  if (!raster) {
    ADD_FAILURE() << raster.error().message();
    return std::nullopt;
  }
  auto ink = InkMap::from_png(raster->png, kHlScanDpi);
  if (!ink) return std::nullopt;
  return testkit::PdfBuilder()
      .add_page()
      .image("Im0", static_cast<int>(ink->width), static_cast<int>(ink->height), ink->gray)
      .content("q 612 0 0 792 0 0 cm /Im0 Do Q")
      .build();
}

// velmora-engine --tier1-detect scan.pdf out.pdf in `dir`, with the test's environment less the
// engine's own switches, plus `env`; its outputs go to files in `dir`.
pid_t hl_start_engine(const TempDir& dir, const std::vector<std::string>& env) {
  const std::string bin = VELMORA_BIN_DIR "/velmora-engine";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, dir.file(".stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, dir.file(".stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, dir.path().c_str());
  std::vector<std::string> argv_s{bin, "--tier1-detect", "scan.pdf", "out.pdf"};
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("REDACT_")) env_s.emplace_back(*e);
  }
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << "cannot start " << bin;
  return rc == 0 ? pid : -1;
}

// The engine's children with these names, once all of them run; empty when the engine ended first
// (or after minutes without them).
std::vector<procs::ProcStat> hl_wait_for_helpers(pid_t engine, const std::set<std::string>& names) {
  std::vector<procs::ProcStat> found;
  const bool seen = procs::eventually(
      [&] {
        found.clear();
        std::set<std::string> missing = names;
        for (const procs::ProcStat& child : procs::children_of(engine)) {
          if (missing.erase(child.comm) > 0) found.push_back(child);
        }
        return missing.empty() || !procs::alive(engine);
      },
      std::chrono::seconds(180));
  if (!seen || found.size() != names.size()) found.clear();
  return found;
}

struct HlCase {
  const char* name;
  int sig;
  // The OCR helper: empty for the build's velmora-ocr, else the body of a fake one that writes
  // its pid (and its child's) to the file "fake-pids" and hangs.
  std::string fake_ocr;
};

TEST(HelperLifetimeProcessTest, NoHelperOutlivesAnEngineThatWasKilled) {
  if (!std::filesystem::is_regular_file(VELMORA_BIN_DIR "/velmora-ocr"))
    GTEST_SKIP() << "velmora-ocr not built";
  const std::optional<std::string> scan = hl_scanned_page();
  ASSERT_TRUE(scan.has_value());
  const std::vector<HlCase> cases = {
      {"SIGKILL while the helpers read the page", SIGKILL, ""},
      {"SIGTERM while the helpers read the page", SIGTERM, ""},
      // An OCR helper that never answers and never reads its input: it would outlive the engine
      // for as long as it likes.
      {"SIGKILL, an OCR helper that hangs", SIGKILL,
       "echo $$ > fake-pids.tmp\nmv fake-pids.tmp fake-pids\n"
       "exec sleep 600\n"},
      // One that also left a child running: only a kill of its whole group ends that.
      {"SIGTERM, an OCR helper that hangs with a child", SIGTERM,
       "sleep 600 </dev/null >/dev/null 2>&1 &\necho \"$$ $!\" > fake-pids.tmp\nmv fake-pids.tmp "
       "fake-pids\n"
       "sleep 600\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing_util::write_file(dir.file("scan.pdf"), *scan);
    std::vector<std::string> env;
    std::set<std::string> names = {"velmora-render", "velmora-ocr"};
    if (!c.fake_ocr.empty()) {
      const std::string fake = dir.file("fake-ocr");
      testing_util::write_file(fake, "#!/bin/sh\ncd '" + dir.path() + "'\n" + c.fake_ocr);
      ::chmod(fake.c_str(), 0755);
      env.push_back("REDACT_VELMORA_OCR_BIN=" + fake);
      names = {"velmora-render"};
    }
    const pid_t engine = hl_start_engine(dir, env);
    ASSERT_GT(engine, 0);
    std::vector<procs::ProcStat> helpers = hl_wait_for_helpers(engine, names);
    std::vector<pid_t> fake_pids;
    if (!c.fake_ocr.empty() && !helpers.empty()) {
      EXPECT_TRUE(
          procs::eventually([&] { return std::filesystem::exists(dir.file("fake-pids")); }));
      const std::string text = testing_util::read_file(dir.file("fake-pids"));
      const char* at = text.c_str();
      char* end = nullptr;
      for (long pid = std::strtol(at, &end, 10); end != at; pid = std::strtol(at, &end, 10)) {
        fake_pids.push_back(static_cast<pid_t>(pid));
        at = end;
      }
      ASSERT_FALSE(fake_pids.empty());
      if (auto leader = procs::stat_of(fake_pids.front())) helpers.push_back(*leader);
    }
    ::kill(engine, c.sig);
    int status = 0;
    while (::waitpid(engine, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_FALSE(helpers.empty()) << "the helpers were never seen running:\n"
                                  << testing_util::read_file(dir.file(".stderr"));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;

    for (const procs::ProcStat& helper : helpers) {
      SCOPED_TRACE(helper.comm);
      EXPECT_EQ(helper.pgrp, helper.pid) << "a helper leads a process group of its own";
      EXPECT_TRUE(procs::eventually([&] { return procs::live_members(helper.pgrp).empty(); }))
          << procs::live_members(helper.pgrp).size() << " process(es) of the group left running";
    }
    for (const pid_t pid : fake_pids) {
      EXPECT_TRUE(procs::eventually([&] { return !procs::alive(pid); })) << pid << " left running";
    }
  }
}

}  // namespace
}  // namespace velmora::engine
