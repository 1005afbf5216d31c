// The OCR helper client against fake helpers: small shell scripts that speak (or break) the
// helper's framing, each recording its starts in a file so a test sees whether the client kept its
// helper or started a new one.
#include "orchestrator/ocr/vision_helper.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/backend/helper_process.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

using testing_util::TempDir;
using namespace std::chrono_literals;

// It is 14 bytes long and no image decoder accepts it. The fakes only count payload bytes, so it
// serves wherever the picture's content does not matter; the blank-page check and the deadline by
// raster size depend on its being unreadable.
constexpr std::string_view kVisionPng = "not-a-real-png";

// The script's first act is to append a line to `spawns`, before `body` runs, so a helper that has
// answered anything is already counted. Two fakes in one `dir` share that file, and their counts
// add up. Paths go into the script between single quotes.
std::string vision_fake(const TempDir& dir, const std::string& body, const std::string& name = "fake.sh") {
  const std::string path = dir.file(name);
  testing_util::write_file(path, "#!/bin/sh\necho started >> '" + dir.file("spawns") + "'\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// Answers every request with `reply` (printf format) after taking its payload; the count is the
// header's second field, or its third for the ENCODE requests.
std::string vision_looping_fake(const TempDir& dir, const std::string& reply) {
  // `head -c` takes exactly the announced number of bytes, which leaves the next `read` at the
  // start of the next header; one byte more or less would put every later request out of step. The
  // loop ends when the client closes the input. `reply` stands inside a single-quoted printf
  // format, so it may hold no single quote, a literal percent sign must be doubled, and `\\n` in
  // the C++ source becomes the newline that printf writes.
  return vision_fake(dir,
                     "while IFS= read -r line; do\n"
                     "  set -- $line\n"
                     "  case \"$1\" in ENCODE*) n=$3 ;; *) n=$2 ;; esac\n"
                     "  head -c \"$n\" > /dev/null\n"
                     "  printf '" + reply + "'\n"
                     "done\n");
}

// One line per start, across all the processes that ran the script, because each start appends.
size_t vision_spawns(const TempDir& dir) {
  const std::string text = testing_util::read_file(dir.file("spawns"));
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Signal 0 only asks whether the pid exists. A killed child that nobody has waited for is a zombie
// and still exists, so a true result means the child was reaped as well as ended.
bool vision_child_gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Cuts both waits before a retry to 1 ms, so tests that run through the retries stay quick; their
// log lines then name a wait of `0s`. A test of the default waits has to call
// `VisionHelper::spawn` itself.
VisionHelper vision_spawn(const std::string& path) {
  auto helper = VisionHelper::spawn(path);
  EXPECT_TRUE(helper.has_value()) << helper.error().message();
  helper->set_retry_waits({1ms, 1ms});
  return std::move(*helper);
}

// What the engine wrote to standard error while `body` ran.
template <class F>
std::string vision_stderr_of(F&& body) {
  // gtest allows one capture of standard error at a time, so calls to this must not nest. Only the
  // text is returned: a body hands out its own result through a variable it captures by reference.
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// Each case sends the same request twice to one client. A reply read through to its END line
// leaves the stream at a known place, so the helper is kept even if the contents are then refused;
// a reply whose end cannot be found costs the helper its place.
TEST(VisionHelperTest, BinaryRepliesAreCheckedAndOnlyAFullyReadReplyKeepsTheHelper) {
  enum class Op { kDecode, kEncode, kPages2, kPages3 };
  struct Case {
    const char* name;
    Op op;
    std::string reply;
    std::string error;  // empty: success with bytes "abcde"
    // 1 means the second request went to the same process. 2 means the first reply made the client
    // give the helper up and the second request started another. The second bad reply adds no
    // third start, since a replacement is started only when a request needs it.
    size_t spawns_after_two;
  };
  // `PNG 5 7 9` announces 5 bytes, width 7 and height 9, then come `abcde` and END. With `PNG 5 7
  // x` the count is good, so payload and trailer can still be consumed before the height is
  // refused: one start. With `PNG x5 7 9` the length is unknown and nothing after it can be
  // placed: two starts. `END\r\n` is not accepted as the trailer.
  const std::vector<Case> cases = {
      {"decode", Op::kDecode, "PNG 5 7 9\\nabcdeEND\\n", "", 1},
      {"dims missing", Op::kDecode, "PNG 5 7\\nabcdeEND\\n", "DECODE reply missing dims: [\"7\"]", 1},
      {"bad height", Op::kDecode, "PNG 5 7 x\\nabcdeEND\\n", "bad height: invalid digit found in string", 1},
      {"encode", Op::kEncode, "DATA 5\\nabcdeEND\\n", "", 1},
      {"two pages", Op::kPages2, "DATA 5 2\\nabcdeEND\\n", "", 1},
      {"three sent", Op::kPages3, "DATA 5 2\\nabcdeEND\\n", "ENCODEPAGES wrote 2 page(s) for the 3 sent", 1},
      {"error reply", Op::kDecode, "ERROR DECODE: could not decode image (14 bytes)\\nEND\\n",
       "helper error: DECODE: could not decode image (14 bytes)", 1},
      {"bad count", Op::kDecode, "PNG x5 7 9\\n",
       "bad byte count in \"PNG x5 7 9\": invalid digit found in string", 2},
      {"wrong tag", Op::kEncode, "PNG 5\\n", "helper: expected `DATA <n> ..`, got \"PNG 5\"", 2},
      {"no END", Op::kDecode, "PNG 5 7 9\\nabcdeEND\\r\\n", "helper: expected END trailer, got \"END\\r\\n\"", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    VisionHelper helper = vision_spawn(vision_looping_fake(dir, c.reply));
    for (int round = 0; round < 2; ++round) {
      std::expected<std::string, EngineError> got;
      switch (c.op) {
        case Op::kDecode:
          if (auto d = helper.decode_image(kVisionPng)) {
            EXPECT_EQ(d->width, 7u);
            EXPECT_EQ(d->height, 9u);
            got = std::move(d->png);
          } else {
            got = std::unexpected(std::move(d).error());
          }
          break;
        case Op::kEncode:
          got = helper.encode_png(kVisionPng, "jpeg");
          break;
        case Op::kPages2:
          got = helper.encode_pages({"p1", "page2"}, "tiff");
          break;
        // The fake's reply claims 2 pages whatever was sent, so only the client's comparison with
        // its own page count can catch the mismatch.
        case Op::kPages3:
          got = helper.encode_pages({"p1", "p2", "p3"}, "tiff");
          break;
      }
      if (c.error.empty()) {
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(*got, "abcde");
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), c.error);
      }
    }
    // Read after both rounds, when every helper that was started has replied and so has recorded
    // itself.
    EXPECT_EQ(vision_spawns(dir), c.spawns_after_two);
  }
}

// The fake stores what it received before it replies, so all three files are complete once
// `encode_pages` returns.
TEST(VisionHelperTest, RequestsAreFramedAndTheChildHoldsTheRecognizerToOneThread) {
  TempDir dir;
  const std::string helper_path = vision_fake(
      dir,
      "printf '%s' \"$OMP_THREAD_LIMIT\" > '" + dir.file("omp") + "'\n"
      "IFS= read -r line\nprintf '%s' \"$line\" > '" + dir.file("header") + "'\n"
      "set -- $line\nhead -c \"$3\" > '" + dir.file("payload") + "'\n"
      "printf 'DATA 1 2\\nxEND\\n'\n");
  // Set before the spawn because a child takes its environment at its start. The value 8 differs
  // from the expected 1, which shows that the client replaces an inherited limit instead of only
  // filling in a missing one.
  testing_util::ScopedEnv omp("OMP_THREAD_LIMIT", "8");
  VisionHelper helper = vision_spawn(helper_path);
  auto got = helper.encode_pages({"ab", "c"}, "tiff");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(testing_util::read_file(dir.file("header")), "ENCODEPAGES tiff 11");
  // Each page is preceded by its length as four bytes, highest first: 4 + 2 for `ab` and 4 + 1 for
  // `c` make the 11 in the header. The explicit length keeps the string from ending at its first
  // zero byte.
  EXPECT_EQ(testing_util::read_file(dir.file("payload")), std::string("\0\0\0\2ab\0\0\0\1c", 11));
  EXPECT_EQ(testing_util::read_file(dir.file("omp")), "1");
}

// Covers how word lines are turned into boxes in points, and which bad replies cost the helper its
// place. Unlike a bad height in a binary reply, a line that does not parse leads to a new helper
// even though END follows it.
TEST(VisionHelperTest, WordLinesBecomePointsAndBadLinesReplaceTheHelper) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<OcrWord> words;
    std::string error;
    size_t spawns_after_two;
  };
  // Pixels become points by 72 / dpi, and width and height become the far corner. At 300 dpi, x
  // 300 gives 72, y 600 gives 144, x + w = 450 gives 108 and y + h = 630 gives 151.2. A missing
  // `conf` reads as 0, unknown keys are ignored and an empty line is skipped. Column 42 in the
  // duplicate-key error is the closing brace, the end of the object, not the place of the second
  // `x`.
  const std::vector<Case> cases = {
      {"object", "{\"text\":\"Anna\",\"x\":300,\"y\":600,\"w\":150,\"h\":30,\"conf\":0.5,\"extra\":1}\\nEND\\n",
       {{"Anna", 72, 144, 108, 151.2f, 0.5f}}, "", 1},
      {"array, no conf", "\\n[\"Bo\",300,600,150,30]\\nEND\\n", {{"Bo", 72, 144, 108, 151.2f, 0}}, "", 1},
      {"not JSON", "Anna\\nEND\\n", {}, "parse \"Anna\": [json.exception.parse_error.101] parse error: syntax error", 2},
      {"duplicate key", "{\"text\":\"A\",\"x\":1,\"x\":2,\"y\":1,\"w\":1,\"h\":1}\\nEND\\n", {},
       "parse \"{\\\"text\\\":\\\"A\\\",\\\"x\\\":1,\\\"x\\\":2,\\\"y\\\":1,\\\"w\\\":1,\\\"h\\\":1}\": duplicate "
       "field `x` at line 1 column 42",
       2},
      {"trailing value", "[\"A\",1,1,1,1] 7\\nEND\\n", {},
       "parse \"[\\\"A\\\",1,1,1,1] 7\": [json.exception.parse_error.101] parse error: syntax error", 2},
      {"plain error", "ERROR could not decode PNG payload (14 bytes)\\nEND\\n", {},
       "helper error: could not decode PNG payload (14 bytes)", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    VisionHelper helper = vision_spawn(vision_looping_fake(dir, c.reply));
    for (int round = 0; round < 2; ++round) {
      // The 300 is the resolution the expected boxes are worked out from. The plain error is
      // neither retried nor a reason to replace the helper: two rounds, one start.
      auto got = helper.recognize(kVisionPng, 300);
      if (c.error.empty()) {
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(*got, c.words);
      } else {
        ASSERT_FALSE(got.has_value());
        // The reader's own wording goes on after "syntax error"; a reader error closes with its
        // position.
        EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
        // Leaves out the plain helper error, which comes from the helper's own text and has no
        // position in a line.
        if (c.error.starts_with("parse")) {
          EXPECT_NE(got.error().message().find(" at line 1 column "), std::string::npos);
        }
      }
    }
    EXPECT_EQ(vision_spawns(dir), c.spawns_after_two);
  }
}

// The fake leaves a marker file on its first run, because a shell variable would not outlive the
// process. The closing `cat` keeps it running until its input is closed.
TEST(VisionHelperTest, ARecognizerFailureIsRetriedOnceOnAFreshHelperAfterTwoSeconds) {
  TempDir dir;
  // The first start fails the request, every later one reads a word.
  const std::string path = vision_fake(
      dir, "IFS= read -r line\nset -- $line\nhead -c \"$2\" >/dev/null\n"
           "if [ ! -e '" + dir.file("failed") + "' ]; then touch '" + dir.file("failed") + "'\n"
           "  printf 'ERROR OCR_FAILED: recognizer timed out\\nEND\\n'\n"
           "else printf '[\"Anna\",72,72,72,72,0.9]\\nEND\\n'; fi\n"
           "cat > /dev/null\n");
  // Spawned directly, not through `vision_spawn`, so that the default waits stay in force; the
  // test therefore really takes the two seconds.
  auto helper = VisionHelper::spawn(path);
  ASSERT_TRUE(helper.has_value());
  std::expected<std::vector<OcrWord>, EngineError> got;
  const std::string log = vision_stderr_of([&] { got = helper->recognize(kVisionPng, 72); });
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // At 72 dpi a pixel is a point, so the box runs from 72 to 72 + 72 = 144 both ways.
  EXPECT_EQ(*got, (std::vector<OcrWord>{{"Anna", 72, 72, 144, 144, 0.9f}}));
  EXPECT_EQ(log, "[ocr] recognizer timed out — retry 1/2 on a fresh helper in 2s\n");
  // An OCR_FAILED reply moves the request to a new process although its frame was complete, unlike
  // the other error replies, which keep the helper.
  EXPECT_EQ(vision_spawns(dir), 2u);
}

// Two ways to end without words: a recognizer that fails each time, and one that reports nothing
// on a picture that cannot be checked. Both use up the retries and must end in an error, never in
// an empty word list that would pass for a blank page.
TEST(VisionHelperTest, EmptyReadingsAreCheckedForInkAndPersistentFailuresAreUnreadable) {
  TempDir dir;
  VisionHelper always_failing = vision_spawn(vision_looping_fake(dir, "ERROR OCR_FAILED: no text\\nEND\\n"));
  // A default-constructed `std::expected` holds a value, here an empty list, so the ASSERT_FALSE
  // below passes only if the call really stored an error.
  std::expected<std::vector<OcrWord>, EngineError> got;
  std::string log = vision_stderr_of([&] { got = always_failing.recognize(kVisionPng, 72); });
  ASSERT_FALSE(got.has_value());
  const auto* unreadable = got.error().root_cause().get_if<EngineError::OcrUnreadable>();
  ASSERT_NE(unreadable, nullptr);
  EXPECT_EQ(unreadable->detail, "no text, after 2 retries");
  EXPECT_EQ(log,
            "[ocr] no text — retry 1/2 on a fresh helper in 0s\n"
            "[ocr] no text — retry 2/2 on a fresh helper in 0s\n");
  // The first attempt and two retries, each on its own process.
  EXPECT_EQ(vision_spawns(dir), 3u);

  // An empty reading of a raster that does not decode is no proof of a blank page.
  TempDir dir2;
  // A bare END is a well-formed reply with no words. The client then tries to look for ink in the
  // raster itself, and `kVisionPng` cannot be decoded. `dir2` gives this half its own start count.
  VisionHelper empty = vision_spawn(vision_looping_fake(dir2, "END\\n"));
  log = vision_stderr_of([&] { got = empty.recognize(kVisionPng, 72); });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "OCR_UNREADABLE: text on this page could not be read (Vision read no words and the page raster could "
            "not be decoded to check it, after 2 retries) — refusing to treat an unread page as having nothing to "
            "redact. Nothing was written.");
  EXPECT_EQ(vision_spawns(dir2), 3u);
}

// A time-out is treated apart from a recognizer failure: the page is refused at once, with no
// second attempt, and the client stays usable for the next request.
TEST(VisionHelperTest, AHelperThatNeverAnswersIsKilledAtTheDeadlineAndNotRetried) {
  TempDir dir;
  // The first start hangs (a shell waiting on a child that holds its output); later ones answer.
  const std::string path = vision_fake(
      dir, "if [ ! -e '" + dir.file("hung") + "' ]; then touch '" + dir.file("hung") + "'; sleep 600; fi\n"
           "IFS= read -r line\nset -- $line\nhead -c \"$2\" >/dev/null\nprintf 'END\\n'\ncat >/dev/null\n");
  VisionHelper helper = vision_spawn(path);
  // Replaces the deadline that would otherwise depend on the raster, and has to be set before the
  // request it should limit.
  helper.set_timeout(300ms);
  const pid_t hung = helper.pid();
  std::expected<std::vector<OcrWord>, EngineError> got;
  const std::string log = vision_stderr_of([&] { got = helper.recognize(kVisionPng, 72); });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "OCR_UNREADABLE: text on this page could not be read (the OCR helper did not answer a IMAGE request "
            "within 0.3 s and was stopped) — refusing to treat an unread page as having nothing to redact. "
            "Nothing was written.");
  EXPECT_EQ(log, "[ocr] the OCR helper did not answer a IMAGE request within 0.3 s and was killed\n");
  EXPECT_TRUE(helper.needs_respawn());
  // Still one: the killed helper is only marked for replacement, and the next request does the
  // starting.
  EXPECT_EQ(vision_spawns(dir), 1u);

  helper.set_timeout(60s);  // a loaded machine may take seconds to start the fresh helper
  auto orient = helper.orient(kVisionPng, 72);  // a fresh helper serves the next request
  ASSERT_TRUE(orient.has_value()) << orient.error().message();
  // The later starts answer with END alone. A reply without an orientation line reads as upright
  // and not mirrored.
  EXPECT_EQ(*orient, (OrientAnswer{0, false}));
  EXPECT_NE(helper.pid(), hung);
  EXPECT_EQ(vision_spawns(dir), 2u);
}

