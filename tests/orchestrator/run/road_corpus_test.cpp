// The whole PDF road over the real corpus, in process with OCR off: every sample file and every
// qpdf test file the backend opens (or that asks for a password) is redacted under a wall-clock
// budget and must end one of two ways. Either the run succeeds, qpdf accepts the output (no worse
// than it accepts the input), pdftotext still reads all its pages and no value the run detected is
// still in their text; or the run refuses with a coded error and writes nothing. Anything else (an
// uncoded refusal, a contained panic, a success that still shows a value) is a failure.
//
// The files are dealt to a few shards by page count, so that ctest -j runs shards side by side and
// the largest documents do not all land in one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/entry/panic.h"
#include "orchestrator/run/run.h"
#include "pdf/objmodel/pages.h"
#include "support/corpus.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine::run {
namespace {

namespace fs = std::filesystem;

constexpr size_t kRoadCorpusShards = 4;
// Far above the slowest file's time on a loaded two-core machine; it only keeps a stuck run from
// holding up the suite, and a run stopped by it is a coded refusal like any other.
constexpr auto kRoadCorpusWallClock = std::chrono::seconds(300);
// Shorter values turn up in ordinary text too often to prove anything by their absence.
constexpr size_t kRoadCorpusMinLiteral = 4;
// The most bytes of an error or of the run's log quoted in a failure.
constexpr size_t kRoadCorpusQuote = 2000;
// The text oracle, of inputs (cached) and outputs alike.
constexpr std::string_view kRoadCorpusText = "pdftotext -raw -enc UTF-8 {} -";

struct RoadCorpusFile {
  fs::path path;
  uint64_t weight = 1;  // the page count when the file opens
};

// Each file of the shard: all of sample-files and the qpdf files that open or ask for a password,
// dealt largest first to the lightest shard so far (ties to the lower shard), the same in every
// shard's process.
std::vector<RoadCorpusFile> road_corpus_shard(size_t shard) {
  std::vector<RoadCorpusFile> files;
  for (const fs::path& path : testkit::corpus_files()) {
    const bool sample = path.string().find("/sample-files/") != std::string::npos;
    RoadCorpusFile file{path};
    auto opened = PureBackend().open_with_password(path, std::nullopt);
    if (opened) {
      auto read = opened->doc.read();
      if (auto pages = pdf::page_list(*read); pages && !pages->empty()) file.weight = pages->size();
    } else if (!sample && opened.error().root_cause().kind() != ErrorKind::kNeedsPassword) {
      continue;
    }
    files.push_back(std::move(file));
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.weight > b.weight; });
  std::vector<uint64_t> load(kRoadCorpusShards, 0);
  std::vector<RoadCorpusFile> mine;
  for (RoadCorpusFile& file : files) {
    const auto lightest =
        static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    load[lightest] += file.weight;
    if (lightest == shard) mine.push_back(std::move(file));
  }
  std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return mine;
}

