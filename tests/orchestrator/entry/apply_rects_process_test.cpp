// The editor's apply mode driven from outside, as the desktop editor starts it: an edits file of
// user and engine boxes over known values, on pages that are turned, cropped, off the origin or
// scaled by /UserUnit and on turned pages of a corpus file, with the output judged by readers that
// are not ours: pdftotext's words and boxes, qpdf's uncompressed objects, a pdftoppm render of each
// box read by tesseract, and qpdf --check. Then the output's own packet sent back as the next
// edits file, the mode's exit codes and messages, the entries that paint nothing, and the files
// around a run (the source, a review copy, an output that is the source).
//
// Every box here is found by the oracles, not by the engine: pdftotext -bbox of the source gives
// the value's words, brought into box coordinates (points of the page as stored, before /Rotate,
// from the media box's lower-left corner, y up) with the page's boxes and turn as pdfinfo reads
// them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orchestrator/entry/bytes_entry.h"
#include "orchestrator/imagetier/xmp_packet.h"
#include "pdf/objmodel/filters.h"
#include "support/engine_process.h"
#include "support/pdf_builder.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing_util::read_file;
using testing_util::TempDir;
using testing_util::write_file;

// ---------------------------------------------------------------------------------------------
// Page geometry as the oracles see it.

// One page's boxes and turn as pdfinfo prints them: the media box, the visible part (the crop box
// clipped to the media box, as poppler uses it) and /Rotate.
struct ArtFrame {
  testkit::Rect media;
  testkit::Rect visible;
  int rotate = 0;
};

// Every page's frame, from `pdfinfo -box`; empty when pdfinfo fails.
std::vector<ArtFrame> art_frames(const std::string& pdf) {
  const testkit::ToolRun info =
      testkit::run_tool("pdfinfo -box -f 1 -l 100000 " + testkit::shell_quote(pdf), 120);
  std::vector<ArtFrame> out;
  if (!info.ok()) return out;
  std::istringstream lines(info.output);
  std::string line;
  auto at = [&](size_t page) -> ArtFrame& {
    if (out.size() < page) out.resize(page);
    return out[page - 1];
  };
  while (std::getline(lines, line)) {
    size_t page = 0;
    char what[16] = {};
    double a = 0, b = 0, c = 0, d = 0;
    int rot = 0;
    if (std::sscanf(line.c_str(), "Page %zu %15[A-Za-z]: %lf %lf %lf %lf", &page, what, &a, &b, &c,
                    &d) == 6 &&
        page > 0) {
      if (std::string_view(what) == "MediaBox") at(page).media = {a, b, c, d};
      if (std::string_view(what) == "CropBox") at(page).visible = {a, b, c, d};
    } else if (std::sscanf(line.c_str(), "Page %zu rot: %d", &page, &rot) == 2 && page > 0) {
      at(page).rotate = ((rot % 360) + 360) % 360;
    }
  }
  return out;
}

// A point of the displayed page (points from the visible area's top-left corner, y down, in user
// units: poppler leaves /UserUnit out) in box coordinates, per quarter turn.
std::pair<double, double> art_view_to_box(const ArtFrame& f, double vx, double vy) {
  const testkit::Rect& c = f.visible;
  double ux = 0;
  double uy = 0;
  switch (f.rotate) {
    case 90:
      ux = c.x0 + vy, uy = c.y0 + vx;
      break;
    case 180:
      ux = c.x1 - vx, uy = c.y0 + vy;
      break;
    case 270:
      ux = c.x1 - vy, uy = c.y1 - vx;
      break;
    default:
      ux = c.x0 + vx, uy = c.y1 - vy;
  }
  return {ux - f.media.x0, uy - f.media.y0};
}

