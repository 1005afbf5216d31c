// The real engine on every file of the hostile kit, with OCR on (the job server's only mode) and
// off: each run ends ok or with a coded refusal (exit 1, a status line whose error opens with an
// upper-case code, no panic record), and the engine's peak resident set, as wait4() reports it,
// stays within 512 MB. Times are printed by scripts/hostile-kit, never judged here.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hostile_kit.h"
#include "support/test_util.h"

namespace velmora::testkit {
namespace {

constexpr long kPeakLimitKib = 512L * 1024;

// Only the names: the cases are listed in every test process, and each case makes its own file.
const std::vector<std::string>& kit() {
  static const std::vector<std::string> names = hostile_kit_names();
  return names;
}

struct KitCase {
  size_t index;
  bool ocr;
};

std::vector<KitCase> kit_cases() {
  std::vector<KitCase> out;
  for (size_t i = 0; i < kit().size(); ++i) {
    out.push_back({i, true});
    out.push_back({i, false});
  }
  return out;
}

class HostileKitTest : public ::testing::TestWithParam<KitCase> {};

TEST_P(HostileKitTest, EndsOkOrCodedWithinTheMemoryLimit) {
  const HostileFile file = hostile_kit_file(GetParam().index);
  std::vector<std::string> env;
  if (GetParam().ocr && file.name == "huge_image.pdf") {
    // Rendering the page of a declared ten-gigapixel image takes the render helper minutes; with
    // a one-second render deadline the page goes unread, which must be a coded refusal of that
    // page (scripts/hostile-kit runs it with the default deadline).
    env.emplace_back("REDACT_VELMORA_RENDER_DEADLINE_SECS=1");
  }
  // A folder of its own: two test runs on one machine (two clones, or the normal and the sanitizer
  // tree) run the same case at the same time, and a shared name let one remove the other's files.
  testing_util::TempDir temp;
  const std::string& dir = temp.path();
  const KitRun run = run_kit_file(dir, file, GetParam().ocr, env);
  EXPECT_TRUE(run.sound) << file.name << " (" << file.guard << "): " << run.outcome << ": "
                         << run.error;
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer tree's shadow memory multiplies every resident set; the limit is the normal
  // build's.
  EXPECT_LE(run.peak_rss_kib, kPeakLimitKib)
      << file.name << " peaked at " << run.peak_rss_kib / 1024 << " MB";
#endif
}

INSTANTIATE_TEST_SUITE_P(Kit, HostileKitTest, ::testing::ValuesIn(kit_cases()),
                         [](const ::testing::TestParamInfo<KitCase>& info) {
                           std::string name = kit().at(info.param.index);
                           name = name.substr(0, name.find('.'));
                           return name + (info.param.ocr ? "_ocr" : "_no_ocr");
                         });

// The code reader the kit judges by: the first part of the message that is an upper-case code
// word (or the fragment check's lead text); a message without one has no code.
TEST(HostileKitCode, ReadsTheLeadingCode) {
  const struct {
    const char* message;
    const char* code;
  } cases[] = {
      {"OPEN_FAILED: open x.pdf: objmodel: bad", "OPEN_FAILED"},
      {"[x.pdf] CONTENT_UNREADABLE: 1 drawn stream(s) ...", "CONTENT_UNREADABLE"},
      {"open(probe) x.pdf: objmodel: bad", ""},
      {"open x.pdf: DECOMPRESSION_LIMIT: this PDF asks ...", "DECOMPRESSION_LIMIT"},
      {"bake_document: objmodel: bad", ""},
      {"internal error during redaction (panic)", ""},
      {"fragcheck FAILED \u2014 2 surviving", "fragcheck FAILED"},
      {"budget exceeded", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_code(c.message), c.code) << c.message;
}

}  // namespace
}  // namespace velmora::testkit