// A PNG's signature and header chunk for a picture of `width` x `height`; nothing after it.
std::string vision_png_header(uint32_t width, uint32_t height) {
  // Eight signature bytes, the chunk length 13 and the chunk name make 16 bytes. The length is
  // passed because the literal contains zero bytes.
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (const uint32_t v : {width, height}) {
    // PNG stores numbers highest byte first: 1024 becomes 00 00 04 00.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  }
  // Width and height take 8 of the chunk's 13 bytes, and these five fill the rest. No checksum
  // follows, so this is enough to read a size from but not a picture that decodes.
  return out + std::string("\x08\x00\x00\x00\x00", 5);
}

// A helper that never answers: each request ends at its deadline, whatever the machine's load.
std::string vision_hanging_fake(const TempDir& dir) { return vision_fake(dir, "sleep 600\n"); }

// The helper never replies, so the deadline named in the error and in the log is the one the
// client worked out from the PNG header.
TEST(VisionHelperTest, ARequestsDeadlineGrowsWithItsRasterUpToTheCeiling) {
  struct Case {
    const char* name;
    std::string png;
    const char* within;  // the deadline the time-out names
  };
  // 100 ms, 200 ms more per megapixel (2^20 pixels), 900 ms at most.
  const ocr::RequestDeadline deadline{100ms, 200ms, 900ms};
  // 1024 x 1024 is one megapixel: 100 + 200 = 300 ms. 2048 x 1280 is 2.5 of them: 100 + 500 = 600
  // ms. 100000 x 100000 is 10^10 pixels, past what 32 bits hold, and is cut to 900 ms; an
  // overflowing product would give a shorter time. A size that cannot be read gets the longest
  // wait, not the shortest.
  const std::vector<Case> cases = {
      {"one megapixel", vision_png_header(1024, 1024), "0.3"},
      {"two and a half", vision_png_header(2048, 1280), "0.6"},
      {"past the ceiling", vision_png_header(100000, 100000), "0.9"},
      {"not a PNG: its size is unknown", std::string(kVisionPng), "0.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    VisionHelper helper = vision_spawn(vision_hanging_fake(dir));
    helper.set_deadline(deadline);
    std::expected<OrientAnswer, EngineError> got;
    const std::string log = vision_stderr_of([&] { got = helper.orient(c.png, 72); });
    ASSERT_FALSE(got.has_value());
    const auto* unreadable = got.error().root_cause().get_if<EngineError::OcrUnreadable>();
    ASSERT_NE(unreadable, nullptr) << got.error().message();
    EXPECT_EQ(unreadable->detail, fmt::format("the OCR helper did not answer a ORIENT request within {} s and "
                                              "was stopped",
                                              c.within));
    EXPECT_EQ(log, fmt::format("[ocr] the OCR helper did not answer a ORIENT request within {} s and was killed\n",
                               c.within));
  }
  // The engine's own figures: a 300 dpi letter page (2550 x 3300) gets several times the 15-20 s
  // it takes on a loaded machine; the largest page raster the feed asks for gets the ceiling.
  const ocr::RequestDeadline engine;
  // 2550 x 3300 is 8,415,000 pixels, about 8 megapixels of 2^20.
  EXPECT_GE(engine.for_pixels(uint64_t{2550} * 3300), 60s);
  EXPECT_EQ(engine.for_pixels(uint64_t{288} << 20), ocr::kDeadlineCeiling);
}

// Time-outs are counted per page and across request kinds: one IMAGE and one ORIENT on page 4 use
// up its two.
TEST(VisionHelperTest, APageThatHungTheHelperTwiceGetsNoThirdHelper) {
  TempDir dir;
  VisionHelper helper = vision_spawn(vision_hanging_fake(dir));
  helper.set_timeout(200ms);
  // The counter covers the whole test process, so the checks compare against its value after the
  // first spawn. It also does not depend on a script having written its `spawns` line before it
  // was killed.
  const uint64_t first_start = helper_process::helpers_started();
  const std::string png = vision_png_header(1700, 2200);
  // The page number and the count appear in the log because these requests name a page; the
  // earlier tests leave the page out and get the shorter line.
  const auto timed_out = [](uint32_t page, const char* request, int count) {
    return fmt::format(
        "[ocr] page {}: the OCR helper did not answer a {} request within 0.2 s and was killed (time-out {} of 2 "
        "for the page)\n",
        page, request, count);
  };

  std::expected<std::vector<OcrWord>, EngineError> words;
  std::string log = vision_stderr_of([&] { words = helper.recognize(png, 200, 4); });
  ASSERT_FALSE(words.has_value());
  EXPECT_EQ(log, timed_out(4, "IMAGE", 1));  // a time-out is not retried
  EXPECT_EQ(helper_process::helpers_started(), first_start);

  std::expected<OrientAnswer, EngineError> turn;
  log = vision_stderr_of([&] { turn = helper.orient(png, 200, 4); });
  ASSERT_FALSE(turn.has_value());
  EXPECT_EQ(log, timed_out(4, "ORIENT", 2));
  // The helper killed by the first request is replaced here, when the second one needs it.
  EXPECT_EQ(helper_process::helpers_started(), first_start + 1);

  // Twice is enough: neither request starts a helper or waits, and the page's OCR is refused.
  const std::string refused =
      "OCR_UNREADABLE: text on this page could not be read (the OCR helper was stopped 2 times on page 4 for not "
      "answering in time; no further helper is started for it) — refusing to treat an unread page as having "
      "nothing to redact. Nothing was written.";
  log = vision_stderr_of([&] { words = helper.recognize(png, 200, 4); });
  ASSERT_FALSE(words.has_value());
  EXPECT_EQ(words.error().message(), refused);
  // Appended to the log of the refused `recognize`, so the one check for an empty log covers both
  // requests.
  log += vision_stderr_of([&] { turn = helper.orient(png, 200, 4); });
  ASSERT_FALSE(turn.has_value());
  EXPECT_EQ(turn.error().message(), refused);
  EXPECT_EQ(log, "");
  EXPECT_EQ(helper_process::helpers_started(), first_start + 1);

  // Another page still gets a fresh helper.
  log = vision_stderr_of([&] { words = helper.recognize(png, 200, 5); });
  ASSERT_FALSE(words.has_value());
  EXPECT_EQ(log, timed_out(5, "IMAGE", 1));
  // The refusal belongs to page 4 and not to the client: page 5 starts its own count at 1.
  EXPECT_EQ(helper_process::helpers_started(), first_start + 2);
}

// An unmirrored half turn is applied only when the inverted score clearly beats the upright one;
// otherwise the answer falls back to 0 and the scores are logged. Mirrored and sideways answers
// pass through without that test.
TEST(VisionHelperTest, OrientationLinesAndTheUpsideDownMargin) {
  struct Case {
    const char* name;
    std::string line;
    OrientAnswer answer;
    std::string log;
  };
  const std::string no_margin = " — no decisive margin, keeping the page as-is\n";
  // 70 against 30 is a lead of 40 and enough; 69 against 30 is not. When the upright score is very
  // low a lead of 10 suffices: 14 against 4 turns the page, 9 against 0 does not. An upright score
  // of 8 is already too high for that, so 40 against 8, a lead of 32, is refused. Missing scores
  // count as 0 and 0. The mirrored case keeps its 180 despite an upright score of 500.
  const std::vector<Case> cases = {
      {"decisive", "{\"rot\":180,\"mirror\":false,\"score\":70,\"scores\":{\"0\":30,\"90\":0,\"180\":70}}",
       {180, false}, ""},
      {"one short", "{\"rot\":180,\"mirror\":false,\"scores\":{\"0\":30,\"180\":69}}", {0, false},
       "orientation: probe said 180 but upright scored 30 vs inverted 69" + no_margin},
      {"no scores", "[180,false]", {0, false}, "orientation: probe said 180 but upright scored 0 vs inverted 0" + no_margin},
      // A few short lines upside down: the upright reading spells nothing, the inverted one a few
      // words, far from 40 letters.
      {"few lines", "{\"rot\":180,\"mirror\":false,\"scores\":{\"0\":0,\"180\":12}}", {180, false}, ""},
      {"few lines, one word upright", "{\"rot\":180,\"mirror\":false,\"scores\":{\"0\":4,\"180\":14}}",
       {180, false}, ""},
      {"few lines, too little", "{\"rot\":180,\"mirror\":false,\"scores\":{\"0\":0,\"180\":9}}", {0, false},
       "orientation: probe said 180 but upright scored 0 vs inverted 9" + no_margin},
      {"two words upright", "{\"rot\":180,\"mirror\":false,\"scores\":{\"0\":8,\"180\":40}}", {0, false},
       "orientation: probe said 180 but upright scored 8 vs inverted 40" + no_margin},
      {"mirrored", "[180,true,{\"0\":500}]", {180, true}, ""},
      {"sideways", "{\"rot\":90,\"mirror\":false}", {90, false}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string escaped;
    // The line becomes part of the fake's printf format, where a single percent sign would start a
    // conversion.
    for (char ch : c.line) {
      if (ch == '%') escaped += '%';
      escaped += ch;
    }
    VisionHelper helper = vision_spawn(vision_looping_fake(dir, escaped + "\\nEND\\n"));
    std::expected<OrientAnswer, EngineError> got;
    const std::string log = vision_stderr_of([&] { got = helper.orient(kVisionPng, 150); });
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.answer);
    EXPECT_EQ(log, c.log);
  }
}

TEST(VisionHelperTest, AnAnnouncedReplyPastTheBoundIsRefusedWithoutWaitingForIt) {
  TempDir dir;
  // 2^60 bytes announced, then nothing: a client that tried to read (or reserve) them would hang
  // until the long deadline or fail to allocate.
  const std::string path = vision_fake(
      dir, "IFS= read -r line\nset -- $line\nhead -c \"$2\" >/dev/null\nprintf 'PNG 1152921504606846976 1 1\\n'\n"
           "exec sleep 600\n");
  VisionHelper helper = vision_spawn(path);
  // Long on purpose, so that the refusal has to come from the announced size and not from the
  // clock.
  helper.set_timeout(60s);
  auto got = helper.decode_image(kVisionPng);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("helper: PNG reply announces 1152921504606846976 bytes, more than"))
      << got.error().message();
  // The stream stands in the middle of a reply that was never taken, so this helper cannot serve
  // another request.
  EXPECT_TRUE(helper.needs_respawn());
}

// The looping fake ends by itself once its input closes. The second one never reads its input and
// ignores TERM, so neither closing the pipe nor a polite signal ends it.
TEST(VisionHelperTest, DroppingEndsTheHelperAndKillsOneThatIgnoresItsInput) {
  TempDir dir;
  pid_t prompt = -1;
  pid_t stubborn = -1;
  {
    // The pids are copied out inside each scope, because the check runs after the helper object is
    // gone.
    VisionHelper helper = vision_spawn(vision_looping_fake(dir, "END\\n"));
    prompt = helper.pid();
  }
  EXPECT_TRUE(vision_child_gone(prompt));
  {
    VisionHelper helper = vision_spawn(vision_fake(dir, "trap '' TERM\nwhile :; do sleep 1; done\n", "stubborn.sh"));
    stubborn = helper.pid();
  }
  EXPECT_TRUE(vision_child_gone(stubborn));  // killed after the polls and reaped
}

// The script exits without reading anything, so the client's write meets a pipe with no reader. By
// default that raises SIGPIPE, which would end the whole engine process.
TEST(VisionHelperTest, WritingToADeadHelperIsAnErrorNotASignal) {
  TempDir dir;
  VisionHelper helper = vision_spawn(vision_fake(dir, "exit 0\n"));
  // 4 MiB cannot fit in the pipe's buffer. A small payload might be accepted there even though
  // nobody will read it, and the write would not fail.
  const std::string png(4 << 20, 'x');  // more than a pipe holds
  auto got = helper.recognize(png, 72);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "helper write: Broken pipe");
  // If the signal were merely blocked during the write, it would stay pending and strike as soon
  // as it was unblocked, so the test also checks that none is left waiting.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// A missing program is reported by `spawn` itself, not by the first request sent to the helper.
TEST(VisionHelperTest, StartFailuresNameThePath) {
  TempDir dir;
  const std::string missing = dir.file("no-such-helper");
  auto got = VisionHelper::spawn(missing);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "spawn velmora-ocr at " + missing + ": No such file or directory");
}

