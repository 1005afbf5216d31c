// The oracle cache of tests/support: a run over the same bytes is the
// tool's once, a change of the bytes or of the command runs it again, and a
// run without a verdict is never kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::testkit {
namespace {

using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

// Lines the command appended to the counter: how often it really ran.
size_t runs(const std::string& counter) {
  const std::string text = read_file(counter);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(OracleCache, ARunOverTheSameBytesIsTheToolsOnce) {
  TempDir dir;
  const std::string input = dir.file("in.txt");
  const std::string counter = dir.file("runs");
  // Unique per test run, so that entries of an earlier run are not met.
  write_file(input, fmt::format("{} {}\n", dir.path(), ::getpid()));
  const std::string command = fmt::format("sh -c 'echo ran >> {}; cat \"$0\"' {{}}", counter);

  const ToolRun first = run_oracle(command, input);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.output, read_file(input));
  const ToolRun again = run_oracle(command, input);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.output, first.output);
  EXPECT_EQ(runs(counter), 1u);

  write_file(input, read_file(input) + "more\n");  // other bytes, same path
  EXPECT_EQ(run_oracle(command, input).output, read_file(input));
  EXPECT_EQ(runs(counter), 2u);
  EXPECT_TRUE(run_oracle(command + " -", input).ok());  // another command line
  EXPECT_EQ(runs(counter), 3u);
}

TEST(OracleCache, ARunWithoutAVerdictIsNotKept) {
  TempDir dir;
  const std::string input = dir.file("in.txt");
  const std::string counter = dir.file("runs");
  write_file(input, fmt::format("{} {}\n", dir.path(), ::getpid()));
  const std::string command = fmt::format("sh -c 'echo ran >> {}; kill -9 $$' {{}}", counter);
  EXPECT_TRUE(run_oracle(command, input).no_verdict());
  EXPECT_TRUE(run_oracle(command, input).no_verdict());
  EXPECT_EQ(runs(counter), 2u);
}

}  // namespace
}  // namespace velmora::testkit
