#pragma once
// Saved moments ("방금 장면 저장"): the last 30 seconds of the running recording,
// cut on a key press or "moment:save" into <recording>/moments/, with the sound
// and a thumbnail, and registered like a short so that review and upload take
// it. The watcher's thread decides what to cut (the recorder is its own); the
// cuts run one after another on a thread of their own, so that every press
// makes its clip and none holds up the watcher.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "capture/capture.h"
#include "common/json_event.h"
#include "common/launcher.h"

namespace quiro {

inline constexpr uint64_t kMomentMs = 30000;
inline constexpr const char* kMomentsFolder = "moments";

// "moment_<n>_<MM>m<SS>s.mp4" for clip n beginning `startSeconds` into the
// recording (minutes in two digits or more).
std::string MomentFileName(int number, double startSeconds);

// {"type":"moment","state":"saved","game":"<game>","name":"<recording>","file":"<file>","seconds":<s>}
JsonEvent MomentSavedEvent(const std::string& game, const std::string& recording, const std::string& file,
                           double seconds);
// {"type":"moment","state":"failed","err":"<why>"}: "storage_low" or "cut".
JsonEvent MomentFailedEvent(const std::string& why);
// {"type":"moment","state":"none"}: no recording runs.
JsonEvent MomentNoneEvent();

// The cut in three steps: the segment's stretch copied; the sound beside it,
// from rec.wav as it is written, encoded to the stretch's length from the
// picture's start; the two joined (the sound left out when empty).
CommandLine MomentPictureCommand(const MomentSource& source, const std::string& path);
CommandLine MomentSoundCommand(const MomentSource& source, const std::string& path);
CommandLine MomentJoinCommand(const std::string& ffmpeg, const std::string& picture, const std::string& sound,
                              const std::string& clipPath);
// The thumbnail: one frame a second before the clip's end, 480 wide.
CommandLine MomentThumbnailCommand(const std::string& ffmpeg, const std::string& clipPath, double seconds,
                                   const std::string& jpgPath);

struct MomentJob {
  MomentSource source;
  std::string folder;  // the recording folder
  std::string game;    // "lol", "eternal_return" or "valorant"
  int number = 0;
  int32_t generation = 0;
};

class MomentCutter {
 public:
  // Registers a finished clip for upload under a sign-in generation; false
  // when it could not be read.
  using Registration = std::function<bool(const std::string& path, int32_t generation)>;

  MomentCutter() = default;
  // Cuts still queued are made first.
  ~MomentCutter();
  MomentCutter(const MomentCutter&) = delete;
  MomentCutter& operator=(const MomentCutter&) = delete;

  // Before the first cut.
  void SetRegistration(Registration registration) { registration_ = std::move(registration); }

  // Queues a cut; it runs after those queued before it.
  void Queue(MomentJob job);
  // Waits until every queued cut is done (before the segments it reads go).
  void Drain();

 private:
  void Run();
  void Cut(const MomentJob& job);

  Registration registration_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<MomentJob> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quiro
