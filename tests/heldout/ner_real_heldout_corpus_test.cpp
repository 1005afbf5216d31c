// Person names on real text, read by the page detector the engine runs (the recognizers with the
// bundled person-name model, as `labeled-values --detect-full` runs it): name recall and PERSON
// span precision on the hand-labelled set tests/data/ner_real_heldout.json (pages of the shared
// corpus's sample files, taken from pdftotext at test time, and public-domain U.S. documents with
// real and invented names), and false PERSON spans per 1,000 words on the five blank IRS forms of
// the corpus, where every PERSON detection is false but one on the sample proprietor's name that
// the Schedule C copy carries. Every miss and every false span is printed.
//
// A name is found when a PERSON detection overlaps it; a PERSON detection is precise when it lies
// within one name. Detections within an `either` string (a name used as a theorem's name, a name
// inside a mail address) count neither way.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ner/ner_engine.h"
#include "orchestrator/detect/detector.h"
#include "support/tools.h"

namespace velmora::engine {
namespace {

// Floors just under where the person-name rules and the bundled model stand on this set (name
// recall 0.951, span precision 0.975). A change that loses ground here fails; one that gains
// raises them.
constexpr double kMinNameRecall = 0.94;
constexpr double kMinSpanPrecision = 0.96;
// On the blank forms: at most one false PERSON span in 2,000 words (the five forms' pdftotext
// pages hold 8,129 words, so four false spans in all).
constexpr double kMaxFormFalseSpansPer1000Words = 0.5;

using Span = std::pair<size_t, size_t>;

// The Schedule C copy of the corpus is not quite blank: its header carries a sample proprietor
// (name, SSN, "Dentistry"). A PERSON span within that name is not counted as false.
struct FilledName {
  std::string_view form, name;
};
constexpr FilledName kFormFilledNames[] = {{"f1040sc.pdf", "Paul J. Vance, DDS"}};

std::filesystem::path corpus_dir() { return VELMORA_CORPUS_DIR; }

// The code point that ends just before `at`, and the one that starts at `at`; 0 at either end of
// the text. A stray byte reads as itself.
char32_t cp_at(std::string_view s, size_t at) {
  if (at >= s.size()) return 0;
  const auto b = static_cast<unsigned char>(s[at]);
  const int tail = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t cp = tail == 0 ? b : b & (0x3F >> tail);
  for (int i = 1; i <= tail && at + i < s.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  }
  return cp;
}
char32_t cp_before(std::string_view s, size_t at) {
  if (at == 0) return 0;
  size_t from = at - 1;
  while (from > 0 && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) --from;
  return cp_at(s, from);
}

// Letters and digits glue to a name; ASCII punctuation, white space, Latin-1 signs and the
// general punctuation block (dashes, curly quotes) do not.
bool glues(char32_t cp) {
  if (cp == 0) return false;
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  }
  const bool punct = (cp >= 0x80 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 ||
                     (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F);
  return !punct;
}

// Every occurrence of each string that stands as a word of its own, one span each; an occurrence
// that lies inside another's ("Holloway" inside "Margaret A. Holloway") is that one.
std::vector<Span> occurrences(std::string_view text, const std::vector<std::string>& strings) {
  std::vector<Span> all;
  for (const std::string& s : strings) {
    for (size_t at = text.find(s); !s.empty() && at != std::string_view::npos;
         at = text.find(s, at + 1)) {
      if (!glues(cp_before(text, at)) && !glues(cp_at(text, at + s.size())))
        all.emplace_back(at, at + s.size());
    }
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<Span> out;
  for (const Span& o : all) {
    const bool inside = std::any_of(all.begin(), all.end(), [&](const Span& p) {
      return p != o && p.first <= o.first && o.second <= p.second;
    });
    if (!inside) out.push_back(o);
  }
  return out;
}

size_t count_words(std::string_view text) {
  std::istringstream in{std::string(text)};
  size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

// The line around [start, end), for a printed miss or false span.
std::string context(std::string_view text, size_t start, size_t end) {
  const size_t from = text.rfind('\n', start == 0 ? 0 : start - 1);
  const size_t to = text.find('\n', end);
  const size_t a = from == std::string_view::npos ? 0 : from + 1;
  std::string line(text.substr(a, (to == std::string_view::npos ? text.size() : to) - a));
  if (line.size() > 160) line = line.substr(start - a > 60 ? start - a - 60 : 0, 160);
  return line;
}

struct Item {
  std::string id;
  std::string text;
  std::vector<std::string> names, either;
};

struct Tally {
  size_t names = 0, found = 0, spans = 0, precise = 0, neither = 0;
};

std::vector<std::string> strings_of(const nlohmann::json& j, const char* key) {
  return j.contains(key) ? j.at(key).get<std::vector<std::string>>() : std::vector<std::string>{};
}

// The page's text as `pdftotext -f P -l P` prints it, through the oracle cache.
std::string page_text(const std::filesystem::path& pdf, int page) {
  const testkit::ToolRun run = testkit::run_oracle(
      fmt::format("pdftotext -q -enc UTF-8 -f {0} -l {0} {{}} -", page), pdf);
  EXPECT_TRUE(run.ok()) << pdf << " page " << page;
  return run.output;
}

std::vector<Item> labelled_items() {
  std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/data/ner_real_heldout.json");
  const nlohmann::json set = nlohmann::json::parse(in);
  std::vector<Item> out;
  for (const nlohmann::json& p : set.at("pages")) {
    const std::string file = p.at("file").get<std::string>();
    const int page = p.at("page").get<int>();
    out.push_back({fmt::format("{} p{}", file, page), page_text(corpus_dir() / file, page),
                   strings_of(p, "names"), strings_of(p, "either")});
  }
  for (const nlohmann::json& t : set.at("texts")) {
    std::string text;
    for (const nlohmann::json& line : t.at("lines")) {
      if (!text.empty()) text += '\n';
      text += line.get<std::string>();
    }
    out.push_back({t.at("id").get<std::string>(), std::move(text), strings_of(t, "names"),
                   strings_of(t, "either")});
  }
  return out;
}

std::shared_ptr<const ner::NerEngine> bundled_engine() {
  // The folder the build copies beside the programs, where the engine looks by default.
  auto loaded = ner::NerEngine::load((std::filesystem::path(VELMORA_BIN_DIR) / "ner_model").string());
  if (!loaded) {
    ADD_FAILURE() << loaded.error().message();
    return nullptr;
  }
  return std::make_shared<const ner::NerEngine>(std::move(*loaded));
}

// The page detector the engine runs on text-layer pages, with the bundled model; nothing when
// the model does not load (a failure is recorded).
std::optional<detect::Detector> bundled_detector() {
  const auto engine = bundled_engine();
  if (!engine) return std::nullopt;
  return detect::make_full_detector_inner(engine, detect::DetectConfig{}, false);
}

// The detector's PERSON spans on one text, the text as page 1.
std::vector<Span> person_spans(const detect::Detector& detector, const std::string& text) {
  auto found = detector(text, 1);
  EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().message());
  std::vector<Span> out;
  if (!found) return out;
  for (const detect::DetectionTuple& d : *found) {
    if (d.entity_type == "PERSON") out.emplace_back(d.start, d.end);
  }
  return out;
}

double ratio(size_t a, size_t b) {
  return b == 0 ? 1.0 : static_cast<double>(a) / static_cast<double>(b);
}

bool skip_reason(std::string& why) {
  if (!std::filesystem::is_directory(corpus_dir())) why = "the shared corpus is not present";
  else if (!testkit::kOracles) why = "pdftotext oracles are not run in this build";
  return !why.empty();
}

// The matcher the figures rest on: whole-word occurrences only, a shorter label inside a longer
// one's occurrence folded into it, non-ASCII letters glued, curly quotes and dashes not.
TEST(NerRealHeldOut, NameOccurrencesAreWholeWordsAndNestedOnesFold) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
    std::vector<Span> want;
  };
  const Case cases[] = {
      {"Alex and Oleg Alexandrov", {"Alex"}, {{0, 4}}},
      {"Euklids Axiome, von Euklid:", {"Euklid"}, {{20, 26}}},
      {"Margaret A. Holloway; Holloway alleges", {"Holloway", "Margaret A. Holloway"},
       {{0, 20}, {22, 30}}},
      {"\xE2\x80\x9CJake\xE2\x80\x9D, Jakes, JakeX", {"Jake"}, {{3, 7}}},
      {"Jérôme Urhausen and XJérôme", {"Jérôme"}, {{0, 8}}},
      {"no name here", {"Ann"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(occurrences(c.text, c.names), c.want) << c.text;
}

TEST(NerRealHeldOut, NameRecallAndSpanPrecisionOnRealText) {
  std::string why;
  if (skip_reason(why)) GTEST_SKIP() << why;
  const std::optional<detect::Detector> found = bundled_detector();
  ASSERT_TRUE(found);
  const detect::Detector& detector = *found;
  Tally all;
  size_t words = 0;
  for (const Item& item : labelled_items()) {
    const std::vector<Span> names = occurrences(item.text, item.names);
    const std::vector<Span> either = occurrences(item.text, item.either);
    // A label that matches nothing (a typo, another pdftotext) would shrink the set unseen.
    for (const std::string& s : item.names) {
      EXPECT_FALSE(occurrences(item.text, {s}).empty()) << item.id << ": no \"" << s << "\"";
    }
    const std::vector<Span> spans = person_spans(detector, item.text);
    Tally t;
    t.names = names.size();
    for (const Span& n : names) {
      const bool hit = std::any_of(spans.begin(), spans.end(), [&](const Span& s) {
        return s.first < n.second && n.first < s.second;
      });
      t.found += hit ? 1 : 0;
      if (!hit)
        std::printf("[real-heldout] %s: missed \"%s\" in: %s\n", item.id.c_str(),
                    item.text.substr(n.first, n.second - n.first).c_str(),
                    context(item.text, n.first, n.second).c_str());
    }
    auto within = [](const std::vector<Span>& set, const Span& s) {
      return std::any_of(set.begin(), set.end(),
                         [&](const Span& n) { return n.first <= s.first && s.second <= n.second; });
    };
    for (const Span& s : spans) {
      if (within(either, s) && !within(names, s)) {
        ++t.neither;
        continue;
      }
      ++t.spans;
      if (within(names, s)) {
        ++t.precise;
      } else {
        std::printf("[real-heldout] %s: false span \"%s\" in: %s\n", item.id.c_str(),
                    item.text.substr(s.first, s.second - s.first).c_str(),
                    context(item.text, s.first, s.second).c_str());
      }
    }
    std::printf("[real-heldout] %s: %zu words, names %zu/%zu found, spans %zu/%zu precise\n",
                item.id.c_str(), count_words(item.text), t.found, t.names, t.precise, t.spans);
    words += count_words(item.text);
    all.names += t.names;
    all.found += t.found;
    all.spans += t.spans;
    all.precise += t.precise;
    all.neither += t.neither;
  }
  std::printf(
      "[real-heldout] all: %zu words; name recall %zu/%zu = %.4f; PERSON span precision %zu/%zu "
      "= %.4f (%zu spans within an either-string left out)\n",
      words, all.found, all.names, ratio(all.found, all.names), all.precise, all.spans,
      ratio(all.precise, all.spans), all.neither);
  ASSERT_GE(all.names, 150U);
  EXPECT_GE(ratio(all.found, all.names), kMinNameRecall);
  EXPECT_GE(ratio(all.precise, all.spans), kMinSpanPrecision);
}

// The model folder's own held-out sets (generated sentences and page-like texts, names given as
// UTF-8 byte ranges), read through the page detector with the engine's name rules: every name
// must stay found there as well as by the model alone.
TEST(NerRealHeldOut, ModelHeldOutRecallThroughThePageDetector) {
  constexpr double kMinDetectorRecall = 0.95;
  const std::optional<detect::Detector> found = bundled_detector();
  ASSERT_TRUE(found);
  for (const char* file : {"heldout.jsonl", "heldout_pages.jsonl"}) {
    std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) / "models/ner" / file);
    ASSERT_TRUE(in) << file;
    size_t names = 0;
    size_t hits = 0;
    size_t shown = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      const nlohmann::json j = nlohmann::json::parse(line);
      const std::string text = j.at("text").get<std::string>();
      const std::vector<Span> spans = person_spans(*found, text);
      for (const nlohmann::json& n : j.at("names")) {
        const Span name{n.at(0).get<size_t>(), n.at(1).get<size_t>()};
        ++names;
        const bool hit = std::any_of(spans.begin(), spans.end(), [&](const Span& s) {
          return s.first < name.second && name.first < s.second;
        });
        hits += hit ? 1 : 0;
        if (!hit && shown++ < 20)
          std::printf("[model-heldout] %s: missed \"%s\" in: %s\n", file,
                      text.substr(name.first, name.second - name.first).c_str(),
                      context(text, name.first, name.second).c_str());
      }
    }
    std::printf("[model-heldout] %s through the page detector: name recall %zu/%zu = %.4f\n", file,
                hits, names, ratio(hits, names));
    ASSERT_GT(names, 0U) << file;
    EXPECT_GE(ratio(hits, names), kMinDetectorRecall) << file;
  }
}

TEST(NerRealHeldOut, FalsePersonSpansPerThousandWordsOnTheBlankForms) {
  std::string why;
  if (skip_reason(why)) GTEST_SKIP() << why;
  const std::optional<detect::Detector> found = bundled_detector();
  ASSERT_TRUE(found);
  const detect::Detector& detector = *found;
  const char* const forms[] = {"f1040sc.pdf", "f4506t.pdf", "f8949.pdf", "fss4.pdf", "fw8ben.pdf"};
  size_t words = 0, spans = 0;
  for (const char* form : forms) {
    const std::filesystem::path pdf = corpus_dir() / "forms" / form;
    const testkit::ToolRun all_pages = testkit::run_oracle("pdftotext -q -enc UTF-8 {} -", pdf);
    ASSERT_TRUE(all_pages.ok()) << form;
    // pdftotext ends each page with a form feed: one page text each, as the engine reads a page.
    size_t form_words = 0, form_spans = 0;
    std::vector<std::string> filled;
    for (const FilledName& f : kFormFilledNames) {
      if (f.form == form) filled.emplace_back(f.name);
    }
    std::istringstream in(all_pages.output);
    int page = 0;
    for (std::string text; std::getline(in, text, '\f');) {
      ++page;
      if (count_words(text) == 0) continue;
      form_words += count_words(text);
      const std::vector<Span> names = occurrences(text, filled);
      for (const Span& s : person_spans(detector, text)) {
        if (std::any_of(names.begin(), names.end(), [&](const Span& n) {
              return n.first <= s.first && s.second <= n.second;
            })) {
          std::printf("[blank-forms] %s p%d: span on the filled-in name \"%s\" not counted\n",
                      form, page, text.substr(s.first, s.second - s.first).c_str());
          continue;
        }
        ++form_spans;
        std::printf("[blank-forms] %s p%d: false span \"%s\" in: %s\n", form, page,
                    text.substr(s.first, s.second - s.first).c_str(),
                    context(text, s.first, s.second).c_str());
      }
    }
    std::printf("[blank-forms] %s: %zu words, %zu PERSON spans, %.2f per 1,000 words\n", form,
                form_words, form_spans, 1000.0 * ratio(form_spans, form_words));
    words += form_words;
    spans += form_spans;
  }
  const double per_1000 = 1000.0 * ratio(spans, words);
  std::printf("[blank-forms] all: %zu words, %zu PERSON spans, %.2f per 1,000 words\n", words,
              spans, per_1000);
  ASSERT_GT(words, 5000U);
  EXPECT_LE(per_1000, kMaxFormFalseSpansPer1000Words);
}

}  // namespace
}  // namespace velmora::engine
