// The word dump over built documents: one entry per page in page order, boxes in the unrotated
// media box, the password road, and what --ocr does when a page is or is not a scan. The command
// line around it (arguments, stdin password, exit codes) runs in-process through run_engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/entry/cli.h"
#include "orchestrator/entry/side_modes.h"
#include "support/engine_process.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using testing_util::ScopedEnv;
using testing_util::TempDir;
using testkit::PdfBuilder;

// Long enough (over 50 characters) that the page is not taken for a scan.
constexpr std::string_view kLongLine = "Quarterly figures for the northern region were revised";

PdfBuilder dw_text_page(std::string_view text, std::string_view extra = {}) {
  PdfBuilder b;
  b.add_page().font("F1").content(fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET{}", text, extra));
  return b;
}

// The texts of each page's words, in page order; the page keys must count from 0.
std::vector<std::vector<std::string>> dw_texts(const std::string& json) {
  std::vector<std::vector<std::string>> out;
  for (const auto& page : nlohmann::json::parse(json)) {
    EXPECT_EQ(page.at("page").get<size_t>(), out.size());
    std::vector<std::string> words;
    for (const auto& w : page.at("words")) words.push_back(w.at(4).get<std::string>());
    out.push_back(std::move(words));
  }
  return out;
}

std::string dw_file(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir.file("in.pdf");
  testing_util::write_file(path, bytes);
  return path;
}

TEST(DumpWordsTest, PagesWordsAndPasswords) {
  PdfBuilder two_pages = dw_text_page("Hello world");
  two_pages.add_page();
  PdfBuilder turned = dw_text_page("Hello world");
  turned.rotate(90);
  PdfBuilder locked = dw_text_page("Hello world");
  locked.encrypt(4, 4, 128, "user", "owner");
  struct Case {
    std::string name;
    std::string pdf;
    std::optional<std::string> password;
    std::vector<std::vector<std::string>> words;  // when the dump succeeds
    std::string error_part;                       // when it fails
  };
  const std::vector<Case> cases = {
      {"second page empty", two_pages.build(), std::nullopt, {{"Hello", "world"}, {}}, ""},
      {"quarter-turned page", turned.build(), std::nullopt, {{"Hello", "world"}}, ""},
      {"encrypted, user password", locked.build(), "user", {{"Hello", "world"}}, ""},
      {"encrypted, owner password", locked.build(), "owner", {{"Hello", "world"}}, ""},
      {"encrypted, no password", locked.build(), std::nullopt, {}, "NEEDS_PASSWORD"},
      {"encrypted, wrong password", locked.build(), "nope", {}, "NEEDS_PASSWORD"},
      {"not a PDF", "plain text", std::nullopt, {}, "open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dw_file(dir, c.pdf);
    auto json = dump_words::dump_words_json_opts(path, c.password, false);
    if (!c.error_part.empty()) {
      ASSERT_FALSE(json);
      const std::string message = json.error().message();
      EXPECT_TRUE(message.starts_with("open " + path + ": ")) << message;
      EXPECT_NE(message.find(c.error_part), std::string::npos) << message;
      continue;
    }
    ASSERT_TRUE(json) << json.error().message();
    EXPECT_TRUE(json->starts_with(R"([{"page":0,"words":[[)")) << *json;
    EXPECT_EQ(dw_texts(*json), c.words);
  }
}

TEST(DumpWordsTest, BoxesAreInTheUnrotatedMediaBox) {
  TempDir dir;
  const std::string upright_path = dir.file("upright.pdf");
  testing_util::write_file(upright_path, dw_text_page("Hello world").build());
  auto upright = dump_words::dump_words_json_opts(upright_path, std::nullopt, false);
  ASSERT_TRUE(upright) << upright.error().message();
  // The first word starts at the text origin and its box holds the baseline.
  const auto hello = nlohmann::json::parse(*upright).at(0).at("words").at(0);
  EXPECT_NEAR(hello.at(0).get<double>(), 72.0, 0.5);
  EXPECT_LT(hello.at(1).get<double>(), 720.0);
  EXPECT_GT(hello.at(3).get<double>(), 720.0);
  EXPECT_LT(hello.at(3).get<double>(), 720.0 + 12.0);

  for (int degrees : {90, 180, 270}) {
    PdfBuilder b = dw_text_page("Hello world");
    b.rotate(degrees);
    const std::string path = dir.file("turned.pdf");
    testing_util::write_file(path, b.build());
    auto turned = dump_words::dump_words_json_opts(path, std::nullopt, false);
    ASSERT_TRUE(turned) << turned.error().message();
    EXPECT_EQ(*turned, *upright) << degrees;
  }
}

TEST(DumpWordsTest, FormFieldValuesCountAsWords) {
  PdfBuilder b = dw_text_page("Name:");
  b.text_field("name", testkit::Rect{120, 700, 300, 730}, "Alice");
  TempDir dir;
  auto json = dump_words::dump_words_json_opts(dw_file(dir, b.build()), std::nullopt, false);
  ASSERT_TRUE(json) << json.error().message();
  const auto texts = dw_texts(*json);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(std::find(texts[0].begin(), texts[0].end(), "Alice"), texts[0].end()) << *json;
}

TEST(DumpWordsTest, OcrSwitch) {
  TempDir dir;
  // A helper that cannot be started: a dump that needs none must not try.
  ScopedEnv missing("REDACT_VELMORA_OCR_BIN", dir.file("no-such-helper").c_str());
  const std::string text_path = dir.file("text.pdf");
  testing_util::write_file(text_path, dw_text_page(kLongLine).build());
  auto plain = dump_words::dump_words_json_opts(text_path, std::nullopt, false);
  auto with_ocr = dump_words::dump_words_json_opts(text_path, std::nullopt, true);
  ASSERT_TRUE(plain) << plain.error().message();
  ASSERT_TRUE(with_ocr) << with_ocr.error().message();
  EXPECT_EQ(*with_ocr, *plain);

  // A page with next to no text counts as a scan, so the helper is needed.
  const std::string sparse_path = dir.file("sparse.pdf");
  testing_util::write_file(sparse_path, dw_text_page("Hello world").build());
  auto failed = dump_words::dump_words_json_opts(sparse_path, std::nullopt, true);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("spawn velmora-ocr: "))
      << failed.error().message();
}

TEST(DumpWordsTest, PageOcrFailureKeepsTheTextLayerWords) {
  TempDir dir;
  // A helper that ends at once: every read of the scanned page fails.
  const std::string helper = dir.file("dead-helper");
  testing_util::write_file(helper, "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  ScopedEnv dead("REDACT_VELMORA_OCR_BIN", helper.c_str());
  PdfBuilder b = dw_text_page("Hello world");
  b.add_page().font("F1").content(fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET", kLongLine));
  const std::string path = dw_file(dir, b.build());
  ::testing::internal::CaptureStderr();
  auto json = dump_words::dump_words_json_opts(path, std::nullopt, true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_EQ(dw_texts(*json).at(0), (std::vector<std::string>{"Hello", "world"}));
  EXPECT_NE(err.find("dump-words: page 0 OCR failed: "), std::string::npos) << err;
  EXPECT_EQ(err.find("dump-words: page 1 "), std::string::npos) << err;
}

TEST(DumpWordsTest, OcrReadsAScannedPage) {
  // The scan of a page is needed, not a page with a thin text layer: the render of a text page
  // becomes the only thing drawn on the page of a second document.
  if (!testkit::kOracles) GTEST_SKIP() << "the helper road runs in the normal tree";
  if (!std::filesystem::is_regular_file(VELMORA_BIN_DIR "/velmora-ocr"))
    GTEST_SKIP() << "velmora-ocr not built";
  TempDir dir;
  const std::string source = dir.file("source.pdf");
  testing_util::write_file(source, PdfBuilder()
                                       .add_page()
                                       .font("F1")
                                       .content("BT /F1 28 Tf 72 650 Td (INVOICE NUMBER) Tj ET\n"
                                                "BT /F1 28 Tf 72 550 Td (Payment overdue) Tj ET")
                                       .build());
  const auto raster = testkit::render_pdftoppm(source, "-r 144 -gray");
  ASSERT_TRUE(raster && raster->width == 1224 && raster->height == 1584);
  PdfBuilder scan;
  scan.add_page()
      .image("Im0", raster->width, raster->height, raster->samples)
      .content("q 612 0 0 792 0 0 cm /Im0 Do Q");
  scan.add_page().font("F1").content(fmt::format("BT /F1 12 Tf 72 720 Td ({}) Tj ET", kLongLine));
  testing_util::write_file(dir.file("scan.pdf"), scan.build());

  const testkit::EngineChild plain =
      testkit::run_engine_in(dir.path(), {"--dump-words", "scan.pdf"});
  const testkit::EngineChild read =
      testkit::run_engine_in(dir.path(), {"--dump-words", "scan.pdf", "--ocr"});
  ASSERT_EQ(plain.exit, 0) << plain.err;
  ASSERT_EQ(read.exit, 0) << read.err;
  const auto plain_pages = nlohmann::json::parse(plain.out);
  const auto read_pages = nlohmann::json::parse(read.out);
  ASSERT_EQ(read_pages.size(), 2u);
  EXPECT_TRUE(plain_pages.at(0).at("words").empty());
  EXPECT_EQ(read_pages.at(1), plain_pages.at(1));  // the text page keeps its own words
  // The words read off the picture sit where the source page drew them (baseline y 650 and 550,
  // from x 72), in the same frame as text-layer words.
  std::map<std::string, nlohmann::json> found;
  for (const auto& w : read_pages.at(0).at("words")) found[w.at(4).get<std::string>()] = w;
  for (const auto& [text, x, baseline] : std::vector<std::tuple<std::string, double, double>>{
           {"INVOICE", 72, 650}, {"Payment", 72, 550}}) {
    ASSERT_TRUE(found.contains(text)) << read.out;
    const auto& w = found[text];
    EXPECT_NEAR(w.at(0).get<double>(), x, 4.0) << w;
    EXPECT_LT(w.at(1).get<double>(), baseline + 4.0) << w;
    EXPECT_GT(w.at(3).get<double>(), baseline + 12.0) << w;
    EXPECT_LT(w.at(3).get<double>(), baseline + 28.0) << w;
  }
}

// The command line around the dump, in-process.
struct DwRun {
  int exit = -1;
  std::string out;
  std::string err;
};

DwRun dw_run(const std::vector<std::string>& args) {
  testing_util::MemFile out;
  testing_util::MemFile err;
  cli::Entry entry{[](const Options&) -> run::RunResult { return RedactionOutcome{}; },
                   [] { return 0; },
                   cli::Io{.out = out.get(), .err = err.get(), .read_password = [] {
                             return std::expected<std::string, EngineError>("user");
                           }}};
  DwRun r;
  r.exit = cli::run_engine(args, entry);
  r.out = out.text();
  r.err = err.text();
  return r;
}

TEST(DumpWordsTest, CommandLine) {
  PdfBuilder locked = dw_text_page("Hello world");
  locked.encrypt(4, 4, 128, "user", "owner");
  TempDir dir;
  const std::string path = dw_file(dir, locked.build());
  struct Case {
    std::vector<std::string> args;
    int exit;
  };
  const std::vector<Case> cases = {
      // The last --password wins; standard input's password replaces any --password.
      {{"velmora-engine", "--dump-words", path, "--password", "nope", "--password", "user"}, 0},
      {{"velmora-engine", "--dump-words", path, "--password", "user", "--password", "nope"}, 1},
      {{"velmora-engine", "--dump-words", path, "--password", "nope", "--password-stdin"}, 0},
      {{"velmora-engine", "--dump-words", path, "--password-stdin", "--password", "nope"}, 0},
      {{"velmora-engine", "--dump-words", path}, 1},
  };
  for (const Case& c : cases) {
    const DwRun r = dw_run(c.args);
    EXPECT_EQ(r.exit, c.exit) << ::testing::PrintToString(c.args) << r.err;
    if (c.exit == 0) {
      EXPECT_EQ(r.err, "");
      ASSERT_TRUE(r.out.ends_with("]\n")) << r.out;
      EXPECT_EQ(dw_texts(r.out), (std::vector<std::vector<std::string>>{{"Hello", "world"}}));
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("dump-words failed: open " + path + ": ")) << r.err;
    }
  }
}

}  // namespace
}  // namespace velmora::engine
