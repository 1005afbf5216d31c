// The render-helper client against fake helpers: small shell scripts that speak (or break) the
// helper's framing, each counting its own starts in a file so a test sees whether the client kept
// its helper or started a new one.
#include "orchestrator/backend/rasterizer.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/decoded_bytes.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

using testing_util::TempDir;

constexpr std::string_view kRenderFakePdf = "%PDF-fake";

// Writes an executable script that records one line per start in `spawns` and then runs body.
std::string write_fake_render_helper(const TempDir& dir, const std::string& name,
                                     const std::string& body) {
  const std::string path = dir.file(name);
  testing_util::write_file(path,
                           "#!/bin/sh\necho started >> '" + dir.file("spawns") + "'\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// A helper that answers every request with `reply` (printf format) after consuming its payload.
std::string looping_fake_render_helper(const TempDir& dir, const std::string& reply) {
  return write_fake_render_helper(dir, "loop.sh",
                                  "while IFS= read -r line; do\n"
                                  "  set -- $line\n"
                                  "  head -c \"$2\" > /dev/null\n"
                                  "  printf '" +
                                      reply +
                                      "'\n"
                                      "done\n");
}

size_t fake_render_spawns(const TempDir& dir) {
  const std::string text = testing_util::read_file(dir.file("spawns"));
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool render_child_gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// A helper that answers gets a minute: a loaded machine may take seconds to start a shell. The
// tests that wait for a helper that never answers use the hang deadline, which also bounds the
// answer of the helper started after it.
RasterizerConfig answering_render_deadline() {
  RasterizerConfig config;
  config.request_deadline = std::chrono::seconds(60);
  config.stop_grace = std::chrono::milliseconds(200);
  return config;
}

RasterizerConfig hang_render_deadline() {
  RasterizerConfig config = answering_render_deadline();
  config.request_deadline = std::chrono::seconds(10);
  return config;
}

class RenderClientTest : public ::testing::Test {
 protected:
  void TearDown() override { render_client::reset_thread_client(); }
  TempDir dir_;
};

TEST_F(RenderClientTest, RepliesAreCheckedAndOnlyFramedRefusalsKeepTheHelper) {
  struct Case {
    const char* name;
    std::string reply;  // printf format, per request
    std::string error;  // empty: success
    size_t spawns_after_two;
  };
  const std::vector<Case> cases = {
      {"ok", "PNG 4 2 3\\nabcdEND\\n", "", 1},
      {"refusal", "ERROR dpi out of range: 0\\nEND\\n", "velmora-render: dpi out of range: 0", 1},
      {"three pieces", "PNG 4 2\\n", "velmora-render: bad response header \"PNG 4 2\"", 1},
      {"bad len", "PNG x4 2 3\\n", "bad len in \"PNG x4 2 3\": invalid digit found in string", 2},
      {"bad height", "PNG 4 2 -3\\n", "bad height in \"PNG 4 2 -3\": invalid digit found in string",
       2},
      {"wide", "PNG 4 4294967296 3\\n",
       "bad width in \"PNG 4 4294967296 3\": number too large to fit in target type", 2},
      {"END with CR", "PNG 4 2 3\\nabcdEND\\r\\n",
       "velmora-render: expected END trailer, got \"END\\r\"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    render_client::reset_thread_client(answering_render_deadline(),
                                       looping_fake_render_helper(dir, c.reply));
    for (int round = 0; round < 2; ++round) {
      auto got = render_client::rasterize_serialized(kRenderFakePdf, 0, 150);
      if (c.error.empty()) {
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(got->png, "abcd");
        EXPECT_EQ(got->width, 2u);
        EXPECT_EQ(got->height, 3u);
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), c.error);
      }
    }
    EXPECT_EQ(fake_render_spawns(dir), c.spawns_after_two);
  }
}

TEST_F(RenderClientTest, SendsTheRequestLineAndTheDocumentAndChargesThePixels) {
  const std::string helper = write_fake_render_helper(
      dir_, "record.sh",
      "IFS= read -r line\nprintf '%s' \"$line\" > '" + dir_.file("header") +
          "'\nset -- $line\n"
          "head -c \"$2\" > '" +
          dir_.file("payload") + "'\nprintf 'PNG 1 20 30\\nxEND\\n'\n");
  render_client::reset_thread_client(answering_render_deadline(), helper);
  pdf::reset_decoded_bytes();
  auto got = render_client::rasterize_serialized(kRenderFakePdf, 2, 200);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(testing_util::read_file(dir_.file("header")), "RENDER 9 2 200");
  EXPECT_EQ(testing_util::read_file(dir_.file("payload")), kRenderFakePdf);
  EXPECT_EQ(pdf::decoded_bytes(), 20u * 30u * 4u);
}

TEST_F(RenderClientTest, AHelperThatExitsMidPayloadIsDropped) {
  const std::string helper = write_fake_render_helper(
      dir_, "short.sh",
      "IFS= read -r line\nset -- $line\nhead -c \"$2\" >/dev/null\nprintf 'PNG 10 2 3\\nabc'\n");
  render_client::reset_thread_client(answering_render_deadline(), helper);
  for (int round = 0; round < 2; ++round) {
    auto got = render_client::rasterize_serialized(kRenderFakePdf, 0, 150);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "helper payload read (10 bytes): failed to fill whole buffer");
  }
  EXPECT_EQ(fake_render_spawns(dir_), 2u);
}