testkit::Rect art_order(double ax, double ay, double bx, double by) {
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

testkit::Rect art_rect_view_to_box(const ArtFrame& f, const testkit::Rect& v) {
  const auto [ax, ay] = art_view_to_box(f, v.x0, v.y0);
  const auto [bx, by] = art_view_to_box(f, v.x1, v.y1);
  return art_order(ax, ay, bx, by);
}

// The inverse: a box of the page in displayed points (the visible area's top-left corner, y down).
testkit::Rect art_box_to_view(const ArtFrame& f, const testkit::Rect& b) {
  const testkit::Rect& c = f.visible;
  auto one = [&](double bx, double by) -> std::pair<double, double> {
    const double ux = bx + f.media.x0;
    const double uy = by + f.media.y0;
    switch (f.rotate) {
      case 90:
        return {uy - c.y0, ux - c.x0};
      case 180:
        return {c.x1 - ux, uy - c.y0};
      case 270:
        return {c.y1 - uy, c.x1 - ux};
      default:
        return {ux - c.x0, c.y1 - uy};
    }
  };
  const auto [ax, ay] = one(b.x0, b.y0);
  const auto [bx, by] = one(b.x1, b.y1);
  return art_order(ax, ay, bx, by);
}

// ---------------------------------------------------------------------------------------------
// Words as pdftotext reads them, in box coordinates.

struct ArtWord {
  std::string text;
  testkit::Rect box;
  [[nodiscard]] double cx() const { return (box.x0 + box.x1) / 2; }
  [[nodiscard]] double cy() const { return (box.y0 + box.y1) / 2; }
};
using ArtPages = std::vector<std::vector<ArtWord>>;

// Every page's words, or nothing when pdftotext or pdfinfo fails or they disagree on the pages.
std::optional<ArtPages> art_words(const std::string& pdf) {
  const std::vector<ArtFrame> frames = art_frames(pdf);
  const testkit::ToolRun bbox = testkit::run_tool(
      "pdftotext -cropbox -bbox -enc UTF-8 " + testkit::shell_quote(pdf) + " -", 300);
  if (!bbox.ok()) return std::nullopt;
  const std::vector<testkit::BboxPage> pages = testkit::parse_bbox_html(bbox.output);
  if (pages.size() != frames.size()) return std::nullopt;
  ArtPages out(pages.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    for (const testkit::BboxWord& w : pages[p].words) {
      out[p].push_back({w.text, art_rect_view_to_box(frames[p], {w.x0, w.y0, w.x1, w.y1})});
    }
  }
  return out;
}

// The boxes of every run of words that spells `value` (its words joined by single spaces) on the
// page, in reading order, each grown by `pad` on every side.
std::vector<testkit::Rect> art_find_values(const std::vector<ArtWord>& words,
                                           std::string_view value, double pad) {
  std::vector<std::string> parts;
  std::istringstream split{std::string(value)};
  for (std::string w; split >> w;) parts.push_back(w);
  std::vector<testkit::Rect> found;
  for (size_t i = 0; i + parts.size() <= words.size(); ++i) {
    bool all = true;
    for (size_t k = 0; k < parts.size() && all; ++k) all = words[i + k].text == parts[k];
    if (!all) continue;
    testkit::Rect r = words[i].box;
    for (size_t k = 1; k < parts.size(); ++k) {
      const testkit::Rect& b = words[i + k].box;
      r = {std::min(r.x0, b.x0), std::min(r.y0, b.y0), std::max(r.x1, b.x1), std::max(r.y1, b.y1)};
    }
    found.push_back({r.x0 - pad, r.y0 - pad, r.x1 + pad, r.y1 + pad});
  }
  return found;
}

// The first such box; nothing when the page does not hold the value.
std::optional<testkit::Rect> art_find_value(const std::vector<ArtWord>& words,
                                            std::string_view value, double pad) {
  const auto all = art_find_values(words, value, pad);
  if (all.empty()) return std::nullopt;
  return all.front();
}

bool art_inside(const testkit::Rect& r, double x, double y) {
  return x > r.x0 && x < r.x1 && y > r.y0 && y < r.y1;
}

// ---------------------------------------------------------------------------------------------
// The documents.

// Where the text stands, in box coordinates, and which of it the boxes cover.
struct ArtLine {
  double x;
  double y;
  const char* text;
};
constexpr std::string_view kArtName = "Jane Q Sample";
constexpr std::string_view kArtSsn = "078-05-1120";
const std::vector<ArtLine> kArtLines = {
    {72, 650, "Applicant Jane Q Sample signed"},
    {72, 600, "SSN 078-05-1120 on file"},
    {72, 550, "Reviewed by the clerk"},
};

struct ArtGeometry {
  const char* name;
  testkit::Rect media;
  std::optional<testkit::Rect> crop;
  int rotate = 0;
  double user_unit = 1;
};

const std::vector<ArtGeometry>& art_geometries() {
  static const std::vector<ArtGeometry> kTable = {
      {"plain", {0, 0, 612, 792}, std::nullopt, 0, 1},
      {"cropped", {0, 0, 612, 792}, testkit::Rect{50, 50, 562, 742}, 0, 1},
      {"media-off-origin", {100, 200, 712, 992}, std::nullopt, 0, 1},
      {"user-unit-2", {0, 0, 612, 792}, std::nullopt, 0, 2},
      {"rotate-90", {0, 0, 612, 792}, std::nullopt, 90, 1},
      {"rotate-270", {0, 0, 612, 792}, std::nullopt, 270, 1},
      {"rotate-90-cropped-off-origin", {100, 200, 712, 992}, testkit::Rect{130, 260, 690, 950}, 90,
       1},
      {"rotate-270-cropped-user-unit-2", {0, 0, 612, 792}, testkit::Rect{50, 50, 562, 742}, 270, 2},
  };
  return kTable;
}

std::string art_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// A page of `g` per entry of `pages`, each with its lines set in Helvetica 12 at their box
// coordinates.
std::string art_pdf(const ArtGeometry& g, const std::vector<std::vector<ArtLine>>& pages) {
  testkit::PdfBuilder b;
  for (const auto& lines : pages) {
    b.add_page(g.media).font("F1");
    std::string ops;
    for (const ArtLine& l : lines) {
      ops += fmt::format("BT /F1 12 Tf 1 0 0 1 {} {} Tm ({}) Tj ET\n", g.media.x0 + l.x,
                         g.media.y0 + l.y, art_escape(l.text));
    }
    b.content(ops);
    if (g.crop) b.crop_box(*g.crop);
    if (g.rotate != 0) b.rotate(g.rotate);
    if (g.user_unit != 1) b.page_dict().set("UserUnit", testkit::number(g.user_unit));
  }
  return b.build();
}

// One box of an edits file, with what the oracles must not find once it is applied.
struct ArtBox {
  uint64_t page = 0;
  testkit::Rect rect;
  std::string entity_type;
  std::string origin;  // "user" or "engine"
  std::string value;   // the text under it, as pdftotext and tesseract read it
  // Byte strings of the value that must not be in the output's uncompressed objects (and are in
  // the source's).
  std::vector<std::string> needles;
};

// A source and the boxes to apply to it. `upright` is the quarter turn (counter-clockwise, in
// degrees) that makes a displayed box's text read left to right for tesseract.
struct ArtCase {
  std::string name;
  std::string source;  // a path
  std::vector<ArtBox> boxes;
  int upright = 0;
  bool check_bytes = true;  // the needles are unique in the source's bytes
};

// Half a point around the value's words: inside the gap to the neighbours (a space of Helvetica 12
// is 3.3 pt wide), outside the glyphs' own boxes.
constexpr double kArtPad = 1.0;

// The needles of a value set in a simple font: its text, each of its tails that starts after a
// space or a hyphen (five characters or more), and each word of four letters or more, so that a
// value cut short by a box that misses its start is caught too.
std::vector<std::string> art_needles(std::string_view value) {
  std::vector<std::string> out{std::string(value)};
  for (size_t i = 0; i < value.size(); ++i) {
    // Shorter tails (the SSN's "1120") could be any number of the file's structure.
    if ((value[i] == ' ' || value[i] == '-') && value.size() - i > 5) {
      out.emplace_back(value.substr(i + 1));
    }
  }
  std::istringstream split{std::string(value)};
  for (std::string w; split >> w;) {
    if (w.size() >= 4 && w != value) out.push_back(w);
  }
  return out;
}

// The user box over the name and the engine box over the SSN, found on page 0 of `pdf`.
std::vector<ArtBox> art_value_boxes(const std::string& pdf) {
  std::vector<ArtBox> out;
  const auto words = art_words(pdf);
  if (!words || words->empty()) {
    ADD_FAILURE() << "pdftotext or pdfinfo gave no pages for " << pdf;
    return out;
  }
  const auto name = art_find_value(words->front(), kArtName, kArtPad);
  const auto ssn = art_find_value(words->front(), kArtSsn, kArtPad);
  if (!name || !ssn) {
    ADD_FAILURE() << "the values are not on page 0 of " << pdf << " as pdftotext reads it";
    return out;
  }
  out.push_back({0, *name, "PERSON", "user", std::string(kArtName), art_needles(kArtName)});
  out.push_back({0, *ssn, "US_SSN", "engine", std::string(kArtSsn), art_needles(kArtSsn)});
  return out;
}

// The corpus file with turned pages: 20 pages of "Original page N", page 1 turned by 270 degrees
// and page 12 by 90; its text is set along the stored page's x axis like the fixtures'.
const char* const kArtCorpusTurned = VELMORA_CORPUS_DIR "/qpdf/qpdf/qtest/qpdf/to-rotate.pdf";

// The corpus case: a user box on page index 0 (/Rotate 270) and an engine box on page index 11
// (/Rotate 90), each over its page's whole line. "Original page 1" is also the start of pages
// 10 to 19's lines, so its needle carries the string's closing parenthesis.
std::optional<ArtCase> art_corpus_case() {
  if (!fs::is_regular_file(kArtCorpusTurned)) return std::nullopt;
  ArtCase c{"corpus to-rotate.pdf", kArtCorpusTurned, {}, 0, true};
  const auto words = art_words(kArtCorpusTurned);
  if (!words || words->size() < 12) {
    ADD_FAILURE() << "pdftotext gave no pages for " << kArtCorpusTurned;
    return std::nullopt;
  }
  const auto first = art_find_value((*words)[0], "Original page 1", kArtPad);
  const auto twelfth = art_find_value((*words)[11], "Original page 12", kArtPad);
  if (!first || !twelfth) {
    ADD_FAILURE() << "the lines of pages 1 and 12 are not where expected in " << kArtCorpusTurned;
    return std::nullopt;
  }
  c.boxes.push_back({0, *first, "PERSON", "user", "Original page 1", {"(Original page 1)"}});
  c.boxes.push_back({11, *twelfth, "US_SSN", "engine", "Original page 12", {"(Original page 12)"}});
  return c;
}

// ---------------------------------------------------------------------------------------------
// The edits file and the engine.

nlohmann::json art_entry(const ArtBox& b) {
  return {{"page", b.page},
          {"rect", {b.rect.x0, b.rect.y0, b.rect.x1, b.rect.y1}},
          {"entity_type", b.entity_type},
          {"origin", b.origin}};
}

nlohmann::json art_edits(const std::string& source, const std::string& output,
                         const nlohmann::json& redactions, bool review) {
  return {{"source_pdf", source},
          {"output_pdf", output},
          {"tokenize", false},
          {"review", review},
          {"redactions", redactions}};
}

nlohmann::json art_entries(const std::vector<ArtBox>& boxes) {
  nlohmann::json out = nlohmann::json::array();
  for (const ArtBox& b : boxes) out.push_back(art_entry(b));
  return out;
}

// Writes the edits file `name` into `cwd` and runs the mode on it there.
testkit::EngineChild art_apply(const std::string& cwd, const nlohmann::json& edits,
                               const std::string& name = "edits.json") {
  write_file(cwd + "/" + name, edits.dump());
  return testkit::run_engine_in(cwd, {"--apply-rects", name});
}

std::string art_applied_line(size_t n, const std::string& output) {
  return fmt::format("applied {} rects to {}\n", n, output);
}

// The coords list of the document's own packet: nothing when it has no packet, no coords element
// or that element is not a JSON array.
std::optional<nlohmann::json> art_packet_coords(const std::string& pdf) {
  const auto packet = bytes_entry::read_metadata_xmp_bytes(read_file(pdf));
  if (!packet) return std::nullopt;
  const auto coords = xmp::redact_tag_value(*packet, "coords");
  if (!coords) return std::nullopt;
  auto parsed = nlohmann::json::parse(*coords, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  return parsed;
}

struct ArtBar {
  uint64_t page = 0;
  testkit::Rect rect;
};

std::vector<ArtBar> art_bars(const nlohmann::json& coords) {
  std::vector<ArtBar> out;
  for (const auto& item : coords) {
    const auto& r = item.at("rect");
    out.push_back({item.at("page").get<uint64_t>(),
                   {r.at(0).get<double>(), r.at(1).get<double>(), r.at(2).get<double>(),
                    r.at(3).get<double>()}});
  }
  return out;
}

::testing::AssertionResult art_same_bars(const std::vector<ArtBar>& got,
                                         const std::vector<ArtBar>& want, double tolerance) {
  auto show = [](const std::vector<ArtBar>& bars) {
    std::string s;
    for (const ArtBar& b : bars)
      s += fmt::format(" p{} [{} {} {} {}]", b.page, b.rect.x0, b.rect.y0, b.rect.x1, b.rect.y1);
    return s;
  };
  bool same = got.size() == want.size();
  for (size_t i = 0; same && i < got.size(); ++i) {
    const testkit::Rect& a = got[i].rect;
    const testkit::Rect& b = want[i].rect;
    same = got[i].page == want[i].page && std::abs(a.x0 - b.x0) <= tolerance &&
           std::abs(a.y0 - b.y0) <= tolerance && std::abs(a.x1 - b.x1) <= tolerance &&
           std::abs(a.y1 - b.y1) <= tolerance;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "bars" << show(got) << "\n are not within " << tolerance
                                       << " of" << show(want);
}

std::vector<ArtBar> art_bars_of(const std::vector<ArtBox>& boxes) {
  std::vector<ArtBar> out;
  for (const ArtBox& b : boxes) out.push_back({b.page, b.rect});
  return out;
}

// ---------------------------------------------------------------------------------------------
// The oracles' verdicts.

// How far a word outside the bars may move along its line: the gap a removed value leaves is
// rounded up to a multiple of a twentieth of an em, so that the width of what was cut cannot be
// read back from the gap, and the words after it shift by less than that (0.6 pt at 12 pt), plus
// pdftotext's own rounding. Still far below the width of a glyph.
constexpr double kArtMoved = 0.65;

// pdftotext's words against the bars: none centred in a bar, and every source word centred
// outside all bars still there, at its place (within kArtMoved), page by page.
void art_expect_words(const ArtPages& source, const ArtPages& output,
                      const std::vector<ArtBar>& bars) {
  ASSERT_EQ(output.size(), source.size());
  for (size_t p = 0; p < output.size(); ++p) {
    auto in_a_bar = [&](const ArtWord& w) {
      return std::ranges::any_of(
          bars, [&](const ArtBar& b) { return b.page == p && art_inside(b.rect, w.cx(), w.cy()); });
    };
    for (const ArtWord& w : output[p]) {
      EXPECT_FALSE(in_a_bar(w)) << "page " << p << ": \"" << w.text << "\" still reads at ("
                                << w.cx() << ", " << w.cy() << ")";
    }
    for (const ArtWord& w : source[p]) {
      if (in_a_bar(w)) continue;
      const auto kept = std::ranges::find_if(output[p], [&](const ArtWord& o) {
        return o.text == w.text && std::abs(o.cx() - w.cx()) <= 1 && std::abs(o.cy() - w.cy()) <= 1;
      });
      if (kept == output[p].end()) {
        ADD_FAILURE() << "page " << p << ": \"" << w.text << "\" outside every bar is gone";
        continue;
      }
      // Not moved either: the removal keeps the glyphs after a cut where they were drawn.
      EXPECT_LE(std::max(std::abs(kept->cx() - w.cx()), std::abs(kept->cy() - w.cy())), kArtMoved)
          << "page " << p << ": \"" << w.text << "\" moved from (" << w.cx() << ", " << w.cy()
          << ") to (" << kept->cx() << ", " << kept->cy() << ")";
    }
  }
}

std::string art_hex(std::string_view bytes, bool utf16) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{}{:02x}", utf16 ? "00" : "", c);
  return out;
}

std::string art_lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The needles in the uncompressed objects: as written, and the value in hexadecimal, as bytes
// and as UTF-16BE (compared without case, so both spellings of a hex string are caught).
void art_expect_bytes_clean(const std::string& pdf, const std::vector<ArtBox>& boxes) {
  const testkit::ToolRun qdf = testkit::qdf_dump(pdf);
  ASSERT_TRUE(qdf.ok()) << "qpdf --qdf failed on " << pdf;
  const std::string lower = art_lower(qdf.output);
  for (const ArtBox& b : boxes) {
    for (const std::string& n : b.needles) {
      EXPECT_EQ(qdf.output.find(n), std::string::npos) << "\"" << n << "\" is in the output's bytes";
    }
    for (bool utf16 : {false, true}) {
      const std::string hex = art_hex(b.value, utf16);
      EXPECT_EQ(lower.find(hex), std::string::npos)
          << b.value << " is in the output's bytes as hex " << hex;
    }
  }
}

// The visible area of a page rendered by pdftoppm (grey, 200 dpi), and how many pixels a displayed
// point takes.
struct ArtRender {
  testkit::Raster raster;
  double scale = 0;  // pixels per displayed point, from the raster's width
};

constexpr int kArtDpi = 200;

std::optional<ArtRender> art_render(const std::string& pdf, const ArtFrame& f, uint64_t page) {
  auto raster = testkit::render_pdftoppm(
      pdf, fmt::format("-cropbox -r {} -gray -f {} -l {}", kArtDpi, page + 1, page + 1));
  if (!raster) return std::nullopt;
  // poppler leaves /UserUnit out; measuring the scale on the raster keeps that its business.
  const double view_w = (f.rotate == 90 || f.rotate == 270) ? f.visible.y1 - f.visible.y0
                                                            : f.visible.x1 - f.visible.x0;
  return ArtRender{std::move(*raster), raster->width / view_w};
}

// The raster's pixels under `view` (displayed points), turned counter-clockwise by `turn` degrees
// and framed by white, as a binary PGM.
std::string art_crop_pgm(const ArtRender& r, const testkit::Rect& view, int turn) {
  const int x0 = std::clamp(static_cast<int>(std::floor(view.x0 * r.scale)), 0, r.raster.width);
  const int y0 = std::clamp(static_cast<int>(std::floor(view.y0 * r.scale)), 0, r.raster.height);
  const int x1 = std::clamp(static_cast<int>(std::ceil(view.x1 * r.scale)), 0, r.raster.width);
  const int y1 = std::clamp(static_cast<int>(std::ceil(view.y1 * r.scale)), 0, r.raster.height);
  const int w = std::max(0, x1 - x0);
  const int h = std::max(0, y1 - y0);
  const bool sideways = turn == 90 || turn == 270;
  const int ow = sideways ? h : w;
  const int oh = sideways ? w : h;
  constexpr int kMargin = 24;
  const int fw = ow + (2 * kMargin);
  const int fh = oh + (2 * kMargin);
  std::string px(static_cast<size_t>(fw) * static_cast<size_t>(fh), '\xff');
  for (int oy = 0; oy < oh; ++oy) {
    for (int ox = 0; ox < ow; ++ox) {
      int sx = ox;
      int sy = oy;
      switch (turn) {
        case 90:  // counter-clockwise: the source's right edge becomes the top
          sx = w - 1 - oy, sy = ox;
          break;
        case 180:
          sx = w - 1 - ox, sy = h - 1 - oy;
          break;
        case 270:
          sx = oy, sy = h - 1 - ox;
          break;
        default:
          break;
      }
      px[(static_cast<size_t>(oy + kMargin) * static_cast<size_t>(fw)) +
         static_cast<size_t>(ox + kMargin)] = static_cast<char>(r.raster.at(x0 + sx, y0 + sy));
    }
  }
  return fmt::format("P5\n{} {}\n255\n", fw, fh) + px;
}

// What tesseract reads in the box of `pdf`'s page, as one line, its white space collapsed.
std::string art_ocr_box(const std::string& dir, const ArtRender& render, const ArtFrame& f,
                        const ArtBox& box, int upright, const std::string& tag) {
  const std::string pgm = fmt::format("{}/{}-p{}-{}.pgm", dir, tag, box.page, box.origin);
  write_file(pgm, art_crop_pgm(render, art_box_to_view(f, box.rect), upright));
  const testkit::ToolRun read = testkit::run_tool(
      "env OMP_THREAD_LIMIT=1 tesseract " + testkit::shell_quote(pgm) + " - --psm 6 2>/dev/null",
      300);
  EXPECT_TRUE(read.ok()) << "tesseract gave no verdict on " << pgm;
  std::string out;
  std::istringstream split(read.output);
  for (std::string w; split >> w;) out += (out.empty() ? "" : " ") + w;
  return out;
}

bool art_has_alnum(std::string_view s) {
  return std::ranges::any_of(s, [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The bars of a saved file taken out: every "q /VelmoraOpq... gs ... Q" block of its uncompressed
// form dropped and the offsets mended by fix-qdf; with `lifted` the number of blocks taken out.
std::string art_lift_bars(const std::string& pdf, int* lifted) {
  const testkit::ToolRun qdf = testkit::qdf_dump(pdf);
  EXPECT_TRUE(qdf.ok());
  std::string s = qdf.output;
  *lifted = 0;
  for (size_t at = s.find("q\n/VelmoraOpq"); at != std::string::npos;
       at = s.find("q\n/VelmoraOpq", at)) {
    const size_t end = s.find("\nQ\n", at);
    if (end == std::string::npos) break;
    s.erase(at, end + 3 - at);
    ++*lifted;
  }
  const std::string qdf_path = pdf + ".lifted.qdf";
  write_file(qdf_path, s);
  const testkit::ToolRun fixed = testkit::run_tool("fix-qdf " + testkit::shell_quote(qdf_path));
  EXPECT_TRUE(fixed.ok());
  return fixed.output;
}

// tesseract over every box of `pdf`: with `want_value`, each box must read its value (the source);
// without, nothing at all.
void art_expect_ocr(const std::string& dir, const std::string& pdf, const ArtCase& c,
                    bool want_value, const std::string& tag) {
  const std::vector<ArtFrame> frames = art_frames(pdf);
  for (const ArtBox& b : c.boxes) {
    ASSERT_LT(b.page, frames.size());
    const ArtFrame& f = frames[b.page];
    const auto render = art_render(pdf, f, b.page);
    ASSERT_TRUE(render.has_value()) << "pdftoppm failed on " << pdf;
    const int upright = (c.upright + f.rotate) % 360;
    const std::string read = art_ocr_box(dir, *render, f, b, upright, tag);
    if (want_value) {
      EXPECT_EQ(read, b.value) << tag << ": the source's box on page " << b.page;
    } else {
      EXPECT_FALSE(art_has_alnum(read))
          << tag << ": tesseract reads \"" << read << "\" in the box on page " << b.page;
    }
  }
}

// With the bars taken out, nothing at all is drawn where the value's words were: no pixel of the
// render inside each box (less its padding) is darker than light grey.
void art_expect_blank(const std::string& pdf, const ArtCase& c, const std::string& tag) {
  const std::vector<ArtFrame> frames = art_frames(pdf);
  for (const ArtBox& b : c.boxes) {
    ASSERT_LT(b.page, frames.size());
    const ArtFrame& f = frames[b.page];
    const auto render = art_render(pdf, f, b.page);
    ASSERT_TRUE(render.has_value()) << "pdftoppm failed on " << pdf;
    const testkit::Rect words{b.rect.x0 + kArtPad, b.rect.y0 + kArtPad, b.rect.x1 - kArtPad,
                              b.rect.y1 - kArtPad};
    const testkit::Rect v = art_box_to_view(f, words);
    const testkit::Raster& r = render->raster;
    const int x0 = std::clamp(static_cast<int>(std::ceil(v.x0 * render->scale)), 0, r.width);
    const int y0 = std::clamp(static_cast<int>(std::ceil(v.y0 * render->scale)), 0, r.height);
    const int x1 = std::clamp(static_cast<int>(std::floor(v.x1 * render->scale)), 0, r.width);
    const int y1 = std::clamp(static_cast<int>(std::floor(v.y1 * render->scale)), 0, r.height);
    ASSERT_LT(x0, x1);
    ASSERT_LT(y0, y1);
    std::optional<std::pair<int, int>> ink;
    for (int y = y0; y < y1 && !ink; ++y) {
      for (int x = x0; x < x1 && !ink; ++x) {
        if (r.at(x, y) < 192) ink = {x, y};
      }
    }
    EXPECT_FALSE(ink.has_value()) << tag << ": ink at pixel (" << ink->first << ", " << ink->second
                                  << ") under the bar over \"" << b.value << "\" on page "
                                  << b.page;
  }
}

// ---------------------------------------------------------------------------------------------
// The cases of the geometry table, plus the corpus file when it is there.

// Writes every fixture into `dir` and finds its boxes.
std::vector<ArtCase> art_cases(const TempDir& dir) {
  std::vector<ArtCase> out;
  for (const ArtGeometry& g : art_geometries()) {
    const std::string path = dir.file(std::string(g.name) + ".pdf");
    write_file(path, art_pdf(g, {kArtLines}));
    out.push_back({g.name, path, art_value_boxes(path), 0, true});
  }
  if (auto corpus = art_corpus_case()) out.push_back(std::move(*corpus));
  return out;
}

// The fixtures show the values to every oracle, so that each verdict on an output means something:
// pdftotext reads them in their boxes, qpdf's bytes hold them, tesseract reads each box.
TEST(ApplyRectsProcessTest, SourcesShowTheValuesToTheOracles) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  TempDir dir;
  for (const ArtCase& c : art_cases(dir)) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.boxes.empty());
    const auto words = art_words(c.source);
    ASSERT_TRUE(words.has_value());
    for (const ArtBox& b : c.boxes) {
      size_t inside = 0;
      for (const ArtWord& w : (*words)[b.page]) inside += art_inside(b.rect, w.cx(), w.cy());
      EXPECT_GT(inside, 0u) << "no word in the box over " << b.value;
    }
    if (c.check_bytes) {
      const testkit::ToolRun qdf = testkit::qdf_dump(c.source);
      ASSERT_TRUE(qdf.ok());
      for (const ArtBox& b : c.boxes) {
        for (const std::string& n : b.needles) EXPECT_NE(qdf.output.find(n), std::string::npos) << n;
      }
    }
    art_expect_ocr(dir.path(), c.source, c, /*want_value=*/true, "source-" + c.name);
  }
}

// The boxes applied: pdftotext reads no word in a box and every word outside them where it was;
// qpdf's uncompressed bytes hold no copy of a value; tesseract reads nothing in a box, also with
// the bars taken out of the file (so nothing is merely covered); qpdf --check is clean. With and
// without the review mode, on every geometry and on the turned corpus pages.
TEST(ApplyRectsProcessTest, BoxedValuesAreGoneAndEverythingElseStays) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  TempDir dir;
  for (const ArtCase& c : art_cases(dir)) {
    ASSERT_FALSE(c.boxes.empty()) << c.name;
    const auto source_words = art_words(c.source);
    ASSERT_TRUE(source_words.has_value()) << c.name;
    for (bool review : {false, true}) {
      SCOPED_TRACE(c.name + (review ? ", review" : ""));
      const std::string out = dir.file(c.name + (review ? "-review" : "") + ".out.pdf");
      const testkit::EngineChild run =
          art_apply(dir.path(), art_edits(c.source, out, art_entries(c.boxes), review));
      ASSERT_EQ(run.exit, 0) << run.out << run.err;
      ASSERT_TRUE(fs::is_regular_file(out));

      std::string check;
      EXPECT_EQ(testkit::qpdf_check(out, &check), 0) << check;

      // The packet's bars are the boxes sent (plus, in review mode, what the review found); the
      // words are judged against all of them.
      const auto coords = art_packet_coords(out);
      ASSERT_TRUE(coords.has_value()) << "the output has no packet coords";
      const std::vector<ArtBar> bars = art_bars(*coords);
      ASSERT_GE(bars.size(), c.boxes.size());
      // Without review the bars are the boxes; a review copy is a bar and a count of its own.
      if (!review) {
        EXPECT_EQ(bars.size(), c.boxes.size());
      }
      EXPECT_EQ(run.out, art_applied_line(bars.size(), out)) << run.err;
      EXPECT_TRUE(art_same_bars({bars.begin(), bars.begin() + static_cast<long>(c.boxes.size())},
                                art_bars_of(c.boxes), 0.05));
      const auto out_words = art_words(out);
      ASSERT_TRUE(out_words.has_value());
      art_expect_words(*source_words, *out_words, bars);

      if (c.check_bytes) art_expect_bytes_clean(out, c.boxes);
      art_expect_ocr(dir.path(), out, c, /*want_value=*/false, (review ? "review-" : "") + c.name);

      int lifted = 0;
      const std::string bare = dir.file(c.name + (review ? "-review" : "") + ".bare.pdf");
      write_file(bare, art_lift_bars(out, &lifted));
      EXPECT_GT(lifted, 0) << "no bar blocks found to take out of " << out;
      if (lifted > 0) {
        const std::string tag = (review ? "review-bare-" : "bare-") + c.name;
        art_expect_ocr(dir.path(), bare, c, /*want_value=*/false, tag);
        art_expect_blank(bare, c, tag);
      }
    }
  }
}

// The editor's next session: the output's own packet list sent back as the edits onto the same
// source gives the same bars (within 0.05 pt); and the output itself coming back as the source,
// with that list, lists each of its bars once, where it was.
TEST(ApplyRectsProcessTest, PacketCoordsSentBackGiveTheSameBars) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  TempDir dir;
  for (const ArtCase& c : art_cases(dir)) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.boxes.empty());
    const std::string first = dir.file(c.name + ".first.pdf");
    const testkit::EngineChild run =
        art_apply(dir.path(), art_edits(c.source, first, art_entries(c.boxes), false));
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    const auto coords = art_packet_coords(first);
    ASSERT_TRUE(coords.has_value()) << "the output has no packet coords";
    const std::vector<ArtBar> bars = art_bars(*coords);
    EXPECT_TRUE(art_same_bars(bars, art_bars_of(c.boxes), 0.05));

    const std::string again = dir.file(c.name + ".again.pdf");
    const testkit::EngineChild rerun =
        art_apply(dir.path(), art_edits(c.source, again, *coords, false));
    ASSERT_EQ(rerun.exit, 0) << rerun.out << rerun.err;
    EXPECT_EQ(rerun.out, art_applied_line(bars.size(), again)) << rerun.err;
    const auto again_coords = art_packet_coords(again);
    ASSERT_TRUE(again_coords.has_value());
    EXPECT_TRUE(art_same_bars(art_bars(*again_coords), bars, 0.05)) << "onto the source";

    const std::string back = dir.file(c.name + ".back.pdf");
    const testkit::EngineChild returned =
        art_apply(dir.path(), art_edits(first, back, *coords, false));
    ASSERT_EQ(returned.exit, 0) << returned.out << returned.err;
    const auto back_coords = art_packet_coords(back);
    ASSERT_TRUE(back_coords.has_value());
    EXPECT_TRUE(art_same_bars(art_bars(*back_coords), bars, 0.05)) << "onto the output";
    // Both outputs read as the first did.
    const auto first_words = art_words(first);
    const auto source_words = art_words(c.source);
    ASSERT_TRUE(first_words && source_words);
    for (const std::string& out : {again, back}) {
      const auto words = art_words(out);
      ASSERT_TRUE(words.has_value()) << out;
      art_expect_words(*source_words, *words, bars);
    }
  }
}

