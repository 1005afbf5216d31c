// Reading a document's pages on several threads: each index once, the helpers' decodes counted
// on the calling thread, a throwing body's exception brought back.
#include "pdf/content/page_readers.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/content/fontmap.h"
#include "pdf/decoded_bytes.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/pages.h"

namespace velmora::pdf {
namespace {

// A document of `n` pages, page i drawing a Flate stream of 1000 + i bytes.
Document pages_doc(size_t n) {
  Document doc;
  Array kids;
  for (size_t i = 0; i < n; ++i) {
    const ObjectId page{static_cast<uint32_t>(10 + 2 * i), 0};
    const ObjectId content{static_cast<uint32_t>(11 + 2 * i), 0};
    Stream s;
    s.data = flate_encode(std::string(1000 + i, ' '));
    s.dict.set("Filter", Object(Name{"FlateDecode"}));
    s.dict.set("Length", static_cast<int64_t>(s.data.size()));
    doc.objects[content] = Object(std::move(s));
    Dictionary p;
    p.set("Type", Object(Name{"Page"}));
    p.set("Parent", Object(ObjectId{2, 0}));
    p.set("Contents", Object(content));
    doc.objects[page] = Object(std::move(p));
    kids.push_back(Object(page));
  }
  Dictionary tree;
  tree.set("Type", Object(Name{"Pages"}));
  tree.set("Count", static_cast<int64_t>(n));
  tree.set("Kids", Object(std::move(kids)));
  doc.objects[{2, 0}] = Object(std::move(tree));
  Dictionary catalog;
  catalog.set("Type", Object(Name{"Catalog"}));
  catalog.set("Pages", Object(ObjectId{2, 0}));
  doc.objects[{1, 0}] = Object(std::move(catalog));
  doc.trailer.set("Root", Object(ObjectId{1, 0}));
  return doc;
}

TEST(PageReaders, EachPageOnceAndEveryDecodeCountedHere) {
  constexpr size_t kPages = 40;
  const Document doc = pages_doc(kPages);
  const auto pages = page_list(doc);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), kPages);
  std::vector<std::atomic<int>> runs(kPages);
  std::vector<size_t> sizes(kPages, 0);
  std::mutex mu;
  std::set<std::thread::id> threads;
  reset_decoded_bytes();
  read_pages_in_parallel(doc, kPages, kPageReadersMax, [&](size_t i) {
    ++runs[i];
    // Each page read through the thread's own listing of the tree.
    const auto listed = page_list(doc);
    ASSERT_TRUE(listed);
    const auto content = content_for_page(doc, (*listed)[i]);
    ASSERT_TRUE(content);
    sizes[i] = content->bytes.size();
    const std::scoped_lock lock(mu);
    threads.insert(std::this_thread::get_id());
  });
  uint64_t expected = 0;
  for (size_t i = 0; i < kPages; ++i) {
    EXPECT_EQ(runs[i].load(), 1) << "page " << i;
    EXPECT_GE(sizes[i], 1000 + i) << "page " << i;
    expected += 1000 + i;
  }
  EXPECT_LE(threads.size(), kPageReadersMax);
  // What the helpers decoded is on this thread's tally, as if it had read every page itself.
  EXPECT_EQ(decoded_bytes(), expected);
  reset_decoded_bytes();
}

// Helpers list the pages through listings of their own, and the calling thread keeps the one it
// has in use; every thread reads fonts through one memo, the caller's when it has one.
TEST(PageReaders, HelpersListPagesApartAndShareOneFontMemo) {
  constexpr size_t kPages = 24;
  const Document doc = pages_doc(kPages);
  const std::thread::id caller = std::this_thread::get_id();
  for (const bool has_memo : {true, false}) {
    PageListMemo mine;
    fonts::FontMemo my_fonts;
    std::optional<PageListUse> use;
    std::optional<fonts::FontMemoUse> fonts_use;
    if (has_memo) {
      use.emplace(doc, mine);
      fonts_use.emplace(doc, my_fonts);
    }
    std::mutex mu;
    std::set<const fonts::FontMemo*> font_memos;
    std::atomic<int> wrong{0};
    read_pages_in_parallel(doc, kPages, kPageReadersMax, [&](size_t) {
      const PageListMemo* seen = PageListUse::newest(doc);
      if (seen == nullptr) ++wrong;
      const bool on_caller = std::this_thread::get_id() == caller;
      if ((on_caller && has_memo) != (seen == &mine)) ++wrong;
      const std::scoped_lock lock(mu);
      font_memos.insert(fonts::FontMemoUse::newest(doc));
    });
    EXPECT_EQ(wrong.load(), 0) << "caller with memos: " << has_memo;
    ASSERT_EQ(font_memos.size(), 1u);
    EXPECT_NE(*font_memos.begin(), nullptr);
    if (has_memo) {
      EXPECT_EQ(*font_memos.begin(), &my_fonts);
    }
    // Nothing the call put in place outlives it.
    EXPECT_EQ(PageListUse::newest(doc), has_memo ? &mine : nullptr);
    EXPECT_EQ(fonts::FontMemoUse::newest(doc), has_memo ? &my_fonts : nullptr);
  }
}

