/*
 * Turns the command line into one kind of run, and its result into output lines and an exit code.
 * run_engine checks the arguments, lets choose_mode pick the mode and hands over to the job
 * server, run_one_shot or run_side_mode. A one-shot run is parsed into Options, has its
 * destinations checked, gets its password, runs under a panic guard and is reported by report_run.
 * Codes set here follow one pattern: 2 for a refusal before the work starts, 1 for work or output
 * that failed, 0 for success.
 */
#include "orchestrator/entry/cli.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orchestrator/entry/debug_quote.h"
#include "orchestrator/entry/decimal.h"
#include "orchestrator/entry/docbudget.h"
#include "orchestrator/entry/env_trust.h"
#include "orchestrator/entry/fatal_signal.h"
#include "orchestrator/entry/json_depth.h"
#include "orchestrator/entry/outpath.h"
#include "orchestrator/entry/panic.h"
#include "orchestrator/entry/password_stdin.h"
#include "orchestrator/entry/pathparts.h"
#include "orchestrator/entry/preflight.h"
#include "orchestrator/entry/side_modes.h"
#include "orchestrator/imagetier/edits_file.h"
#include "orchestrator/imagetier/flatten_pages.h"
#include "types/checked.h"
#include "types/utf8.h"

namespace velmora::engine::cli {

namespace {

// Edits files hold rectangles and a few paths; anything larger is not one.
constexpr uintmax_t kMaxEditsFileBytes = 64u << 20;

// Edits files nest a few levels (lists of rectangles under pages); a deeper file is not one, and
// building it would cost several pointers per level: gigabytes within the size limit.
constexpr int kMaxEditsDepth = 64;

// Write results are ignored here; a caller that has failed still says so through its exit code.
void write_err(std::FILE* err, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), err);
  std::fputc('\n', err);
  std::fflush(err);
}

// Writes `text` and a line feed, then flushes; returns 0 or the errno of the failure.
int write_line(std::FILE* out, std::string_view text) {
  // Cleared first, so that a stale value from an earlier call is not reported as the cause of this
  // failure.
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fputc('\n', out) != EOF &&
                  std::fflush(out) == 0;
  if (ok) return 0;
  // A stream can fail without setting errno; EIO then stands in, since 0 would read as success.
  return errno != 0 ? errno : EIO;
}

std::string io_text(int err) { return IoError::from_errno(err).text(); }

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// counts as no file.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A reader supplied in Io takes the place of real stdin, which lets a caller provide the password
// itself.
std::expected<std::string, EngineError> read_password(const Io& io) {
  return io.read_password ? io.read_password() : password_stdin::read();
}

// The arguments after the program name.
std::span<const std::string> rest(const std::vector<std::string>& args) {
  // subspan(1) on an empty span is undefined, so a list without even a program name gets an empty
  // span of its own.
  return args.size() <= 1 ? std::span<const std::string>() : std::span<const std::string>(args).subspan(1);
}

std::string program_of(const std::vector<std::string>& args) {
  return args.empty() ? std::string(kProgramName) : args[0];
}

}  // namespace

// Side-mode flags count only as the first argument, whereas --json-protocol counts anywhere after
// the program name, even where it would be another option's value. "in.pdf --similar" is therefore
// a one-shot call, and its parser then refuses --similar as an unknown option.
Mode choose_mode(const std::vector<std::string>& args) {
  if (args.empty()) return Mode::kUsage;
  if (args.size() == 1) return Mode::kJobServer;
  const std::string& first = args[1];
  if (first == "--similar") return Mode::kSimilar;
  if (first == "--term-index") return Mode::kTermIndex;
  if (first == "--dump-words") return Mode::kDumpWords;
  if (first == "--apply-rects") return Mode::kApplyRects;
  if (first == "--redact-text") return Mode::kRedactText;
  if (first == "--text-server") return Mode::kTextServer;
  if (first == "--apply-rects-image") return Mode::kApplyRectsImage;
  for (const auto& a : rest(args)) {
    if (a == "--json-protocol") return Mode::kJobServer;
  }
  return Mode::kOneShot;
}