// Review mode finds the other copies of a value under a user box, on its page and on the others,
// outside every box, and redacts them as well; without it they stay. The copies' neighbours stay
// either way.
TEST(ApplyRectsProcessTest, ReviewRedactsTheOtherCopiesOfAUserValue) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  TempDir dir;
  const std::vector<std::vector<ArtLine>> pages = {
      {kArtLines[0], kArtLines[1], kArtLines[2], {72, 450, "Copy for Jane Q Sample only"}},
      {{72, 700, "Signed Jane Q Sample again"}},
  };
  for (const ArtGeometry& g : art_geometries()) {
    if (std::string_view(g.name) != "plain" && std::string_view(g.name) != "rotate-90" &&
        std::string_view(g.name) != "rotate-270-cropped-user-unit-2")
      continue;
    SCOPED_TRACE(g.name);
    const std::string source = dir.file(std::string(g.name) + ".copies.pdf");
    write_file(source, art_pdf(g, pages));
    const auto source_words = art_words(source);
    ASSERT_TRUE(source_words.has_value());
    ASSERT_EQ(source_words->size(), 2u);
    const auto names = art_find_values((*source_words)[0], kArtName, kArtPad);
    const auto ssn = art_find_value((*source_words)[0], kArtSsn, kArtPad);
    ASSERT_EQ(names.size(), 2u);
    ASSERT_TRUE(ssn.has_value());
    const std::vector<ArtBox> boxes = {
        {0, names[0], "PERSON", "user", std::string(kArtName), art_needles(kArtName)},
        {0, *ssn, "US_SSN", "engine", std::string(kArtSsn), art_needles(kArtSsn)},
    };
    // The words of the copies, by page.
    std::vector<std::pair<uint64_t, testkit::Rect>> copies = {{0, names[1]}};
    for (const auto& r : art_find_values((*source_words)[1], kArtName, kArtPad)) copies.push_back({1, r});
    ASSERT_EQ(copies.size(), 2u);

    for (bool review : {false, true}) {
      SCOPED_TRACE(review ? "review" : "no review");
      const std::string out = dir.file(std::string(g.name) + (review ? ".review" : ".plain") + ".pdf");
      const testkit::EngineChild run =
          art_apply(dir.path(), art_edits(source, out, art_entries(boxes), review));
      ASSERT_EQ(run.exit, 0) << run.out << run.err;
      const auto coords = art_packet_coords(out);
      ASSERT_TRUE(coords.has_value());
      const std::vector<ArtBar> bars = art_bars(*coords);
      const auto words = art_words(out);
      ASSERT_TRUE(words.has_value());
      art_expect_words(*source_words, *words, bars);
      for (const auto& [page, copy] : copies) {
        // Is a word of the copy still read where it was?
        const bool still = std::ranges::any_of((*words)[page], [&](const ArtWord& w) {
          return (w.text == "Jane" || w.text == "Sample") && art_inside(copy, w.cx(), w.cy());
        });
        EXPECT_EQ(still, !review) << "the copy on page " << page;
      }
      if (!review) {
        EXPECT_EQ(run.out, art_applied_line(2, out)) << run.err;
        EXPECT_TRUE(art_same_bars(bars, art_bars_of(boxes), 0.05));
        continue;
      }
      EXPECT_EQ(run.out, art_applied_line(4, out)) << run.err;
      EXPECT_THAT(run.err, ::testing::HasSubstr("apply-rects review: redacted 2 more copy(ies)"));
      ASSERT_EQ(bars.size(), 4u);
      EXPECT_TRUE(art_same_bars({bars.begin(), bars.begin() + 2}, art_bars_of(boxes), 0.05));
      art_expect_bytes_clean(out, boxes);
      std::string check;
      EXPECT_EQ(testkit::qpdf_check(out, &check), 0) << check;
    }
  }
}

