// Reading a document's pages on several threads: each index once, the helpers' decodes counted
// on the calling thread, a throwing body's exception brought back.
#include "pdf/content/page_readers.h"

#include <atomic>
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

// Helpers read through memos of their own; the calling thread keeps the memos it has in use, so
// what it already parsed is not parsed again, and gets its own when it has none.
TEST(PageReaders, HelpersHaveMemosOfTheirOwnAndTheCallerKeepsItsOwn) {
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
    std::atomic<int> wrong{0};
    read_pages_in_parallel(doc, kPages, kPageReadersMax, [&](size_t) {
      const PageListMemo* seen = PageListUse::newest(doc);
      const fonts::FontMemo* seen_fonts = fonts::FontMemoUse::newest(doc);
      if (seen == nullptr || seen_fonts == nullptr) ++wrong;
      const bool on_caller = std::this_thread::get_id() == caller;
      if ((on_caller && has_memo) != (seen == &mine)) ++wrong;
      if ((on_caller && has_memo) != (seen_fonts == &my_fonts)) ++wrong;
    });
    EXPECT_EQ(wrong.load(), 0) << "caller with memos: " << has_memo;
    // Nothing the call put in place outlives it.
    EXPECT_EQ(PageListUse::newest(doc), has_memo ? &mine : nullptr);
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
  // The thread that threw stops; the others take every index left.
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
