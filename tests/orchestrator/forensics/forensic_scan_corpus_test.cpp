// The forensic scan over real files, each saved the way a redacted document leaves: for 20 words of
// the file's own text (picked with a fixed seed) every word that qpdf's uncompressed rewrite shows
// as a whole word must be a hit of one scan. The scan must also never crash or throw on any file.
// Every corpus file is taken. Most of the time is qpdf's own start-up, so qpdf is spawned directly
// (no shell, no `timeout`) and a few runs go on at once while this process scans the files before.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/forensics/forensic.h"
#include "orchestrator/forensics/forensic_places.h"
#include "pdf/doc/gc.h"
#include "pdf/objmodel/loader.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

extern char** environ;

namespace velmora::engine::forensic {
namespace {

// qpdf runs under way at once: each is mostly start-up, so a few overlap well even on two cores.
constexpr size_t kFscanCorpusQpdfRuns = 4;
// The time one qpdf run may take before it is killed and gives no verdict.
constexpr auto kFscanCorpusQpdfTime = std::chrono::seconds(60);
// Words searched per file, and their shortest length.
constexpr size_t kFscanCorpusWords = 20;
constexpr size_t kFscanCorpusMinWord = 4;

// The byte that stands in for the bytes of a hex string in the oracle text.
constexpr char kFscanCorpusHidden = '\x01';

bool fscan_corpus_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The rewrite less what the scan leaves out by design or qpdf adds of its own: its comment lines
// ("%% Original object ID", "%QDF: ignore_newline", which content comments share), its trailer,
// its hex strings, the objects of font programs (a font's own names and glyph data are searched
// for digits only), the objects of pixel, colour and function data and the data of inline
// images (they hold no text), and its names, which count only as a whole: they are put in
// `names`, #xx escapes decoded and lower-cased.
std::string fscan_corpus_oracle_text(std::string_view qdf, std::set<std::string>& names) {
  // qpdf writes a trailer of its own (a fresh second /ID): not the saved file's bytes.
  const size_t trailer = qdf.rfind("\ntrailer");
  if (trailer != std::string_view::npos) qdf = qdf.substr(0, trailer + 1);
  std::string out;
  std::string object;
  bool in_object = false;
  // Objects named as ICC profiles or soft masks anywhere in the rewrite.
  std::set<std::string> pixel_refs;
  for (std::string_view key : {"/ICCBased", "/SMask", "/Mask", "/DestOutputProfile"}) {
    for (size_t at = qdf.find(key); at != std::string_view::npos; at = qdf.find(key, at + 1)) {
      size_t i = at + key.size();
      while (i < qdf.size() && std::isspace(static_cast<unsigned char>(qdf[i]))) ++i;
      size_t j = i;
      while (j < qdf.size() && std::isdigit(static_cast<unsigned char>(qdf[j]))) ++j;
      if (j > i && qdf.substr(j, 4) == " 0 R") pixel_refs.insert(std::string(qdf.substr(i, j - i)));
    }
  }
  auto font_program = [&](std::string_view obj) {
    const std::string_view dict = obj.substr(0, obj.find("\nstream\n"));
    for (std::string_view key :
         {"/Length1", "/Length2", "/Length3", "/Type1C", "/CIDFontType0C", "/OpenType",
          "/Subtype /Image", "/FunctionType", "/HalftoneType"}) {
      if (dict.find(key) != std::string_view::npos) return true;
    }
    const std::string num(obj.substr(0, obj.find(' ')));
    return pixel_refs.contains(num);
  };
  size_t pos = 0;
  while (pos < qdf.size()) {
    size_t eol = qdf.find('\n', pos);
    if (eol == std::string_view::npos) eol = qdf.size();
    const std::string_view line = qdf.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.starts_with("%")) continue;
    if (!in_object && line.ends_with(" obj") && !line.empty() &&
        std::isdigit(static_cast<unsigned char>(line[0]))) {
      in_object = true;
      object.clear();
    }
    std::string& sink = in_object ? object : out;
    sink.append(line);
    sink.push_back('\n');
    if (in_object && line == "endobj") {
      in_object = false;
      if (!font_program(object)) out += object;
    }
  }
  if (in_object && !font_program(object)) out += object;
  // qpdf spells binary strings in hex whatever the file did: those digits are not the file's text.
  // They are filled with kFscanCorpusHidden, which no word may touch, since the text they show is
  // not known here.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '<' || out[i + 1] == '<') continue;
    size_t j = i + 1;
    while (j < out.size() && std::isxdigit(static_cast<unsigned char>(out[j]))) ++j;
    if (j < out.size() && out[j] == '>') {
      std::fill(out.begin() + i, out.begin() + j + 1, kFscanCorpusHidden);
    }
    i = j;
  }
  // The strings of a content stream's text array read as the text they show: joined, with a
  // space for an adjustment of a tenth of an em or more.
  {
    // A gap between two pieces of a text array: ")" or a hidden byte, blanks, an optional number,
    // blanks, then "(" or a hidden byte.
    struct Gap {
      size_t begin = 0, end = 0;
      char left = 0, right = 0;
      std::optional<double> adjust;
    };
    auto gap_at = [](std::string_view data, size_t i) -> std::optional<Gap> {
      auto blank = [&](size_t at) {
        return at < data.size() && (data[at] == ' ' || data[at] == '\t');
      };
      auto digit = [&](size_t at) {
        return at < data.size() && std::isdigit(static_cast<unsigned char>(data[at]));
      };
      if (data[i] != ')' && data[i] != kFscanCorpusHidden) return std::nullopt;
      Gap g{i, i + 1, data[i], 0, std::nullopt};
      size_t at = i + 1;
      while (blank(at)) ++at;
      const size_t number = at;
      if (at < data.size() && data[at] == '-') ++at;
      size_t whole = 0, fraction = 0;
      while (digit(at)) ++at, ++whole;
      const bool point = at < data.size() && data[at] == '.';
      if (point) {
        ++at;
        while (digit(at)) ++at, ++fraction;
      }
      if (point ? fraction > 0 : whole > 0) {
        g.adjust = std::stod(std::string(data.substr(number, at - number)));
      } else {
        at = number;
      }
      while (blank(at)) ++at;
      if (at >= data.size() || (data[at] != '(' && data[at] != kFscanCorpusHidden)) {
        return std::nullopt;
      }
      g.right = data[at];
      g.end = at + 1;
      return g;
    };
    std::string joined;
    size_t pos = 0;
    while (pos < out.size()) {
      const size_t open = out.find("\nstream\n", pos);
      if (open == std::string::npos) break;
      const size_t body = open + 8;
      size_t close = out.find("\nendstream", body);
      if (close == std::string::npos) close = out.size();
      joined.append(out, pos, body - pos);
      const std::string data = out.substr(body, close - body);
      size_t last = 0;
      for (size_t i = 0; i < data.size();) {
        const std::optional<Gap> g = gap_at(data, i);
        if (!g) {
          ++i;
          continue;
        }
        joined.append(data, last, g->begin - last);
        const double v = g->adjust.value_or(0.0);
        // Two strings become one; beside a hex string the parentheses stay (the oracle counts
        // them) and a word that runs on into the hex string touches a hidden byte.
        const std::string gap_or_hidden = v <= -100.0 ? " " : std::string(1, kFscanCorpusHidden);
        const bool left_string = g->left == ')';
        const bool right_string = g->right == '(';
        if (left_string && right_string) {
          joined += v <= -100.0 ? " " : "";
        } else if (left_string) {
          joined += gap_or_hidden + ")" + std::string(1, kFscanCorpusHidden);
        } else if (right_string) {
          joined += std::string(1, kFscanCorpusHidden) + "(" + gap_or_hidden;
        } else {
          joined += std::string(2, kFscanCorpusHidden);
        }
        last = i = g->end;
      }
      joined.append(data, last, std::string::npos);
      pos = close;
    }
    joined.append(out, pos, std::string::npos);
    out = std::move(joined);
  }
  // Inline image data, from its BI to its EI.
  auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  auto token_at = [&](size_t at) {
    return at > 0 && space(out[at - 1]) && (at + 2 >= out.size() || space(out[at + 2]));
  };
  for (size_t at = out.find("BI"); at != std::string::npos; at = out.find("BI", at + 2)) {
    if (!token_at(at)) continue;
    size_t id = out.find("ID", at + 2);
    while (id != std::string::npos && id < at + 1000 && !token_at(id)) id = out.find("ID", id + 2);
    if (id == std::string::npos || id >= at + 1000) continue;
    size_t e = out.find("EI", id + 3);
    while (e != std::string::npos && !token_at(e)) e = out.find("EI", e + 2);
    if (e == std::string::npos) break;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(at),
              out.begin() + static_cast<std::ptrdiff_t>(e), ' ');
    at = e;
  }
  // Names, outside literal strings. Stream data need not be balanced, so an object's or a
  // stream's bounds start afresh.
  int depth = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '\n') {
      const std::string_view rest = std::string_view(out).substr(i + 1, 10);
      if (rest.starts_with("stream\n") || rest.starts_with("endstream") ||
          rest.starts_with("endobj")) {
        depth = 0;
      }
    }
    if (depth > 0) {
      if (c == '\\')
        ++i;
      else if (c == '(')
        ++depth;
      else if (c == ')')
        --depth;
      continue;
    }
    if (c == '(') {
      depth = 1;
      continue;
    }
    if (c != '/') continue;
    size_t j = i + 1;
    std::string decoded;
    while (j < out.size() && !std::isspace(static_cast<unsigned char>(out[j])) &&
           std::string_view("()<>[]{}/%").find(out[j]) == std::string_view::npos) {
      if (out[j] == '#' && j + 2 < out.size() &&
          std::isxdigit(static_cast<unsigned char>(out[j + 1])) &&
          std::isxdigit(static_cast<unsigned char>(out[j + 2]))) {
        decoded.push_back(static_cast<char>(std::stoi(out.substr(j + 1, 2), nullptr, 16)));
        j += 3;
        continue;
      }
      decoded.push_back(out[j]);
      ++j;
    }
    std::transform(decoded.begin(), decoded.end(), decoded.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    names.insert(decoded);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(i),
              out.begin() + static_cast<std::ptrdiff_t>(j), ' ');
    i = j - 1;
  }
  return out;
}

