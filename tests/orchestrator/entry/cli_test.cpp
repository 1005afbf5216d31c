// The one-shot command line, the mode table and the side-mode entries, run in-process against a test
// double of the run (the real run road is not needed to check what the command line does around it).

#include "orchestrator/entry/cli.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_util.h"
#include "orchestrator/entry/panic.h"
#include "orchestrator/entry/password_stdin.h"
#include "orchestrator/entry/status.h"
#include "pdf/doc/outwrite.h"

namespace velmora::engine::cli {
namespace {

using testing_util::MemFile;
using testing_util::ScopedEnv;
using testing_util::TempDir;

std::vector<std::string> argv_of(std::initializer_list<std::string> rest) {
  std::vector<std::string> args{"velmora-engine"};
  args.insert(args.end(), rest);
  return args;
}

// Records the options of each run and answers with what `answer` builds.
struct FakeRun {
  std::vector<Options> seen;
  std::function<run::RunResult(const Options&)> answer = [](const Options& o) -> run::RunResult {
    RedactionOutcome out;
    out.doc = run::document_label(o.input);
    return out;
  };
  run::Runner runner() {
    return [this](const Options& o) {
      seen.push_back(o);
      return answer(o);
    };
  }
};

struct Captured {
  MemFile out;
  MemFile err;
  Io io() {
    Io io;
    io.out = out.get();
    io.err = err.get();
    io.read_password = [] { return std::expected<std::string, EngineError>("pw-from-stdin"); };
    return io;
  }
};

// --- modes ------------------------------------------------------------------------------------

TEST(ChooseModeTest, FollowsTheTableInOrder) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
  };
  const std::vector<Case> cases = {
      {{}, Mode::kUsage},
      {{"velmora-engine"}, Mode::kJobServer},
      {{"velmora-engine", "--json-protocol"}, Mode::kJobServer},
      {{"velmora-engine", "in.pdf", "out.pdf", "--json-protocol"}, Mode::kJobServer},
      {{"velmora-engine", "--similar", "spec.json", "--json-protocol"}, Mode::kSimilar},
      {{"velmora-engine", "--term-index"}, Mode::kTermIndex},
      {{"velmora-engine", "--dump-words", "a.pdf"}, Mode::kDumpWords},
      {{"velmora-engine", "--apply-rects", "e.json"}, Mode::kApplyRects},
      {{"velmora-engine", "--redact-text", "--json-protocol"}, Mode::kRedactText},
      {{"velmora-engine", "--text-server"}, Mode::kTextServer},
      {{"velmora-engine", "--apply-rects-image", "e.json"}, Mode::kApplyRectsImage},
      {{"velmora-engine", "in.pdf", "out.pdf"}, Mode::kOneShot},
      // Whole-string comparison: a near miss is a positional of the one-shot command.
      {{"velmora-engine", "--similar=x"}, Mode::kOneShot},
      {{"velmora-engine", "in.pdf", "--json-protocolx"}, Mode::kOneShot},
      {{"velmora-engine", "in.pdf", "--similar", "x"}, Mode::kOneShot},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_mode(c.args), c.mode) << ::testing::PrintToString(c.args);
  }
}

TEST(RunEngineTest, DispatchesServerUsageAndRefusesNonUtf8) {
  FakeRun fake;
  Captured cap;
  int served = 0;
  Entry entry{fake.runner(), [&] { return ++served, 0; }, cap.io()};
  EXPECT_EQ(run_engine({"velmora-engine"}, entry), 0);
  EXPECT_EQ(run_engine({"velmora-engine", "a.pdf", "--json-protocol"}, entry), 0);
  EXPECT_EQ(served, 2);

  EXPECT_EQ(run_engine({}, entry), 2);
  EXPECT_EQ(cap.err.text(), usage_text("velmora-engine"));

  Captured bad;
  Entry entry2{fake.runner(), [&] { return ++served, 0; }, bad.io()};
  EXPECT_EQ(run_engine({"velmora-engine", "in\xff.pdf", "out.pdf"}, entry2), 2);
  EXPECT_EQ(bad.err.text(), "velmora-engine: arguments must be valid UTF-8\n");
  EXPECT_EQ(run_engine({"velmora-engine", "--json-protocol", "\xc3"}, entry2), 2);
  EXPECT_EQ(served, 2);
  EXPECT_TRUE(fake.seen.empty());
  EXPECT_EQ(bad.out.text(), "");
}

// --- one-shot refusals -------------------------------------------------------------------------