// The exit codes and messages of the mode, and the output path left as it was by every failure.
TEST(ApplyRectsProcessTest, ExitCodesAndMessages) {
  TempDir fixtures;
  const std::string plain = art_pdf(art_geometries().front(), {kArtLines});
  // The SSN also sits, compressed twice, in private data the page carries: no scrub reaches it, so
  // the review's proof of the saved bytes finds it and names where.
  testkit::PdfBuilder priv;
  priv.add_page().font("F1").content("BT /F1 12 Tf 1 0 0 1 72 600 Tm (SSN 078-05-1120 on file) Tj ET");
  const pdf::ObjectId data = priv.add_object(pdf::Object(pdf::Stream{
      testkit::dict_of({{"Filter", testkit::name("FlateDecode")}}),
      pdf::flate_encode(pdf::flate_encode(std::string(kArtSsn)))}));
  priv.page_dict().set("VelmoraTestData", pdf::Object(data));
  const std::string in_private = priv.build();

  // The SSN's box on both sources (they set it at the same place): pdftotext's box of it, a point
  // larger; where pdftotext is not run (the sanitizer tree), the same box as pdftotext gives it.
  testkit::Rect ssn_box{99.008, 596.516, 169.048, 609.616};
  if (testkit::kOracles) {
    write_file(fixtures.file("plain.pdf"), plain);
    const auto words = art_words(fixtures.file("plain.pdf"));
    ASSERT_TRUE(words.has_value());
    const auto found = art_find_value(words->front(), kArtSsn, kArtPad);
    ASSERT_TRUE(found.has_value());
    ssn_box = *found;
  }
  auto entry = [&](const char* origin, double width) {
    return nlohmann::json::array({{{"page", 0},
                                   {"rect", {ssn_box.x0, ssn_box.y0, ssn_box.x0 + width, ssn_box.y1}},
                                   {"entity_type", "US_SSN"},
                                   {"origin", origin}}});
  };
  const double full = ssn_box.x1 - ssn_box.x0;
  auto edits = [&](const char* source, const nlohmann::json& redactions, bool review) {
    return art_edits(source, "out.pdf", redactions, review).dump();
  };

  struct Case {
    std::string name;
    std::string source;                 // written as in.pdf when not empty
    std::optional<std::string> edits;   // the edits file's text; none: no file
    int exit;
    std::string out;                    // standard output, exactly
    std::vector<std::string> err_has;   // standard error holds each
    bool unresolved = false;            // an "apply-rects unresolved:" line follows
  };
  const std::vector<Case> cases = {
      {"no edits file", plain, std::nullopt, 2, "", {"failed to read edits json: "}},
      {"edits not JSON", plain, "{\"source_pdf\": \"in.pdf\",", 2, "",
       {"failed to read edits json: ", " at line 1 column "}},
      {"edits without output_pdf", plain, R"({"source_pdf": "in.pdf"})", 2, "",
       {"failed to read edits json: missing field `output_pdf`"}},
      {"edits with a three-number rect", plain,
       R"({"source_pdf": "in.pdf", "output_pdf": "out.pdf", "redactions": [{"rect": [1, 2, 3]}]})",
       2, "", {"failed to read edits json: "}},
      {"no source", "", edits("nowhere.pdf", entry("user", full), false), 2, "",
       {"source_pdf does not exist: nowhere.pdf\n"}},
      {"source not a PDF", "%PDF-1.4\nnothing here\n", edits("in.pdf", entry("user", full), false), 1,
       "", {"apply-rects failed: "}},
      {"engine box too thin to paint", plain, edits("in.pdf", entry("engine", 0.005), false), 1, "",
       {"apply-rects failed: ", "CONTENT_UNREADABLE: page 1: unpaintable-detection", "0.0050 x "}},
      {"value left in private data", in_private, edits("in.pdf", entry("user", full), true), 1, "",
       {"apply-rects failed: "}, true},
      {"success", plain, edits("in.pdf", entry("user", full), false), 0, "applied 1 rects to out.pdf\n",
       {}},
      // A user box too thin to paint is passed over, and so not counted.
      {"success with only a user box too thin to paint", plain,
       edits("in.pdf", entry("user", 0.005), false), 0, "applied 0 rects to out.pdf\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.source.empty()) write_file(dir.file("in.pdf"), c.source);
    if (c.edits) write_file(dir.file("edits.json"), *c.edits);
    constexpr std::string_view kEarlier = "an earlier output, kept by every failure";
    write_file(dir.file("out.pdf"), std::string(kEarlier));
    const testkit::EngineChild run = testkit::run_engine_in(dir.path(), {"--apply-rects", "edits.json"});
    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    EXPECT_EQ(run.out, c.out) << run.err;
    for (const std::string& piece : c.err_has) EXPECT_THAT(run.err, ::testing::HasSubstr(piece));
    if (!c.source.empty()) {
      EXPECT_EQ(read_file(dir.file("in.pdf")), c.source) << "the source changed";
    }
    if (c.exit == 0) {
      EXPECT_NE(read_file(dir.file("out.pdf")), kEarlier);
      if (testkit::kOracles) {
        EXPECT_EQ(testkit::qpdf_check(dir.file("out.pdf")), 0);
      }
      continue;
    }
    EXPECT_EQ(read_file(dir.file("out.pdf")), kEarlier) << "a failure changed the output path";
    const size_t at = run.err.find("apply-rects unresolved: ");
    EXPECT_EQ(at != std::string::npos, c.unresolved) << run.err;
    if (at == std::string::npos) continue;
    // One line of JSON: items with their keys in a fixed order.
    const size_t start = at + std::string_view("apply-rects unresolved: ").size();
    const size_t end = run.err.find('\n', start);
    ASSERT_NE(end, std::string::npos) << run.err;
    const auto items = nlohmann::ordered_json::parse(run.err.substr(start, end - start), nullptr, false);
    ASSERT_TRUE(items.is_array()) << run.err;
    ASSERT_FALSE(items.empty()) << run.err;
    for (const auto& item : items) {
      std::vector<std::string> keys;
      for (const auto& [k, v] : item.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"category", "page", "rect", "where", "tried"}))
          << item.dump();
      EXPECT_TRUE(item["tried"].is_array()) << item.dump();
    }
    // The failure line comes first.
    EXPECT_LT(run.err.find("apply-rects failed: "), at) << run.err;
  }
}

