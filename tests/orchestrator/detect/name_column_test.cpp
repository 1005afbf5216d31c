// Lines of a column of names offered back to the rules: which lines a column makes candidates.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/detect/name_column.h"

namespace velmora::engine::detect {
namespace {

// The text's lines joined by line feeds; each of `names` found in a line is a PERSON detection.
struct ColumnPage {
  std::string text;
  std::vector<DetectionTuple> found;
};

ColumnPage column_page(const std::vector<std::string_view>& lines,
                       const std::vector<std::string_view>& names) {
  ColumnPage page;
  for (const std::string_view line : lines) {
    const size_t at = page.text.size();
    page.text += line;
    page.text += '\n';
    for (const std::string_view name : names) {
      if (const size_t in = line.find(name); in != std::string_view::npos)
        page.found.push_back({std::string(name), "PERSON", at + in, at + in + name.size()});
    }
  }
  return page;
}

std::vector<std::string> column_offered(const ColumnPage& page) {
  std::vector<std::string> out;
  for (const types::PresidioMatch& m : name_column_spans(page.text, page.found)) {
    EXPECT_EQ(m.entity_type, "PERSON");
    EXPECT_EQ(m.score, kColumnNameScore);
    out.push_back(page.text.substr(m.start, m.end - m.start));
  }
  return out;
}

TEST(NameColumn, LinesBetweenNamesTakenWholeAreOffered) {
  const struct {
    std::vector<std::string_view> lines;
    std::vector<std::string_view> names;
    std::vector<std::string> want;
  } cases[] = {
      // A signer the detector missed between two it took, a listed given name first.
      {{"South Carolina:", "Edward Rutledge", "Thomas Lynch", "Arthur Middleton"},
       {"Thomas Lynch", "Arthur Middleton"},
       {"Edward Rutledge"}},
      // An abbreviated given name; a listed surname after an unlisted given name.
      {{"Richard Bassett", "Jaco: Broom", "James McHenry"},
       {"Richard Bassett", "James McHenry"},
       {"Jaco: Broom"}},
      // One name beside it is not a column.
      {{"Delaware", "Edward Rutledge", "John Dickinson", "Column 2"}, {"John Dickinson"}, {}},
      // Lines that are no name: a number, lower-case words, one word, no listed word.
      {{"Wm. Blount", "Column 2", "Presidt and deputy", "Virginia", "Button Gwinnett",
        "John Penn"},
       {"Wm. Blount", "John Penn"},
       {}},
      {{"John Hancock", "Column 2", "John Penn"}, {"John Hancock", "John Penn"}, {}},
      {{"John Hancock", "presidt and deputy", "John Penn"}, {"John Hancock", "John Penn"}, {}},
      // A line that holds a name already keeps it: the rules made of it what they could.
      {{"John Hancock", "Attest William Jackson", "John Penn"},
       {"John Hancock", "John Penn", "William Jackson"},
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(column_offered(column_page(c.lines, c.names)), c.want) << c.lines[1];
  }
}

}  // namespace
}  // namespace velmora::engine::detect
