#pragma once
// Test builds only: a highlight job whose engine output is already in the
// output folder. The host then takes the prepared report and shorts as a
// finished run's, so that clips can be reviewed and uploaded through the whole
// host before a recording and an engine run exist.
#include <cstdint>
#include <string>

#include "media/media_library.h"

namespace quiro {

// "process|<name>|<method>" when the environment has QUIRO_TEST_PREPARED_JOBS=1
// in a build with QUIRO_TEST_HOOKS: "run", the registry purged, the report's
// shorts registered for `generation`, then "done" with the report (or "fail" without a
// report or after a sign-in change). Takes the highlight job as a real job does.
void RunPreparedHighlightJob(MediaLibrary& media, const std::string& name, const std::string& method,
                             int32_t generation);

}  // namespace quiro
