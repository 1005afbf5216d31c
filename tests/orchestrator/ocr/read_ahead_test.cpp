// Reading OCR pages ahead: the worker count, the pool's hand-over in page order, and the feed's
// read-ahead against fake OCR helpers (shell scripts) over real page rasters.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ocr_test_util.h"
#include "orchestrator/entry/docbudget.h"
#include "orchestrator/ocr/feed.h"
#include "orchestrator/ocr/read_ahead.h"
#include "support/test_util.h"

namespace velmora::engine {
namespace {

using testing_util::TempDir;

TEST(ReadAheadWorkersTest, ProcessorsMemoryAndPagesBoundTheWorkers) {
  struct Case {
    const char* what;
    size_t pages;
    size_t processors;
    std::optional<uint64_t> bytes;
    size_t workers;
  };
  const uint64_t gib = ocr::kReadAheadWorkerBytes;
  const std::vector<Case> cases = {
      {"one page is read by the run alone", 1, 16, std::nullopt, 0},
      {"no page", 0, 16, std::nullopt, 0},
      {"many processors stop at the cap", 40, 64, std::nullopt, ocr::kMaxReadAheadWorkers},
      {"two processors", 40, 2, std::nullopt, 2},
      {"an unknown processor count is one", 40, 0, std::nullopt, 1},
      {"fewer pages than processors", 3, 16, std::nullopt, 3},
      {"memory for two workers", 40, 16, 2 * gib + 5, 2},
      {"too little memory still leaves one", 40, 16, gib / 2, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ocr::read_ahead_workers(c.pages, c.processors, c.bytes), c.workers) << c.what;
  EXPECT_EQ(ocr::read_ahead_workers(1), 0u);
  EXPECT_GE(ocr::read_ahead_workers(8), 1u);
}

// A page's reading: one word naming the page.
ocr::AheadPage ra_reading(uint32_t page) {
  ocr::AheadPage out;
  out.dpi = 100;
  out.words.push_back(OcrWord{"p" + std::to_string(page), 0, 0, 1, 1, 1});
  return out;
}

TEST(ReadAheadPoolTest, ReadingsAreHandedOverInPageOrderAndFailedPagesAreLeftToTheRun) {
  // Pages 4 and 9 are not read by their jobs; each worker's job is built and dropped on its own
  // thread.
  std::mutex mutex;
  std::map<std::thread::id, int> jobs_built;
  std::set<std::thread::id> jobs_dropped_on_own_thread;
  struct Dropped {
    std::mutex* mutex;
    std::set<std::thread::id>* dropped;
    std::thread::id built_on = std::this_thread::get_id();
    ~Dropped() {
      std::lock_guard lock(*mutex);
      if (std::this_thread::get_id() == built_on) dropped->insert(built_on);
    }
  };
  for (const size_t workers : {size_t{1}, size_t{3}}) {
    jobs_built.clear();
    jobs_dropped_on_own_thread.clear();
    {
      ocr::ReadAheadPool pool({1, 3, 4, 7, 9, 12}, workers, [&](const auto&) {
        {
          std::lock_guard lock(mutex);
          ++jobs_built[std::this_thread::get_id()];
        }
        auto guard = std::make_shared<Dropped>(&mutex, &jobs_dropped_on_own_thread);
        return ocr::ReadAheadPool::Job([guard](uint32_t page) -> std::optional<ocr::AheadPage> {
          if (page == 4 || page == 9) return std::nullopt;
          return ra_reading(page);
        });
      });
      struct Take {
        uint32_t page;
        std::optional<std::string> word;  // nullopt: nothing handed over
      };
      const std::vector<Take> takes = {
          {0, std::nullopt},                     // not one of the pool's pages
          {1, "p1"},         {1, std::nullopt},  // taken already
          {4, std::nullopt},                     // its job gave nothing; page 3 is passed over
          {3, std::nullopt},                     // passed over
          {7, "p7"},         {9, std::nullopt}, {12, "p12"},
      };
      for (const Take& t : takes) {
        auto got = pool.take(t.page);
        ASSERT_EQ(got.has_value(), t.word.has_value()) << workers << " workers, page " << t.page;
        if (got) {
          ASSERT_EQ(got->words.size(), 1u);
          EXPECT_EQ(got->words[0].text, *t.word);
        }
      }
      EXPECT_TRUE(pool.finished());
    }
    EXPECT_EQ(jobs_built.size(), workers);
    for (const auto& [thread, built] : jobs_built) EXPECT_EQ(built, 1) << "one job per worker";
    EXPECT_EQ(jobs_dropped_on_own_thread.size(), workers);
  }
}

TEST(ReadAheadPoolTest, DroppingThePoolStopsBlockedJobsAndNothingIsReadPastTheWindow) {
  // No page is taken: the workers read at most their window, and jobs that wait for the stop
  // flag end when the pool is dropped.
  std::atomic<size_t> started{0};
  std::atomic<size_t> saw_stop{0};
  const size_t workers = 2;
  {
    ocr::ReadAheadPool pool(
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, workers,
        [&](const std::shared_ptr<const std::atomic<bool>>& stop) {
          return ocr::ReadAheadPool::Job([&, stop](uint32_t) -> std::optional<ocr::AheadPage> {
            ++started;
            while (!stop->load()) std::this_thread::yield();
            ++saw_stop;
            return std::nullopt;
          });
        });
  }
  EXPECT_LE(started.load(), workers * ocr::kReadAheadPagesPerWorker);
  EXPECT_EQ(saw_stop.load(), started.load());

  // A pool without workers hands nothing over and never blocks.
  ocr::ReadAheadPool idle({2, 5}, 0, [](const auto&) { return ocr::ReadAheadPool::Job(); });
  EXPECT_FALSE(idle.take(2).has_value());
  EXPECT_FALSE(idle.take(5).has_value());
  EXPECT_TRUE(idle.finished());
}

// A fake OCR helper over real rasters: it answers each IMAGE request with one word, the
// checksum of the raster, unless that checksum is listed in the folder's "fail" file; each
// helper writes its process id to "pids", each request's checksum to "requests" and its process
// id, request and checksum to "asked". An ORIENT request is answered from the folder's "orient"
// file (lines "checksum reply"; upright for a raster not listed), or fails as above.
std::string ra_fake_helper(const TempDir& dir) {
  const std::string path = dir.file("fake-ocr.sh");
  testing_util::write_file(
      path, "#!/bin/sh\necho $$ >> '" + dir.file("pids") +
                "'\n"
                "while IFS= read -r line; do\n"
                "  set -- $line\n"
                "  sum=$(head -c \"$2\" | cksum | cut -d' ' -f1)\n"
                "  echo \"$sum\" >> '" +
                dir.file("requests") +
                "'\n"
                "  echo \"$$ $1 $sum\" >> '" +
                dir.file("asked") +
                "'\n"
                "  if grep -qx \"$sum\" '" +
                dir.file("fail") +
                "' 2>/dev/null; then\n"
                "    printf 'ERROR OCR_FAILED: unreadable\\nEND\\n'\n"
                "  elif [ \"$1\" = ORIENT ]; then\n"
                "    reply=$(grep \"^$sum \" '" +
                dir.file("orient") +
                "' 2>/dev/null | cut -d' ' -f2-)\n"
                "    printf '%s\\nEND\\n' \"${reply:-[0,false]}\"\n"
                "  else\n"
                "    printf "
                "'{\"text\":\"%s\",\"x\":10,\"y\":20,\"w\":300,\"h\":40,\"conf\":0.9}\\nEND\\n' "
                "\"$sum\"\n"
                "  fi\n"
                "done\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

size_t ra_requests(const TempDir& dir) {
  const std::string text = testing_util::read_file(dir.file("requests"));
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<pid_t> ra_helper_pids(const TempDir& dir) {
  std::istringstream in(testing_util::read_file(dir.file("pids")));
  std::vector<pid_t> out;
  for (pid_t pid = 0; in >> pid;) out.push_back(pid);
  return out;
}

bool ra_process_gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// The requests one helper was asked, in order: "{request} {checksum}".
std::vector<std::string> ra_asked_by(const TempDir& dir, pid_t pid) {
  std::istringstream in(testing_util::read_file(dir.file("asked")));
  std::vector<std::string> out;
  pid_t who = 0;
  std::string request;
  std::string sum;
  while (in >> who >> request >> sum) {
    if (who == pid) out.push_back(request + " " + sum);
  }
  return out;
}

// The pre-pass's own lines of a captured standard error (the helpers write there too).
std::string ra_orient_lines(const std::string& log) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("orientation: ")) out += line + "\n";
  }
  return out;
}

class ReadAheadFeedTest : public ocr_test::RasterTest {
 protected:
  // Four pages, each its own raster.
  const std::string pdf_ = ocr_test::pages_with_lines(
      {{"First page of the fixture"}, {"Second page"}, {"Third page here"}, {"Last one"}});
  const std::vector<uint32_t> pages_{0, 1, 2, 3};

  OcrFeed feed_over(const std::string& helper) {
    auto spawned = VisionHelper::spawn(helper);
    EXPECT_TRUE(spawned.has_value()) << spawned.error().message();
    spawned->set_retry_waits({std::chrono::milliseconds(1), std::chrono::milliseconds(1)});
    return OcrFeed::with_reader(std::move(*spawned), pages_, 72);
  }

  // The fake helper's word for each page's raster (its checksum), read page by page without
  // read-ahead by a helper of its own. Empty after a failed reading.
  std::vector<std::string> raster_sums() {
    TempDir dir;
    const PureBackend backend;
    PureDoc doc = ocr_test::open_doc(pdf_);
    OcrFeed feed = feed_over(ra_fake_helper(dir));
    std::vector<std::string> sums;
    for (const uint32_t p : pages_) {
      auto read = feed.ocr_page_text(backend, doc, p);
      if (!read || read->words.empty()) {
        ADD_FAILURE() << "page " << p << ": "
                      << (read ? std::string("no words") : read.error().message());
        return {};
      }
      sums.push_back(read->words.front().text);
    }
    return sums;
  }
};

TEST_F(ReadAheadFeedTest, ReadAheadGivesTheWordsOfReadingEachPageInTurn) {
  TempDir dir;
  const std::string helper = ra_fake_helper(dir);
  const PureBackend backend;
  std::vector<std::string> alone;
  {
    PureDoc doc = ocr_test::open_doc(pdf_);
    OcrFeed feed = feed_over(helper);
    for (const uint32_t p : pages_) {
      auto read = feed.ocr_page_text(backend, doc, p);
      ASSERT_TRUE(read.has_value()) << read.error().message();
      ASSERT_EQ(read->words.size(), 1u);
      alone.push_back(read->words[0].text);
    }
  }
  ASSERT_EQ(std::set<std::string>(alone.begin(), alone.end()).size(), pages_.size());
  const size_t helpers_alone = ra_helper_pids(dir).size();
  {
    PureDoc doc = ocr_test::open_doc(pdf_);
    OcrFeed feed = feed_over(helper);
    feed.read_ahead(backend, doc, pages_);
    EXPECT_TRUE(feed.reading_ahead());
    for (const uint32_t p : pages_) {
      auto read = feed.ocr_page_text(backend, doc, p);
      ASSERT_TRUE(read.has_value()) << read.error().message();
      ASSERT_EQ(read->words.size(), 1u);
      EXPECT_EQ(read->words[0].text, alone[p]) << "page " << p;
      EXPECT_EQ(feed.page_word_counts().at(p), 1u);
    }
    // The last page taken ends the pool.
    EXPECT_FALSE(feed.reading_ahead());
    // Reading a page again asks no helper for a raster it read (the pool's readings are kept).
    const size_t before = ra_requests(dir);
    auto again = feed.reocr_words(backend, doc, 2);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->at(0).text, alone[2]);
    EXPECT_EQ(ra_requests(dir), before);
  }
  const std::vector<pid_t> pids = ra_helper_pids(dir);
  EXPECT_GT(pids.size(), helpers_alone + 1) << "the pool started helpers of its own";
  for (const pid_t pid : pids) EXPECT_TRUE(ra_process_gone(pid)) << pid;
}

TEST_F(ReadAheadFeedTest, AFailingPageFailsInPageOrderAndNoHelperOutlivesTheFeed) {
  const PureBackend backend;
  const std::vector<std::string> sums = raster_sums();
  ASSERT_EQ(sums.size(), pages_.size());
  struct Case {
    const char* what;
    std::vector<uint32_t> failing;
    uint32_t first_failure;  // pages before it read
  };
  const std::vector<Case> cases = {
      {"the second and the last page fail", {1, 3}, 1},
      {"only the last page fails", {3}, 3},
      {"every page fails", {0, 1, 2, 3}, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string fail;
    for (const uint32_t p : c.failing) fail += sums[p] + "\n";
    testing_util::write_file(dir.file("fail"), fail);
    {
      PureDoc doc = ocr_test::open_doc(pdf_);
      OcrFeed feed = feed_over(ra_fake_helper(dir));
      feed.read_ahead(backend, doc, pages_);
      for (const uint32_t p : pages_) {
        auto read = feed.ocr_page_text(backend, doc, p);
        if (p < c.first_failure) {
          ASSERT_TRUE(read.has_value())
              << c.what << ": page " << p << ": " << read.error().message();
          EXPECT_EQ(read->words.at(0).text, sums[p]) << c.what;
          continue;
        }
        ASSERT_FALSE(read.has_value()) << c.what << ": page " << p;
        const auto* unread = read.error().root_cause().get_if<EngineError::OcrUnreadable>();
        ASSERT_NE(unread, nullptr) << c.what << ": " << read.error().message();
        EXPECT_EQ(unread->page, std::optional<uint32_t>(p)) << c.what;
        // The run stops at its first failure; the pool goes with the feed.
        break;
      }
    }
    for (const pid_t pid : ra_helper_pids(dir)) EXPECT_TRUE(ra_process_gone(pid)) << c.what;
  }
}

TEST_F(ReadAheadFeedTest, AnEditedDocumentIsReadAgainAndAnExternalReaderIsNotReadAhead) {
  TempDir dir;
  const PureBackend backend;
  const std::vector<std::string> plain_sums = raster_sums();
  ASSERT_EQ(plain_sums.size(), pages_.size());
  PureDoc doc = ocr_test::open_doc(pdf_);
  OcrFeed feed = feed_over(ra_fake_helper(dir));
  const pid_t own = std::get<VisionHelper>(feed.reader()).pid();
  auto plain = feed.ocr_page_text(backend, doc, 1);
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  feed.read_ahead(backend, doc, pages_);
  // A turn of page 1 after the pool rendered it: its reading is not this page's raster.
  ASSERT_TRUE(backend.set_page_rotation(doc, 1, 90).has_value());
  auto turned = feed.ocr_page_text(backend, doc, 1);
  ASSERT_TRUE(turned.has_value()) << turned.error().message();
  EXPECT_NE(turned->words.at(0).text, plain->words.at(0).text);
  // The edit left pages 2 and 3 as the pool rendered them: their readings are still taken.
  EXPECT_TRUE(feed.reading_ahead());
  for (const uint32_t p : {2U, 3U}) {
    auto read = feed.ocr_page_text(backend, doc, p);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->words.at(0).text, plain_sums[p]) << "page " << p;
  }
  EXPECT_FALSE(feed.reading_ahead());
  EXPECT_EQ(ra_asked_by(dir, own), (std::vector<std::string>{"IMAGE " + plain_sums[1],
                                                             "IMAGE " + turned->words.at(0).text}));

  ExternalReader reader = [](std::string_view, uint32_t) {
    return std::expected<std::vector<ReaderWord>, ReaderFailure>(
        std::vector<ReaderWord>{ReaderWord{"word", 1, 1, 20, 10, 0.9F}});
  };
  OcrFeed external = OcrFeed::with_reader(reader, pages_, 72);
  external.read_ahead(backend, doc, pages_);
  EXPECT_FALSE(external.reading_ahead());
}

TEST_F(ReadAheadFeedTest, OrientationProbesReadAheadKeepTheRecordTheLinesAndTheOrder) {
  const PureBackend backend;
  const std::vector<std::string> sums = raster_sums();
  ASSERT_EQ(sums.size(), pages_.size());
  // Page 0 is upright; page 1 reads a quarter turn (the turned page then reads upright, so the
  // turn is baked and the document edited before pages 2 and 3 are taken); page 2's half turn has
  // no margin (a log line); page 3's probe fails.
  const std::string orient_file =
      sums[1] + " [90,false]\n" + sums[2] + " [180,false,{\"0\":30,\"180\":40}]\n";
  const std::map<uint32_t, PageOrientation> record{{1, PageOrientation{270, false}}};
  const std::string lines =
      "orientation: probe said 180 but upright scored 30 vs inverted 40 — no decisive margin, "
      "keeping the page as-is\n";
  struct Case {
    const char* what;
    bool ahead;  // one feed over all pages; else a feed per page, each too small for a pool
  };
  for (const Case c : {Case{"one page at a time", false}, Case{"read ahead", true}}) {
    TempDir dir;
    testing_util::write_file(dir.file("orient"), orient_file);
    testing_util::write_file(dir.file("fail"), sums[3] + "\n");
    const std::string helper = ra_fake_helper(dir);
    PureDoc doc = ocr_test::open_doc(pdf_);
    std::map<uint32_t, PageOrientation> got;
    std::vector<pid_t> own;
    testing::internal::CaptureStderr();
    if (c.ahead) {
      OcrFeed feed = feed_over(helper);
      own.push_back(std::get<VisionHelper>(feed.reader()).pid());
      feed.upright_scanned_pages(backend, doc);
      EXPECT_FALSE(feed.reading_ahead()) << c.what;
      // The pool ended with the pre-pass: only the run's own helper is left.
      for (const pid_t pid : ra_helper_pids(dir)) {
        if (pid != own.front()) {
          EXPECT_TRUE(ra_process_gone(pid)) << c.what;
        }
      }
      got = feed.orientation();
    } else {
      for (const uint32_t p : pages_) {
        auto spawned = VisionHelper::spawn(helper);
        ASSERT_TRUE(spawned.has_value());
        own.push_back(spawned->pid());
        OcrFeed feed = OcrFeed::with_reader(std::move(*spawned), {p}, 72);
        feed.upright_scanned_pages(backend, doc);
        EXPECT_FALSE(feed.reading_ahead()) << c.what;
        got.insert(feed.orientation().begin(), feed.orientation().end());
      }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, record) << c.what;
    EXPECT_EQ(ra_orient_lines(log), lines) << c.what;
    EXPECT_EQ(ocr_test::rotation_of(doc, 1), 0) << c.what;
    std::vector<std::string> asked;
    for (const pid_t pid : own) {
      for (std::string& a : ra_asked_by(dir, pid)) asked.push_back(std::move(a));
    }
    if (c.ahead) {
      // The run asked only what the pool could not answer for it, in page order: the turned page
      // 1, then the failed page 3; every helper is gone.
      ASSERT_EQ(asked.size(), 2u) << c.what;
      EXPECT_EQ(asked[1], "ORIENT " + sums[3]) << c.what;
      EXPECT_GT(ra_helper_pids(dir).size(), 1u) << c.what;
      for (const pid_t pid : ra_helper_pids(dir)) EXPECT_TRUE(ra_process_gone(pid)) << c.what;
    } else {
      EXPECT_EQ(asked.size(), 5u) << c.what;
      EXPECT_EQ(ra_helper_pids(dir).size(), own.size()) << c.what;
    }
    for (const std::string& a : asked) EXPECT_TRUE(a.starts_with("ORIENT ")) << c.what << ": " << a;
  }
}

TEST_F(ReadAheadFeedTest, ASpentBudgetStartsNoOrientationReadAhead) {
  TempDir dir;
  const PureBackend backend;
  PureDoc doc = ocr_test::open_doc(pdf_);
  {
    OcrFeed feed = feed_over(ra_fake_helper(dir));
    BudgetLimits limits;
    limits.wall_clock = std::chrono::seconds(1);
    docbudget::Armed armed(limits, docbudget::monotonic_now() - std::chrono::seconds(10));
    feed.upright_scanned_pages(backend, doc);
    EXPECT_TRUE(feed.orientation().empty());
  }
  EXPECT_EQ(ra_helper_pids(dir).size(), 1u) << "the run's own helper only";
  EXPECT_EQ(ra_requests(dir), 0u);
}

}  // namespace
}  // namespace velmora::engine