// Entries without a box and boxes on a page past the end paint nothing and count for nothing: the
// printed count and the packet hold the painted boxes only, and nothing else on the pages changes.
TEST(ApplyRectsProcessTest, EntriesThatPaintNothingAreNotCounted) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  TempDir dir;
  const std::string source = dir.file("in.pdf");
  write_file(source, art_pdf(art_geometries().front(), {kArtLines, kArtLines}));
  const auto source_words = art_words(source);
  ASSERT_TRUE(source_words.has_value());
  ASSERT_EQ(source_words->size(), 2u);
  const auto name = art_find_value((*source_words)[0], kArtName, kArtPad);
  const auto ssn = art_find_value((*source_words)[1], kArtSsn, kArtPad);
  ASSERT_TRUE(name && ssn);
  const std::vector<ArtBox> painted = {
      {0, *name, "PERSON", "user", std::string(kArtName), {}},
      {1, *ssn, "US_SSN", "engine", std::string(kArtSsn), {}},
  };
  auto past_end = [&](uint64_t page) {
    ArtBox b = painted[1];
    b.page = page;
    return art_entry(b);
  };
  const nlohmann::json skipped = nlohmann::json::array({
      {{"page", 0}, {"entity_type", "US_SSN"}, {"origin", "user"}},
      {{"page", 1}, {"rect", nullptr}, {"entity_type", "PERSON"}, {"origin", "engine"}},
      past_end(2),
      past_end(4000000000ULL),
  });
  struct Case {
    std::string name;
    nlohmann::json redactions;
    std::vector<ArtBox> applied;
  };
  nlohmann::json mixed = nlohmann::json::array();
  mixed.push_back(skipped[0]);
  mixed.push_back(art_entry(painted[0]));
  mixed.push_back(skipped[1]);
  mixed.push_back(skipped[2]);
  mixed.push_back(art_entry(painted[1]));
  mixed.push_back(skipped[3]);
  const std::vector<Case> cases = {
      {"painted and skipped entries mixed", mixed, painted},
      {"only skipped entries", skipped, {}},
      {"no entries", nlohmann::json::array(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file(c.name + ".pdf");
    const testkit::EngineChild run = art_apply(dir.path(), art_edits(source, out, c.redactions, false));
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(run.out, art_applied_line(c.applied.size(), out)) << run.err;
    const auto coords = art_packet_coords(out);
    ASSERT_TRUE(coords.has_value()) << "the output has no packet coords";
    EXPECT_TRUE(art_same_bars(art_bars(*coords), art_bars_of(c.applied), 0.05));
    const auto words = art_words(out);
    ASSERT_TRUE(words.has_value());
    art_expect_words(*source_words, *words, art_bars_of(c.applied));
    std::string check;
    EXPECT_EQ(testkit::qpdf_check(out, &check), 0) << check;
  }
}

// What a run leaves of the files around it. A review work root that holds the source without the
// review copy's layout (the root itself, or the folder the source is in), a root that does not
// exist and a source outside the root: the source stays, byte for byte. An output path that is the
// source, however it is spelled: refused, the source unchanged. A real review copy
// (ROOT/<folder>/review.pdf): the run may remove it and its emptied folder, and nothing else; a
// failed run keeps it.
TEST(ApplyRectsProcessTest, SourceStaysUnlessItIsTheReviewCopy) {
  const std::string plain = art_pdf(art_geometries().front(), {kArtLines});
  const nlohmann::json boxes = nlohmann::json::array(
      {{{"page", 0}, {"rect", {70, 645, 200, 662}}, {"entity_type", "PERSON"}, {"origin", "user"}}});
  const nlohmann::json thin = nlohmann::json::array(
      {{{"page", 0}, {"rect", {70, 645, 70.005, 662}}, {"entity_type", "US_SSN"}, {"origin", "engine"}}});

  struct RootCase {
    std::string name;
    std::string root;  // "{dir}" stands for the test's folder
  };
  const std::vector<RootCase> roots = {
      {"the file system's root", "/"},
      {"the source's own folder", "{dir}/docs"},
      {"the source's own folder, with a trailing slash", "{dir}/docs/"},
      {"a folder above the source's", "{dir}"},
      {"a root that does not exist", "{dir}/nowhere"},
      {"a root beside the source's folder", "{dir}/other"},
  };
  for (const RootCase& c : roots) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir.file("docs"));
    fs::create_directories(dir.file("other"));
    write_file(dir.file("docs/in.pdf"), plain);
    std::string root = c.root;
    if (root.starts_with("{dir}")) root = dir.path() + root.substr(5);
    nlohmann::json e = art_edits("docs/in.pdf", "out.pdf", boxes, false);
    e["review_work_root"] = root;
    const testkit::EngineChild run = art_apply(dir.path(), e);
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(run.out, art_applied_line(1, "out.pdf")) << run.err;
    ASSERT_TRUE(fs::is_regular_file(dir.file("docs/in.pdf"))) << "the source was removed";
    EXPECT_EQ(read_file(dir.file("docs/in.pdf")), plain) << "the source changed";
  }

  // The output named as the source.
  struct SameCase {
    std::string name;
    std::string source;
    std::string output;
    std::optional<std::string> root;
  };
  const std::vector<SameCase> same = {
      {"the same path", "docs/in.pdf", "docs/in.pdf", std::nullopt},
      {"the same file spelled otherwise", "docs/in.pdf", "./docs/../docs/in.pdf", std::nullopt},
      {"the same file by its absolute path", "docs/in.pdf", "{dir}/docs/in.pdf", std::nullopt},
      {"a symbolic link to the source", "docs/in.pdf", "docs/link.pdf", std::nullopt},
      {"a review copy written over itself", "root/job/review.pdf", "root/job/review.pdf", "{dir}/root"},
  };
  for (const SameCase& c : same) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directories(dir.file("docs"));
    fs::create_directories(dir.file("root/job"));
    const std::string source = dir.file(c.source);
    write_file(source, plain);
    fs::create_symlink("in.pdf", dir.file("docs/link.pdf"));
    auto expand = [&](std::string s) { return s.starts_with("{dir}") ? dir.path() + s.substr(5) : s; };
    nlohmann::json e = art_edits(c.source, expand(c.output), boxes, false);
    if (c.root) e["review_work_root"] = expand(*c.root);
    const testkit::EngineChild run = art_apply(dir.path(), e);
    EXPECT_TRUE(run.exit == 1 || run.exit == 2) << run.exit << " " << run.out << run.err;
    EXPECT_EQ(run.out, "") << run.err;
    EXPECT_FALSE(run.err.empty());
    ASSERT_TRUE(fs::is_regular_file(source)) << "the source was removed";
    EXPECT_EQ(read_file(source), plain) << "the source changed";
    EXPECT_TRUE(fs::is_symlink(dir.file("docs/link.pdf")));
  }

  // The review copy a refused run leaves: ROOT/<16 hex digits>/review.pdf. A successful run may
  // remove it, and its folder when nothing else is in it; everything beside it stays, and a failed
  // run keeps it. A file of the same name in a folder of another name is no review copy.
  for (const char* folder : {"0123456789abcdef", "job"}) {
    for (bool neighbour : {false, true}) {
      for (bool fails : {false, true}) {
        SCOPED_TRACE(fmt::format("in {}, {}, {}", folder,
                                 neighbour ? "a note beside the copy" : "the copy alone",
                                 fails ? "a failing run" : "a successful run"));
        TempDir dir;
        const std::string job = fmt::format("root/{}", folder);
        const std::string copy = job + "/review.pdf";
        fs::create_directories(dir.file(job));
        fs::create_directories(dir.file("root/fedcba9876543210"));
        write_file(dir.file(copy), plain);
        write_file(dir.file("root/keep.pdf"), plain);
        write_file(dir.file("root/fedcba9876543210/review.pdf"), plain);
        if (neighbour) write_file(dir.file(job + "/notes.txt"), "notes");
        nlohmann::json e = art_edits(copy, "out.pdf", fails ? thin : boxes, false);
        e["review_work_root"] = dir.file("root");
        const testkit::EngineChild run = art_apply(dir.path(), e);
        EXPECT_EQ(run.exit, fails ? 1 : 0) << run.out << run.err;
        EXPECT_TRUE(fs::is_directory(dir.file("root")));
        EXPECT_EQ(read_file(dir.file("root/keep.pdf")), plain);
        EXPECT_EQ(read_file(dir.file("root/fedcba9876543210/review.pdf")), plain);
        EXPECT_TRUE(fs::is_regular_file(dir.file("edits.json")));
        if (neighbour) {
          EXPECT_EQ(read_file(dir.file(job + "/notes.txt")), "notes");
        }
        const bool layout = std::string_view(folder) != "job";
        if (fails || !layout) {
          ASSERT_TRUE(fs::is_regular_file(dir.file(copy))) << "the copy was removed";
          EXPECT_EQ(read_file(dir.file(copy)), plain) << "the copy changed";
        }
        if (fails) {
          EXPECT_FALSE(fs::exists(dir.file("out.pdf")));
          continue;
        }
        EXPECT_TRUE(fs::is_regular_file(dir.file("out.pdf")));
        if (fs::exists(dir.file(copy))) {
          EXPECT_EQ(read_file(dir.file(copy)), plain);
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora::engine
