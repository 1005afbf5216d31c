// The TIFF directory walk over files built byte by byte here (both byte orders, subfile flags,
// loops, truncation, BigTIFF), the multi-page ceilings, and the header copy that points a reader
// at one page.
#include "orchestrator/imagetier/tiff_walk.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::imagetier {
namespace {

// Builds small TIFF files in memory and checks what the walk, the ceilings and the page copy make
// of them. A test adds directories with dir(), then build() lays them out and links them;
// offset_of() works out the same positions again, so a test can cut a file at a chosen byte or
// point at one directory. Pages are compared as width and height pairs, refusals by their whole
// message. The ceiling test needs no bytes and fills a TiffWalk by hand.
struct TwEntry {
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG
  uint32_t value;
};

// A classic TIFF of the given directories laid one after the other from byte 8; `next` overrides a
// directory's next offset (index of the directory it points to, or -1 for the end).
class TwBuilder {
 public:
  explicit TwBuilder(bool le) : le_(le) {}
  TwBuilder& dir(std::vector<TwEntry> entries) {
    dirs_.push_back(std::move(entries));
    return *this;
  }
  // Computes the offsets of all directories first, since a next offset may point forward or back,
  // and writes the bytes after that. Two tw_page() directories land at 8 and 38, as one takes 2 +
  // 12 * 2 + 4 = 30 bytes. `next` may be shorter than the list: directories past its end keep the
  // link to their successor.
  std::string build(std::vector<int> next = {}, uint16_t magic = 42) const {
    std::vector<uint32_t> offsets;
    uint32_t at = 8;
    for (const auto& d : dirs_) {
      offsets.push_back(at);
      at += static_cast<uint32_t>(2 + 12 * d.size() + 4);
    }
    std::string out = le_ ? "II" : "MM";
    put(out, magic, 2);
    put(out, offsets.empty() ? 0 : offsets[0], 4);
    for (size_t i = 0; i < dirs_.size(); ++i) {
      put(out, static_cast<uint32_t>(dirs_[i].size()), 2);
      for (const TwEntry& e : dirs_[i]) {
        put(out, e.tag, 2);
        put(out, e.type, 2);
        // The value count is 1 for both types, so the value fits into the entry itself and no
        // separate data area is needed.
        put(out, 1, 4);
        // A SHORT fills the first two bytes of the four-byte value field in either byte order, so
        // its padding comes after it. Written as one four-byte number, a big-endian 640 would read
        // back as 0.
        if (e.type == 3) {
          put(out, e.value, 2);
          put(out, 0, 2);
        } else {
          put(out, e.value, 4);
        }
      }
      int target = i + 1 < dirs_.size() ? static_cast<int>(i + 1) : -1;
      if (i < next.size()) target = next[i];
      // Offset 0 ends the chain; any other target must be an index below dirs_.size().
      put(out, target < 0 ? 0 : offsets[static_cast<size_t>(target)], 4);
    }
    return out;
  }
  // Repeats the size sum of build(), so the two must change together.
  uint32_t offset_of(size_t index) const {
    uint32_t at = 8;
    for (size_t i = 0; i < index; ++i) at += static_cast<uint32_t>(2 + 12 * dirs_[i].size() + 4);
    return at;
  }

