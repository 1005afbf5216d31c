// The run's spoken lines about the whole-document cross-check: once the pipeline context stands,
// the person names the detection found most often are announced as the names the engine is about
// to look for everywhere else.
#pragma once

#include <cstddef>
#include <span>

#include "orchestrator/detect/voice.h"
#include "orchestrator/run/pipeline.h"

namespace velmora::engine::run::voicelines {

// How many of the most frequent names are announced.
inline constexpr size_t kCrosscheckNames = 3;

// Sends one crosscheck event for each of the kCrosscheckNames person names (category exactly
// "PERSON", text trimmed of Unicode white space, empty texts skipped) found most often, the most
// frequent first; equal counts go in ascending byte order of the name. Case and inner spaces
// count: "Ann Lee" and "ann lee" are two names. Nothing is sent without a sink.
void speak_crosscheck(const voice::Voice& voice, std::span<const PipelineDetection> detections);

}  // namespace velmora::engine::run::voicelines
