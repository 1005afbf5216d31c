// The cross-check lines: the three person names found most often, most frequent first and ties in
// byte order, counted on trimmed exact texts; nothing for other categories or without a sink.
#include "orchestrator/run/voicelines.h"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace velmora::engine {
namespace {

std::vector<PipelineDetection> voice_dets(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::vector<PipelineDetection> out;
  for (const auto& [text, category] : rows) out.push_back(PipelineDetection{text, category, 0, 0, 0});
  return out;
}

std::vector<std::string> voice_spoken(const std::vector<PipelineDetection>& dets, bool with_names = true) {
  std::vector<std::string> names;
  const voice::Voice voice([&](const VoiceEvent& e) {
    const auto* c = std::get_if<VoiceCrosscheck>(&e);
    names.push_back(c != nullptr ? c->name : std::string("<other event>"));
  });
  run::voicelines::speak_crosscheck(voice, dets, with_names);
  return names;
}

TEST(RunVoiceTest, CrosscheckNamesTheThreeMostFrequent) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> dets;
    Names spoken;
  };
  const std::vector<Case> cases = {
      {"ties keep byte order; the fourth is dropped",
       {{"Bea", "PERSON"}, {"Cal", "PERSON"}, {"Abe", "PERSON"}, {"Dee", "PERSON"}, {"Cal", "PERSON"},
        {"Abe", "PERSON"}, {"Bea", "PERSON"}, {"Cal", "PERSON"}, {"Abe", "PERSON"}, {"Cal", "PERSON"},
        {"Bea", "PERSON"}, {"Cal", "PERSON"}},
       {"Cal", "Abe", "Bea"}},
      // Two trimmed copies (a no-break space among them) outnumber the differently cased one.
      {"trimmed texts count together, case apart",
       {{"ann", "PERSON"}, {" Ann Lee\t", "PERSON"}, {"\u00a0Ann Lee", "PERSON"}, {"Ann  Lee", "PERSON"}},
       {"Ann Lee", "Ann  Lee", "ann"}},
      {"other categories and blank texts say nothing",
       {{"1 Main St", "US_ADDRESS"}, {"a@b.co", "EMAIL_ADDRESS"}, {"person", "PERSON_NAME"}, {"  ", "PERSON"}},
       {}},
      {"two names", {{"Zed", "PERSON"}, {"Amy", "PERSON"}}, {"Amy", "Zed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(voice_spoken(voice_dets(c.dets)), c.spoken);
  }
  // Without a sink the call is harmless.
  run::voicelines::speak_crosscheck(voice::Voice(), voice_dets({{"Ann", "PERSON"}}), true);
}

// Without the developer switch the events say how many names are cross-checked, not which.
TEST(RunVoiceTest, CrosscheckWithoutNamesSendsRankTokens) {
  using Names = std::vector<std::string>;
  const auto dets =
      voice_dets({{"Jane Sample", "PERSON"}, {"Ann Lee", "PERSON"}, {"Jane Sample", "PERSON"}});
  EXPECT_EQ(voice_spoken(dets, false),
            (Names{"[NAME_1]", "[NAME_2]"}));
  EXPECT_EQ(voice_spoken(voice_dets({{"1 Main St", "US_ADDRESS"}}), false), Names{});
}

TEST(RunVoiceTest, CrosscheckNamesOnlyOnTheDeveloperSwitch) {
  {
    const testing_util::ScopedEnv off("REDACT_CROSSCHECK_DEBUG", nullptr);
    EXPECT_FALSE(run::voicelines::crosscheck_names_wanted());
  }
  const testing_util::ScopedEnv on("REDACT_CROSSCHECK_DEBUG", "1");
  EXPECT_TRUE(run::voicelines::crosscheck_names_wanted());
}

}  // namespace
}  // namespace velmora::engine
