#pragma once
// Uploading one reviewed short to the service.
#include <cstdint>
#include <string>

#include "common/host_events.h"
#include "media/media_library.h"

namespace quiro {

// The job's two waits; tests shorten them.
struct UploadPauses {
  uint32_t rateLimitRetryMs = 60000;  // before the one retry after a short-term rate limit
  uint32_t afterSuccessMs = 12000;    // after an "ok", before the next upload starts
};

// "upload|<name>|<mode>|<file>|<query>|<choice>" (thread body; every part
// checked by the dispatcher). Only a short registered for sign-in `generation` whose
// bytes still have the registered digest is sent. Posts exactly one "upload"
// event, except when the host stops during a wait.
void UploadClip(MediaLibrary& media, const std::string& name, const std::string& mode,
                const std::string& file, const std::string& query, bool isPublic, int32_t generation,
                const UploadPauses& pauses = {});

// The "upload" event for one short.
JsonEvent UploadEventText(const std::string& name, const std::string& mode, const std::string& file,
                            const std::string& state, const std::string& id, const std::string& err);

}  // namespace quiro