// The first start hangs without reading; every later start answers.
std::string hanging_once_fake_render_helper(const TempDir& dir) {
  return write_fake_render_helper(dir, "hang.sh",
                                  "if [ ! -e '" + dir.file("hung") + "' ]; then touch '" +
                                      dir.file("hung") +
                                      "'; exec sleep 600; fi\n"
                                      "IFS= read -r line\nset -- $line\nhead -c \"$2\" "
                                      ">/dev/null\nprintf 'PNG 2 1 1\\nokEND\\n'\n");
}

TEST_F(RenderClientTest, AHelperThatNeverAnswersIsKilledAtTheDeadlineAndReplaced) {
  // A small document waits for the reply; one larger than a pipe holds stalls in the write.
  const std::vector<std::string> documents = {std::string(kRenderFakePdf),
                                              std::string(4 << 20, 'x')};
  for (const auto& pdf : documents) {
    SCOPED_TRACE(pdf.size());
    TempDir dir;
    auto client =
        PdfKitRasterizer::spawn(hanging_once_fake_render_helper(dir), hang_render_deadline());
    ASSERT_TRUE(client.has_value()) << client.error().message();
    const pid_t hung = client->pid();

    auto first = client->rasterize_pdf_page(pdf, 0, 150);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().message(),
              "velmora-render: no complete reply within 10000 ms; helper killed");
    EXPECT_FALSE(client->alive());
    EXPECT_TRUE(render_child_gone(hung));  // killed and reaped, not left as a zombie

    auto second = client->rasterize_pdf_page(pdf, 0, 150);
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_EQ(second->png, "ok");
    EXPECT_EQ(fake_render_spawns(dir), 2u);
  }
}

TEST_F(RenderClientTest, TheThreadClientTakesItsDeadlineFromTheSettingAndRestartsAfterIt) {
  testing_util::ScopedEnv deadline("REDACT_VELMORA_RENDER_DEADLINE_SECS", "10");
  render_client::reset_thread_client(std::nullopt, hanging_once_fake_render_helper(dir_));
  auto first = render_client::rasterize_serialized(kRenderFakePdf, 0, 150);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(),
            "velmora-render: no complete reply within 10000 ms; helper killed");
  auto second = render_client::rasterize_serialized(kRenderFakePdf, 0, 150);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(fake_render_spawns(dir_), 2u);
}

