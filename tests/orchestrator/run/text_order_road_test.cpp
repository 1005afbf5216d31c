// Values whose text the page does not draw in reading order, through the real program: glyphs
// shown one at a time in a shuffled order, digits printed one per comb cell, a value cut by a line
// break, a found surname in the plural and a name printed after its caption in the same cell.
// Each value is gone from pdftotext's text of the output and from the strings of its content
// (qpdf's uncompressed dump), and the words around it are still there.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/engine_process.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

using testing_util::TempDir;
using testing_util::write_file;

// Helvetica's width of a character of the values below, in points at `size`.
double to_width(char c, double size) {
  const double thousandths = c == '-' ? 333 : c == ' ' ? 278 : 556;
  return thousandths * size / 1000;
}

// `value` at (x, y), 12 pt, one show per glyph in the order `order` (indexes into `value`), each
// glyph at its own place.
std::string to_shuffled(std::string_view value, double x, double y,
                        const std::vector<size_t>& order) {
  std::vector<double> at;
  for (const char c : value) {
    at.push_back(x);
    x += to_width(c, 12);
  }
  std::string out;
  for (const size_t k : order)
    out += fmt::format("BT /F1 12 Tf {:.3f} {} Td ({}) Tj ET\n", at[k], y, value[k]);
  return out;
}

// `digits` one per comb cell from x, `pitch` points apart, 10 pt.
std::string to_comb(std::string_view digits, double x, double y, double pitch) {
  std::string out;
  for (size_t k = 0; k < digits.size(); ++k)
    out += fmt::format("BT /F1 10 Tf {:.1f} {} Td ({}) Tj ET\n", x + pitch * static_cast<double>(k),
                       y, digits[k]);
  return out;
}

// Two lines of one text object, 14 pt apart.
std::string to_two_lines(std::string_view first, std::string_view second, double y) {
  return fmt::format("BT /F1 12 Tf 72 {} Td ({}) Tj 0 -14 Td ({}) Tj ET\n", y, first, second);
}

std::string to_line(std::string_view text, double y) {
  return fmt::format("BT /F1 12 Tf 72 {} Td ({}) Tj ET\n", y, text);
}

// The strings of the content streams in a qpdf dump, joined without separators and without
// spaces: what a reader of the saved bytes could still piece together.
std::string to_content_strings(std::string_view dump) {
  std::string out;
  int depth = 0;
  for (size_t k = 0; k < dump.size(); ++k) {
    const char c = dump[k];
    if (c == '\\' && depth > 0) {
      ++k;
      continue;
    }
    if (c == '(') {
      if (depth++ == 0) continue;
    } else if (c == ')' && depth > 0) {
      if (--depth == 0) continue;
    }
    if (depth > 0 && c != ' ') out.push_back(c);
  }
  return out;
}

std::string to_squeezed(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\n' && c != '\f') out.push_back(c);
  }
  return out;
}

struct OrderCase {
  const char* what;
  std::string content;
  std::vector<std::string> gone;  // pieces of values, compared without spaces
  std::vector<std::string> kept;  // words around them, compared without spaces
};

TEST(TextOrderRoad, ValuesDrawnOutOfReadingOrderAreGoneAndTheirNeighboursStay) {
  if (!testkit::kOracles) GTEST_SKIP() << "pdftotext and qpdf are needed";
  const std::vector<OrderCase> cases = {
      {"an SSN drawn glyph by glyph in a shuffled order",
       to_line("Please quote", 700) +
           to_shuffled("529-44-7391", 152, 700, {4, 0, 9, 2, 7, 1, 10, 5, 3, 8, 6}) +
           to_line("Thank you for filing.", 680),
       {"529", "7391", "44"},
       {"Pleasequote", "Thankyouforfiling."}},
      {"an account number and a dependent's SSN one digit per comb cell",
       fmt::format("BT /F1 10 Tf 72 720 Td ((2) Dependent's social security number) Tj ET\n{}"
                   "BT /F1 10 Tf 300 670 Td (d Account number) Tj ET\n{}"
                   "BT /F1 10 Tf 72 600 Td (Sign here and keep a copy.) Tj ET\n",
                   to_comb("529447391", 76, 700, 18), to_comb("40028719935", 304, 650, 18)),
       {"529447391", "40028719935"},
       {"Dependent'ssocialsecuritynumber", "dAccountnumber", "Signhereandkeepacopy."}},
      {"an SSN cut by a line break",
       to_two_lines("My social security number is 529-44-", "7391 and I live here.", 700),
       {"529-44", "7391"},
       {"Mysocialsecuritynumberis", "andIlivehere."}},
      {"a name cut by a line break",
       to_two_lines("The claim was filed by Marc", "Quenneville on Monday.", 700),
       {"Marc", "Quenneville"},
       {"Theclaimwasfiledby", "onMonday."}},
      {"a found surname in the plural and the possessive",
       to_line("Customer name: Marc Quenneville", 700) +
           to_line("We visited the Quennevilles on Sunday.", 680) +
           to_line("Quenneville's file is closed.", 660),
       {"Quenneville", "Marc"},
       {"Customername:", "Wevisitedthe", "onSunday.", "fileisclosed."}},
      {"a name after its caption in the same cell",
       to_line("Applicant name: Will Grant", 700) + to_line("Thank you.", 680),
       {"WillGrant", "Grant"},
       {"Applicantname:", "Thankyou."}},
      {"two numbers of prose parted by a hyphen at a line end",
       to_two_lines("See pages 120-", "4567 for the rules.", 700),
       {},
       // pdftotext itself joins the hyphenated line end
       {"Seepages120", "4567fortherules."}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testkit::PdfBuilder b;
    b.add_page().font("F1").content(c.content);
    write_file(dir.file("in.pdf"), b.build());
    const testkit::EngineChild run =
        testkit::run_engine_in(dir.path(), {"in.pdf", "out.pdf", "--no-ocr"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const std::string out = dir.file("out.pdf");
    const testkit::ToolRun text =
        testkit::run_tool("pdftotext -enc UTF-8 " + testkit::shell_quote(out) + " -");
    ASSERT_TRUE(text.ok());
    const std::string read = to_squeezed(text.output);
    const testkit::ToolRun qdf = testkit::qdf_dump(out);
    ASSERT_TRUE(qdf.ok());
    const std::string strings = to_content_strings(qdf.output);
    for (const std::string& v : c.gone) {
      EXPECT_EQ(read.find(v), std::string::npos) << "pdftotext shows " << v << ":\n" << text.output;
      EXPECT_EQ(strings.find(v), std::string::npos) << "the saved strings hold " << v;
    }
    for (const std::string& w : c.kept) {
      EXPECT_NE(read.find(w), std::string::npos) << "pdftotext lost " << w << ":\n" << text.output;
    }
  }
}

}  // namespace
}  // namespace velmora::engine
