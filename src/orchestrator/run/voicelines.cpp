#include "orchestrator/run/voicelines.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orchestrator/entry/env_trust.h"
#include "types/utf8.h"

namespace velmora::engine::run::voicelines {

namespace {

constexpr std::string_view kVoicelinesPerson = "PERSON";

}  // namespace

bool crosscheck_names_wanted() {
  return env_trust::dev_diagnostic(env_trust::kCrosscheckDebugVar).has_value();
}

void speak_crosscheck(const voice::Voice& voice, std::span<const PipelineDetection> detections,
                      bool with_names) {
  // Ordered by the name's bytes, so that the stable sort below leaves ties in that order.
  std::map<std::string, size_t, std::less<>> tally;
  for (const PipelineDetection& d : detections) {
    if (d.category != kVoicelinesPerson) continue;
    const std::string_view name = types::trim_unicode_space(d.text);
    if (name.empty()) continue;
    auto it = tally.find(name);
    if (it == tally.end()) it = tally.emplace(std::string(name), 0).first;
    ++it->second;
  }
  std::vector<std::pair<std::string, size_t>> ranked(tally.begin(), tally.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  const size_t spoken = std::min(ranked.size(), kCrosscheckNames);
  for (size_t i = 0; i < spoken; ++i) {
    std::string said = with_names ? std::move(ranked[i].first) : "[NAME_" + std::to_string(i + 1) + "]";
    voice.send(VoiceCrosscheck{std::move(said)});
  }
}

}  // namespace velmora::engine::run::voicelines
