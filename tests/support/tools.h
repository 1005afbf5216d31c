// Running the outside oracles (pdftotext, pdftoppm, qpdf, pdfimages) from
// tests: a command with a time limit, its standard output and exit status,
// the rasters pdftoppm draws, and a cache of oracle runs over corpus files
// that the test processes of one build tree share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testkit {

// Whether the corpus suites run the outside oracles. Not in a sanitizer
// build: the tools there are the same uninstrumented programs as in the
// normal tree, so running them again proves nothing; the suites still run
// the project's own code over every file.
#if defined(VELMORA_SANITIZED) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kOracles = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kOracles = false;
#else
inline constexpr bool kOracles = true;
#endif
#else
inline constexpr bool kOracles = true;
#endif

struct ToolRun {
  int status = -1;  // exit status; -1 when the tool gave no verdict
  std::string output;
  [[nodiscard]] bool ok() const { return status == 0; }
  // The tool ran out of time, crashed or could not be started.
  [[nodiscard]] bool no_verdict() const { return status < 0; }
};

// What becomes of a tool's standard error.
enum class Stderr { kDiscard, kMerge };

// The shell command under `timeout`, with standard error discarded or
// merged into the output. A tool that runs out of time, is killed by a
// signal or cannot be started gives status -1 (no verdict).
[[nodiscard]] ToolRun run_tool(const std::string& command, int timeout_seconds = 120,
                               Stderr err = Stderr::kDiscard);

// run_tool of `command` with every "{}" replaced by the quoted path of
// `input`, remembered in the build tree's oracle cache under the command,
// the tool's version text and the SHA-256 of the input's bytes: the tests of
// a run (each its own process under ctest) that ask for the same oracle
// output over the same corpus file run the tool once. The tool is the
// command's first word. No-verdict runs are not kept. Entries are written
// to a temporary name and renamed, so a parallel reader sees a whole entry
// or none.
[[nodiscard]] ToolRun run_oracle(std::string_view command, const std::filesystem::path& input,
                                 int timeout_seconds = 120, Stderr err = Stderr::kDiscard);

// `pdftotext -raw -enc UTF-8` of the file, cut into pages at the form feeds;
// nullopt when pdftotext gives no clean result. Through the oracle cache.
[[nodiscard]] std::optional<std::vector<std::string>> pdftotext_raw_pages(
    const std::filesystem::path& pdf);

// A page as pdftoppm renders it: `channels` samples per pixel (1 grey, 3 RGB),
// row by row from the top.
struct Raster {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::string samples;
  [[nodiscard]] int at(int x, int y, int channel = 0) const {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                         static_cast<size_t>(channels) +
                     static_cast<size_t>(channel);
    return static_cast<unsigned char>(samples.at(i));
  }
};

// pdftoppm's binary PGM (P5) or PPM (P6) with maxval 255; nullopt for any
// other form or when the samples are short.
[[nodiscard]] std::optional<Raster> parse_netpbm(std::string_view bytes);

// `pdftoppm <options> -singlefile <pdf>`, read from its standard output;
// nullopt when pdftoppm fails or its output does not parse.
[[nodiscard]] std::optional<Raster> render_pdftoppm(const std::string& pdf, std::string_view options);

// A word of `pdftotext -bbox` output: its text with the HTML entities undone
// and its box in points from the page's top-left corner.
struct BboxWord {
  std::string text;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// A page of that output: its size as pdftotext gives it and its words in
// reading order.
struct BboxPage {
  double width = 0, height = 0;
  std::vector<BboxWord> words;
};
// The pages of `pdftotext -bbox` output; an attribute that is missing reads
// as NaN.
[[nodiscard]] std::vector<BboxPage> parse_bbox_html(std::string_view html);

// `s` as one single-quoted shell word.
[[nodiscard]] std::string shell_quote(std::string_view s);

// `qpdf --qdf --object-streams=disable <pdf> -`: every object of the file
// written out uncompressed, for tests that search the saved bytes for a value
// that must be gone.
[[nodiscard]] ToolRun qdf_dump(const std::filesystem::path& pdf);

}  // namespace velmora::testkit