// Runs of ASCII letters inside literal strings of the rewrite: the text the file itself shows.
std::vector<std::string> fscan_corpus_words(std::string_view qdf) {
  std::set<std::string> seen;
  std::vector<std::string> words;
  int depth = 0;
  std::string cur;
  auto flush = [&] {
    if (cur.size() >= kFscanCorpusMinWord && seen.insert(cur).second) words.push_back(cur);
    cur.clear();
  };
  for (size_t i = 0; i < qdf.size(); ++i) {
    const auto c = static_cast<unsigned char>(qdf[i]);
    if (c == '\\' && depth > 0) {
      flush();
      ++i;
      continue;
    }
    if (c == '(') {
      ++depth;
      flush();
    } else if (c == ')' && depth > 0) {
      --depth;
      flush();
    } else if (depth > 0 && fscan_corpus_letter(c)) {
      cur.push_back(static_cast<char>(c));
    } else {
      flush();
    }
  }
  return words;
}

// Runs of at least six ASCII letters anywhere in the rewrite: names, keywords, metadata and
// whatever decoded stream data spells.
std::vector<std::string> fscan_corpus_any_words(std::string_view text) {
  std::set<std::string> seen;
  std::vector<std::string> words;
  std::string cur;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && fscan_corpus_letter(static_cast<unsigned char>(text[i]))) {
      cur.push_back(text[i]);
      continue;
    }
    if (cur.size() >= 6 && seen.insert(cur).second) words.push_back(cur);
    cur.clear();
  }
  return words;
}