std::string usage_text(std::string_view program) {
  // This is a format string: {0} is the program name at every use, and a literal brace added to
  // the text would have to be doubled.
  return fmt::format(
      "usage: {0} <input.pdf> <output.pdf> [--dump-rects PATH] [--dump-verify PATH] [--helper PATH] [--dpi N] "
      "[--no-ocr] [--no-verify] [--password-stdin]\n"
      "       {0} <input.pdf> --output PATH [..]   # explicit destination (App Sandbox hosts)\n"
      "       {0} <input.pdf> --redacted [..]   # derive <stem>-redacted.pdf next to input\n"
      "       {0} --dump-words <input.pdf> [--ocr] [--password-stdin]   # word-index JSON to stdout\n"
      "       {0} <input.pdf> --detect-only [..]   # findings JSON to stdout, no output file\n"
      "       {0} <input.pdf> --tier1-detect [..]  # DETERMINISTIC-TIER rects only (no NER, ~10-58x faster); "
      "PERSON-BLIND, preview use only\n"
      "\n"
      "passwords:\n"
      "       --password-stdin   The password is the FIRST LINE of stdin: exactly one\n"
      "                          trailing newline is stripped and nothing else, so\n"
      "                          leading/trailing spaces in a password survive. Stdin\n"
      "                          closed with nothing on it is an error, never an empty\n"
      "                          password. THE form a shipped caller uses.\n"
      "       --password PW      DEV ONLY (gates, hand-runs). `ps -axo user,command`\n"
      "                          shows this to every local account on the machine for\n"
      "                          the life of the run. Ignored when --password-stdin is\n"
      "                          also given.\n",
      program);
}

void usage(std::string_view program, std::FILE* err) {
  const std::string text = usage_text(program);
  std::fwrite(text.data(), 1, text.size(), err);
  std::fflush(err);
}

