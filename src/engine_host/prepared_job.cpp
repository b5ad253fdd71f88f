#include "engine_host/prepared_job.h"

#include "account/account.h"
#include "common/host_events.h"
#include "common/json.h"
#include "common/storage.h"
#include "engine_host/highlight_job.h"
#include "media/media_files.h"
#include "platform/files.h"

namespace quiro {

void RunPreparedHighlightJob(MediaLibrary& media, const std::string& name, const std::string& method,
                             int32_t generation) {
  constexpr size_t kReportLimit = 8388608;
  HeldLock job = media.TakeHighlightJob();
  Account& account = media.account();
  if (account.signedInGeneration.load() != generation) return PostClipsEvent(name, method, "fail", {}, {});
  PostClipsEvent(name, method, "run", {}, {});
  const std::string folder = platform::JoinPath(GamesFolder(), name),
                    output = platform::JoinPath(folder, method);
  media.clips.PurgeClipRegistry(output, generation);
  std::string report = ReadSmallFile(platform::JoinPath(output, "report.json"), kReportLimit);
  if (report.empty() || account.signedInGeneration.load() != generation) return PostClipsEvent(name, method, "fail", {}, {});
  media.clips.RegisterShorts(output, report, generation);
  PostClipsEvent(name, method, "done", report,
                 ReadSmallFile(platform::JoinPath(folder, "events.json"), kReportLimit));
}

}  // namespace quiro
