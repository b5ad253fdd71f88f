#pragma once
// Removing rec.mp4 files that are no longer needed while media is not kept.
// Nothing else in a recording folder is touched here.
#include <string>

#include "media/media_library.h"

namespace quiro {

// A finished job or upload no longer needs the recording in `folder` (a full
// recording folder path). Call with the highlight job taken (TakeHighlightJob). Unless media is
// kept, takes the recording out of the capture-source registry, writes rec.time
// and deletes rec.mp4 if it still is the registered file, with no other name and
// nobody holding it open; then posts "recording-removed", else appends the
// reason to cleanup.log.
void RemoveRecording(MediaLibrary& media, const std::string& folder);

// The start-up sweep (thread body): under the highlight job, deletes the rec.mp4
// of every recording folder that is not registered in this run, if it is a
// regular file nobody has open; a failure goes to that folder's cleanup.log.
void SweepRecordings(MediaLibrary& media);

}  // namespace quiro