TEST_F(RenderClientTest, AHugeAnnouncedPayloadIsRefusedWithoutWaitingOrAllocating) {
  // 2^60 bytes, and one byte over the ceiling; the helper then stalls, so a client that tried to
  // read the payload would end at the deadline with a different error.
  const std::vector<uint64_t> announced = {uint64_t{1} << 60, rasterizer::kMaxPngPayloadBytes + 1};
  for (const uint64_t len : announced) {
    SCOPED_TRACE(len);
    TempDir dir;
    const std::string helper = write_fake_render_helper(
        dir, "huge.sh",
        "IFS= read -r line\nset -- $line\nhead -c \"$2\" >/dev/null\nprintf 'PNG " +
            std::to_string(len) + " 10 10\\n'\nexec sleep 600\n");
    auto client = PdfKitRasterizer::spawn(helper, answering_render_deadline());
    ASSERT_TRUE(client.has_value());
    const pid_t pid = client->pid();
    auto got = client->rasterize_pdf_page(kRenderFakePdf, 0, 150);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "velmora-render: announced payload of " + std::to_string(len) +
                                         " bytes exceeds the " +
                                         std::to_string(rasterizer::kMaxPngPayloadBytes) +
                                         "-byte ceiling; helper killed");
    EXPECT_TRUE(render_child_gone(pid));
  }
}

TEST_F(RenderClientTest, WritingToADeadHelperIsAnErrorNotASignal) {
  const std::string helper = write_fake_render_helper(dir_, "gone.sh", "exit 0\n");
  auto client = PdfKitRasterizer::spawn(helper, answering_render_deadline());
  ASSERT_TRUE(client.has_value());
  // Larger than a pipe holds, so the write cannot finish before the helper is gone.
  const std::string pdf(4 << 20, 'x');
  auto got = client->rasterize_pdf_page(pdf, 0, 150);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "helper write: Broken pipe");
  // The signal neither stayed pending nor had its handling changed for the process.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  struct sigaction now {};
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(RenderClientTest, StartFailuresAndNegativePagesAreReported) {
  const std::string missing = dir_.file("no-such-helper");
  auto direct = PdfKitRasterizer::spawn(missing);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().message(),
            "spawn velmora-render at " + missing + ": No such file or directory");

  render_client::reset_thread_client(answering_render_deadline(), missing);
  std::string unavailable;
  for (int round = 0; round < 2; ++round) {  // a failed start is tried again on the next call
    auto got = render_client::rasterize_serialized(kRenderFakePdf, 0, 150);
    ASSERT_FALSE(got.has_value());
    unavailable = got.error().message();
    EXPECT_EQ(unavailable,
              "velmora-render helper unavailable (build via scripts/build velmora-render, or stage "
              "_internal/velmora-render beside the engine binary): spawn velmora-render at " +
                  missing + ": No such file or directory");
  }
  // The build command the message names is one this source tree has.
  const std::string named = unavailable.substr(unavailable.find("build via ") + 10);
  const std::string script = std::string(VELMORA_SOURCE_DIR) + "/" + named.substr(0, named.find(' '));
  EXPECT_EQ(::access(script.c_str(), X_OK), 0) << script;

  auto client = PdfKitRasterizer::spawn(looping_fake_render_helper(dir_, "PNG 1 1 1\\nxEND\\n"));
  ASSERT_TRUE(client.has_value());
  auto negative = client->rasterize_pdf_page(kRenderFakePdf, -1, 150);
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().message(), "negative page index -1");
}

TEST_F(RenderClientTest, StoppingAHelperThatIgnoresTheEndOfItsInputKillsIt) {
  const std::string helper = write_fake_render_helper(dir_, "stubborn.sh", "exec sleep 600\n");
  pid_t pid = -1;
  {
    auto client = PdfKitRasterizer::spawn(helper, answering_render_deadline());
    ASSERT_TRUE(client.has_value());
    pid = client->pid();
  }
  EXPECT_TRUE(render_child_gone(pid));
}

TEST_F(RenderClientTest, TheHelperPathFollowsTheOverrideVariable) {
  ::setenv("REDACT_VELMORA_RENDER_BIN", "/opt/render/velmora-render", 1);
  EXPECT_EQ(rasterizer::default_velmora_render_path(), "/opt/render/velmora-render");
  ::unsetenv("REDACT_VELMORA_RENDER_BIN");
  const std::string fallback = rasterizer::default_velmora_render_path();
  EXPECT_TRUE(fallback.ends_with("/velmora-render")) << fallback;
}

}  // namespace
}  // namespace velmora::engine
