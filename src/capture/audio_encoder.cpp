#include "capture/audio_encoder.h"

#include <algorithm>

#include "capture/audio_timeline.h"
#include "platform/files.h"
#include "platform/process.h"

namespace quiro {
namespace {

constexpr size_t kZeroChunk = 16384;
const uint8_t kZeros[kZeroChunk] = {};

uint64_t FramesIn(uint64_t ticks100ns) {
  return ticks100ns / 10000000 * kAudioRate + (ticks100ns % 10000000 * kAudioRate + 5000000) / 10000000;
}

bool WriteZeros(const platform::SystemHandle& input, uint64_t frames) {
  uint64_t bytes = frames * kAudioBlockAlign;
  while (bytes > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, kZeroChunk));
    if (!platform::WriteAll(input, kZeros, n)) return false;
    bytes -= n;
  }
  return true;
}

}  // namespace

SoundAlignment AlignSound(int64_t base, int64_t videoStart) {
  // Timeline frame `first` lies at the first video frame; the encoder's own
  // frames in front take the place of the ones after it.
  SoundAlignment a;
  if (videoStart >= base) {
    a.dropFrames = FramesIn(static_cast<uint64_t>(videoStart - base)) + kAacPrimingFrames;
  } else {
    uint64_t lead = FramesIn(static_cast<uint64_t>(base - videoStart));
    if (lead >= static_cast<uint64_t>(kAacPrimingFrames))
      a.silenceFrames = lead - kAacPrimingFrames;
    else
      a.dropFrames = kAacPrimingFrames - lead;
  }
  return a;
}

uint64_t SoundPadFrames(int64_t videoStart, uint64_t fed, int64_t until) {
  if (until <= videoStart) return 0;
  uint64_t need = FramesIn(static_cast<uint64_t>(until - videoStart));
  uint64_t have = fed + kAacPrimingFrames;
  return need > have ? need - have : 0;
}

CommandLine SoundEncoderCommand(const std::string& ffmpeg, const std::string& output) {
  // ADTS: every frame stands alone, so whatever reached the disk is readable.
  return {ffmpeg, "-nostats", "-v", "error", "-y", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i", "pipe:0",
          "-c:a", "aac", "-b:a", "160k", "-f", "adts", output};
}

CommandLine CopyMuxCommand(const std::string& ffmpeg, const std::string& folder) {
  const std::string at = folder + platform::kPathSeparator;
  // The sound lasts past the picture (padded at its end), so -shortest ends
  // both where the picture ends.
  return {ffmpeg, "-v", "error", "-y", "-f", "concat", "-i", at + "capture.ffconcat", "-i",
          at + kEncodedSoundFile, "-map", "0:v", "-map", "1:a", "-c", "copy", "-shortest",
          "-movflags", "+faststart", at + "rec.mp4"};
}

SoundEncoder::~SoundEncoder() { Abandon(); }

bool SoundEncoder::Start(const std::string& ffmpeg, const std::string& output, const std::string& logPath) {
  ffmpeg_ = LaunchProcess(SoundEncoderCommand(ffmpeg, output), {.inputPipe = true, .logPath = logPath});
  if (!ffmpeg_.started()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = true;
  writer_ = std::thread([this] { Writer(); });
  return true;
}

void SoundEncoder::Fail() {
  failed_ = true;
  early_.clear();
  early_.shrink_to_fit();
  queue_.clear();
  wake_.notify_all();
}

void SoundEncoder::Queue(const uint8_t* data, size_t bytes) {
  if (queue_.size() + bytes > kEncoderBacklogBytes) {
    Fail();
    return;
  }
  queue_.insert(queue_.end(), data, data + bytes);
  fed_ += bytes / kAudioBlockAlign;
  // The writer wakes once a second of sound is waiting, not for every packet.
  if (queue_.size() >= kAudioBytesPerSecond) wake_.notify_all();
}

void SoundEncoder::SetBase(int64_t base) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (base_ == 0) base_ = base;
}

