// Structured values on realistic lines: the hand-labelled rows of tests/data/structured_lines.json
// (a bank statement's header, a pay stub, letters, a W-2 as a text extraction prints its boxes,
// captions and values in two columns, and one row for each layout the detector is known to find
// hard), read by the page detector the engine runs with the bundled model.
//
// A value is found when a detection of its type overlaps it; a kept word or phrase is untouched
// when no detection overlaps it. Every miss and every touched kept word is printed with its row,
// then the totals per value type and for the kept words.
//
// The same rows go through both redaction roads, the plain-text one (`--redact-text`) and the PDF
// one (a page per row, the real program with OCR off, the output read back with pdftotext): the
// number of copies of each value that survive must be the same on both roads.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ner/ner_engine.h"
#include "orchestrator/detect/detector.h"
#include "orchestrator/entry/text_redact.h"
#include "support/engine_process.h"
#include "support/pipeline_fixture.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

// Floors just under where the page detector stands on the rows today: values found 102/127 =
// 0.803, kept words untouched 111/112 = 0.991. (Phone numbers and mail addresses, 0/13 and 0/4,
// come to both roads from the leak sweep, not from the page detector.) A change that loses ground
// fails; one that gains raises them.
constexpr double kMinFoundShare = 0.79;
constexpr double kMinKeepShare = 0.98;
// The two roads agree on every value of every row. Each disagreement is printed with its row.
constexpr size_t kMinAgreeingValues = 126;

using Span = std::pair<size_t, size_t>;

constexpr std::string_view kGroups[] = {"statement-header", "pay-stub",          "letter",
                                        "w2-box-dump",      "two-column-labels", "case"};

struct Value {
  std::string type, value;
};

struct Row {
  std::string id, group, text;
  size_t lines = 0;
  std::vector<Value> values;
  std::vector<std::string> keep;
};

std::vector<Row> table_rows() {
  std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/data/structured_lines.json");
  EXPECT_TRUE(in) << "tests/data/structured_lines.json";
  if (!in) return {};
  const nlohmann::json set = nlohmann::json::parse(in);
  std::vector<Row> out;
  for (const nlohmann::json& r : set.at("rows")) {
    Row row;
    row.id = r.at("id").get<std::string>();
    row.group = r.at("group").get<std::string>();
    for (const nlohmann::json& line : r.at("lines")) {
      if (row.lines++ > 0) row.text += '\n';
      row.text += line.get<std::string>();
    }
    for (const nlohmann::json& v : r.at("values"))
      row.values.push_back({v.at("type").get<std::string>(), v.at("value").get<std::string>()});
    row.keep = r.at("keep").get<std::vector<std::string>>();
    out.push_back(std::move(row));
  }
  return out;
}

// The code point that starts at `at` and the one that ends just before it; 0 at either end.
char32_t sl_cp_at(std::string_view s, size_t at) {
  if (at >= s.size()) return 0;
  const auto b = static_cast<unsigned char>(s[at]);
  const int tail = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t cp = tail == 0 ? b : b & (0x3F >> tail);
  for (int i = 1; i <= tail && at + i < s.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  }
  return cp;
}
char32_t sl_cp_before(std::string_view s, size_t at) {
  if (at == 0) return 0;
  size_t from = at - 1;
  while (from > 0 && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) --from;
  return sl_cp_at(s, from);
}

// Letters and digits glue to a value ("7391" is not inside "17391"); ASCII punctuation, white
// space and the general punctuation block (curly quotes, dashes) do not.
bool sl_glues(char32_t cp) {
  if (cp == 0) return false;
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  }
  return !((cp >= 0x80 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 ||
           (cp >= 0x2000 && cp <= 0x206F));
}

// Every place where `s` stands as a word of its own in `text`.
std::vector<Span> word_spans(std::string_view text, std::string_view s) {
  std::vector<Span> out;
  if (s.empty()) return out;
  const bool glued_head = sl_glues(sl_cp_at(s, 0));
  const bool glued_tail = sl_glues(sl_cp_before(s, s.size()));
  for (size_t at = text.find(s); at != std::string_view::npos; at = text.find(s, at + 1)) {
    if (glued_head && sl_glues(sl_cp_before(text, at))) continue;
    if (glued_tail && sl_glues(sl_cp_at(text, at + s.size()))) continue;
    out.emplace_back(at, at + s.size());
  }
  return out;
}