// The files are created step by step, since the choice depends on which ones exist.
TEST(VisionHelperTest, TheHelperPathPrefersTheBundleFolderThenTheEngineFolder) {
  TempDir dir;
  const std::filesystem::path engine = dir.file("bin/velmora-engine");
  std::filesystem::create_directories(dir.file("bin/_internal"));
  const std::string internal = dir.file("bin/_internal/velmora-ocr");
  const std::string beside = dir.file("bin/velmora-ocr");
  // Clears the variable for the test, so that a setting on the machine does not decide the first
  // checks.
  testing_util::ScopedEnv no_override("REDACT_VELMORA_OCR_BIN", nullptr);

  EXPECT_EQ(ocr::default_helper_path(engine), internal);  // neither exists
  testing_util::write_file(beside, "x");
  // The file beside the engine is chosen only while the `_internal` one is missing; two lines on,
  // with both present, `_internal` wins.
  EXPECT_EQ(ocr::default_helper_path(engine), beside);
  testing_util::write_file(internal, "x");
  EXPECT_EQ(ocr::default_helper_path(engine), internal);
  // With no engine path known the result is relative, so it is resolved against the working
  // directory.
  EXPECT_EQ(ocr::default_helper_path(std::nullopt), "_internal/velmora-ocr");

  testing_util::ScopedEnv over("REDACT_VELMORA_OCR_BIN", "/opt/ocr/velmora-ocr");
  EXPECT_EQ(ocr::default_helper_path(engine), "/opt/ocr/velmora-ocr");
  // Inside an application bundle an override from outside it is not trusted.
  const std::filesystem::path bundled = dir.file("Velmora.app/Contents/MacOS/velmora-engine");
  std::filesystem::create_directories(bundled.parent_path());
  // The override is still set at this point. Nothing exists in the bundle's `_internal` folder
  // either, so its path is returned as the default, as in the first check.
  EXPECT_EQ(ocr::default_helper_path(bundled), dir.file("Velmora.app/Contents/MacOS/_internal/velmora-ocr"));
}