// An unreadable, oversized, too deep or malformed file and a missing or non-string key all give
// the same empty answer, so a caller cannot tell them apart.
std::optional<std::string> edits_output_string(const std::string& edits_path, std::string_view key) {
  std::ifstream in(edits_path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[65536];
  // The last, short block makes read() fail but still leaves its length in gcount(). A file of
  // 70000 bytes gives 65536, then a failed read with 4464, then a count of 0 that ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    // Checked after each block, so an oversized file is abandoned at most one block past the limit
    // instead of being read whole.
    if (text.size() > kMaxEditsFileBytes) return std::nullopt;
  }
  // The loop ends the same way at the end of the file and on a read error; only bad() tells a
  // truncated text from a complete one.
  if (in.bad()) return std::nullopt;
  nlohmann::json doc;
  try {
    // With exceptions off, malformed JSON yields a discarded value, which the is_object test below
    // rejects. Excess depth is signalled by an exception of its own, hence the catch.
    doc = nlohmann::json::parse(text, json_depth_limit(kMaxEditsDepth), /*allow_exceptions=*/false);
  } catch (const JsonTooDeep&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> apply_rects_output_path(const std::string& edits_path) {
  return edits_output_string(edits_path, "output_pdf");
}

bool print_status_ok(const RedactionOutcome& outcome, std::string_view output_path, std::FILE* out) {
  return write_line(out, Status::success(outcome, output_path).to_json()) == 0;
}

// A trusted override wins, then the _internal folder beside the executable, then the executable's
// own folder. The answer is a path in every case, not proof that the helper exists.
std::string default_helper_path() {
  if (auto over = env_trust::trusted_override(env_trust::kOcrBinVar)) return *over;
  const auto exe = env_trust::executable_path();
  // Without a known executable folder the path is relative, so it resolves against the working
  // directory.
  if (!exe || !exe->has_parent_path()) return "_internal/velmora-ocr";
  const std::string dir = exe->parent_path().string();
  const std::string internal = pathparts::join(dir, "_internal/velmora-ocr");
  for (const std::string& candidate : {internal, pathparts::join(dir, "velmora-ocr")}) {
    if (is_regular_file(candidate)) return types::to_utf8_lossy(candidate);
  }
  // Neither candidate is a regular file; the preferred location is returned all the same.
  return types::to_utf8_lossy(internal);
}

run::RunResult run_guarded(const run::Runner& runner, const Options& opts) {
  return catch_panic([&]() -> run::RunResult {
    // Both test hooks run inside the guard, so a panic raised there takes the same way out as one
    // from the runner.
    maybe_test_panic(opts.input);
    fatal_signal::maybe_test_signal(opts.input);
    return runner(opts);
  });
}

namespace {

// Every option of the one-shot command line, for the suggestion of a mistyped one.
constexpr std::string_view kOneShotOptions[] = {
    "--output",        "--redacted",     "--detect-only",      "--tier1-detect",     "--dpi",
    "--helper",        "--no-ocr",       "--no-verify",        "--password",         "--password-stdin",
    "--max-pages",     "--max-seconds",  "--max-decoded-mb",   "--flatten-pages",    "--dump-rects",
    "--dump-verify",   "--image-work-root", "--review-work-root", "--json-protocol",
};

// Levenshtein distance on a single row: before step i, row[j] is the distance from the first i - 1
// characters of a to the first j of b. A swap of two neighbours costs 2, so "--dip" is 2 away from
// "--dpi".
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is saved before it is overwritten, because the next column needs it as its
      // diagonal neighbour.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string unknown_option_message(std::string_view arg) {
  // A suggestion only where the word is plausibly a slip: at most a third of its letters differ.
  std::string_view best;
  size_t best_distance = SIZE_MAX;
  for (std::string_view option : kOneShotOptions) {
    const size_t d = edit_distance(arg, option);
    // The strict comparison keeps the earlier table entry on a tie.
    if (d < best_distance) {
      best = option;
      best_distance = d;
    }
  }
  // The limit never drops below 2: "--dip" has 5 characters, 5 / 3 = 1, yet it still gets "--dpi"
  // suggested. A distance of 0 means a listed word that take() does not accept, such as
  // --json-protocol; suggesting the same word would not help.
  if (best_distance == 0 || best_distance > std::max<size_t>(2, arg.size() / 3)) {
    return fmt::format("unknown option {}", arg);
  }
  return fmt::format("unknown option {} (did you mean {}?)", arg, best);
}

namespace {

// The walk over the one-shot arguments: each option sets its field; anything else is positional.
class OneShotParser {
 public:
  // Only a reference is kept, so the argument vector must outlive the parser.
  explicit OneShotParser(const std::vector<std::string>& args) : args_(args) {}

  // Meant for one call per parser, since the result is moved out of shot_. The index i_ is shared
  // with the option handlers: value() advances it onto the value, and the loop's own step then
  // moves past that.
  std::expected<OneShot, Refusal> parse() {
    if (args_.size() < 2) return std::unexpected(Refusal{.text = "", .usage = true});
    for (i_ = 1; i_ < args_.size(); ++i_) {
      if (auto step = take(args_[i_]); !step) return std::unexpected(std::move(step).error());
    }
    if (auto dest = choose_destination(); !dest) return std::unexpected(std::move(dest).error());
    // The default helper is looked up on disk only when no --helper was given.
    shot_.options.helper = helper_ ? *helper_ : default_helper_path();
    return std::move(shot_);
  }

 private:
  using Step = std::expected<void, Refusal>;

  // Has to be asked before value(), which moves the index on regardless.
  bool has_value() const { return i_ + 1 < args_.size(); }
  // The next argument, whatever it looks like, becomes the option's value.
  const std::string& value() { return checked_at(args_, ++i_); }

  // The next argument is taken even if it looks like an option: "--output --no-ocr" names a file
  // "--no-ocr" and leaves OCR on. When the option is repeated, the last path wins.
  Step path_option(const std::string& name, std::optional<std::string>& slot) {
    if (!has_value()) return std::unexpected(Refusal{name + " requires a PATH"});
    slot = value();
    return {};
  }

  std::expected<uint64_t, Refusal> budget_number(const std::string& name) {
    if (!has_value()) return std::unexpected(Refusal{name + " requires a number"});
    const std::string& v = value();
    const auto n = parse_plus_decimal<uint64_t>(v);
    if (!n) {
      return std::unexpected(
          Refusal{fmt::format("{} expects a non-negative integer, got {}", name, debug_quote(v))});
    }
    return *n;
  }

  // One handler serves three options. The comparisons pick the field, so a budget option added to
  // take() needs a line here too, or its number is read and dropped.
  Step budget_option(const std::string& name) {
    auto n = budget_number(name);
    if (!n) return std::unexpected(std::move(n).error());
    BudgetLimits& b = shot_.options.budget;
    if (name == "--max-pages") b.pages = docbudget::page_limit(*n);
    if (name == "--max-seconds") b.wall_clock = docbudget::wall_clock_limit(*n);
    if (name == "--max-decoded-mb") b.decoded_bytes = docbudget::decoded_bytes_limit_mb(*n);
    return {};
  }

  // The render helper draws at most edits::kMaxDpi; a larger value would fail only after the whole
  // road had run, so it is refused here.
  Step dpi_option() {
    // A missing value and an unreadable one both become an empty optional and share the message
    // below. Zero is refused there as well, ahead of the range message.
    const auto dpi = has_value() ? parse_plus_decimal<uint32_t>(value()) : std::nullopt;
    if (!dpi || *dpi == 0) return std::unexpected(Refusal{"--dpi requires a positive integer"});
    if (*dpi < edits::kMinDpi || *dpi > edits::kMaxDpi) {
      return std::unexpected(
          Refusal{fmt::format("--dpi {} is out of range: give a resolution from {} to {}", *dpi,
                              edits::kMinDpi, edits::kMaxDpi)});
    }
    shot_.options.dpi = *dpi;
    return {};
  }

  Step flatten_option() {
    if (!has_value()) return std::unexpected(Refusal{"--flatten-pages requires a page list, e.g. 3,5"});
    auto pages = flatten::parse_page_list(value());
    // The page-list parser's own message becomes the refusal, so it must read well on its own.
    if (!pages) return std::unexpected(Refusal{pages.error().message()});
    shot_.options.flatten_pages = std::move(*pages);
    return {};
  }

  // A switch without a value; false when `a` is none.
  bool flag(const std::string& a) {
    Options& o = shot_.options;
    if (a == "--redacted") {
      redacted_ = true;
    } else if (a == "--detect-only") {
      o.detect_only = true;
    } else if (a == "--tier1-detect") {
      o.tier1_detect = true;
      // Implies detect-only, so choose_destination accepts the call without an output.
      o.detect_only = true;
    } else if (a == "--no-ocr") {
      o.ocr = false;
    } else if (a == "--no-verify") {
      o.verify = false;
    } else if (a == "--password-stdin") {
      shot_.password_stdin = true;
    } else {
      return false;
    }
    return true;
  }

  // The order matters: options with a value come first, then switches, then the refusal of other
  // "--" words, and what is left is positional. A word with a single hyphen, such as "-x",
  // therefore counts as a file name.
  Step take(const std::string& a) {
    Options& o = shot_.options;
    if (a == "--output") return path_option(a, output_);
    if (a == "--helper") return path_option(a, helper_);
    if (a == "--dump-rects") return path_option(a, o.dump_rects);
    if (a == "--dump-verify") return path_option(a, o.dump_verify);
    if (a == "--image-work-root") return path_option(a, o.image_work_root);
    if (a == "--review-work-root") return path_option(a, o.review_work_root);
    if (a == "--max-pages" || a == "--max-seconds" || a == "--max-decoded-mb") return budget_option(a);
    if (a == "--dpi") return dpi_option();
    if (a == "--flatten-pages") return flatten_option();
    if (a == "--password") {
      if (!has_value()) return std::unexpected(Refusal{"--password requires a value"});
      o.password = value();
      return {};
    }
    if (flag(a)) return {};
    // A word of two hyphens that is no option is a slip, never a file name (a file of that name
    // can be given as ./--name).
    if (a.starts_with("--")) return std::unexpected(Refusal{unknown_option_message(a)});
    // Two places exist, the input and the output, so a third word is refused rather than dropped.
    if (positional_.size() == 2) {
      return std::unexpected(
          Refusal{fmt::format("unexpected argument {}: give one input and at most one output", debug_quote(a))});
    }
    positional_.push_back(a);
    return {};
  }

  // An output positional or --output comes before the other choices, so either one is kept even
  // with --detect-only. Without them, --detect-only clears the output and outranks --redacted; a
  // call that names no destination in any of these ways gets the usage text.
  Step choose_destination() {
    Options& o = shot_.options;
    if (positional_.empty()) return std::unexpected(Refusal{.text = "", .usage = true});
    o.input = positional_[0];
    if (positional_.size() >= 2) {
      if (output_) return std::unexpected(Refusal{"--output and an output positional are mutually exclusive"});
      o.output = positional_[1];
    } else if (output_) {
      o.output = *output_;
    } else if (o.detect_only) {
      o.output.clear();
    } else if (redacted_) {
      o.output = outpath::derive_redacted_path(o.input);
    } else {
      return std::unexpected(Refusal{.text = "", .usage = true});
    }
    return {};
  }

  const std::vector<std::string>& args_;
  size_t i_ = 1;
  OneShot shot_;
  std::optional<std::string> output_;
  std::optional<std::string> helper_;
  bool redacted_ = false;
  std::vector<std::string> positional_;
};

}  // namespace

std::expected<OneShot, Refusal> parse_one_shot(const std::vector<std::string>& args) {
  return OneShotParser(args).parse();
}

namespace {

// Prints what a finished one-shot run ends with and returns the exit code: the failure status (after
// removing a destination the run wrote), the detect-only report, or the success status.
int report_run(run::RunResult result, const Options& opts, const OutputGuard& guard, fatal_signal::RunWatch& watch,
               const Io& io) {
  // Turns a success without a report into a failure, which is what makes the dereference in the
  // detect-only branch below valid.
  if (result && opts.detect_only && !result->detect_only_report) {
    result = std::unexpected(EngineError::plain("detect-only: the run returned no findings report"));
  }
  // The watch ends just before the run's own answer is written: a crash after that must neither
  // repeat the answer nor remove an output it reported.
  if (!result) {
    // The output is removed while the watch still stands, and before the failure line is written.
    guard.discard_if_written();
    watch.release();
    const int err = write_line(io.out, Status::failure(opts.input, result.error()).to_json());
    if (err != 0) write_err(io.err, fmt::format("status: write stdout: {}", io_text(err)));
    // The run has failed, so the code is 1 whether or not the status line could be written.
    return 1;
  }
  watch.release();
  if (opts.detect_only) {
    const int err = write_line(io.out, *result->detect_only_report);
    if (err == 0) return 0;
    write_err(io.err, fmt::format("detect-only: write stdout: {}", io_text(err)));
    return 1;
  }
  // If this line cannot be written the code is 1, but the finished output stays in place, as the
  // discard belongs to the failure branch alone.
  const int err = write_line(io.out, Status::success(*result, opts.output).to_json());
  if (err == 0) return 0;
  write_err(io.err, fmt::format("status: write stdout: {}", io_text(err)));
  return 1;
}

}  // namespace

// Every check that can refuse the call comes before the guard and the watch exist, so a refusal
// returns 2 without touching the destination.
int run_one_shot(const std::vector<std::string>& args, const run::Runner& runner, const Io& io) {
  auto parsed = parse_one_shot(args);
  if (!parsed) {
    if (parsed.error().usage) {
      usage(program_of(args), io.err);
    } else {
      write_err(io.err, parsed.error().text);
    }
    return 2;
  }
  Options& opts = parsed->options;

  // Refused before anything runs: a failed run must never be able to remove, nor a save replace,
  // the document it was asked to redact.
  if (destination_is_input(opts.input, opts.output)) {
    write_err(io.err, destination_is_input_message(opts.output));
    return 2;
  }
  for (const auto& [option, dump] : {std::pair<std::string_view, const std::optional<std::string>&>{"--dump-rects", opts.dump_rects},
                                     {"--dump-verify", opts.dump_verify}}) {
    if (!dump) continue;
    // Each dump path given is checked against both the input and the output before the run may
    // write to it.
    if (auto problem = preflight::dump_path_problem(option, *dump, opts.input, opts.output)) {
      write_err(io.err, *problem);
      return 2;
    }
  }
  // Read after the argument checks, so a refused call does not wait on stdin. The assignment below
  // replaces a value from --password, wherever the two options stood.
  if (parsed->password_stdin) {
    auto password = read_password(io);
    if (!password) {
      write_err(io.err, password.error().message());
      return 2;
    }
    opts.password = std::move(*password);
  }

  // The watch is built from the guard, so the guard is declared first and, as a local, is
  // destroyed last.
  const OutputGuard guard(opts.output);
  fatal_signal::RunWatch watch(guard, opts.input);
  auto result = run_guarded(runner, opts);
  return report_run(std::move(result), opts, guard, watch, io);
}

namespace {

// The failure line of a side mode, or its own exit code.
int side_mode_exit(std::string_view name, const SideModeResult& result, const Io& io) {
  // A side mode that finishes supplies the exit code itself, which need not be 0.
  if (result) return *result;
  write_err(io.err, fmt::format("{} failed: {}", name, result.error().message()));
  return 1;
}

int run_dump_words(const std::vector<std::string>& args, const Io& io) {
  const std::string program = program_of(args);
  // The input must directly follow the flag: "--dump-words --ocr in.pdf" gets the usage line
  // instead of treating "--ocr" as a file.
  if (args.size() < 3 || args[2].starts_with("--")) {
    write_err(io.err, fmt::format("usage: {} --dump-words <input.pdf> [--ocr] [--password-stdin]", program));
    return 2;
  }
  const std::string& input = args[2];
  bool ocr = false;
  bool from_stdin = false;
  std::optional<std::string> password;
  for (size_t i = 3; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--ocr") {
      ocr = true;
    } else if (a == "--password-stdin") {
      from_stdin = true;
    } else if (a == "--password") {
      if (i + 1 >= args.size()) {
        write_err(io.err, "--password requires a value");
        return 2;
      }
      // The step in the index keeps the loop from reading the password as an argument of its own.
      password = checked_at(args, ++i);
    } else {
      write_err(io.err, fmt::format("unknown --dump-words argument: {}", a));
      return 2;
    }
  }
  // Left until the loop is done, so that a bad argument is reported without reading stdin and the
  // stdin password wins in either order.
  if (from_stdin) {
    auto read = read_password(io);
    if (!read) {
      write_err(io.err, read.error().message());
      return 2;
    }
    password = std::move(*read);
  }
  SideModeResult result = catch_panic([&]() -> SideModeResult {
    auto json = dump_words::dump_words_json_opts(input, password, ocr);
    if (!json) return std::unexpected(std::move(json).error());
    // Written inside the guarded call, so a failed write is reported as a dump-words failure with
    // exit code 1.
    const int err = write_line(io.out, *json);
    if (err != 0) return std::unexpected(EngineError(IoError::from_errno(err)).context("write stdout"));
    return 0;
  });
  return side_mode_exit("dump-words", result, io);
}

// A side mode that needs argument 2; `run` gets it. The edits modes write each output last and
// atomically, only once it is finished and proven, so a failed edits mode has replaced nothing:
// the entry removes no output after one (an earlier output the editor showed stays as it was).
int run_with_argument(const std::vector<std::string>& args, const Io& io, std::string_view flag,
                      std::string_view placeholder, std::string_view name,
                      const std::function<SideModeResult(const std::string&)>& run) {
  // Index 2 exists only with three or more arguments; further ones are not looked at.
  if (args.size() < 3) {
    write_err(io.err, fmt::format("usage: {} {} {}", program_of(args), flag, placeholder));
    return 2;
  }
  const std::string& argument = args[2];
  SideModeResult result = catch_panic([&] { return run(argument); });
  return side_mode_exit(name, result, io);
}

}  // namespace

int run_side_mode(Mode mode, const std::vector<std::string>& args, const Io& io) {
  switch (mode) {
    case Mode::kSimilar:
      return run_with_argument(args, io, "--similar", "<spec.json>", "similar",
                               [&io](const std::string& path) { return similar::run(path, io.out, io.err); });
    case Mode::kTermIndex:
      return run_with_argument(args, io, "--term-index", "<spec.json>", "term-index",
                               [&io](const std::string& path) { return term_index::run(path, io.out, io.err); });
    case Mode::kApplyRects:
      return run_with_argument(args, io, "--apply-rects", "<edits.json>", "apply-rects",
                               [&io](const std::string& path) { return apply_rects::run(path, io.out, io.err); });
    case Mode::kApplyRectsImage:
      return run_with_argument(args, io, "--apply-rects-image", "<edits.json>", "apply-rects-image",
                               [&io](const std::string& path) { return imageapply::run(path, io.out, io.err); });
    case Mode::kRedactText:
      return side_mode_exit("redact-text", catch_panic([] { return text_cli::run_once(); }), io);
    case Mode::kTextServer:
      return side_mode_exit("text-server", catch_panic([] { return text_cli::run_server(); }), io);
    case Mode::kDumpWords:
      return run_dump_words(args, io);
    case Mode::kUsage:
    // These modes are handled by run_engine; if one arrives here, it falls through to the usage
    // text and code 2.
    case Mode::kJobServer:
    case Mode::kOneShot:
      break;
  }
  usage(program_of(args), io.err);
  return 2;
}

int run_engine(const std::vector<std::string>& args, const Entry& entry) {
  // Runs ahead of the mode choice, so it covers the job server too. The program name is left out
  // of the check.
  for (const auto& a : rest(args)) {
    if (!types::is_valid_utf8(a)) {
      write_err(entry.io.err, kArgumentsNotUtf8);
      return 2;
    }
  }
  const Mode mode = choose_mode(args);
  switch (mode) {
    case Mode::kUsage:
      // This mode means an empty argument list, so there is no args[0] to name and the built-in
      // name is used.
      usage(kProgramName, entry.io.err);
      return 2;
    case Mode::kJobServer:
      return entry.serve();
    case Mode::kOneShot:
      return run_one_shot(args, entry.runner, entry.io);
    // What remains are the side modes; a new Mode value lands here as well unless it gets a case
    // above.
    default:
      return run_side_mode(mode, args, entry.io);
  }
}

}  // namespace velmora::engine::cli
