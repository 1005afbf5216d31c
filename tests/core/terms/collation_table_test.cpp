// The sort class and value of every code point, U+0000 to U+10FFFF (surrogates included: they have
// no property and sort as other symbols), against tests/data/collation_classes.txt, which
// scripts/gen-collation-table computes from the Unicode data files alone. The file's SHA-256 of
// its full expansion is checked first, so a damaged or hand-edited table fails as such.
#include "core/terms/normalize.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/digest.h"

namespace velmora::core::terms {
namespace {

constexpr uint32_t kLastCollationCodePoint = 0x10FFFF;

struct CollationRun {
  uint32_t start = 0;
  uint32_t end = 0;
  uint8_t cls = 0;
  int64_t delta = 0;
};

struct CollationTable {
  std::string unicode_version;
  std::string sha256;
  std::vector<CollationRun> runs;
};

CollationTable load_collation_table() {
  std::ifstream in(VELMORA_SOURCE_DIR "/tests/data/collation_classes.txt");
  CollationTable table;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    if (line.starts_with("unicode ")) {
      table.unicode_version = line.substr(8);
    } else if (line.starts_with("sha256 ")) {
      table.sha256 = line.substr(7);
    } else {
      CollationRun run;
      unsigned cls = 0;
      fields >> std::hex >> run.start >> run.end >> std::dec >> cls >> run.delta;
      EXPECT_FALSE(fields.fail()) << line;
      run.cls = static_cast<uint8_t>(cls);
      table.runs.push_back(run);
    }
  }
  return table;
}


TEST(CollationTableTest, EveryCodePointMatchesTheUnicodeDataFiles) {
  const CollationTable table = load_collation_table();
  ASSERT_FALSE(table.runs.empty()) << "tests/data/collation_classes.txt is missing or empty";
  UVersionInfo icu_version;
  u_getUnicodeVersion(icu_version);
  char icu_text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(icu_version, icu_text);
  // The table names three parts ("15.0.0"), ICU may write two ("15.0").
  ASSERT_TRUE(table.unicode_version.starts_with(icu_text))
      << "ICU carries Unicode " << icu_text << ", the table " << table.unicode_version
      << ": run scripts/gen-collation-table with that version's data files";

  std::string expansion;
  expansion.reserve(size_t{14} * (kLastCollationCodePoint + 1));
  uint32_t next = 0;
  size_t disagreements = 0;
  for (const CollationRun& run : table.runs) {
    ASSERT_EQ(run.start, next) << "the runs leave a gap or overlap";
    ASSERT_LE(run.start, run.end);
    ASSERT_LE(run.end, kLastCollationCodePoint);
    for (uint32_t cp = run.start; cp <= run.end; ++cp) {
      const auto value = static_cast<uint32_t>(cp + run.delta);
      expansion += fmt::format("{:X} {} {:X}\n", cp, run.cls, value);
      const normalize::CollationElement expected{run.cls, value};
      const normalize::CollationElement got =
          normalize::collation_element(static_cast<char32_t>(cp));
      if (got != expected && ++disagreements <= 20) {
        ADD_FAILURE() << fmt::format(
            "U+{:04X}: class {} value U+{:04X}, the data files say class {} value U+{:04X}", cp,
            got.first, got.second, expected.first, expected.second);
      }
    }
    next = run.end + 1;
  }
  EXPECT_EQ(next, kLastCollationCodePoint + 1) << "the runs end before U+10FFFF";
  EXPECT_EQ(testkit::hex_sha256(expansion), table.sha256)
      << "the table does not expand to what was generated";
  EXPECT_EQ(disagreements, 0u);
}

// The key of a text is its characters' elements in order, ill-formed bytes read as U+FFFD, and the
// one-to-two lower-casing of U+0130 still gives one element.
TEST(CollationTableTest, KeyHasOneElementPerCharacter) {
  using normalize::collation_element;
  const std::vector<normalize::CollationElement> expected{
      collation_element(U'\u0130'), collation_element(U'\uFFFD'), collation_element(U' '),
      collation_element(U'7')};
  EXPECT_EQ(normalize::collation_key("\u0130\xff 7"), expected);
  EXPECT_EQ(collation_element(U'\u0130'), (normalize::CollationElement{4, U'i'}));
}

}  // namespace
}  // namespace velmora::core::terms