 private:
  void put(std::string& out, uint32_t v, int width) const {
    for (int i = 0; i < width; ++i) {
      // Little-endian starts with the low byte, big-endian with the high one: 42 in two bytes
      // becomes 2A 00 or 00 2A.
      const int shift = le_ ? 8 * i : 8 * (width - 1 - i);
      out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
  }
  bool le_;
  std::vector<std::vector<TwEntry>> dirs_;
};

std::vector<TwEntry> tw_page(uint32_t w, uint32_t h, uint16_t type = 4) {
  return {{256, type, w}, {257, type, h}};
}

TEST(ImagetierTiffWalk, PagesOfTheChain) {
  struct Case {
    const char* name;
    TwBuilder builder;
    std::vector<std::pair<uint32_t, uint32_t>> want;
  };
  std::vector<Case> cases;
  for (bool le : {true, false}) {
    // 70000 does not fit in 16 bits, so the second page needs LONG entries.
    cases.push_back({"two pages, SHORT and LONG",
                     TwBuilder(le).dir(tw_page(640, 480, 3)).dir(tw_page(70000, 5)),
                     {{640, 480}, {70000, 5}}});
    cases.push_back({"thumbnail and mask are not pages; subfile 2 is",
                     TwBuilder(le)
                         .dir(tw_page(100, 200))
                         .dir({{254, 4, 1}, {256, 4, 10}, {257, 4, 20}})
                         .dir({{254, 4, 4}, {256, 4, 10}, {257, 4, 20}})
                         .dir({{254, 4, 2}, {256, 4, 30}, {257, 4, 40}}),
                     {{100, 200}, {30, 40}}});
    cases.push_back(
        {"untagged directory is a 0x0 page", TwBuilder(le).dir({{259, 3, 1}}), {{0, 0}}});
    cases.push_back(
        {"later entry wins", TwBuilder(le).dir({{256, 3, 1}, {256, 3, 9}, {257, 3, 2}}), {{9, 2}}});
  }
  for (const Case& c : cases) {
    const std::string bytes = c.builder.build();
    auto walk = tiff_walk(bytes);
    ASSERT_TRUE(walk.has_value()) << c.name << ": " << walk.error().message();
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const TiffPage& p : walk->pages) got.emplace_back(p.width, p.height);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(walk->first_ifd, 8u) << c.name;
    EXPECT_EQ(walk->pages.front().ifd_offset, 8u) << c.name;
  }
}

TEST(ImagetierTiffWalk, FirstOffsetZeroIsNoPages) {
  const std::string bytes = std::string("II\x2A\x00", 4) + std::string(4, '\0');
  auto walk = tiff_walk(bytes);
  ASSERT_TRUE(walk.has_value());
  EXPECT_TRUE(walk->pages.empty());
}

TEST(ImagetierTiffWalk, Refusals) {
  constexpr std::string_view kUnreadable = "decode image: not a readable TIFF";
  const TwBuilder two = TwBuilder(true).dir(tw_page(1, 1)).dir(tw_page(2, 2));
  const std::string good = two.build();
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view want;
  };
  // `good` is 68 bytes long, so dropping one byte leaves three of the last next offset. The LONG
  // case keeps 38 + 2 + 12 + 10 = 62 bytes; the value of the second page's height starts at byte
  // 60 and so loses two of its four bytes.
  const std::vector<Case> cases = {
      {"loop back to the first", two.build({1, 0}), kUnreadable},
      {"self loop", TwBuilder(false).dir(tw_page(1, 1)).build({0}), kUnreadable},
      {"BigTIFF", TwBuilder(true).dir(tw_page(1, 1)).build({}, 43),
       "IMAGE_FORMAT_UNSUPPORTED: BigTIFF images are redacted in the Velmora Mac app, not here"},
      {"other magic", TwBuilder(true).dir(tw_page(1, 1)).build({}, 41), kUnreadable},
      {"mixed byte-order mark", "IM" + good.substr(2), kUnreadable},
      {"shorter than the header", good.substr(0, 7), kUnreadable},
      {"next offset cut off", good.substr(0, good.size() - 1), kUnreadable},
      {"value of a LONG entry cut off", good.substr(0, two.offset_of(1) + 2 + 12 + 10),
       kUnreadable},
  };
  for (const Case& c : cases) {
    auto walk = tiff_walk(c.bytes);
    ASSERT_FALSE(walk.has_value()) << c.name;
    EXPECT_EQ(walk.error().kind(), ErrorKind::kMessage) << c.name;
    EXPECT_EQ(walk.error().message(), c.want) << c.name;
  }
}

TEST(ImagetierTiffWalk, Ceilings) {
  const auto pages = [](size_t n, uint32_t w, uint32_t h) {
    TiffWalk walk;
    walk.pages.assign(n, TiffPage{8, w, h});
    return walk;
  };
  struct Case {
    const char* name;
    TiffWalk walk;
    std::string want;  // empty: passes
  };
  // One Mpx is 1,048,576 pixels here, so 160 Mpx is 167,772,160 and 320 Mpx is 335,544,320. Both
  // limits are inclusive: two pages at the page ceiling add up to exactly the total and pass. The
  // page ceiling is not applied to a file of one page. A hundred pages of 3,355,443 px stay 20 px
  // below the total.
  const std::vector<Case> cases = {
      {"101 tiny pages", pages(101, 1, 1),
       "IMAGE_TOO_MANY_PAGES: this TIFF has 101 pages, and one file may hold at most 100"},
      {"100 pages just under the total", pages(100, 3'355'443, 1), ""},
      {"one oversized page alone", pages(1, 167'772'161, 1), ""},
      {"oversized page among two", pages(2, 167'772'161, 1),
       "image too large: page 1 is 167772161x1 px, which exceeds the 160 Mpx ceiling"},
      {"page at the ceiling", pages(2, 167'772'160, 1), ""},
      {"total over 320 Mpx", pages(3, 150 * 1'048'576 + 1, 1),
       "IMAGE_TOO_MANY_PAGES: this TIFF's 3 pages hold 450 Mpx in all, and one file may hold at "
       "most 320 Mpx"},
  };
  for (const Case& c : cases) {
    auto ok = tiff_check_ceilings(c.walk);
    if (c.want.empty()) {
      EXPECT_TRUE(ok.has_value()) << c.name << ": " << ok.error().message();
    } else {
      ASSERT_FALSE(ok.has_value()) << c.name;
      EXPECT_EQ(ok.error().message(), c.want) << c.name;
    }
  }
}

TEST(ImagetierTiffWalk, PageCopyPointsTheHeaderAtOnePage) {
  for (bool le : {true, false}) {
    const TwBuilder b = TwBuilder(le).dir(tw_page(1, 2)).dir(tw_page(3, 4)).dir(tw_page(5, 6));
    const std::string bytes = b.build();
    auto copy = tiff_page_copy(bytes, b.offset_of(1), le);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->size(), bytes.size());
    // Nothing after the eight-byte header may change: directory offsets count from the start of
    // the file, so shifted data would break them.
    EXPECT_EQ(copy->substr(8), bytes.substr(8));
    // Read from the copy, the chain starts at the second page.
    auto walk = tiff_walk(*copy);
    ASSERT_TRUE(walk.has_value());
    ASSERT_EQ(walk->pages.size(), 2u);
    EXPECT_EQ(walk->pages[0], (TiffPage{b.offset_of(1), 3, 4}));
  }
  EXPECT_FALSE(tiff_page_copy("II*\0abc", 8, true).has_value());
}

}  // namespace
}  // namespace velmora::engine::imagetier