// The values of a row as spans of its text, each with its index into `values`; an occurrence that
// lies inside another value's ("Lindqvist" inside "Harriet Lindqvist") is that one's.
std::vector<std::pair<Span, size_t>> value_spans(std::string_view text,
                                                 const std::vector<Value>& values) {
  std::vector<std::pair<Span, size_t>> all;
  for (size_t i = 0; i < values.size(); ++i) {
    for (const Span& s : word_spans(text, values[i].value)) all.emplace_back(s, i);
  }
  std::vector<std::pair<Span, size_t>> out;
  for (const auto& o : all) {
    const bool inside = std::any_of(all.begin(), all.end(), [&](const auto& p) {
      return p.first != o.first && p.first.first <= o.first.first &&
             o.first.second <= p.first.second;
    });
    if (!inside) out.push_back(o);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool overlaps(const Span& a, size_t start, size_t end) { return a.first < end && start < a.second; }

// `s` with every run of white space (line feeds and form feeds among it) as one space, trimmed.
std::string squeeze(std::string_view s) {
  std::string out;
  bool space = false;
  for (const char c : s) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// A line of the row for a printed miss.
std::string line_at(std::string_view text, size_t at) {
  const size_t from = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const size_t a = from == std::string_view::npos ? 0 : from + 1;
  const size_t to = text.find('\n', at);
  return std::string(text.substr(a, (to == std::string_view::npos ? text.size() : to) - a));
}

std::optional<detect::Detector> bundled_detector() {
  // The folder the build copies beside the programs, where the engine looks by default.
  auto loaded =
      ner::NerEngine::load((std::filesystem::path(VELMORA_BIN_DIR) / "ner_model").string());
  if (!loaded) {
    ADD_FAILURE() << loaded.error().message();
    return std::nullopt;
  }
  return detect::make_full_detector_inner(
      std::make_shared<const ner::NerEngine>(std::move(*loaded)), detect::DetectConfig{}, false);
}

double ratio(size_t a, size_t b) {
  return b == 0 ? 1.0 : static_cast<double>(a) / static_cast<double>(b);
}

// UTF-8 as WinAnsiEncoding bytes for the fixture's Helvetica: Latin-1 as itself, the curly quotes
// and dashes at their WinAnsi places; anything else is a data error.
std::string win_ansi(std::string_view s) {
  std::string out;
  for (size_t at = 0; at < s.size();) {
    const char32_t cp = sl_cp_at(s, at);
    const auto b = static_cast<unsigned char>(s[at]);
    at += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
      out.push_back(static_cast<char>(cp));
    else if (cp == 0x2018)
      out.push_back('\x91');
    else if (cp == 0x2019)
      out.push_back('\x92');
    else if (cp == 0x201C)
      out.push_back('\x93');
    else if (cp == 0x201D)
      out.push_back('\x94');
    else if (cp == 0x2013)
      out.push_back('\x96');
    else if (cp == 0x2014)
      out.push_back('\x97');
    else
      ADD_FAILURE() << "no WinAnsi code for U+" << std::hex << static_cast<uint32_t>(cp);
  }
  return out;
}

// The labels themselves: rows of the known groups, 1 to 8 lines, unique ids, every value and kept
// word present as a word of its own, no kept word inside a value, nothing found twice.
TEST(StructuredLines, TableIsWellFormed) {
  const std::vector<Row> rows = table_rows();
  ASSERT_GE(rows.size(), 50U);
  std::set<std::string> ids;
  size_t audit_lines = 0;
  for (const Row& row : rows) {
    EXPECT_TRUE(ids.insert(row.id).second) << "two rows " << row.id;
    EXPECT_NE(std::find(std::begin(kGroups), std::end(kGroups), row.group), std::end(kGroups))
        << row.id << ": group " << row.group;
    EXPECT_TRUE(row.lines >= 1 && row.lines <= 8) << row.id;
    if (row.group != "case") audit_lines += row.lines;
    EXPECT_FALSE(row.values.empty() && row.keep.empty()) << row.id;
    const auto values = value_spans(row.text, row.values);
    for (size_t i = 0; i < row.values.size(); ++i) {
      EXPECT_TRUE(
          std::any_of(values.begin(), values.end(), [&](const auto& v) { return v.second == i; }))
          << row.id << ": no \"" << row.values[i].value << "\" of its own";
    }
    for (const std::string& k : row.keep) {
      const std::vector<Span> spans = word_spans(row.text, k);
      EXPECT_FALSE(spans.empty()) << row.id << ": no kept \"" << k << "\"";
      for (const Span& s : spans) {
        for (const auto& v : values)
          EXPECT_FALSE(overlaps(v.first, s.first, s.second))
              << row.id << ": kept \"" << k << "\" inside \"" << row.values[v.second].value << "\"";
      }
    }
  }
  EXPECT_GE(audit_lines, 130U);
}

// The matcher the figures rest on: values stand as words of their own, a value inside another's
// occurrence folds into it, punctuation does not glue.
TEST(StructuredLines, ValueSpansAreWholeWordsAndNestedOnesFold) {
  struct Case {
    std::string text;
    std::vector<std::string> values;
    std::vector<std::pair<Span, size_t>> want;
  };
  const Case cases[] = {
      {"SSN (last 4): 7391; 17391", {"7391"}, {{{14, 18}, 0}}},
      {"Ms. Ann Lee\nDear Ms. Lee:", {"Ann Lee", "Lee"}, {{{4, 11}, 0}, {{21, 24}, 1}}},
      {"Mr. Quenneville\xE2\x80\x99s page", {"Quenneville\xE2\x80\x99s"}, {{{4, 19}, 0}}},
      {"XXXX-5817 and ******3107", {"XXXX-5817", "******3107"}, {{{0, 9}, 0}, {{14, 24}, 1}}},
      {"Quennevilles", {"Quenneville"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Value> values;
    for (const std::string& v : c.values) values.push_back({"PERSON", v});
    EXPECT_EQ(value_spans(c.text, values), c.want) << c.text;
  }
  EXPECT_EQ(squeeze("  a \n\n b\f"), "a b");
}

TEST(StructuredLines, ValuesFoundAndKeptWordsUntouchedByThePageDetector) {
  const std::optional<detect::Detector> detector = bundled_detector();
  ASSERT_TRUE(detector);
  const std::vector<Row> rows = table_rows();
  ASSERT_FALSE(rows.empty());
  std::map<std::string, std::pair<size_t, size_t>> per_type;  // found, all
  std::map<std::string, std::pair<size_t, size_t>> per_group;
  size_t found_all = 0, values_all = 0, kept = 0, keep_all = 0;
  for (const Row& row : rows) {
    auto found = (*detector)(row.text, 1);
    ASSERT_TRUE(found.has_value()) << row.id << ": " << found.error().message();
    for (const auto& [span, index] : value_spans(row.text, row.values)) {
      const Value& v = row.values[index];
      const bool hit = std::any_of(found->begin(), found->end(), [&](const auto& d) {
        return d.entity_type == v.type && overlaps(span, d.start, d.end);
      });
      ++values_all;
      ++per_type[v.type].second;
      ++per_group[row.group].second;
      if (hit) {
        ++found_all;
        ++per_type[v.type].first;
        ++per_group[row.group].first;
        continue;
      }
      std::string seen;
      for (const detect::DetectionTuple& d : *found) {
        if (overlaps(span, d.start, d.end))
          seen += fmt::format(" {} \"{}\";", d.entity_type, d.text);
      }
      std::printf("[structured] %s: missed %s \"%s\"%s in: %s\n", row.id.c_str(), v.type.c_str(),
                  squeeze(v.value).c_str(),
                  seen.empty() ? "" : fmt::format(" (overlapped by{})", seen).c_str(),
                  line_at(row.text, span.first).c_str());
    }
    for (const std::string& k : row.keep) {
      for (const Span& s : word_spans(row.text, k)) {
        ++keep_all;
        std::string touched;
        for (const detect::DetectionTuple& d : *found) {
          if (overlaps(s, d.start, d.end))
            touched += fmt::format(" {} \"{}\";", d.entity_type, d.text);
        }
        if (touched.empty()) {
          ++kept;
        } else {
          std::printf("[structured] %s: kept \"%s\" touched by%s in: %s\n", row.id.c_str(),
                      k.c_str(), touched.c_str(), line_at(row.text, s.first).c_str());
        }
      }
    }
  }
  for (const auto& [type, n] : per_type)
    std::printf("[structured] %s %zu/%zu found\n", type.c_str(), n.first, n.second);
  for (const auto& [group, n] : per_group)
    std::printf("[structured] group %s %zu/%zu found\n", group.c_str(), n.first, n.second);
  std::printf("[structured] all values %zu/%zu found = %.3f\n", found_all, values_all,
              ratio(found_all, values_all));
  std::printf("[structured] keep %zu/%zu untouched = %.3f\n", kept, keep_all,
              ratio(kept, keep_all));
  EXPECT_GE(ratio(found_all, values_all), kMinFoundShare);
  EXPECT_GE(ratio(kept, keep_all), kMinKeepShare);
}

// How many copies of `value` stand as words of their own in `text`, white space squeezed on both.
size_t copies(std::string_view text, std::string_view value) {
  return word_spans(squeeze(text), squeeze(value)).size();
}

TEST(StructuredLines, PlainTextAndPdfRoadsRemoveTheSameValues) {
  if (!testkit::kOracles) GTEST_SKIP() << "pdftotext oracles are not run in this build";
  const std::optional<detect::Detector> detector = bundled_detector();
  ASSERT_TRUE(detector);
  const std::vector<Row> rows = table_rows();
  ASSERT_FALSE(rows.empty());

  // Every row on a page of its own, one document for the whole table.
  std::vector<std::vector<testkit::FixtureLine>> pages;
  for (const Row& row : rows) {
    std::vector<testkit::FixtureLine> lines;
    std::istringstream in(row.text);
    double y = 720;
    for (std::string line; std::getline(in, line); y -= 14)
      lines.push_back({.x = 54, .y = y, .text = win_ansi(line), .size = 9});
    pages.push_back(std::move(lines));
  }
  testing_util::TempDir dir;
  testing_util::write_file(dir.file("in.pdf"), testkit::fixture_pdf_with_lines(pages));
  const testkit::EngineChild run =
      testkit::run_engine_in(dir.path(), {"in.pdf", "out.pdf", "--no-ocr"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const testkit::ToolRun read = testkit::run_tool(
      "pdftotext -q -layout -enc UTF-8 " + testkit::shell_quote(dir.file("out.pdf")) + " -", 120);
  ASSERT_TRUE(read.ok());
  std::vector<std::string> pdf_pages;
  {
    std::istringstream in(read.output);
    for (std::string page; std::getline(in, page, '\f');) pdf_pages.push_back(page);
  }
  ASSERT_GE(pdf_pages.size(), rows.size());

  size_t agree = 0, all = 0, rows_agree = 0, text_removed = 0, pdf_removed = 0;
  // Per value type: removed by the text road, by the PDF road, all.
  std::map<std::string, std::tuple<size_t, size_t, size_t>> per_type;
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    text_redact::TextCtx ctx(*detector);
    auto redacted = text_redact::redact_text(row.text, ctx);
    ASSERT_TRUE(redacted.has_value()) << row.id << ": " << redacted.error().message();
    // A page out of place or painted out whole would make its values agree as gone: the row's
    // first word of three letters or more outside its values must be on its page.
    const auto spans = value_spans(row.text, row.values);
    for (size_t at = 0; at < row.text.size();) {
      size_t end = at;
      while (end < row.text.size() && ((row.text[end] >= 'a' && row.text[end] <= 'z') ||
                                       (row.text[end] >= 'A' && row.text[end] <= 'Z')))
        ++end;
      const bool in_value = std::any_of(spans.begin(), spans.end(),
                                        [&](const auto& v) { return overlaps(v.first, at, end); });
      if (end - at >= 3 && !in_value) {
        EXPECT_GE(copies(pdf_pages[r], row.text.substr(at, end - at)), 1U)
            << row.id << ": page " << r + 1 << " does not hold \"" << row.text.substr(at, end - at)
            << "\"";
        break;
      }
      at = end == at ? at + 1 : end;
    }
    bool row_ok = true;
    std::set<std::string> seen;
    for (const Value& v : row.values) {
      if (!seen.insert(v.value).second) continue;
      const size_t before = copies(row.text, v.value);
      const size_t by_text = copies(redacted->tokenized, v.value);
      const size_t by_pdf = copies(pdf_pages[r], v.value);
      ++all;
      text_removed += by_text < before ? 1 : 0;
      pdf_removed += by_pdf < before ? 1 : 0;
      auto& [t, p, n] = per_type[v.type];
      t += by_text < before ? 1 : 0;
      p += by_pdf < before ? 1 : 0;
      ++n;
      if (by_text == by_pdf) {
        ++agree;
        continue;
      }
      row_ok = false;
      std::printf(
          "[structured-roads] %s: %s \"%s\": %zu of %zu copies left by the text road, %zu "
          "by the PDF road\n",
          row.id.c_str(), v.type.c_str(), squeeze(v.value).c_str(), by_text, before, by_pdf);
    }
    if (!row_ok) {
      std::printf("[structured-roads] %s text road: %s\n", row.id.c_str(),
                  squeeze(redacted->tokenized).c_str());
      std::printf("[structured-roads] %s PDF road: %s\n", row.id.c_str(),
                  squeeze(pdf_pages[r]).c_str());
    }
    rows_agree += row_ok ? 1 : 0;
  }
  for (const auto& [type, n] : per_type)
    std::printf("[structured-roads] %s removed %zu/%zu by the text road, %zu/%zu by the PDF road\n",
                type.c_str(), std::get<0>(n), std::get<2>(n), std::get<1>(n), std::get<2>(n));
  std::printf(
      "[structured-roads] values removed: %zu/%zu by the text road, %zu/%zu by the PDF road\n",
      text_removed, all, pdf_removed, all);
  std::printf("[structured-roads] agreement: %zu/%zu values, %zu/%zu rows\n", agree, all,
              rows_agree, rows.size());
  EXPECT_GE(agree, kMinAgreeingValues);
}

}  // namespace
}  // namespace velmora::engine
