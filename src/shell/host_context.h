#pragma once
// One owner for everything the host shares between threads. The shell builds it
// before the window and tears it down after the message loop; members are made
// in the order below and destroyed in reverse, so each outlives what uses it.
#include "account/account.h"
#include "capture/capture_sources.h"
#include "capture/encoder_probe.h"
#include "cloud/catalog.h"
#include "cloud/upload.h"
#include "engine_host/highlight_job.h"
#include "engine_host/prepared_job.h"
#include "media/media_files.h"
#include "media/media_library.h"
#include "update/update.h"
#include "watcher/watcher.h"

namespace quiro {

struct HostContext {
  EncoderProbe encoders;  // which encoders work, learned once at start
  CaptureRegistry captureSources;
  Account account;
  Watcher watcher{account, captureSources};
  MediaLibrary media{account, captureSources};
  Cloud cloud{account};
  Updater updater;

  HostContext() {
    // A saved moment is uploadable as a short is.
    watcher.SetMomentRegistration(
        [this](const std::string& path, int32_t generation) { return media.clips.RegisterClip(path, generation); });
    // The media jobs whose work lives above the media library.
    media.targets.runAi = [this](const std::string& action) { RunAi(media, action); };
    media.targets.runHighlightJob = [this](const std::string& name, const std::string& method, int32_t generation) {
      RunHighlightJob(media, name, method, generation);
    };
    media.targets.uploadClip = [this](const std::string& name, const std::string& mode, const std::string& file,
                                      const std::string& query, bool isPublic, int32_t generation) {
      UploadClip(media, name, mode, file, query, isPublic, generation);
    };
#if QUIRO_TEST_HOOKS
    if (EnvironmentValue("QUIRO_TEST_PREPARED_JOBS") == "1")
      media.targets.runHighlightJob = [this](const std::string& name, const std::string& method, int32_t generation) {
        RunPreparedHighlightJob(media, name, method, generation);
      };
#endif
  }
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;

  // The watcher: stopped and joined (it finishes a running recording).
  void StopWatcher() { watcher.StopWatcher(); }
  // Every worker thread, asked to stop and joined: the encoder probe, the update
  // thread, cloud requests, media jobs, then the account's own.
  void StopWorkers() {
    encoders.Stop();
    updater.StopUpdater();
    cloud.StopRequests();
    media.StopJobs();
    account.StopWorkers();
  }
};

}  // namespace quiro
