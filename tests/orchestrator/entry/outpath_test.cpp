// Default destinations, the path-component rules under them, image kinds, the flatten page list and
// the destination guard.

#include "orchestrator/entry/outpath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "orchestrator/entry/debug_quote.h"
#include "orchestrator/entry/output_guard.h"
#include "orchestrator/entry/pathparts.h"
#include "support/test_util.h"
#include "orchestrator/imagetier/flatten_pages.h"
#include "orchestrator/imagetier/kind.h"
#include "pdf/doc/outwrite.h"

namespace velmora::engine {
namespace {

using testing_util::TempDir;
using testing_util::write_file;

TEST(PathPartsTest, ComponentsOfOddPaths) {
  struct Case {
    std::string path;
    // std::nullopt means the component is absent, while an empty string means it is there but
    // empty: "a." has the extension "", but ".hidden" has none because its only dot leads the
    // name. Parents differ in the same way: "" for a bare file name, nullopt for "/".
    std::optional<std::string> name, stem, ext, parent;
  };
  // Trailing slashes, doubled slashes and a final "." do not count as components, so "a/b/",
  // "a/b/." and "a//b" all give the name b under a. A leading "." survives as the parent of "./x",
  // and ".." is not a name, although its parent is still reported.
  const std::vector<Case> cases = {
      {"/a/b/report.pdf", "report.pdf", "report", "pdf", "/a/b"},
      {"report.pdf", "report.pdf", "report", "pdf", ""},
      {"/report.pdf", "report.pdf", "report", "pdf", "/"},
      {"archive.tar.pdf", "archive.tar.pdf", "archive.tar", "pdf", ""},
      {".hidden", ".hidden", ".hidden", std::nullopt, ""},
      {"/a/.hidden.png", ".hidden.png", ".hidden", "png", "/a"},
      {"a.", "a.", "a", "", ""},
      {"a/b/", "b", "b", std::nullopt, "a"},
      {"a/b/.", "b", "b", std::nullopt, "a"},
      {"a//b", "b", "b", std::nullopt, "a"},
      {"./x", "x", "x", std::nullopt, "."},
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt, std::nullopt, ""},
      {"a/..", std::nullopt, std::nullopt, std::nullopt, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathparts::file_name(c.path), c.name) << c.path;
    EXPECT_EQ(pathparts::file_stem(c.path), c.stem) << c.path;
    EXPECT_EQ(pathparts::extension(c.path), c.ext) << c.path;
    EXPECT_EQ(pathparts::parent(c.path), c.parent) << c.path;
  }
}

TEST(DeriveRedactedPathTest, PdfAndImageNaming) {
  struct Case {
    std::string input;
    std::string want;
  };
  // The suffix goes after the stem, so only the last extension moves: "archive.tar.pdf" keeps
  // ".tar" in front of it. Inputs without a file name ("/" and "a/..") get the suffix after the
  // whole path text. The byte 0xff is not valid UTF-8 and comes out as U+FFFD, the three bytes EF
  // BF BD.
  const std::vector<Case> cases = {
      {"/a/b/report.pdf", "/a/b/report-redacted.pdf"},
      {"archive.tar.pdf", "archive.tar-redacted.pdf"},
      {".hidden", ".hidden-redacted.pdf"},
      {"noext", "noext-redacted.pdf"},
      {"/a/b/", "/a/b-redacted.pdf"},
      {"/", "/-redacted.pdf"},
      {"a/..", "a/..-redacted.pdf"},
      {"scan.JPG", "scan-redacted.JPG"},  // missing file: the extension decides
      {"photos/scan.jpeg", "photos/scan-redacted.jpeg"},
      {"/a/.hidden.png", "/a/.hidden-redacted.png"},
      {"bad\xff.pdf", "bad\xEF\xBF\xBD-redacted.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(outpath::derive_redacted_path(c.input), c.want) << c.input;
}

TEST(ImageKindTest, ExtensionGatesAndContentDecides) {
  using imagetier::ImageKind;
  TempDir dir;
  // The explicit length keeps the embedded NUL bytes; built from the bare literal, the string
  // would end at the first one.
  const std::string png_sig("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string jpeg_sig("\xFF\xD8\xFF\xE0\0\x10JFIF", 10);
  // The literal is split after \x18 because a hex escape takes every hex digit that follows, and
  // the f of ftyp is one.
  const std::string heic_sig("\0\0\0\x18" "ftypheic\0\0\0\0", 16);
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // absent: no file
    std::optional<ImageKind> want;
  };
  // The extension only admits a file as an image: PNG bytes under .pdf, under .gif or with no
  // extension give no kind. Once admitted, a recognized signature overrides the extension (JPEG
  // bytes in scan.PNG are kJpeg), and a missing file or unrecognized bytes fall back to it. ".png"
  // is a whole file name, not an extension.
  const std::vector<Case> cases = {
      {"scan.PNG", jpeg_sig, ImageKind::kJpeg},
      {"scan.tif", std::string("hello world"), ImageKind::kTiff},
      {"scan.pdf", png_sig, std::nullopt},
      {"scan", png_sig, std::nullopt},
      {".png", png_sig, std::nullopt},
      {"x.jpg", std::string("ab"), ImageKind::kJpeg},
      {"x.jpeg", std::nullopt, ImageKind::kJpeg},
      {"x.heif", heic_sig, ImageKind::kHeic},
      {"x.png", heic_sig, ImageKind::kHeic},
      {"x.png", std::string("MM\0\x2A rest", 9), ImageKind::kTiff},
      {"x.jpg", std::string("II\x2A\0 rest", 9), ImageKind::kTiff},
      {"x.TIFF", png_sig, ImageKind::kPng},
      {"x.heic", std::string("\0\0\0\x18" "ftypavif\0\0\0\0", 16), ImageKind::kHeic},
      {"x.gif", png_sig, std::nullopt},
  };
  for (const auto& c : cases) {
    // The rows share one directory and reuse names such as x.jpg, so any leftover is unlinked
    // first; otherwise a row without bytes could find an earlier row's file.
    const std::string path = dir.file(c.name);
    ::unlink(path.c_str());
    if (c.bytes) write_file(path, *c.bytes);
    EXPECT_EQ(imagetier::detect_image_kind(path), c.want) << c.name;
  }
  EXPECT_EQ(imagetier::detect_image_kind(dir.path() + "/"), std::nullopt);
}

// These inputs also stand in the DeriveRedactedPathTest table with the same results, so the two
// functions have to change together.
TEST(DeriveRedactedImagePathTest, KeepsTheExtensionsCase) {
  EXPECT_EQ(imagetier::derive_redacted_image_path("photos/scan.jpeg"), "photos/scan-redacted.jpeg");
  EXPECT_EQ(imagetier::derive_redacted_image_path("scan.JPG"), "scan-redacted.JPG");
  EXPECT_EQ(imagetier::derive_redacted_image_path("/a/.hidden.png"), "/a/.hidden-redacted.png");
}

TEST(ParsePageListTest, AcceptedLists) {
  struct Case {
    std::string text;
    // Zero-based indexes, sorted and without duplicates: "3,1,3" becomes 2, 0, 2 and ends as {0,
    // 2}.
    std::vector<uint32_t> want;
  };
  // Empty entries are skipped, so "" and "," are valid empty lists. 4294967296 does not fit in
  // uint32_t but its index 4294967295 does, so the number must be parsed in a wider type before
  // one is subtracted.
  const std::vector<Case> cases = {
      {"3,1,3", {0, 2}}, {" 2 , 5 ", {1, 4}}, {"2,,4", {1, 3}}, {"+2", {1}}, {"", {}},
      {",", {}},         {"\xE2\x80\x83" "7\t", {6}},  // an em space trims like a blank
      {"4294967296", {4294967295u}},
  };
  for (const auto& c : cases) {
    auto got = flatten::parse_page_list(c.text);
    // got must hold a value before it is dereferenced below; the streamed error() is evaluated
    // only when the assertion fails.
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParsePageListTest, RefusedLists) {
  struct Case {
    std::string text;
    std::string message;
  };
  // One bad entry refuses the whole list, as in "3,0". Blanks are trimmed only around an entry, so
  // "1 2" is not a number. 4294967297 still parses and gets the range message, while the
  // twenty-digit value exceeds even 64 bits and is reported as not a number.
  const std::vector<Case> cases = {
      {"0", "--flatten-pages: pages are 1-based"},
      {"3,0", "--flatten-pages: pages are 1-based"},
      {"-1", "--flatten-pages: not a page number: \"-1\""},
      {"1.5", "--flatten-pages: not a page number: \"1.5\""},
      {"two", "--flatten-pages: not a page number: \"two\""},
      {"+", "--flatten-pages: not a page number: \"+\""},
      {"1 2", "--flatten-pages: not a page number: \"1 2\""},
      {"99999999999999999999", "--flatten-pages: not a page number: \"99999999999999999999\""},
      {"4294967297", "--flatten-pages: page 4294967297 is past the largest page number 4294967296"},
  };
  for (const auto& c : cases) {
    auto got = flatten::parse_page_list(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.message) << c.text;
  }
}

TEST(DebugQuoteTest, EscapesWhatWouldBeInvisible) {
  EXPECT_EQ(debug_quote("abc"), "\"abc\"");
  EXPECT_EQ(debug_quote(""), "\"\"");
  EXPECT_EQ(debug_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(debug_quote("\n\r\t"), "\"\\n\\r\\t\"");
  EXPECT_EQ(debug_quote(std::string("\0\x1b\x7f", 3)), "\"\\0\\u{1b}\\u{7f}\"");
  EXPECT_EQ(debug_quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  // A lone 0xff cannot be part of UTF-8, so it is shown as a byte escape, whereas the valid pair
  // C3 A9 above passes through unchanged.
  EXPECT_EQ(debug_quote("x\xff"), "\"x\\xff\"");
}

// A failed run removes only the file it renamed into place itself; whatever else is at the
// destination (an earlier file, another run's output, a rewrite by someone else) stays.
TEST(OutputGuardTest, RemovesOnlyWhatThisRunRenamedIntoPlace) {
  TempDir dir;
  const std::string path = dir.file("out.pdf");

  // This guard stays in use until the later rename case, where it stands for a run that began with
  // nothing at the destination.
  OutputGuard absent(path);
  EXPECT_FALSE(absent.existed_before());
  EXPECT_FALSE(absent.discard_if_written());  // still nothing there

  write_file(path, "old");
  OutputGuard before(path);
  EXPECT_TRUE(before.existed_before());
  EXPECT_FALSE(before.discard_if_written());
  // Rewritten in place by another writer: not this run's file.
  write_file(path, "new and longer");
  EXPECT_FALSE(before.discard_if_written());
  EXPECT_EQ(read_file(path), "new and longer");

  // This run's atomic write: removed.
  ASSERT_TRUE(pdf::outwrite::write_output_atomic(path, "this run's output"));
  // A file that existed before the guard does not prevent removal: what counts is that the file
  // now at the path came from this process's atomic write.
  EXPECT_TRUE(before.discard_if_written());
  EXPECT_FALSE(std::filesystem::exists(path));

  // This run wrote, then another run's rename replaced it: the other run's output stays.
  ASSERT_TRUE(pdf::outwrite::write_output_atomic(path, "this run's output"));
  write_file(dir.file("theirs"), "another run's output");
  std::filesystem::rename(dir.file("theirs"), path);
  // The path was empty when this guard was made and is occupied now, yet that alone must not make
  // the file this run's: the rename put a different file over the one written above.
  EXPECT_FALSE(absent.discard_if_written());
  EXPECT_EQ(read_file(path), "another run's output");

  // Written before the guard was made: not this run's.
  ASSERT_TRUE(pdf::outwrite::write_output_atomic(path, "an earlier run's output"));
  // The guard is made after the write, so even a file from this same process's atomic writer
  // counts as earlier output.
  EXPECT_FALSE(OutputGuard(path).discard_if_written());
  EXPECT_TRUE(std::filesystem::exists(path));

  EXPECT_FALSE(OutputGuard("").discard_if_written());
}

TEST(OutputGuardTest, SymbolicLinkDestinationIsItselfNotItsTarget) {
  TempDir dir;
  const std::string target = dir.file("target.pdf");
  const std::string link = dir.file("link.pdf");
  write_file(target, "target");
  std::filesystem::create_symlink(target, link);
  OutputGuard guard(link);
  write_file(target, "target changed");  // the link entry itself is untouched
  EXPECT_FALSE(guard.discard_if_written());
  // is_symlink examines the link entry itself, whereas exists would follow it and report on the
  // target.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(DestinationIsInputTest, SameFileByPathOrInode) {
  TempDir dir;
  const std::string in = dir.file("in.pdf");
  write_file(in, "x");
  const std::string other = dir.file("other.pdf");
  // Same content as the input on purpose: equal bytes must not make two files count as one.
  write_file(other, "x");
  EXPECT_TRUE(destination_is_input(in, in));
  // The doubled slash makes the path text differ while naming the same file, so comparing strings
  // would not be enough.
  EXPECT_TRUE(destination_is_input(in, dir.path() + "//in.pdf"));
  EXPECT_FALSE(destination_is_input(in, other));
  EXPECT_FALSE(destination_is_input(in, dir.file("missing.pdf")));
  EXPECT_FALSE(destination_is_input(in, ""));
  EXPECT_EQ(destination_is_input_message("a.pdf"),
            "DESTINATION_IS_INPUT: the destination a.pdf is the input file itself; refusing to run, so the input can "
            "be neither overwritten nor removed");
}

}  // namespace
}  // namespace velmora::engine