// Standard error sent to a file for the scope: the road logs every pass of every file.
class RoadCorpusStderr {
 public:
  explicit RoadCorpusStderr(const fs::path& log) : log_(log) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDERR_FILENO);
      ::close(fd);
    }
  }
  ~RoadCorpusStderr() { restore(); }
  RoadCorpusStderr(const RoadCorpusStderr&) = delete;
  RoadCorpusStderr& operator=(const RoadCorpusStderr&) = delete;

  // Puts standard error back and returns what was written meanwhile.
  std::string take() {
    restore();
    return testkit::read_file(log_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path log_;
  int saved_ = -1;
};

bool road_corpus_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Every run of whitespace as one blank, none at the ends.
std::string road_corpus_normalised(std::string_view text) {
  std::string out;
  bool gap = false;
  for (const char c : text) {
    if (road_corpus_space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

bool road_corpus_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
}

// Whether `value` occurs in `text` as a whole: where it begins (ends) with a letter or digit, the
// text has none right before (after) it. "file" is not in "files", "Annotator" not in
// "PDFAnnotator.com": those are other words, which the run had no reason to hide.
bool road_corpus_shows(std::string_view text, std::string_view value) {
  for (size_t at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1)) {
    const size_t end = at + value.size();
    const bool open =
        !road_corpus_word_byte(value.front()) || at == 0 || !road_corpus_word_byte(text[at - 1]);
    const bool close = !road_corpus_word_byte(value.back()) || end == text.size() ||
                       !road_corpus_word_byte(text[end]);
    if (open && close) return true;
  }
  return false;
}

size_t road_corpus_code_points(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

// A code word: an upper-case ASCII letter and at least three more of upper-case letters, digits
// and '_' ("NEEDS_PASSWORD", "OPEN_FAILED", "BUDGET_EXCEEDED").
bool road_corpus_code_word(std::string_view word) {
  if (word.size() < 4 || word[0] < 'A' || word[0] > 'Z') return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// An error is coded when one of its ": "-separated parts, less a leading "[label] ", is a code
// word: "OPEN_FAILED: open x.pdf: ...", "open x.pdf: NEEDS_PASSWORD: ...",
// "[x.pdf] FORENSIC_RESIDUE: ..." are; "bake_document: objmodel: ..." is not.
bool road_corpus_coded(std::string_view message) {
  for (size_t at = 0; at <= message.size();) {
    size_t end = message.find(": ", at);
    if (end == std::string_view::npos) end = message.size();
    std::string_view part = message.substr(at, end - at);
    if (part.starts_with('[')) {
      if (const size_t close = part.find("] "); close != std::string_view::npos) {
        part.remove_prefix(close + 2);
      }
    }
    if (road_corpus_code_word(part)) return true;
    at = end + 2;
  }
  return false;
}

// qpdf --check's verdicts from clean to worst: 0 clean, 3 warnings, 2 errors; -1 no verdict.
int road_corpus_severity(int qpdf_status) {
  switch (qpdf_status) {
    case 0:
      return 0;
    case 3:
      return 1;
    case 2:
      return 2;
    default:
      return 3;
  }
}

std::string road_corpus_tail(const std::string& text) {
  return text.size() <= kRoadCorpusQuote ? text : text.substr(text.size() - kRoadCorpusQuote);
}

struct RoadCorpusTally {
  size_t ok = 0;
  size_t coded = 0;
  size_t failed = 0;
  size_t literals = 0;  // checked against the output's text
  size_t visible = 0;   // of those, in the input's text before the run
};

// One file: the run, then the verdict on what it left, and its line of the log.
void road_corpus_one(const RoadCorpusFile& file, const fs::path& work, RoadCorpusTally& tally) {
  const std::string name = fs::relative(file.path, VELMORA_CORPUS_DIR).string();
  const fs::path out = work / "out.pdf";
  std::error_code ec;
  fs::remove(out, ec);

  Options opts;
  opts.input = file.path.string();
  opts.output = out.string();
  opts.ocr = false;
  opts.budget.wall_clock = kRoadCorpusWallClock;
  std::vector<std::string> literals;

  const auto start = std::chrono::steady_clock::now();
  RoadCorpusStderr capture(work / "run.log");
  RunResult result = catch_panic([&]() -> RunResult {
    docbudget::Armed armed(opts.budget);
    return run_pdf_redaction(opts, opts.input, opts.output, std::nullopt, &literals);
  });
  const std::string log = capture.take();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const auto checked = std::chrono::steady_clock::now();
  std::string word;
  std::string detail;
  uint64_t pages = 0;
  uint64_t detections = 0;
  if (!result) {
    const std::string message = result.error().message();
    detail = message.substr(0, 160);
    const bool panic = log.find("##ENGINE_PANIC##") != std::string::npos;
    if (panic || !road_corpus_coded(message)) {
      word = panic ? "PANIC" : "UNCODED";
      ADD_FAILURE() << name << ": " << (panic ? "a panic" : "an uncoded refusal") << ": " << message
                    << "\nlog tail:\n"
                    << road_corpus_tail(log);
    } else if (fs::exists(out)) {
      word = "WROTE";
      ADD_FAILURE() << name << ": refused (" << message << ") yet wrote the output";
    } else {
      word = "refused";
    }
  } else {
    pages = result->n_pages;
    detections = result->n_detections;
    word = "ok";
    const auto fail = [&](std::string_view what) {
      word = what;
      return name + ": ok:true, yet ";
    };
    const std::string quoted = testkit::shell_quote(out.string());
    // qpdf's verdict on the output, held against its verdict on the input only when it is not
    // clean.
    const testkit::ToolRun check = testkit::run_tool("qpdf --check " + quoted);
    if (check.status != 0) {
      const testkit::ToolRun before = testkit::run_oracle("qpdf --check {}", file.path);
      const int allowed = before.no_verdict() ? 0 : road_corpus_severity(before.status);
      if (road_corpus_severity(check.status) > allowed) {
        ADD_FAILURE() << fail("BAD-QPDF") << "qpdf --check of the output exits " << check.status
                      << " (of the input " << before.status << ")\n"
                      << road_corpus_tail(check.output);
      }
    }
    // pdftotext ends every page it reads with a form feed: the output must still have all its pages
    // (unless pdftotext cannot read the input either).
    const testkit::ToolRun text = testkit::run_tool("pdftotext -raw -enc UTF-8 " + quoted + " -");
    const auto shown_pages =
        static_cast<uint64_t>(std::count(text.output.begin(), text.output.end(), '\f'));
    if (!text.ok() || shown_pages != pages) {
      const testkit::ToolRun before = testkit::run_oracle(kRoadCorpusText, file.path);
      const auto pages_before =
          static_cast<uint64_t>(std::count(before.output.begin(), before.output.end(), '\f'));
      if (before.ok() && (!text.ok() || shown_pages != pages_before)) {
        ADD_FAILURE() << fail("BAD-TEXT") << "pdftotext of the output exits " << text.status
                      << " with " << shown_pages << " page(s); of the input " << pages_before
                      << ", the run counted " << pages;
      }
    }
    std::vector<std::string> values;
    for (const std::string& literal : literals) {
      std::string value = road_corpus_normalised(literal);
      if (road_corpus_code_points(value) >= kRoadCorpusMinLiteral)
        values.push_back(std::move(value));
    }
    if (!values.empty()) {
      const std::string shown = road_corpus_normalised(text.output);
      const std::string shown_before =
          road_corpus_normalised(testkit::run_oracle(kRoadCorpusText, file.path).output);
      std::vector<std::string> leaked;
      for (const std::string& value : values) {
        ++tally.literals;
        if (road_corpus_shows(shown_before, value)) ++tally.visible;
        if (road_corpus_shows(shown, value)) leaked.push_back(value);
      }
      if (!leaked.empty()) {
        ADD_FAILURE() << fail("LEAK") << leaked.size()
                      << " detected value(s) are still in the output's text, the first: \""
                      << leaked.front() << "\"";
      }
    }
  }
  (word == "ok" ? tally.ok : word == "refused" ? tally.coded : tally.failed) += 1;
  const double check_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - checked).count();
  std::cout << fmt::format("{:<8} {:>4}p {:>5}det {:>7.2f}s run {:>5.2f}s checks  {}{}{}\n", word,
                           pages, detections, seconds, check_seconds, name,
                           detail.empty() ? "" : "  ", detail)
            << std::flush;
}

class RoadCorpus : public ::testing::TestWithParam<size_t> {};

TEST_P(RoadCorpus, EveryFileEndsCleanOrRefusedByCode) {
  if (!testkit::kOracles) GTEST_SKIP() << "the whole road over the corpus runs in the normal tree";
  testing_util::ScopedEnv model("REDACT_NER_MODEL_DIR", VELMORA_SOURCE_DIR "/models/ner");
  const size_t shard = GetParam();
  const fs::path work =
      fs::path(::testing::TempDir()) / fmt::format("road_corpus_{}_{}", shard, ::getpid());
  fs::create_directories(work);

  std::vector<RoadCorpusFile> files;
  {
    RoadCorpusStderr quiet(work / "open.log");
    files = road_corpus_shard(shard);
  }
  if (files.empty()) GTEST_SKIP() << "corpus not present";

  RoadCorpusTally tally;
  const auto start = std::chrono::steady_clock::now();
  for (const RoadCorpusFile& file : files) road_corpus_one(file, work, tally);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << fmt::format(
      "road corpus shard {}/{}: {} file(s) in {:.1f}s: {} ok, {} refused by code, {} failed; "
      "{} detected value(s) checked absent, {} of them visible in the input\n",
      shard + 1, kRoadCorpusShards, files.size(), seconds, tally.ok, tally.coded, tally.failed,
      tally.literals, tally.visible);
  std::error_code ec;
  fs::remove_all(work, ec);
}

INSTANTIATE_TEST_SUITE_P(Shards, RoadCorpus, ::testing::Range<size_t>(0, kRoadCorpusShards));

}  // namespace
}  // namespace velmora::engine::run
