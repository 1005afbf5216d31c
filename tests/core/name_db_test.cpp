/*
 * Checks the embedded name lists on their way from masked bytes to lookup: the keystream, the
 * unmasked text, the parsing of lines into sets, and the membership tests. Applying the keystream
 * twice with one seed restores the input, so the tests mask their own samples with the same
 * function that unmasks them. The blobs are compared with the plain list files where those exist;
 * fixed sizes and known entries are checked either way. Parsing is tested on small made-up lists,
 * so those cases do not depend on the embedded data.
 */
#include "core/filters/name_db.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filters/names.h"

namespace velmora::core::name_db {
namespace {

// The plain lists the blobs are generated from; absent outside a full work tree.
const std::string kNameListDir = VELMORA_SOURCE_DIR "/../shared/data/names";

// The span borrows the characters and copies nothing, so the string behind it must outlive every
// use of the span.
[[nodiscard]] std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// getline drops the "\n" and gives no extra empty line after a final one, so a list that ends in a
// line break yields exactly one entry per line. Nothing is trimmed or skipped here, unlike in the
// loader.
[[nodiscard]] std::vector<std::string> list_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(NameDbKeystream, IsSplitMix64LeastSignificantByteFirst) {
  // SplitMix64 from seed 0 gives 0xE220A8397B1DCDAF, then 0x6E789E6AA1B965F4; the short last chunk
  // takes the low bytes of the second output.
  const std::string key = apply_keystream(std::vector<std::uint8_t>(10, 0), 0);
  // Ten zero bytes went in, so what comes out is the keystream itself: 0xAF up to 0xE2 is the
  // first output from its low byte to its high byte, and 0xF4, 0x65 are the two lowest bytes of
  // the second.
  const std::vector<std::uint8_t> expected = {0xAF, 0xCD, 0x1D, 0x7B, 0x39,
                                              0xA8, 0x20, 0xE2, 0xF4, 0x65};
  EXPECT_EQ(std::vector<std::uint8_t>(key.begin(), key.end()), expected);

  const std::string plain = "MICHAEL\nJAMES\nJO\n";  // 17 bytes: two full chunks and one byte
  const std::string masked = apply_keystream(bytes_of(plain), kNameBlobSeed);
  EXPECT_NE(masked, plain);
  EXPECT_EQ(apply_keystream(bytes_of(masked), kNameBlobSeed), plain);
  // unmask takes no seed, so this ties it to kNameBlobSeed: a blob masked with another seed would
  // not read back.
  EXPECT_EQ(unmask(bytes_of(masked)), plain);
}

TEST(NameDbKeystream, BlobThatIsNotUtf8IsAProgramFault) {
  // The bad bytes are masked first, so they appear only once the keystream is undone; the check
  // has to look at the unmasked text.
  const std::string masked = apply_keystream(bytes_of("ANNA\n\xFF\xFE"), kNameBlobSeed);
  try {
    (void)unmask(bytes_of(masked));
    // Reached only if unmask returns. An exception of a type other than logic_error passes the
    // handler and fails the test as well.
    FAIL() << "unmask accepted ill-formed UTF-8";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "embedded name blob is not valid UTF-8");
  }
}

TEST(NameDbBlobs, UnmaskToTheSourceListsByteForByte) {
  struct Case {
    const char* file;
    std::span<const std::uint8_t> blob;
  };
  for (const Case& c :
       {Case{"first-names.txt", first_name_blob()}, Case{"last-names.txt", last_name_blob()}}) {
    // Binary mode keeps line ends untranslated, which a byte-for-byte comparison needs.
    std::ifstream in(kNameListDir + "/" + c.file, std::ios::binary);
    // The skip leaves the whole test, so if the first file is absent the second is not compared
    // either.
    if (!in) GTEST_SKIP() << "no " << kNameListDir << "/" << c.file;
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(c.blob.size(), source.size()) << c.file << ": run scripts/gen-name-lists";
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both complete lists.
    EXPECT_TRUE(unmask(c.blob) == source) << c.file << ": run scripts/gen-name-lists";
    // Masked for real: no name reads in the program's bytes.
    EXPECT_EQ(std::string(c.blob.begin(), c.blob.end()).find("SMITH"), std::string::npos) << c.file;
  }
}

TEST(NameDbBlobs, ListsKeepTheirSizesAndOrder) {
  const std::vector<std::string> first = list_lines(unmask(first_name_blob()));
  const std::vector<std::string> last = list_lines(unmask(last_name_blob()));
  // These are ASSERTs because front(), back() and first[1] below are undefined on an empty list.
  ASSERT_EQ(first.size(), 5000u);
  ASSERT_EQ(last.size(), 1000u);
  EXPECT_EQ(first.front(), "MICHAEL");
  EXPECT_EQ(first[1], "JAMES");
  EXPECT_EQ(first.back(), "JONNY");
  EXPECT_EQ(last.front(), "SMITH");
  EXPECT_EQ(last.back(), "ARCHER");

  // The set sizes equal the line counts, so no line is lost as a comment or blank and no two lines
  // become one entry after upper-casing.
  EXPECT_EQ(first_names().size(), 5000u);
  EXPECT_EQ(last_names().size(), 1000u);
  ASSERT_EQ(top_first_names().size(), kTopFirstNameCount);
  // The top set is exactly the first 300 lines (the list has no repeats), in list order.
  for (size_t i = 0; i < first.size(); ++i) {
    // The index is zero-based: first[299] is the last name in the top set and first[300] the first
    // one outside it.
    EXPECT_EQ(top_first_names().contains(first[i]), i < kTopFirstNameCount)
        << first[i] << " at " << i;
    EXPECT_TRUE(first_names().contains(first[i])) << first[i];
  }
  for (const std::string& name : last) EXPECT_TRUE(last_names().contains(name)) << name;
}

TEST(NameDbLoad, LinesAreTrimmedUpperCasedAndCommentsSkipped) {
  const std::string text =
      "  alice\t\r\n"
      "#bob\n"
      "   # carol\n"
      "\n"
      "\r\n"
      "o'neil\n"
      "Jos\u00E9\r\n"
      "\tdave";  // no final line end
  // Trimming comes before the comment test, so the indented "# carol" is skipped like "#bob", and
  // a line holding only "\r" counts as blank. Eight lines leave four names.
  const NameSet set = load_name_set_from_raw(text);
  // Only ASCII letters are upper-cased: the accented letter stays small.
  const NameSet expected = {"ALICE", "O'NEIL", "JOS\u00E9", "DAVE"};
  EXPECT_EQ(set, expected);
  EXPECT_TRUE(load_name_set_from_raw("").empty());
  EXPECT_TRUE(load_name_set_from_raw("# only a comment\n\n").empty());
}

TEST(NameDbLoad, TopNCountsDistinctEntriesPastRepeats) {
  struct Case {
    std::string text;
    size_t n;
    NameSet expected;
  };
  // In the first case ann and bob make two, the second ann leaves it at two, cid makes three, and
  // dee is not taken. Comments and blank lines use up none of the count, and a list shorter than n
  // gives all it has.
  const Case cases[] = {
      {"ann\nbob\nann\ncid\ndee\n", 3, {"ANN", "BOB", "CID"}},  // the repeat of ANN does not count
      {"ann\n# x\n\nBOB\n", 2, {"ANN", "BOB"}},
      {"ann\nbob\n", 5, {"ANN", "BOB"}},
      {"ann\nbob\n", 0, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(load_name_top_n(c.text, c.n), c.expected) << c.text << " n=" << c.n;

  // A repeat within the first 300 lines: the set reaches line 301 and stops there.
  std::string text = "NAME0\nname0\n";
  for (int i = 1; i <= 300; ++i) text += "NAME" + std::to_string(i) + "\n";
  const NameSet top = load_name_top_n(text, kTopFirstNameCount);
  EXPECT_EQ(top.size(), kTopFirstNameCount);
  EXPECT_TRUE(top.contains("NAME299"));
  EXPECT_FALSE(top.contains("NAME300"));
}

TEST(NameDbLookup, MatchesAsciiCaseOnlyWithoutTrimOrFold) {
  struct Case {
    const char* word;
    bool first, last;
  };
  // A word may be in both lists, as "may" is. A hyphenated pair is looked up whole, so it misses
  // although each half is listed.
  const Case cases[] = {
      {"PATRICIA", true, false},   {"patricia", true, false},         {"PaTrIcIa", true, false},
      {"garcia", false, true},     {"Garcia", false, true},           {"may", true, true},
      {" PATRICIA", false, false}, {"GARCIA ", false, false},         {"Jos\u00E9", false, false},
      {"", false, false},          {"PATRICIA-GARCIA", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_first_name(c.word), c.first) << c.word;
    EXPECT_EQ(is_last_name(c.word), c.last) << c.word;
  }
  // Callers fold accented words first.
  EXPECT_TRUE(is_first_name(names::ascii_fold_token("Jos\u00E9")));
  // The accented form misses in the table above, so it is the fold that makes these words match,
  // not the lookup.
  EXPECT_TRUE(is_first_name(names::ascii_fold_token("Mar\u00EDa")));
}

}  // namespace
}  // namespace velmora::core::name_db
