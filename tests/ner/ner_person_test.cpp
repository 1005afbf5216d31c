// Person spans found by the bundled model: the held-out sentences, recall
// and span precision on the held-out sets, windows cut by the token limit,
// debug lines and failures that must not read as "no names".
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/patterns/detect_pii.h"
#include "ner/person_matches.h"
#include "ner_test_util.h"

namespace velmora::ner {
namespace {

using testing_util::ScopedEnv;
using testing_util::TempDir;

const NerEngine& bundled_engine() {
  static const std::unique_ptr<NerEngine> engine = [] {
    auto loaded = NerEngine::load(testing::bundled_model_dir().string());
    if (!loaded) {
      ADD_FAILURE() << loaded.error().message();
      return std::unique_ptr<NerEngine>();
    }
    return std::make_unique<NerEngine>(std::move(*loaded));
  }();
  if (!engine) throw std::runtime_error("bundled model does not load");
  return *engine;
}

struct HeldOut {
  std::string text;
  std::vector<std::pair<size_t, size_t>> names;
};

std::vector<HeldOut> held_out(const char* file = "heldout.jsonl") {
  std::vector<HeldOut> out;
  std::ifstream in(testing::bundled_model_dir() / file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    HeldOut h{j.at("text").get<std::string>(), {}};
    for (const auto& n : j.at("names"))
      h.names.emplace_back(n.at(0).get<size_t>(), n.at(1).get<size_t>());
    out.push_back(std::move(h));
  }
  return out;
}

bool overlaps(const std::vector<types::PresidioMatch>& spans, std::pair<size_t, size_t> name,
              double min_score) {
  for (const auto& s : spans) {
    if (s.entity_type == "PERSON" && s.score >= min_score && s.start < name.second &&
        name.first < s.end)
      return true;
  }
  return false;
}

TEST(NerPersonMatches, EveryHeldOutNameOverlapsAPersonSpan) {
  const NerEngine& engine = bundled_engine();
  const std::vector<HeldOut> sentences = held_out();
  ASSERT_GE(sentences.size(), 100u);
  size_t names = 0, hit = 0, hit_at_rule_minimum = 0;
  for (const HeldOut& h : sentences) {
    auto spans = detect_person_matches(engine, h.text, 0.01);
    ASSERT_TRUE(spans) << spans.error().message();
    for (const auto& name : h.names) {
      ++names;
      bool found = overlaps(*spans, name, 0.01);
      hit += found ? 1 : 0;
      hit_at_rule_minimum += overlaps(*spans, name, 0.55) ? 1 : 0;
      if (!found)
        std::printf("[held-out] missed \"%s\" in: %s\n",
                    h.text.substr(name.first, name.second - name.first).c_str(), h.text.c_str());
    }
  }
  std::printf(
      "[held-out] %zu sentences, %zu names: %zu overlap a PERSON span at score 0.01 (%.1f%%), %zu "
      "at 0.55\n",
      sentences.size(), names, hit, 100.0 * static_cast<double>(hit) / static_cast<double>(names),
      hit_at_rule_minimum);
  // A name in capitals with no context ("WHEN ATIM MOVED TO ...") may go unmarked; one in two
  // hundred at most, each listed above.
  EXPECT_GE(static_cast<double>(hit), 0.995 * static_cast<double>(names));
}

// The engine's reading of the held-out sets, at the score the engine keeps
// a PER span at: a name is found when a kept span overlaps it, a kept span
// is precise when it lies within a name (a span over a caption, a heading or
// a word beside the name is not).
TEST(NerPersonMatches, HeldOutRecallAndSpanPrecisionAtTheEngineMinimum) {
  const NerEngine& engine = bundled_engine();
  const double min_score = core::detect_pii::DetectionConfig{}.person_min_score;
  struct Set {
    const char* file;
    size_t names = 0, found = 0, spans = 0, within = 0;
  };
  Set sets[] = {{"heldout.jsonl"}, {"heldout_pages.jsonl"}};
  Set all{"both"};
  // The page set comes with the models that scripts/build-ner-model makes
  // since it checks them on pages; a folder of an earlier build has none.
  if (!std::filesystem::exists(testing::bundled_model_dir() / "heldout_pages.jsonl")) {
    GTEST_SKIP() << "the bundled model folder has no heldout_pages.jsonl";
  }
  for (Set& set : sets) {
    const std::vector<HeldOut> texts = held_out(set.file);
    ASSERT_GE(texts.size(), 100u) << set.file;
    for (const HeldOut& h : texts) {
      auto spans = detect_person_matches(engine, h.text, min_score);
      ASSERT_TRUE(spans) << spans.error().message();
      for (const auto& name : h.names) {
        ++set.names;
        set.found += overlaps(*spans, name, min_score) ? 1 : 0;
      }
      for (const auto& s : *spans) {
        ++set.spans;
        const bool within = std::any_of(h.names.begin(), h.names.end(), [&](const auto& n) {
          return n.first <= s.start && s.end <= n.second;
        });
        set.within += within ? 1 : 0;
        if (!within && set.spans - set.within <= 10)
          std::printf("[held-out] %s: span not within a name: \"%s\"\n", set.file,
                      h.text.substr(s.start, s.end - s.start).c_str());
      }
    }
    for (auto [total, part] : {std::pair{&all.names, set.names},
                               {&all.found, set.found},
                               {&all.spans, set.spans},
                               {&all.within, set.within}}) {
      *total += part;
    }
  }
  auto ratio = [](size_t a, size_t b) {
    return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b);
  };
  for (const Set* set : {&sets[0], &sets[1], &all}) {
    std::printf(
        "[held-out] %s at score %.2f: name recall %zu/%zu = %.4f, span precision %zu/%zu = %.4f\n",
        set->file, min_score, set->found, set->names, ratio(set->found, set->names), set->within,
        set->spans, ratio(set->within, set->spans));
    EXPECT_GE(ratio(set->found, set->names), 0.97) << set->file;
    EXPECT_GE(ratio(set->within, set->spans), 0.95) << set->file;
  }
}

TEST(NerPersonMatches, BlankTextAndDeterminism) {
  const NerEngine& engine = bundled_engine();
  auto blank = detect_person_matches(engine, " \n\t\xE2\x80\x83 ", 0.01);  // with an em space
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());

