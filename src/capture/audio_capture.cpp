#include "capture/audio_capture.h"

#include <chrono>
#include <cstdio>

#include "capture/audio_encoder.h"
#include "capture/audio_mix.h"
#include "capture/audio_timeline.h"
#include "capture/capture_log.h"
#include "platform/audio_source.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace quiro {
namespace {

constexpr uint32_t kActivationTimeoutMs = 3000;
constexpr uint32_t kWaitMs = 50;

class FileWriter final : public AudioWriter {
 public:
  explicit FileWriter(std::FILE* f) : f_(f) {}
  bool Write(const void* data, size_t bytes) override {
    return std::fwrite(data, 1, bytes, f_) == bytes;
  }

 private:
  std::FILE* f_;
};

// The timeline's frames to rec.wav and, as written, to the encoder; only the
// file's writes count.
class TimelineWriter final : public AudioWriter {
 public:
  TimelineWriter(AudioWriter& file, const AudioTimeline& timeline, SoundEncoder* encoder)
      : file_(file), timeline_(timeline), encoder_(encoder) {}
  bool Write(const void* data, size_t bytes) override {
    if (!file_.Write(data, bytes)) return false;
    if (encoder_) {
      if (!baseGiven_) encoder_->SetBase(timeline_.base);
      baseGiven_ = true;
      encoder_->Feed(data, bytes);
    }
    return true;
  }

 private:
  AudioWriter& file_;
  const AudioTimeline& timeline_;
  SoundEncoder* encoder_;
  bool baseGiven_ = false;
};

}  // namespace

void AudioCapture::StopAndJoin() {
  RequestStop();
  if (thread.joinable()) thread.join();
  result = {};
}

bool AudioCapture::JoinIfEnded() {
  if (!thread.joinable()) return true;
  if (result.valid() && result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  thread.join();
  return true;
}

void AudioCapture::StopAndJoinWithin(uint32_t ms) {
  RequestStop();
  if (!thread.joinable()) return;
  if (!result.valid() || result.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready) {
    thread.join();
  } else {
    thread.detach();
  }
  result = {};
}

int64_t RunAudioCapture(const std::string& folder, uint32_t pid, const std::atomic<bool>& stop,
                        std::atomic<int64_t>* firstFrame, SoundEncoder* encoder) {
  std::unique_ptr<platform::ProcessAudioSource> source =
      platform::OpenProcessAudio(pid, kActivationTimeoutMs);
  std::FILE* f = nullptr;
  if (!stop && source) f = std::fopen((platform::JoinPath(folder, "rec.wav")).c_str(), "wb");
  if (!f) {
    AppendAudioLog(folder, audio_log::kCouldNotStart);
    return 0;
  }
  FileWriter writer(f);
  AudioTimeline timeline;
  TimelineWriter frames(writer, timeline, encoder);
  auto header = WavHeader(0);
  if (!writer.Write(header.data(), header.size())) timeline.ok = false;
  AppendAudioLog(folder, audio_log::kStarted);

  auto handle = [&](const AudioPacket& packet) {
    if (!timeline.ok || timeline.written >= timeline.limit) return;
    HandleAudioPacket(timeline, packet, platform::PreciseTicks100ns(), frames);
  };
  AudioMixer mixer;
  auto drain = [&] {
    source->Drain([&](const platform::AudioChunk& c) {
      mixer.Add(c.stream, c.samples, c.frames, c.time, c.flags, platform::PreciseTicks100ns(), handle);
    });
  };
  while (!stop && timeline.ok && timeline.written < timeline.limit) {
    source->WaitForSound(kWaitMs);
    if (stop) break;
    drain();
    mixer.Emit(platform::PreciseTicks100ns(), false, handle);
    // A saved moment reads the sound while it is written: what was mixed is on
    // disk, and where it begins is known.
    std::fflush(f);
    if (firstFrame && timeline.base != 0) firstFrame->store(timeline.base);
  }
  // The mix holds back its newest stretch for late streams; it belongs to the file.
  drain();
  mixer.Emit(platform::PreciseTicks100ns(), true, handle);

  bool finished = std::fseek(f, 0, SEEK_SET) == 0;
  if (finished) {
    header = WavHeader(static_cast<uint32_t>(timeline.written * kAudioBlockAlign));
    finished = writer.Write(header.data(), header.size());
  }
  if (std::fclose(f) != 0) finished = false;
  int64_t result = finished && timeline.ok && timeline.written > 0 ? timeline.base : 0;
  if (timeline.written == timeline.limit) AppendAudioLog(folder, audio_log::kSizeLimit);
  if (!timeline.ok) AppendAudioLog(folder, audio_log::kWriteError);
  AppendAudioLog(folder, result != 0 ? audio_log::kFinalized : audio_log::kUnavailable);
  source.reset();
  return result;
}

AudioCapture StartAudioCapture(const std::string& folder, uint32_t pid, std::shared_ptr<SoundEncoder> encoder) {
  AudioCapture capture;
  capture.stop = std::make_shared<std::atomic<bool>>(false);
  capture.firstFrame = std::make_shared<std::atomic<int64_t>>(0);
  std::promise<int64_t> promise;
  capture.result = promise.get_future();
  capture.thread = std::thread([folder, pid, stop = capture.stop, firstFrame = capture.firstFrame,
                                encoder = std::move(encoder), promise = std::move(promise)]() mutable {
    promise.set_value(RunAudioCapture(folder, pid, *stop, firstFrame.get(), encoder.get()));
  });
  return capture;
}

}  // namespace quiro