// Whether the rewrite holds the word, ASCII case folded, with no letter on either side.
bool fscan_corpus_oracle_holds(const std::string& lower_qdf, std::string word) {
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (size_t at = lower_qdf.find(word); at != std::string::npos;
       at = lower_qdf.find(word, at + 1)) {
    // A letter after a backslash is an escape ("\\tbreak" holds a tab, not the word); an escape
    // or a byte of 0xC0 or above right after or before a word is, in these files, a letter of
    // another script ("Verbesserungsvorschl\\344ge"), which continues the word.
    auto continues = [](unsigned char c) {
      return fscan_corpus_letter(c) || c == '\\' ||
             c == static_cast<unsigned char>(kFscanCorpusHidden) || c >= 0xC0;
    };
    const bool before = at > 0 && continues(static_cast<unsigned char>(lower_qdf[at - 1]));
    const size_t end = at + word.size();
    const bool after =
        end < lower_qdf.size() && continues(static_cast<unsigned char>(lower_qdf[end]));
    if (!before && !after) return true;
  }
  return false;
}

// One qpdf rewrite under way: the saved bytes it reads and the file it writes.
struct FscanCorpusRun {
  size_t file = 0;
  std::string saved;
  std::filesystem::path in;
  std::filesystem::path out;
  pid_t pid = -1;  // -1 when qpdf could not be started
  std::chrono::steady_clock::time_point started;
};

// Starts `qpdf --qdf --object-streams=disable in out` with standard input and error on /dev/null.
pid_t fscan_corpus_spawn_qpdf(const std::filesystem::path& in, const std::filesystem::path& out) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string a0 = "qpdf", a1 = "--qdf", a2 = "--object-streams=disable", a3 = in.string(),
              a4 = out.string();
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "qpdf", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Whether the run's qpdf is done, without waiting; `qdf` then holds its rewrite, or nullopt when
// qpdf gave no verdict (it could not start, ran out of time or was killed by a signal). Any exit
// status counts, as qpdf writes what it could read also when it reports damage.
bool fscan_corpus_done(const FscanCorpusRun& run, std::optional<std::string>& qdf) {
  qdf.reset();
  if (run.pid < 0) return true;
  int status = 0;
  const pid_t r = waitpid(run.pid, &status, WNOHANG);
  if (r == 0) {
    if (std::chrono::steady_clock::now() - run.started <= kFscanCorpusQpdfTime) return false;
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &status, 0);
    return true;
  }
  if (r == run.pid && WIFEXITED(status)) qdf = testkit::read_file(run.out);
  return true;
}