// `disarm` tells whether the watchdog fired: false for the ten-minute one called off at once, true
// for the 50 ms one left to run out. `exec` makes the sleep itself the watched pid, with no shell
// in between.
TEST(VisionHelperTest, TheWatchdogFiresOnlyWhenTheDeadlinePasses) {
  TempDir dir;
  VisionHelper helper = vision_spawn(vision_fake(dir, "exec sleep 600\n"));
  {
    auto dog = ocr::Watchdog::arm(helper.pid(), 10min);
    EXPECT_FALSE(dog.disarm());
  }
  EXPECT_FALSE(vision_child_gone(helper.pid()));
  auto dog = ocr::Watchdog::arm(helper.pid(), 50ms);
  // Wait (without reaping: the helper's drop does that) until the child is a zombie.
  const std::string stat = "/proc/" + std::to_string(helper.pid()) + "/stat";
  // Looks for up to 2000 x 5 ms, about 10 s, for the state letter Z, which follows the bracketed
  // program name in the stat line. `vision_child_gone` would not do here: a zombie still counts as
  // existing.
  for (int i = 0; i < 2000 && testing_util::read_file(stat).find(") Z ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(dog.disarm());
  EXPECT_TRUE(dog.disarm());  // the answer stays
}

}  // namespace
}  // namespace velmora::engine
