// How helper programs end: a helper stopped by its client, killed at a request's deadline, or left
// running when the engine dies on a signal takes everything it started with it. The fakes are
// shell scripts that leave a sleeping child behind (outside their pipes) and write down its pid
// and their own, so a test can look for both in /proc afterwards.
#include "orchestrator/backend/helper_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "orchestrator/backend/rasterizer.h"
#include "orchestrator/entry/fatal_signal.h"
#include "orchestrator/ocr/vision_helper.h"
#include "support/processes.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

using testing_util::TempDir;
using namespace std::chrono_literals;
namespace procs = testkit::procs;

// A helper that starts a sleeping child in its own group, writes "{leader} {child}" to `pids` once
// both exist, then runs `body`.
std::string hp_fake(const TempDir& dir, const std::string& body) {
  const std::string path = dir.file("helper.sh");
  testing_util::write_file(path,
                           "#!/bin/sh\n"
                           "sleep 600 </dev/null >/dev/null 2>&1 &\n"
                           "echo \"$$ $!\" > '" +
                               dir.file("pids.tmp") +
                               "'\n"
                               "mv '" +
                               dir.file("pids.tmp") + "' '" + dir.file("pids") + "'\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

struct HpPids {
  pid_t leader = 0;
  pid_t child = 0;
};

// Waits until the fake has written its pids down.
HpPids hp_pids(const TempDir& dir) {
  HpPids out;
  EXPECT_TRUE(procs::eventually([&] { return std::filesystem::exists(dir.file("pids")); }))
      << "the fake helper never started its child";
  const std::string text = testing_util::read_file(dir.file("pids"));
  char* end = nullptr;
  out.leader = static_cast<pid_t>(std::strtol(text.c_str(), &end, 10));
  out.child = static_cast<pid_t>(std::strtol(end, nullptr, 10));
  return out;
}

// The helper and its child are gone (or zombies no one has reaped yet), and nothing of the group
// is left.
void hp_expect_all_gone(const HpPids& pids) {
  ASSERT_GT(pids.leader, 0);
  ASSERT_GT(pids.child, 0);
  EXPECT_TRUE(procs::eventually([&] {
    return !procs::alive(pids.leader) && !procs::alive(pids.child) &&
           procs::live_members(pids.leader).empty();
  })) << "left running: helper "
      << procs::alive(pids.leader) << ", its child " << procs::alive(pids.child);
}

RasterizerConfig hp_render_config(std::chrono::milliseconds deadline) {
  RasterizerConfig config;
  config.request_deadline = deadline;
  config.stop_grace = 200ms;
  return config;
}

enum class HpClient { kRender, kOcr };

// One client of each kind around the fake; `use` runs while the client lives.
void hp_with_client(HpClient kind, const std::string& path, std::chrono::milliseconds deadline,
                    const std::function<void(pid_t, const std::function<std::string()>&)>& use) {
  if (kind == HpClient::kRender) {
    auto client = PdfKitRasterizer::spawn(path, hp_render_config(deadline));
    ASSERT_TRUE(client.has_value()) << client.error().message();
    use(client->pid(), [&] {
      auto got = client->rasterize_pdf_page("%PDF-fake", 0, 72);
      return got ? std::string("answered") : got.error().message();
    });
  } else {
    auto client = VisionHelper::spawn(path);
    ASSERT_TRUE(client.has_value()) << client.error().message();
    client->set_timeout(deadline);
    use(client->pid(), [&] {
      testing::internal::CaptureStderr();
      auto got = client->decode_image("not-a-picture");
      (void)testing::internal::GetCapturedStderr();
      return got ? std::string("answered") : got.error().message();
    });
  }
}

TEST(HelperProcessTest, AStoppedHelperTakesWhatItStartedWithIt) {
  struct Case {
    const char* name;
    HpClient client;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"render helper that exits at the end of its input", HpClient::kRender, "cat >/dev/null\n"},
      {"render helper that ignores it", HpClient::kRender,
       "trap '' TERM\nwhile :; do sleep 1; done\n"},
      {"OCR helper that exits at the end of its input", HpClient::kOcr, "cat >/dev/null\n"},
      {"OCR helper that ignores it", HpClient::kOcr, "trap '' TERM\nwhile :; do sleep 1; done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    HpPids pids;
    hp_with_client(c.client, hp_fake(dir, c.body), 60s,
                   [&](pid_t pid, const std::function<std::string()>&) {
                     pids = hp_pids(dir);
                     EXPECT_EQ(pids.leader, pid);
                     // The helper leads a group of its own, which its child shares.
                     const auto leader = procs::stat_of(pid);
                     ASSERT_TRUE(leader.has_value());
                     EXPECT_EQ(leader->pgrp, pid);
                     const auto child = procs::stat_of(pids.child);
                     ASSERT_TRUE(child.has_value());
                     EXPECT_EQ(child->pgrp, pid);
                   });
    hp_expect_all_gone(pids);
  }
}

TEST(HelperProcessTest, AHelperKilledAtItsDeadlineTakesWhatItStartedWithIt) {
  const std::vector<HpClient> clients = {HpClient::kRender, HpClient::kOcr};
  for (const HpClient kind : clients) {
    SCOPED_TRACE(kind == HpClient::kRender ? "render" : "OCR");
    TempDir dir;
    // The helper hangs without reading; the request is sent only once its child exists, so the
    // short deadline cannot pass before there is a child to end.
    HpPids pids;
    hp_with_client(kind, hp_fake(dir, "sleep 600\n"), 200ms,
                   [&](pid_t, const std::function<std::string()>& request) {
                     pids = hp_pids(dir);
                     const std::string error = request();
                     EXPECT_NE(error, "answered");
                     hp_expect_all_gone(pids);
                   });
  }
}

// In a forked child (a death test): a helper started, its child alive, then the engine's own
// handler for `sig` runs and the process ends.
[[noreturn]] void hp_die_with_helper(const TempDir& dir, int sig, void (*install)()) {
  install();
  auto started = helper_process::start_helper(hp_fake(dir, "sleep 600\n"));
  if (!started) std::_Exit(2);
  (void)hp_pids(dir);
  (void)::raise(sig);
  std::_Exit(3);
}

void hp_install_fatal() { fatal_signal::install(); }
void hp_install_termination() { helper_process::install_termination_handlers(); }

TEST(HelperProcessDeathTest, TheEngineEndingOnASignalKillsEveryHelperGroup) {
  struct Case {
    const char* name;
    int sig;
    void (*install)();
  };
  const std::vector<Case> cases = {
      {"fatal signal", SIGSEGV, hp_install_fatal},
      {"termination", SIGTERM, hp_install_termination},
      {"interrupt", SIGINT, hp_install_termination},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EXPECT_EXIT(hp_die_with_helper(dir, c.sig, c.install), testing::KilledBySignal(c.sig), "");
    const HpPids pids = hp_pids(dir);
    hp_expect_all_gone(pids);
  }
}

TEST(HelperProcessTest, AProgramThatCannotStartReportsItsErrno) {
  TempDir dir;
  // Tests run before this one in the same process may have left helpers of their own (a warm
  // helper, one still being reaped): only a child these two calls started would be new.
  std::set<pid_t> earlier;
  for (const procs::ProcStat& child : procs::children_of(::getpid())) earlier.insert(child.pid);
  const uint64_t before = helper_process::helpers_started();
  auto missing = helper_process::start_helper(dir.file("no-such-helper"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
  testing_util::write_file(dir.file("not-executable"), "#!/bin/sh\n");
  auto denied = helper_process::start_helper(dir.file("not-executable"));
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error(), EACCES);
  EXPECT_EQ(helper_process::helpers_started(), before);
  for (const procs::ProcStat& child : procs::children_of(::getpid()))  // nothing left half-started
    EXPECT_TRUE(earlier.contains(child.pid)) << child.pid << " " << child.comm;
}

}  // namespace
}  // namespace velmora::engine