void SoundEncoder::SetVideoStart(int64_t videoStart) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (videoStart_ == 0) videoStart_ = videoStart;
}

void SoundEncoder::Feed(const void* data, size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_ || failed_ || ending_) return;
  const auto* p = static_cast<const uint8_t*>(data);
  if (!aligned_) {
    if (early_.size() + bytes > kEncoderBacklogBytes) return Fail();
    early_.insert(early_.end(), p, p + bytes);
    if (base_ == 0 || videoStart_ == 0) return;
    SoundAlignment a = AlignSound(base_, videoStart_);
    aligned_ = true;
    dropLeft_ = a.dropFrames;
    fed_ = a.silenceFrames;
    std::vector<uint8_t> early = std::move(early_);
    early_ = {};
    // Lead silence is written by the writer before the first queued bytes.
    leadFrames_ = a.silenceFrames;
    p = early.data();
    bytes = early.size();
    uint64_t drop = std::min<uint64_t>(dropLeft_, bytes / kAudioBlockAlign);
    dropLeft_ -= drop;
    size_t skip = static_cast<size_t>(drop * kAudioBlockAlign);
    if (bytes > skip) Queue(p + skip, bytes - skip);
    wake_.notify_all();
    return;
  }
  uint64_t drop = std::min<uint64_t>(dropLeft_, bytes / kAudioBlockAlign);
  dropLeft_ -= drop;
  size_t skip = static_cast<size_t>(drop * kAudioBlockAlign);
  if (bytes > skip) Queue(p + skip, bytes - skip);
}

void SoundEncoder::Writer() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool leadDone = false;
  for (;;) {
    wake_.wait(lock, [&] { return failed_ || ending_ || (aligned_ && (!leadDone || queue_.size() >= kAudioBytesPerSecond)); });
    if (failed_) break;
    if (aligned_ && !leadDone) {
      uint64_t lead = leadFrames_;
      leadFrames_ = 0;
      leadDone = true;
      lock.unlock();
      bool ok = WriteZeros(ffmpeg_.input, lead);
      lock.lock();
      if (!ok) Fail();
      continue;
    }
    if (!queue_.empty()) {
      std::vector<uint8_t> bytes;
      bytes.swap(queue_);
      lock.unlock();
      bool ok = platform::WriteAll(ffmpeg_.input, bytes.data(), bytes.size());
      lock.lock();
      if (!ok) Fail();
      continue;
    }
    if (ending_) {
      uint64_t pad = padFrames_;
      padFrames_ = 0;
      lock.unlock();
      bool ok = WriteZeros(ffmpeg_.input, pad);
      lock.lock();
      if (!ok) Fail();
      break;
    }
  }
  ffmpeg_.input.Close();
}

bool SoundEncoder::Finish(int64_t until, int64_t videoStart, uint32_t timeoutMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return false;
    if (failed_ || !aligned_ || videoStart_ != videoStart || ending_) {
      Fail();
    } else {
      padFrames_ = SoundPadFrames(videoStart_, fed_, until);
      ending_ = true;
      wake_.notify_all();
    }
  }
  bool failed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed = failed_;
  }
  if (failed) {
    Abandon();
    return false;
  }
  if (writer_.joinable()) writer_.join();
  bool exited = ffmpeg_.process.Wait(timeoutMs) == platform::WaitResult::kExited;
  uint32_t code = 1;
  if (!exited) {
    ffmpeg_.process.Terminate(1);
    ffmpeg_.process.Wait(1000);
  } else {
    ffmpeg_.process.ExitCode(code);
  }
  ffmpeg_.process.Close();
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
  return exited && code == 0 && !failed_;
}

void SoundEncoder::Abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    Fail();
    ending_ = true;
  }
  // A writer stuck on a full pipe fails once the reader is gone.
  if (ffmpeg_.process.valid()) {
    ffmpeg_.process.Terminate(1);
    ffmpeg_.process.Wait(1000);
  }
  if (writer_.joinable()) writer_.join();
  ffmpeg_.process.Close();
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
}

}  // namespace quiro