TEST(OneShotTest, EveryRefusalWritesItsMessageAndExitsTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string usage = usage_text("velmora-engine");
  const std::vector<Case> cases = {
      {argv_of({"in.pdf", "--output"}), "--output requires a PATH\n"},
      {argv_of({"in.pdf", "out.pdf", "--helper"}), "--helper requires a PATH\n"},
      {argv_of({"in.pdf", "out.pdf", "--dump-rects"}), "--dump-rects requires a PATH\n"},
      {argv_of({"in.pdf", "out.pdf", "--dump-verify"}), "--dump-verify requires a PATH\n"},
      {argv_of({"in.pdf", "out.pdf", "--image-work-root"}), "--image-work-root requires a PATH\n"},
      {argv_of({"in.pdf", "out.pdf", "--review-work-root"}), "--review-work-root requires a PATH\n"},
      {argv_of({"in.pdf", "out.pdf", "--password"}), "--password requires a value\n"},
      {argv_of({"in.pdf", "out.pdf", "--flatten-pages"}), "--flatten-pages requires a page list, e.g. 3,5\n"},
      {argv_of({"in.pdf", "out.pdf", "--dpi"}), "--dpi requires a positive integer\n"},
      {argv_of({"in.pdf", "out.pdf", "--dpi", "0"}), "--dpi requires a positive integer\n"},
      {argv_of({"in.pdf", "out.pdf", "--dpi", "-5"}), "--dpi requires a positive integer\n"},
      {argv_of({"in.pdf", "out.pdf", "--dpi", "4294967296"}), "--dpi requires a positive integer\n"},
      {argv_of({"in.pdf", "out.pdf", "--dpi", "3x"}), "--dpi requires a positive integer\n"},
      // Past the render helper's range: refused before any work, not after the whole road.
      {argv_of({"in.png", "out.png", "--dpi", "5000"}),
       "--dpi 5000 is out of range: give a resolution from 1 to 2400\n"},
      {argv_of({"in.pdf", "out.pdf", "--dpi", "2401"}),
       "--dpi 2401 is out of range: give a resolution from 1 to 2400\n"},
      {argv_of({"in.pdf", "out.pdf", "--max-pages"}), "--max-pages requires a number\n"},
      {argv_of({"in.pdf", "out.pdf", "--max-seconds"}), "--max-seconds requires a number\n"},
      {argv_of({"in.pdf", "out.pdf", "--max-decoded-mb"}), "--max-decoded-mb requires a number\n"},
      {argv_of({"in.pdf", "out.pdf", "--max-pages", "abc"}),
       "--max-pages expects a non-negative integer, got \"abc\"\n"},
      {argv_of({"in.pdf", "out.pdf", "--max-seconds", ""}), "--max-seconds expects a non-negative integer, got \"\"\n"},
      {argv_of({"in.pdf", "out.pdf", "--max-seconds", "+"}),
       "--max-seconds expects a non-negative integer, got \"+\"\n"},
      {argv_of({"in.pdf", "out.pdf", "--max-decoded-mb", "-1"}),
       "--max-decoded-mb expects a non-negative integer, got \"-1\"\n"},
      {argv_of({"in.pdf", "out.pdf", "--max-pages", "18446744073709551616"}),
       "--max-pages expects a non-negative integer, got \"18446744073709551616\"\n"},
      {argv_of({"in.pdf", "out.pdf", "--max-pages", "1\t\"2"}),
       "--max-pages expects a non-negative integer, got \"1\\t\\\"2\"\n"},
      {argv_of({"in.pdf", "out.pdf", "--flatten-pages", "0"}), "--flatten-pages: pages are 1-based\n"},
      {argv_of({"in.pdf", "out.pdf", "--flatten-pages", "2,x"}), "--flatten-pages: not a page number: \"x\"\n"},
      {argv_of({"in.pdf", "out.pdf", "--output", "x.pdf"}), "--output and an output positional are mutually exclusive\n"},
      {argv_of({"--output", "x.pdf", "in.pdf", "out.pdf"}),
       "--output and an output positional are mutually exclusive\n"},
      {argv_of({"in.pdf"}), usage},
      {argv_of({"--no-ocr"}), usage},
      {argv_of({"in.pdf", "--no-verify"}), usage},
      // A mistyped option is refused, never taken for the output's name.
      {argv_of({"in.pdf", "out.pdf", "--no-orc"}), "unknown option --no-orc (did you mean --no-ocr?)\n"},
      {argv_of({"in.pdf", "--no-orc"}), "unknown option --no-orc (did you mean --no-ocr?)\n"},
      {argv_of({"in.pdf", "--ouput", "o.pdf"}), "unknown option --ouput (did you mean --output?)\n"},
      {argv_of({"in.pdf", "o.pdf", "--dump-rect", "r.json"}),
       "unknown option --dump-rect (did you mean --dump-rects?)\n"},
      {argv_of({"in.pdf", "o.pdf", "--password_stdin"}),
       "unknown option --password_stdin (did you mean --password-stdin?)\n"},
      {argv_of({"in.pdf", "o.pdf", "--frobnicate"}), "unknown option --frobnicate\n"},
      {argv_of({"in.pdf", "o.pdf", "--"}), "unknown option --\n"},
      // A third positional argument is refused, not dropped.
      {argv_of({"in.pdf", "out.pdf", "extra.pdf"}),
       "unexpected argument \"extra.pdf\": give one input and at most one output\n"},
  };
  for (const auto& c : cases) {
    FakeRun fake;
    Captured cap;
    EXPECT_EQ(run_one_shot(c.args, fake.runner(), cap.io()), 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(cap.err.text(), c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(cap.out.text(), "");
    EXPECT_TRUE(fake.seen.empty());
  }
}

TEST(OneShotTest, PasswordReadFailureExitsTwoWithItsMessage) {
  FakeRun fake;
  Captured cap;
  Io io = cap.io();
  io.read_password = [] {
    return std::expected<std::string, EngineError>(std::unexpected(
        EngineError::plain("--password-stdin: stdin closed before a first line (an empty line is the empty password)")));
  };
  EXPECT_EQ(run_one_shot(argv_of({"in.pdf", "out.pdf", "--password-stdin"}), fake.runner(), io), 2);
  EXPECT_EQ(cap.err.text(), "--password-stdin: stdin closed before a first line (an empty line is the empty password)\n");
  EXPECT_TRUE(fake.seen.empty());
}

// --- one-shot parse ------------------------------------------------------------------------------

TEST(ParseOneShotTest, BudgetLimits) {
  constexpr uint64_t kUnlimited = BudgetLimits::kUnlimited;
  struct Case {
    std::string option;
    std::string value;
    uint64_t pages;
    uint64_t decoded;
    std::optional<std::chrono::nanoseconds> wall;
  };
  const BudgetLimits d;
  const std::vector<Case> cases = {
      {"--max-pages", "0", kUnlimited, d.decoded_bytes, d.wall_clock},
      {"--max-pages", "+7", 7, d.decoded_bytes, d.wall_clock},
      {"--max-pages", "18446744073709551615", kUnlimited, d.decoded_bytes, d.wall_clock},
      {"--max-decoded-mb", "0", d.pages, kUnlimited, d.wall_clock},
      {"--max-decoded-mb", "1", d.pages, 1048576, d.wall_clock},
      {"--max-decoded-mb", "17592186044415", d.pages, 17592186044415ull * 1048576ull, d.wall_clock},
      {"--max-decoded-mb", "17592186044416", d.pages, kUnlimited, d.wall_clock},
      {"--max-seconds", "0", d.pages, d.decoded_bytes, std::nullopt},
      {"--max-seconds", "5", d.pages, d.decoded_bytes, std::chrono::seconds(5)},
  };
  for (const auto& c : cases) {
    auto shot = parse_one_shot(argv_of({"in.pdf", "out.pdf", c.option, c.value}));
    ASSERT_TRUE(shot) << c.option << " " << c.value << ": " << shot.error().text;
    EXPECT_EQ(shot->options.budget.pages, c.pages) << c.option << " " << c.value;
    EXPECT_EQ(shot->options.budget.decoded_bytes, c.decoded) << c.option << " " << c.value;
    EXPECT_EQ(shot->options.budget.wall_clock, c.wall) << c.option << " " << c.value;
  }
}

TEST(ParseOneShotTest, DefaultsAndEveryOption) {
  auto plain = parse_one_shot(argv_of({"in.pdf", "out.pdf"}));
  ASSERT_TRUE(plain);
  const Options& d = plain->options;
  EXPECT_EQ(d.input, "in.pdf");
  EXPECT_EQ(d.output, "out.pdf");
  EXPECT_EQ(d.dpi, 200u);
  EXPECT_TRUE(d.ocr);
  EXPECT_TRUE(d.verify);
  EXPECT_FALSE(d.tokenize);
  EXPECT_FALSE(d.detect_only);
  EXPECT_FALSE(d.tier1_detect);
  EXPECT_EQ(d.budget.pages, 2000u);
  EXPECT_EQ(d.budget.decoded_bytes, 68719476736u);
  EXPECT_EQ(d.budget.wall_clock, std::chrono::seconds(3600));
  EXPECT_EQ(d.helper, default_helper_path());
  EXPECT_FALSE(d.password || d.dump_rects || d.dump_verify || d.image_work_root || d.review_work_root);
  EXPECT_EQ(d.detect.profile, "standard");

  auto all = parse_one_shot(argv_of({"in.pdf", "out.pdf", "--dpi", "+300", "--helper", "/h", "--no-ocr", "--no-verify",
                                     "--dump-rects", "r.json", "--dump-verify", "v.json", "--image-work-root", "/iw",
                                     "--review-work-root", "/rw", "--flatten-pages", "3,1,3", "--password", "pw",
                                     "--tier1-detect"}));
  ASSERT_TRUE(all) << all.error().text;
  const Options& o = all->options;
  EXPECT_EQ(o.dpi, 300u);
  EXPECT_EQ(o.helper, "/h");
  EXPECT_FALSE(o.ocr);
  EXPECT_FALSE(o.verify);
  EXPECT_EQ(o.dump_rects, "r.json");
  EXPECT_EQ(o.dump_verify, "v.json");
  EXPECT_EQ(o.image_work_root, "/iw");
  EXPECT_EQ(o.review_work_root, "/rw");
  EXPECT_EQ(o.flatten_pages, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(o.password, "pw");
  EXPECT_TRUE(o.tier1_detect);
  EXPECT_TRUE(o.detect_only);  // --tier1-detect implies it

  // Both ends of the render helper's range are taken.
  for (const uint32_t edge : {1u, 2400u}) {
    auto at = parse_one_shot(argv_of({"in.pdf", "out.pdf", "--dpi", std::to_string(edge)}));
    ASSERT_TRUE(at) << edge;
    EXPECT_EQ(at->options.dpi, edge);
  }
}

TEST(ParseOneShotTest, PositionalRules) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string output;
  };
  const std::vector<Case> cases = {
      {argv_of({"in.pdf", "out.pdf"}), "in.pdf", "out.pdf"},
      {argv_of({"in.pdf", "-o.pdf"}), "in.pdf", "-o.pdf"},  // one hyphen: a name
      {argv_of({"in.pdf", "./--no-orc"}), "in.pdf", "./--no-orc"},
      {argv_of({"in.pdf", "--output", "--no-orc"}), "in.pdf", "--no-orc"},  // a value is taken as it is
      {argv_of({"in.pdf", "--output", "o.pdf"}), "in.pdf", "o.pdf"},
      {argv_of({"--output", "--detect-only", "in.pdf"}), "in.pdf", "--detect-only"},  // a value is taken whatever it is
      {argv_of({"in.pdf", "--output", "a.pdf", "--output", "b.pdf"}), "in.pdf", "b.pdf"},
      {argv_of({"/d/in.pdf", "--redacted"}), "/d/in.pdf", "/d/in-redacted.pdf"},
      {argv_of({"in.pdf", "--redacted", "--output", "o.pdf"}), "in.pdf", "o.pdf"},
      {argv_of({"in.pdf", "o.pdf", "--redacted"}), "in.pdf", "o.pdf"},
      {argv_of({"in.pdf", "--detect-only"}), "in.pdf", ""},
      {argv_of({"in.pdf", "--tier1-detect"}), "in.pdf", ""},
      {argv_of({"in.pdf", "--detect-only", "--output", "o.pdf"}), "in.pdf", "o.pdf"},
  };
  for (const auto& c : cases) {
    auto shot = parse_one_shot(c.args);
    ASSERT_TRUE(shot) << ::testing::PrintToString(c.args) << ": " << shot.error().text;
    EXPECT_EQ(shot->options.input, c.input) << ::testing::PrintToString(c.args);
    EXPECT_EQ(shot->options.output, c.output) << ::testing::PrintToString(c.args);
  }
}

TEST(OneShotTest, PasswordStdinWinsOverPasswordInEitherOrder) {
  for (const auto& args : {argv_of({"in.pdf", "out.pdf", "--password", "dev", "--password-stdin"}),
                           argv_of({"in.pdf", "out.pdf", "--password-stdin", "--password", "dev"})}) {
    FakeRun fake;
    Captured cap;
    EXPECT_EQ(run_one_shot(args, fake.runner(), cap.io()), 0);
    ASSERT_EQ(fake.seen.size(), 1u);
    EXPECT_EQ(fake.seen[0].password, "pw-from-stdin");
  }
  FakeRun fake;
  Captured cap;
  EXPECT_EQ(run_one_shot(argv_of({"in.pdf", "out.pdf", "--password", "dev"}), fake.runner(), cap.io()), 0);
  EXPECT_EQ(fake.seen.at(0).password, "dev");
}

// --- status output -------------------------------------------------------------------------------

TEST(OneShotTest, SuccessStatusIsByteExact) {
  FakeRun fake;
  fake.answer = [](const Options&) -> run::RunResult {
    RedactionOutcome o;
    o.doc = "in.pdf";
    o.n_pages = 3;
    o.n_detections = 5;
    o.n_painted = 4;
    o.scanned_pages = {0, 2};
    o.ocr_page_words = {{2, 17}, {0, 9}};
    o.verify_total = 5;
    o.verify_byte_absent = 5;
    o.effective_ppi = 299.5f;
    o.quality_warning = QualityWarning{"low_resolution", "scan is blurry", 96};
    o.repairs = {{"hidden_copy", std::nullopt, "removed_hidden_copy"}, {"text", 2, "removed_text"}};
    o.qa_flags = {{"check", "warn", "m", 1}};
    return o;
  };
  Captured cap;
  EXPECT_EQ(run_one_shot(argv_of({"in.pdf", "out.pdf"}), fake.runner(), cap.io()), 0);
  EXPECT_EQ(cap.out.text(),
            R"({"ok":true,"doc":"in.pdf","n_pages":3,"n_detections":5,"n_painted":4,"scanned_pages":[0,2],)"
            R"("ocr_page_words":{"0":9,"2":17},"verify_total":5,"verify_byte_absent":5,"output_path":"out.pdf",)"
            R"("effective_ppi":300,"quality_warning":{"effective_dpi":96,"kind":"low_resolution",)"
            R"("message":"scan is blurry"},"repairs":[{"category":"hidden_copy","page":null,)"
            R"("action":"removed_hidden_copy"},{"category":"text","page":2,"action":"removed_text"}]})"
            "\n");
  EXPECT_EQ(cap.err.text(), "");

  // A bare outcome leaves every optional key out.
  FakeRun bare;
  Captured cap2;
  EXPECT_EQ(run_one_shot(argv_of({"/x/in.pdf", "--redacted"}), bare.runner(), cap2.io()), 0);
  EXPECT_EQ(cap2.out.text(),
            R"({"ok":true,"doc":"in.pdf","n_pages":0,"n_detections":0,"n_painted":0,"output_path":"/x/in-redacted.pdf"})"
            "\n");
}

TEST(OneShotTest, FailureStatusCarriesUnresolvedAndReviewCopy) {
  FakeRun fake;
  fake.answer = [](const Options&) -> run::RunResult {
    std::vector<residue::Unresolved> items;
    items.push_back({3, "ssn", std::array<float, 4>{1.5f, 0.1f, std::numeric_limits<float>::infinity(), 4.0f},
                     "page", {"repaint", "rasterize"}});
    items.push_back({std::nullopt, "name", std::nullopt, "unknown", {}});
    EngineError inner = EngineError::with_unresolved(
        std::move(items), EngineError::ForensicResidue{"stream 12 0", 2, 1});
    return std::unexpected(
        EngineError::working(std::nullopt, "/rw/abc/review.pdf", std::move(inner)).context("save"));
  };
  Captured cap;
  EXPECT_EQ(run_one_shot(argv_of({"/data/in.pdf", "out.pdf"}), fake.runner(), cap.io()), 1);
  EXPECT_EQ(cap.out.text(),
            R"({"ok":false,"doc":"in.pdf","n_pages":0,"n_detections":0,"n_painted":0,)"
            R"("error":"save: FORENSIC_RESIDUE: 2 removed literal(s) byte-recoverable from the saved output )"
            "(1 stream(s) inflated) \xE2\x80\x94 refusing to emit a forensically leaking file: stream 12 0. " +
                std::string(kForensicResidueHint) + "\","
            R"("unresolved":[{"category":"ssn","page":3,"rect":[1.5,0.1,null,4.0],"where":"page",)"
            R"("tried":["repaint","rasterize"]},{"category":"name","page":null,"rect":null,"where":"unknown",)"
            R"("tried":[]}],"review_pdf":"/rw/abc/review.pdf"})"
            "\n");
}