  const std::string text = held_out().front().text;
  auto first = detect_person_matches(engine, text, 0.01);
  auto second = detect_person_matches(engine, text, 0.01);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  for (size_t i = 1; i < first->size(); ++i) {
    EXPECT_TRUE(std::pair((*first)[i - 1].start, (*first)[i - 1].end) <
                std::pair((*first)[i].start, (*first)[i].end));
  }
}

TEST(NerPersonMatches, AFailingWindowIsAnErrorNotAnEmptyResult) {
  // Text that cannot be encoded (not UTF-8) ends the call with the
  // tokenizer's error; a caller cannot take it for a page without names.
  auto spans = detect_person_matches(bundled_engine(), "Pay to Ann \xFF Lee", 0.01);
  ASSERT_FALSE(spans);
  EXPECT_EQ(spans.error().kind(), NerError::Kind::Tokenizer);
  EXPECT_TRUE(spans.error().message().starts_with("tokenizer error: encode: "))
      << spans.error().message();
}

TEST(NerPersonMatches, DebugLinesAreWrittenEvenBelowTheMinimum) {
  const HeldOut h = held_out().front();
  ScopedEnv debug("REDACT_NER_DEBUG", "");
  ::testing::internal::CaptureStderr();
  auto spans = detect_person_matches(bundled_engine(), h.text, 1.01);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(spans);
  EXPECT_TRUE(spans->empty());
  // "[ner-debug] PER score=D.DDDD text=... (chunk@0)": four digits after the point.
  const size_t at = err.find("[ner-debug] PER score=");
  ASSERT_NE(at, std::string::npos) << err;
  const std::string score = err.substr(at + 22, 6);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(score[0])) && score[1] == '.' &&
              std::all_of(score.begin() + 2, score.end(),
                          [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
              err.compare(at + 28, 6, " text=") == 0)
      << err;
  EXPECT_NE(err.find(" (chunk@0)\n"), std::string::npos) << err;
  const std::string name = h.text.substr(h.names[0].first, h.names[0].second - h.names[0].first);
  EXPECT_NE(err.find(name), std::string::npos) << err;
}

TEST(NerPersonMatches, WindowsCutByTheTokenLimitAreReadToTheEnd) {
  // With room for only 24 tokens a window of 700 characters is cut after a
  // few words; the next window starts where the tokens stopped, so the names
  // far into the text are still read.
  TempDir dir;
  auto bundled = NerTokenizer::load_dir(testing::bundled_model_dir().string());
  ASSERT_TRUE(bundled) << bundled.error().message();
  testing::copy_bundled_model(
      dir.path(), R"({"id2label": {"0": "O", "1": "B-PER", "2": "I-PER"}, "max_length": 24,
     "chunk": {"win": 700, "overlap": 150}, "model_file": ")" +
                      bundled->model_file + "\"}");
  auto small = NerEngine::load(dir.path());
  ASSERT_TRUE(small) << small.error().message();

  const std::vector<HeldOut> sentences = held_out();
  std::string text;
  std::vector<std::pair<size_t, size_t>> names;
  // The first held-out texts, at most eight, that fit in two windows; the
  // names are those the full engine finds in their own text.
  for (size_t i = 0;
       i < 8 && i < sentences.size() && text.size() + sentences[i].text.size() + 1 < 700u * 2;
       ++i) {
    auto alone = detect_person_matches(bundled_engine(), sentences[i].text, 0.01);
    ASSERT_TRUE(alone) << alone.error().message();
    for (const auto& n : sentences[i].names) {
      if (overlaps(*alone, n, 0.01)) names.emplace_back(text.size() + n.first, text.size() + n.second);
    }
    text += sentences[i].text;
    text += "\n";
  }
  ASSERT_GE(names.size(), 8u);
  ASSERT_LT(text.size(), 700u * 2);
  auto spans = detect_person_matches(*small, text, 0.01);
  ASSERT_TRUE(spans) << spans.error().message();
  for (const auto& name : names) {
    EXPECT_TRUE(overlaps(*spans, name, 0.01))
        << "missed " << text.substr(name.first, name.second - name.first);
  }
  // The same names as the full engine reads them sentence by sentence.
  auto full = detect_person_matches(bundled_engine(), text, 0.01);
  ASSERT_TRUE(full);
  for (const auto& name : names) EXPECT_TRUE(overlaps(*full, name, 0.01));
}

}  // namespace
}  // namespace velmora::ner
