// The run's spoken lines about the whole-document cross-check: once the pipeline context stands,
// the person names the detection found most often are announced as the names the engine is about
// to look for everywhere else. The lines reach the application's event stream, which callers log,
// so a name itself is only spoken when a developer asks for it.
#pragma once

#include <cstddef>
#include <span>

#include "orchestrator/detect/voice.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine::run::voicelines {

// How many of the most frequent names are announced.
inline constexpr size_t kCrosscheckNames = 3;

// Whether crosscheck lines carry the names themselves: only when the developer switch
// REDACT_CROSSCHECK_DEBUG is set, and never inside an application bundle.
[[nodiscard]] bool crosscheck_names_wanted();

// Sends one crosscheck event for each of the kCrosscheckNames person names (category exactly
// "PERSON", text trimmed of Unicode white space, empty texts skipped) found most often, the most
// frequent first; equal counts go in ascending byte order of the name. Case and inner spaces
// count: "Ann Lee" and "ann lee" are two names. Each event carries the name when `with_names`,
// else the token of its rank ("[NAME_1]" for the most frequent). Nothing is sent without a sink.
void speak_crosscheck(const voice::Voice& voice, std::span<const PipelineDetection> detections,
                      bool with_names);

}  // namespace velmora::engine::run::voicelines
