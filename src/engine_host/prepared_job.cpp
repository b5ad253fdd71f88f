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
                             int32_t g) {
  constexpr size_t kReportLimit = 8388608;
  std::lock_guard<std::mutex> job(media.highlightJobLock);
  Account& account = media.account();
  if (account.signedInGeneration.load() != g) return PostClipsEvent(name, method, "fail", {}, {});
  PostClipsEvent(name, method, "run", {}, {});
  constexpr char kSep = platform::kPathSeparator;
  const std::string folder = GamesFolder() + kSep + name, output = folder + kSep + method;
  media.clips.PurgeClipRegistry(output, g);
  std::string report = ReadSmallFile(output + kSep + "report.json", kReportLimit);
  if (report.empty() || account.signedInGeneration.load() != g) return PostClipsEvent(name, method, "fail", {}, {});
  media.clips.RegisterShorts(output, report, g);
  PostClipsEvent(name, method, "done", report, ReadSmallFile(folder + kSep + "events.json", kReportLimit));
}

}  // namespace quiro
