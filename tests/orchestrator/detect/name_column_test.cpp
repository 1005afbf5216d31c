// Lines of a column of names offered back to the rules and taken by the column itself, and the
// authors of credit lines.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/detect/credit_line.h"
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

// A model span over each of `lines` that `scored` names, at `score`.
std::vector<types::PresidioMatch> model_over(const ColumnPage& page,
                                             const std::vector<std::string_view>& scored,
                                             double score) {
  std::vector<types::PresidioMatch> out;
  for (const std::string_view value : scored) {
    if (const size_t at = page.text.find(value); at != std::string::npos)
      out.push_back({.entity_type = "PERSON", .start = at, .end = at + value.size(), .score = score});
  }
  return out;
}

std::vector<std::string> texts_of(const std::vector<DetectionTuple>& found) {
  std::vector<std::string> out;
  for (const DetectionTuple& d : found) {
    EXPECT_EQ(d.entity_type, "PERSON");
    out.push_back(d.text);
  }
  return out;
}

TEST(NameColumn, TheColumnTakesSignersTheRulesLeftOut) {
  const struct {
    std::vector<std::string_view> lines;
    std::vector<std::string_view> names;
    std::vector<std::string_view> scored;  // model spans at 0.99
    std::vector<std::string> want;
  } cases[] = {
      // An ordinary word in the name, vouched for by the model; an abbreviated given name.
      {{"Georgia:", "Button Gwinnett", "Lyman Hall", "George Walton"},
       {"Lyman Hall", "George Walton"},
       {"Button Gwinnett"},
       {"Button Gwinnett"}},
      {{"Richard Bassett", "Jaco: Broom", "James McHenry"},
       {"Richard Bassett", "James McHenry"},
       {},
       {"Jaco: Broom"}},
      // A state, a caption, lines of ordinary words and a score alone without a column: none.
      {{"John Dickinson", "North Carolina", "Wm. Blount", "Richd. Spaight"},
       {"John Dickinson", "Wm. Blount", "Richd. Spaight"},
       {"North Carolina"},
       {}},
      {{"John Dickinson", "Signed Here:", "Wm. Blount", "Richd. Spaight"},
       {"John Dickinson", "Wm. Blount", "Richd. Spaight"},
       {"Signed Here:"},
       {}},
      {{"John Smith", "Chief Executive", "Jane Doe", "Mary Major"},
       {"John Smith", "Jane Doe", "Mary Major"},
       {"Chief Executive"},
       {}},
      {{"Minutes", "Button Gwinnett", "approved"}, {}, {"Button Gwinnett"}, {}},
  };
  for (const auto& c : cases) {
    const ColumnPage page = column_page(c.lines, c.names);
    EXPECT_EQ(texts_of(name_column_takes(page.text, page.found, model_over(page, c.scored, 0.99))),
              c.want)
        << c.lines[1];
  }
  // Below the column's score floor the model vouches for nothing.
  const ColumnPage page =
      column_page({"Georgia:", "Button Gwinnett", "Lyman Hall", "George Walton"},
                  {"Lyman Hall", "George Walton"});
  EXPECT_TRUE(
      name_column_takes(page.text, page.found, model_over(page, {"Button Gwinnett"}, 0.8)).empty());
}

TEST(CreditLine, AuthorsBeforeAWebAddressAreTaken) {
  const struct {
    std::string_view line;
    std::vector<std::string_view> scored;  // model spans at 0.9
    std::vector<std::string> want;
  } cases[] = {
      {"Abb. 0.1e T 2 : Jake, tex.stackexchange.com/a/70979/5645", {}, {"Jake"}},
      {"Abb. 1.13 Kleeblattknoten, 3-Färbung: Jim.belk, commons.wikimedia.org/wiki/File:T.png",
       {},
       {"Jim.belk"}},
      // No listed given name: the model's span names him.
      {"Abb. 2.1 Doppeltorus: Oleg Alexandrov, commons.wikimedia.org/wiki/File:D.png",
       {"Oleg Alexandrov"},
       {"Oleg Alexandrov"}},
      {"Abb. 2.1 Doppeltorus: Oleg Alexandrov, commons.wikimedia.org/wiki/File:D.png", {}, {}},
      // No web address after the comma, a place, lower-case words, too many words.
      {"Note: Jake, see the appendix", {}, {}},
      {"Photo: Jake, taken in 2014", {}, {}},
      {"Source: Boston, www.boston.gov/maps", {"Boston"}, {}},
      {"Source: the archive, www.archive.org/details/x", {}, {}},
      {"Figure 3: Jake Tom Alex Ben, example.com", {}, {}},
  };
  for (const auto& c : cases) {
    ColumnPage page = column_page({c.line}, {});
    EXPECT_EQ(texts_of(credit_line_authors(page.text, page.found, model_over(page, c.scored, 0.9))),
              c.want)
        << c.line;
  }
  // A name the detector holds already is not taken twice.
  const ColumnPage page = column_page({"Photo 5.1: Jake, tex.stackexchange.com/a/1"}, {"Jake"});
  EXPECT_TRUE(credit_line_authors(page.text, page.found, {}).empty());
}

}  // namespace
}  // namespace velmora::engine::detect
