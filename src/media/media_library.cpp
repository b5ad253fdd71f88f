#include "media/media_library.h"

#include <chrono>
#include <condition_variable>
#include <system_error>

#include "common/host_events.h"
#include "media/cleanup.h"
#include "media/death_clips.h"
#include "media/history.h"

namespace quiro {

MediaLibrary::MediaLibrary(Account& account, CaptureRegistry& captureSources)
    : account_(account), captureSources_(captureSources) {
  targets.sweep = [this] { SweepRecordings(*this); };
  targets.activate = [] { PostActivate(); };
  targets.lookupErGames = [this](int32_t generation, const std::string& request, const std::string& nickname,
                                 const std::string& recording) {
    LookupErGames(*this, generation, request, nickname, recording);
  };
  targets.sendGameHistory = [this](int32_t generation, const std::string& game, const std::string& request) {
    SendGameHistory(*this, generation, game, request);
  };
  targets.deleteDeathClip = [this](int32_t generation, const std::string& name, const std::string& file) {
    DeleteDeathClip(*this, generation, name, file);
  };
}

bool MediaLibrary::StartJob(std::function<void()> job) {
  if (!job) return false;
  try {
    return jobs_.Start([job = std::move(job)](std::stop_token) { job(); });
  } catch (const std::system_error&) {
    return false;  // no thread: the command is dropped, the host stays up
  }
}

bool MediaLibrary::Pause(uint32_t ms) {
  std::stop_token stop = ThisWorkerStop();
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> lock(mutex);
  wake.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
  return !stop.stop_requested();
}

}  // namespace quiro
