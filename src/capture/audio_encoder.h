#pragma once
// The recording's sound encoded to AAC while it is recorded, beside rec.wav:
// the frames that go into rec.wav, lined up with the first video frame, fed to
// an ffmpeg of their own, so that finalization only copies streams. rec.wav
// stays the record; whenever this stream is not whole, finalization encodes
// from rec.wav as before.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/launcher.h"

namespace quiro {

inline constexpr const char* kEncodedSoundFile = "rec-audio.aac";
// ffmpeg's AAC encoder puts this many frames of its own in front of the sound,
// and no container we can write while recording carries that to the MP4 on a
// stream copy; so the feed starts this much later instead.
inline constexpr int64_t kAacPrimingFrames = 1024;
// Sound held while the encoder cannot keep up (or the first frame is not yet
// known), in bytes: 30 s; beyond it the encoded stream is given up.
inline constexpr size_t kEncoderBacklogBytes = 30 * 176400;

// Lines the timeline's frames up with the first video frame: which of them
// the encoder gets, and how much silence goes in front. Pure, for tests.
struct SoundAlignment {
  uint64_t dropFrames = 0;     // timeline frames from 0 that are left out
  uint64_t silenceFrames = 0;  // frames of silence fed first
};
// `base` is the time of timeline frame 0, `videoStart` of the first video
// frame (precise clock, 100 ns).
SoundAlignment AlignSound(int64_t base, int64_t videoStart);
// Silence the stream needs at its end so that, with `fed` frames fed from
// `videoStart` on, it lasts until `until`.
uint64_t SoundPadFrames(int64_t videoStart, uint64_t fed, int64_t until);

CommandLine SoundEncoderCommand(const std::string& ffmpeg, const std::string& output);
// rec.mp4 from the joined segments and the encoded sound, both copied.
CommandLine CopyMuxCommand(const std::string& ffmpeg, const std::string& folder);

// Shared by the recorder (start, first frame, finish) and the audio thread
// (the frames). Every member may be called from any thread.
class SoundEncoder {
 public:
  SoundEncoder() = default;
  ~SoundEncoder();
  SoundEncoder(const SoundEncoder&) = delete;
  SoundEncoder& operator=(const SoundEncoder&) = delete;

  // Starts ffmpeg writing `output`; its messages go to `logPath`.
  bool Start(const std::string& ffmpeg, const std::string& output, const std::string& logPath);
  // The timeline's base time, once the first packet fixed it.
  void SetBase(int64_t base);
  // The first video frame's time; the stream is lined up with it.
  void SetVideoStart(int64_t videoStart);
  // Frames as they go into rec.wav, in order from timeline frame 0.
  void Feed(const void* data, size_t bytes);
  // Pads the stream with silence until `until` (precise clock), ends it and
  // waits at most `timeoutMs` for ffmpeg; true when the stream is whole and
  // lined up with `videoStart`.
  bool Finish(int64_t until, int64_t videoStart, uint32_t timeoutMs);
  // Ends ffmpeg at once; the stream is not used.
  void Abandon();

 private:
  void Writer();
  void Queue(const uint8_t* data, size_t bytes);  // mutex_ held
  void Fail();                                    // mutex_ held

  std::mutex mutex_;
  std::condition_variable wake_;
  LaunchedProcess ffmpeg_;
  std::thread writer_;
  bool started_ = false, failed_ = false, ending_ = false;
  int64_t base_ = 0, videoStart_ = 0;
  bool aligned_ = false;
  uint64_t dropLeft_ = 0;         // frames still to leave out
  uint64_t fed_ = 0;              // frames handed on since the first video frame
  uint64_t leadFrames_ = 0;       // silence the writer puts in front
  uint64_t padFrames_ = 0;        // silence the writer adds at the end
  std::vector<uint8_t> early_;    // frames from 0 until the alignment is known
  std::vector<uint8_t> queue_;    // for the writer
};

}  // namespace quiro