TEST(StatusTest, RoundsPpiHalfAwayFromZeroAndSaturates) {
  EXPECT_EQ(round_ppi(299.5f), 300u);
  EXPECT_EQ(round_ppi(299.49f), 299u);
  EXPECT_EQ(round_ppi(0.5f), 1u);
  EXPECT_EQ(round_ppi(-3.0f), 0u);
  EXPECT_EQ(round_ppi(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(round_ppi(1e20f), std::numeric_limits<uint32_t>::max());
}

TEST(StatusTest, BasenameOfOddPaths) {
  EXPECT_EQ(basename("/data/report.pdf"), "report.pdf");
  EXPECT_EQ(basename("report.pdf"), "report.pdf");
  EXPECT_EQ(basename("/data/dir/"), "dir");
  EXPECT_EQ(basename("/"), "/");
  EXPECT_EQ(basename("a/.."), "a/..");
  EXPECT_EQ(basename("bad\xff.pdf"), "bad\xEF\xBF\xBD.pdf");
  EXPECT_EQ(run::document_label("/data/report.pdf"), "report.pdf");
  EXPECT_EQ(run::document_label(".."), "..");
}

// --- detect-only --------------------------------------------------------------------------------

TEST(OneShotTest, DetectOnlyWritesTheReportAndNoStatus) {
  FakeRun fake;
  fake.answer = [](const Options&) -> run::RunResult {
    RedactionOutcome o;
    o.detect_only_report = R"({"findings":[]})";
    return o;
  };
  Captured cap;
  EXPECT_EQ(run_one_shot(argv_of({"in.pdf", "--detect-only"}), fake.runner(), cap.io()), 0);
  EXPECT_EQ(cap.out.text(), "{\"findings\":[]}\n");
  ASSERT_EQ(fake.seen.size(), 1u);
  EXPECT_TRUE(fake.seen[0].detect_only);
  EXPECT_EQ(fake.seen[0].output, "");
}

TEST(OneShotTest, DetectOnlyWithoutAReportIsAFailureNotAnEmptySuccess) {
  FakeRun fake;  // answers an outcome without a report
  Captured cap;
  EXPECT_EQ(run_one_shot(argv_of({"in.pdf", "--detect-only"}), fake.runner(), cap.io()), 1);
  EXPECT_EQ(cap.out.text(),
            R"({"ok":false,"doc":"in.pdf","n_pages":0,"n_detections":0,"n_painted":0,)"
            R"("error":"detect-only: the run returned no findings report"})"
            "\n");
}

TEST(OneShotTest, DetectOnlyWriteFailureExitsOne) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  FakeRun fake;
  fake.answer = [](const Options&) -> run::RunResult {
    RedactionOutcome o;
    o.detect_only_report = "{}";
    return o;
  };
  MemFile err;
  Io io;
  io.out = full;
  io.err = err.get();
  EXPECT_EQ(run_one_shot(argv_of({"in.pdf", "--detect-only"}), fake.runner(), io), 1);
  EXPECT_EQ(err.text(), "detect-only: write stdout: No space left on device\n");
  std::fclose(full);
}

// --- destination safety -------------------------------------------------------------------------

TEST(OneShotTest, FailedRunRemovesOnlyADestinationItWrote) {
  TempDir dir;
  const std::string in = dir.file("in.pdf");
  testing_util::write_file(in, "%PDF-1.4 input");

  enum class During { kNothing, kRunWrites, kOtherRunRenames, kRunWritesThenOtherRunRenames };
  struct Case {
    const char* name;
    bool pre_existing;
    During during;
    std::optional<std::string> left;  // what the destination holds afterwards
  };
  const Case cases[] = {
      {"untouched pre-existing file stays", true, During::kNothing, "keep me"},
      {"pre-existing file the run replaced is removed", true, During::kRunWrites, std::nullopt},
      {"file the run created is removed", false, During::kRunWrites, std::nullopt},
      {"nothing there, nothing written", false, During::kNothing, std::nullopt},
      // Concurrent runs to one destination: a failing run never deletes another run's output.
      {"another run's output stays", false, During::kOtherRunRenames, "another run's output"},
      {"another run's output over this run's stays", true, During::kRunWritesThenOtherRunRenames,
       "another run's output"},
  };
  for (const auto& c : cases) {
    const std::string out = dir.file("out.pdf");
    std::filesystem::remove(out);
    if (c.pre_existing) testing_util::write_file(out, "keep me");
    FakeRun fake;
    fake.answer = [&](const Options& o) -> run::RunResult {
      if (c.during == During::kRunWrites || c.during == During::kRunWritesThenOtherRunRenames) {
        EXPECT_TRUE(pdf::outwrite::write_output_atomic(o.output, "partial output"));
      }
      if (c.during == During::kOtherRunRenames || c.during == During::kRunWritesThenOtherRunRenames) {
        const std::string tmp = o.output + ".theirs";
        testing_util::write_file(tmp, "another run's output");
        std::filesystem::rename(tmp, o.output);
      }
      return std::unexpected(EngineError::plain("boom"));
    };
    Captured cap;
    EXPECT_EQ(run_one_shot(argv_of({in, out}), fake.runner(), cap.io()), 1) << c.name;
    EXPECT_EQ(std::filesystem::exists(out), c.left.has_value()) << c.name;
    if (c.left) {
      EXPECT_EQ(testing_util::read_file(out), *c.left) << c.name;
    }
    EXPECT_EQ(testing_util::read_file(in), "%PDF-1.4 input") << c.name;
  }
}

// A debug dump never lands on the input or the output, and never replaces a file that is not one
// of the engine's dumps; the refusal is a usage error made before anything runs.
TEST(OneShotTest, DumpPathsThatWouldDestroyAFileAreRefused) {
  TempDir dir;
  const std::string in = dir.file("in.pdf");
  const std::string out = dir.file("out.pdf");
  testing_util::write_file(in, "%PDF-1.4 input");
  testing_util::write_file(dir.file("notes.txt"), "my notes");
  testing_util::write_file(dir.file("list.json"), "[\"231-54-7698\"]");
  testing_util::write_file(dir.file("rects.json"), R"({"doc": "in.pdf", "detections": [], "painted_rects": []})");
  testing_util::write_file(dir.file("verify.json"),
                           R"({"scanned_pages": [], "total": 0, "byte_absent": 0, "results": []})");
  testing_util::write_file(dir.file("empty.json"), "");
  std::filesystem::create_directory(dir.file("adir"));
  std::filesystem::create_symlink(in, dir.file("in-link.pdf"));
  struct Case {
    std::string option;
    std::string dump;
    std::string err;  // empty: the run goes ahead
  };
  const std::string not_dump = " exists and is not a dump this engine wrote; refusing to replace it (remove it or name "
                               "another path)\n";
  const Case cases[] = {
      {"--dump-rects", in, "--dump-rects " + in + " is the input file; refusing to run, so the document is not "
                                                  "overwritten\n"},
      {"--dump-verify", dir.path() + "/./in.pdf",
       "--dump-verify " + dir.path() + "/./in.pdf is the input file; refusing to run, so the document is not "
                                       "overwritten\n"},
      {"--dump-rects", dir.file("in-link.pdf"),
       "--dump-rects " + dir.file("in-link.pdf") + " is the input file; refusing to run, so the document is not "
                                                   "overwritten\n"},
      {"--dump-verify", out, "--dump-verify " + out + " is the output file; refusing to run, so the dump does not "
                                                      "replace the redacted document\n"},
      {"--dump-rects", dir.file("notes.txt"), "--dump-rects " + dir.file("notes.txt") + not_dump},
      {"--dump-rects", dir.file("list.json"), "--dump-rects " + dir.file("list.json") + not_dump},
      {"--dump-verify", dir.file("adir"), "--dump-verify " + dir.file("adir") + not_dump},
      {"--dump-verify", dir.file("rects.json"), ""},  // an engine dump of the other kind is a dump
      {"--dump-rects", dir.file("rects.json"), ""},
      {"--dump-verify", dir.file("verify.json"), ""},
      {"--dump-rects", dir.file("empty.json"), ""},
      {"--dump-rects", dir.file("new.json"), ""},
  };
  for (const Case& c : cases) {
    FakeRun fake;
    Captured cap;
    const int rc = run_one_shot(argv_of({in, out, c.option, c.dump}), fake.runner(), cap.io());
    EXPECT_EQ(rc, c.err.empty() ? 0 : 2) << c.option << " " << c.dump;
    EXPECT_EQ(cap.err.text(), c.err) << c.dump;
    EXPECT_EQ(fake.seen.size(), c.err.empty() ? 1u : 0u) << c.dump;
  }
  EXPECT_EQ(testing_util::read_file(in), "%PDF-1.4 input");
  EXPECT_EQ(testing_util::read_file(dir.file("notes.txt")), "my notes");
}

TEST(OneShotTest, DestinationThatIsTheInputIsRefusedBeforeAnythingRuns) {
  TempDir dir;
  const std::string in = dir.file("in.pdf");
  testing_util::write_file(in, "%PDF-1.4 input");
  const std::string link = dir.file("link.pdf");
  std::filesystem::create_symlink(in, link);
  const std::string hard = dir.file("hard.pdf");
  std::filesystem::create_hard_link(in, hard);

  for (const std::string& out : {in, dir.path() + "/./in.pdf", link, hard}) {
    FakeRun fake;
    fake.answer = [](const Options&) -> run::RunResult { return std::unexpected(EngineError::plain("boom")); };
    Captured cap;
    EXPECT_EQ(run_one_shot(argv_of({in, out}), fake.runner(), cap.io()), 2) << out;
    EXPECT_TRUE(fake.seen.empty()) << out;
    EXPECT_EQ(cap.err.text(), destination_is_input_message(out) + "\n");
    EXPECT_EQ(cap.out.text(), "");
    EXPECT_EQ(testing_util::read_file(in), "%PDF-1.4 input");
  }
}

// --- panics -------------------------------------------------------------------------------------

TEST(OneShotTest, PanicInTheRunBecomesAFailureStatus) {
  ScopedEnv debug("REDACT_NER_DEBUG", nullptr);
  FakeRun fake;
  fake.answer = [](const Options&) -> run::RunResult { VELMORA_PANIC("secret document text"); };
  Captured cap;
  ::testing::internal::CaptureStderr();
  const int rc = run_one_shot(argv_of({"in.pdf", "out.pdf"}), fake.runner(), cap.io());
  const std::string crash = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  const std::string out = cap.out.text();
  EXPECT_TRUE(out.starts_with(R"({"ok":false,"doc":"in.pdf","n_pages":0,"n_detections":0,"n_painted":0,)"
                              R"("error":"internal error during redaction (panic at tests/orchestrator/entry/cli_test.cpp:)"))
      << out;
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_TRUE(crash.starts_with("##ENGINE_PANIC##")) << crash;
}

TEST(OneShotTest, TestPanicSwitchMatchesTheInputNameExactly) {
  ScopedEnv debug("REDACT_NER_DEBUG", nullptr);
  ScopedEnv target("REDACT_TEST_PANIC_ON_FILE", "report.pdf");
  {
    FakeRun fake;
    Captured cap;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_one_shot(argv_of({"/data/report.pdf", "out.pdf"}), fake.runner(), cap.io()), 1);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fake.seen.empty());  // the injected panic comes before the run
    EXPECT_NE(cap.out.text().find(R"("error":"internal error during redaction (panic at src/orchestrator/entry/panic.cpp:)"),
              std::string::npos)
        << cap.out.text();
  }
  {
    FakeRun fake;
    Captured cap;
    EXPECT_EQ(run_one_shot(argv_of({"/data/Report.pdf", "out.pdf"}), fake.runner(), cap.io()), 0);
    EXPECT_EQ(fake.seen.size(), 1u);
  }
}

// --- side modes ---------------------------------------------------------------------------------

TEST(SideModeTest, UsageLinesAndFailureLines) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  const std::vector<Case> cases = {
      {argv_of({"--similar"}), 2, "usage: velmora-engine --similar <spec.json>\n"},
      {argv_of({"--term-index"}), 2, "usage: velmora-engine --term-index <spec.json>\n"},
      {argv_of({"--apply-rects"}), 2, "usage: velmora-engine --apply-rects <edits.json>\n"},
      {argv_of({"--apply-rects-image"}), 2, "usage: velmora-engine --apply-rects-image <edits.json>\n"},
      {argv_of({"--similar", "/nonexistent/s.json", "extra"}), 2,
       "failed to read similar spec: No such file or directory\n"},
      {argv_of({"--term-index", "/nonexistent/t.json"}), 2, "failed to read term-index spec: No such file or directory\n"},
      {argv_of({"--apply-rects", "/nonexistent/e.json"}), 2,
       "failed to read edits json: No such file or directory\n"},
      {argv_of({"--apply-rects-image", "/nonexistent/e.json"}), 2,
       "failed to read edits json: No such file or directory\n"},
      {argv_of({"--dump-words"}), 2, "usage: velmora-engine --dump-words <input.pdf> [--ocr] [--password-stdin]\n"},
      {argv_of({"--dump-words", "--ocr"}), 2,
       "usage: velmora-engine --dump-words <input.pdf> [--ocr] [--password-stdin]\n"},
      {argv_of({"--dump-words", "a.pdf", "--password"}), 2, "--password requires a value\n"},
      {argv_of({"--dump-words", "a.pdf", "--frob"}), 2, "unknown --dump-words argument: --frob\n"},
      {argv_of({"--dump-words", "/nonexistent/a.pdf", "--ocr", "--password", "p", "--password-stdin"}), 1,
       "dump-words failed: open /nonexistent/a.pdf: read /nonexistent/a.pdf: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    Captured cap;
    Entry entry{FakeRun().runner(), [] { return 0; }, cap.io()};
    EXPECT_EQ(run_engine(c.args, entry), c.exit) << ::testing::PrintToString(c.args);
    EXPECT_EQ(cap.err.text(), c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(cap.out.text(), "");
  }
}

TEST(SideModeTest, FailedEditsModeLeavesOutputsItDidNotWrite) {
  TempDir dir;
  const std::string pdf = dir.file("out.pdf");
  const std::string png = dir.file("out.png");
  testing_util::write_file(pdf, "earlier pdf");
  testing_util::write_file(png, "earlier png");
  const std::string edits = dir.file("edits.json");
  testing_util::write_file(edits, R"({"output_pdf":")" + pdf + R"(","output_image":")" + png + R"("})");
  Captured cap;
  EXPECT_EQ(run_side_mode(Mode::kApplyRectsImage, argv_of({"--apply-rects-image", edits}), cap.io()), 2);
  EXPECT_EQ(testing_util::read_file(pdf), "earlier pdf");
  EXPECT_EQ(testing_util::read_file(png), "earlier png");

  // The PDF mode that fails after reading the earlier output neither removes nor replaces it.
  const std::string source = dir.file("source.pdf");
  testing_util::write_file(source, "not a pdf at all");
  testing_util::write_file(edits, R"({"source_pdf":")" + source + R"(","output_pdf":")" + pdf + R"("})");
  Captured pdf_cap;
  EXPECT_EQ(run_side_mode(Mode::kApplyRects, argv_of({"--apply-rects", edits}), pdf_cap.io()), 1);
  EXPECT_TRUE(pdf_cap.err.text().starts_with("apply-rects failed: OPEN_FAILED: open ")) << pdf_cap.err.text();
  EXPECT_EQ(testing_util::read_file(pdf), "earlier pdf");
  EXPECT_EQ(testing_util::read_file(source), "not a pdf at all");
}

TEST(EditsFileTest, OutputPathOnlyFromATopLevelString) {
  TempDir dir;
  struct Case {
    std::string content;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"({"output_pdf":"/o.pdf","boxes":[]})", "/o.pdf"},
      {R"({"output_pdf":7})", std::nullopt},
      {R"({"nested":{"output_pdf":"/o.pdf"}})", std::nullopt},
      {R"(["output_pdf"])", std::nullopt},
      {R"({"output_pdf":"/o.pdf")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("e.json");
    testing_util::write_file(path, c.content);
    EXPECT_EQ(apply_rects_output_path(path), c.want) << c.content;
  }
  EXPECT_EQ(apply_rects_output_path(dir.file("missing.json")), std::nullopt);
}

// Exits 0 when the edits file reads as none while the process may map only `extra` bytes more than it
// has, 1 when it reads as a path; running out of memory ends the process otherwise.
[[noreturn]] void read_edits_within(const std::string& path, rlim_t extra) {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  const rlim_t cap = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + extra;
  const rlimit limit{cap, cap};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  std::_Exit(apply_rects_output_path(path) == std::nullopt ? 0 : 1);
}

TEST(EditsFileDeathTest, DeepNestingIsRefusedWithoutBuildingIt) {
  // Building this value took gigabytes; the refusal fits in a little more than the file itself.
  TempDir dir;
  const std::string path = dir.file("deep.json");
  testing_util::write_file(path, R"({"output_pdf":"/o.pdf","boxes":)" + std::string(size_t{32} << 20, '['));
  EXPECT_EXIT(read_edits_within(path, rlim_t{512} << 20), testing::ExitedWithCode(0), "");
}

// --- password on standard input -------------------------------------------------------------------

TEST(PasswordStdinTest, FirstLineRules) {
  struct Case {
    std::string input;
    std::optional<std::string> password;
    std::string error;
  };
  const std::string empty = "--password-stdin: stdin closed before a first line (an empty line is the empty password)";
  const std::vector<Case> cases = {
      {"word", "word", ""},
      {"secret\nsecond line\n", "secret", ""},
      {"a b \r\n", "a b \r", ""},
      {"  spaced  \n", "  spaced  ", ""},
      {"two\n\n", "two", ""},
      // An empty first line is the empty password; only an input with no line carries none.
      {"\n", "", ""},
      {"", std::nullopt, empty},
      {"\nlater\n", "", ""},
      {"bad\xff\n", std::nullopt, "--password-stdin: cannot read stdin: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    auto got = password_stdin::read_from(in);
    if (c.password) {
      ASSERT_TRUE(got) << ::testing::PrintToString(c.input) << ": " << got.error().message();
      EXPECT_EQ(*got, *c.password);
    } else {
      ASSERT_FALSE(got) << ::testing::PrintToString(c.input);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(PasswordStdinTest, DescriptorReadConsumesOnlyTheFirstLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data = "pw\nrest of input";
  ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fds[1]);
  auto got = password_stdin::read_fd(fds[0]);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "pw");
  char buf[64];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "rest of input");
  ::close(fds[0]);

  auto closed = password_stdin::read_fd(fds[0]);  // now a closed descriptor
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "--password-stdin: cannot read stdin: Bad file descriptor");
}

}  // namespace
}  // namespace velmora::engine::cli