void fscan_corpus_check(const std::filesystem::path& file, size_t fi, const std::string& out,
                        const std::optional<std::string>& qdf, size_t& words_checked,
                        size_t& oracle_words) {
  std::vector<std::string> words;
  std::string lower;
  std::string lower_source;  // the oracle text before case folding
  std::set<std::string> names;
  if (qdf) {
    lower = fscan_corpus_oracle_text(*qdf, names);
    lower_source = lower;
    words = fscan_corpus_words(lower);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  // Half from the text the file shows, half from anywhere in it.
  std::mt19937 rng(static_cast<uint32_t>(1000 + fi));
  std::shuffle(words.begin(), words.end(), rng);
  if (words.size() > kFscanCorpusWords / 2) words.resize(kFscanCorpusWords / 2);
  std::vector<std::string> any = fscan_corpus_any_words(lower_source);
  std::shuffle(any.begin(), any.end(), rng);
  for (const auto& w : any) {
    if (words.size() >= kFscanCorpusWords) break;
    if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
  }
  std::vector<RedactedLiteral> lits;
  for (const auto& w : words) lits.push_back({w, "WORD"});
  if (lits.empty()) lits.push_back({"Zyxwvut Qponml", "WORD"});  // still scan the file
  const ForensicReport report = scan_output_bytes(out, lits);
  std::set<std::string> hit;
  for (const auto& h : report.hits) hit.insert(h.literal);
  for (const auto& w : words) {
    ++words_checked;
    std::string folded = w;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool whole_name = names.contains(folded) && !is_pdf_vocabulary(w);
    if (!whole_name && !fscan_corpus_oracle_holds(lower, w)) continue;
    ++oracle_words;
    EXPECT_TRUE(hit.contains(w)) << file.filename() << ": qpdf shows \"" << w
                                 << "\" but the scan has no hit";
  }
}

TEST(ForensicScanCorpus, EveryCopyTheOracleShowsIsAHit) {
  const auto files = testkit::corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus beside the checkout";
  const std::filesystem::path tmp = std::filesystem::path(::testing::TempDir()) /
                                    fmt::format("velmora-fscan-corpus-{}", ::getpid());
  std::filesystem::create_directories(tmp);
  size_t scanned = 0, words_checked = 0, oracle_words = 0;
  std::vector<FscanCorpusRun> running;
  // Checks whichever run ends first, so one slow rewrite does not hold the other slots idle.
  auto finish_one = [&] {
    std::optional<std::string> qdf;
    while (true) {
      for (size_t i = 0; i < running.size(); ++i) {
        if (!fscan_corpus_done(running[i], qdf)) continue;
        FscanCorpusRun run = std::move(running[i]);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        std::error_code ec;
        std::filesystem::remove(run.in, ec);
        std::filesystem::remove(run.out, ec);
        fscan_corpus_check(files[run.file], run.file, run.saved, qdf, words_checked, oracle_words);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  for (size_t fi = 0; fi < files.size(); ++fi) {
    const std::string bytes = testkit::read_file(files[fi]);
    auto doc = pdf::load_from_memory(bytes, {});
    if (!doc) continue;
    auto saved = pdf::gc::save_gc_bytes(*doc);
    if (!saved) continue;
    ++scanned;
    FscanCorpusRun run;
    run.file = fi;
    run.saved =
        saved->report.plain_bytes ? std::move(*saved->report.plain_bytes) : std::move(saved->bytes);
    if (testkit::kOracles) {
      run.in = tmp / fmt::format("{}.pdf", fi);
      run.out = tmp / fmt::format("{}.qdf", fi);
      std::ofstream(run.in, std::ios::binary) << run.saved;
      run.started = std::chrono::steady_clock::now();
      run.pid = fscan_corpus_spawn_qpdf(run.in, run.out);
    }
    running.push_back(std::move(run));
    if (running.size() >= kFscanCorpusQpdfRuns) finish_one();
  }
  while (!running.empty()) finish_one();
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  RecordProperty("files", static_cast<int>(scanned));
  std::cout << fmt::format("[forensic corpus] {} files scanned, {} words, {} shown by qpdf\n",
                           scanned, words_checked, oracle_words);
}

}  // namespace
}  // namespace velmora::engine::forensic
