#pragma once
// The highlight engine's jobs, started by the media dispatcher.
#include <cstdint>
#include <string>
#include <string_view>

#include "media/media_library.h"

namespace quiro {

// "process|<name>|<method>" (thread body): name is a recording name, method
// "kill" or "model", generation the sign-in generation when the command arrived. Runs
// the engine on a registered recording of this sign-in, one job at a time, and
// posts "clips" "run" at most once, then exactly one of "fail" or "done"; a run
// ends when the engine ends, the sign-in changes or the host stops.
void RunHighlightJob(MediaLibrary& media, const std::string& name, const std::string& method, int32_t generation);

// "ai:status" or "ai:prepare" (thread body; action "status" or "prepare").
// Posts any number of "ai" "progress" events, then one final state. The
// dispatcher clears media.aiBusy when it returns.
void RunAi(MediaLibrary& media, const std::string& action);

// The "clips" event; `report` and `events` become members only when each is one
// whole JSON object (state "done").
void PostClipsEvent(std::string_view name, std::string_view method, std::string_view state,
                    std::string_view report, std::string_view events);
// The "ai" event with its final state, and its "progress" form.
void PostAiEvent(std::string_view state);
void PostAiProgress(uint64_t done, uint64_t total);

}  // namespace quiro