// pages_doc(n) whose pages all select one font object, /F1, with a Flate ToUnicode stream that
// decodes to `map_bytes` bytes.
Document shared_font_doc(size_t n, size_t map_bytes) {
  Document doc = pages_doc(n);
  Stream map;
  map.data = flate_encode(std::string(map_bytes, ' '));
  map.dict.set("Filter", Object(Name{"FlateDecode"}));
  map.dict.set("Length", static_cast<int64_t>(map.data.size()));
  doc.objects[{5, 0}] = Object(std::move(map));
  Dictionary font;
  font.set("Type", Object(Name{"Font"}));
  font.set("Subtype", Object(Name{"Type1"}));
  font.set("BaseFont", Object(Name{"Helvetica"}));
  font.set("ToUnicode", Object(ObjectId{5, 0}));
  doc.objects[{4, 0}] = Object(std::move(font));
  Dictionary fonts;
  fonts.set("F1", Object(ObjectId{4, 0}));
  Dictionary resources;
  resources.set("Font", Object(std::move(fonts)));
  doc.objects[{2, 0}].as_dict()->set("Resources", Object(std::move(resources)));
  return doc;
}

// The document budget counts what a run decodes; read on several threads, a walk must count what
// the same walk counts one page after another, with the memo the caller has (warm) or none.
TEST(PageReaders, TheTallyIsThatOfOnePageAfterAnother) {
  constexpr size_t kPages = 24;
  const Document doc = shared_font_doc(kPages, 50000);
  const auto pages = page_list(doc);
  ASSERT_TRUE(pages);
  auto read_fonts = [&](size_t i) {
    // A short pause, so that the threads meet the font together.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(fonts::fonts_for_page(doc, (*pages)[i]));
  };
  for (const bool warm : {true, false}) {
    fonts::FontMemo memo;
    std::optional<fonts::FontMemoUse> use;
    if (warm) {
      use.emplace(doc, memo);
      ASSERT_TRUE(fonts::fonts_for_page(doc, (*pages)[0]));
    }
    // One page after another, on one memo: the caller's, or one for the walk.
    fonts::FontMemo walk;
    std::optional<fonts::FontMemoUse> walk_use;
    if (!warm) walk_use.emplace(doc, walk);
    reset_decoded_bytes();
    for (size_t i = 0; i < kPages; ++i) read_fonts(i);
    const uint64_t one_by_one = decoded_bytes();
    walk_use.reset();
    reset_decoded_bytes();
    read_pages_in_parallel(doc, kPages, kPageReadersMax, read_fonts);
    EXPECT_EQ(decoded_bytes(), one_by_one) << "caller's memo warm: " << warm;
    reset_decoded_bytes();
  }
}

// One page after another, the first page whose body throws is the failure the caller sees, and
// no page after it is read; on several threads it must stay the first whichever thread reads it.
TEST(PageReaders, TheFirstPageThatThrowsIsTheOneRethrown) {
  const Document doc = pages_doc(16);
  struct Case {
    size_t slow;                // a page whose body pauses before it returns
    std::set<size_t> throwing;  // pages whose body throws its own index
  };
  const std::vector<Case> cases = {
      {0, {1, 2}},
      {0, {2, 9}},
      {3, {1, 4, 5}},
  };
  for (const Case& c : cases) {
    const std::string want = std::to_string(*c.throwing.begin());
    for (int trial = 0; trial < 20; ++trial) {
      std::string got;
      std::vector<std::atomic<int>> ran(16);
      try {
        read_pages_in_parallel(doc, 16, kPageReadersMax, [&](size_t i) {
          ++ran[i];
          if (i == c.slow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          if (c.throwing.contains(i)) throw std::runtime_error(std::to_string(i));
        });
      } catch (const std::runtime_error& e) {
        got = e.what();
      }
      ASSERT_EQ(got, want) << "slow page " << c.slow << ", trial " << trial;
      // Every page before the first failure is read.
      for (size_t i = 0; i < *c.throwing.begin(); ++i) ASSERT_EQ(ran[i].load(), 1) << i;
    }
  }
}

TEST(PageReaders, ABodyThatThrowsLetsTheOthersRunAndIsRethrown) {
  const Document doc = pages_doc(12);
  std::atomic<int> ran{0};
  EXPECT_THROW(read_pages_in_parallel(doc, 12, kPageReadersMax,
                                      [&](size_t i) {
                                        ++ran;
                                        if (i == 5) throw std::runtime_error("page 6");
                                      }),
               std::runtime_error);
  // Every page up to the one that threw is read.
  EXPECT_GE(ran.load(), 6);
  ran = 0;
  read_pages_in_parallel(doc, 0, kPageReadersMax, [&](size_t) { ++ran; });
  EXPECT_EQ(ran.load(), 0);
  // Width 0 is taken as 1: the calling thread reads every page.
  const std::thread::id caller = std::this_thread::get_id();
  read_pages_in_parallel(doc, 3, 0, [&](size_t) {
    ++ran;
    EXPECT_EQ(std::this_thread::get_id(), caller);
  });
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace velmora::pdf
