#include <chrono>
#include <fstream>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_log.h"
#include "capture/capture_rules.h"
#include "capture/capture_sources.h"
#include "common/launcher.h"
#include "platform/clock.h"
#include "platform/file_identity.h"
#include "platform/files.h"

namespace quiro {
namespace {

constexpr int64_t kSoundPastStop = 1000000;  // 100 ms
constexpr uint32_t kEncoderFinishMs = 60000;

bool WriteConcatScript(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  f.flush();
  bool ok = f.good();
  f.close();
  return ok && !f.fail();
}

constexpr size_t kMotionReadingsLimit = 64u << 20;

// The kept segments' motion readings as one file for the engine; none unless
// every kept segment has some.
void WriteRecordingMotion(const std::string& folder, const std::vector<const CaptureSegment*>& kept) {
  std::vector<SegmentMotion> motion;
  double start = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    SegmentMotion m;
    const std::string readings = platform::JoinPath(folder, SegmentMotionFileName(kept[i]->fileName));
    if (!platform::ReadFilePrefix(readings, kMotionReadingsLimit, m.printed)) return;
    // Where the concat script puts each segment: after the durations before it.
    m.start = start;
    if (i + 1 < kept.size()) {
      start += ConcatDurationSeconds(kept[i]->firstFrameTick, kept[i + 1]->firstFrameTick);
      m.next = start;
    }
    motion.push_back(std::move(m));
  }
  std::string text = RecordingMotion(motion);
  platform::SystemHandle held;
  platform::FileIdentity identity;
  if (text.empty() || !platform::OpenFolderNoFollow(folder, held, identity) || !identity.directory) return;
  platform::WriteFileInFolder(held, kMotionFile, text, false);
}

}  // namespace

bool Recorder::Finalize(double* clockOffset) {
  thread_.Check("Recorder::Finalize");
  if (folder_.empty()) return false;

  audio_.RequestStop();
  StopFfmpeg(true);
  int64_t audioStart = 0;
  if (audio_.result.valid() &&
      audio_.result.wait_for(std::chrono::nanoseconds(3000000000LL)) == std::future_status::ready) {
    audioStart = audio_.result.get();
    if (audio_.thread.joinable()) audio_.thread.join();
  } else {
    AppendAudioLog(folder_, audio_log::kShutdownTimedOut);
    // Not waited for here; joined once it ends, at the latest when the recorder goes.
    if (audio_.running()) lateAudio_.push_back(std::move(audio_));
  }
  audio_ = AudioCapture{};
  // The picture has ended (its ffmpeg is gone), so sound up to now covers it.
  EncodedSound encoded;
  if (encoder_ && audioStart != 0 && !segments_.empty()) {
    encoded.videoStart = static_cast<int64_t>(segments_.front().firstFrameTime);
    encoded.whole = encoder_->Finish(platform::PreciseTicks100ns() + kSoundPastStop, encoded.videoStart,
                                     kEncoderFinishMs);
  }
  if (encoder_) encoder_->Abandon();
  encoder_.reset();
  std::erase_if(lateAudio_, [](AudioCapture& late) { return late.JoinIfEnded(); });

  process_.Close();
  desktop_.reset();
  window_ = platform::kNoWindow;
  const std::string folder = std::move(folder_);
  folder_.clear();
  const std::vector<CaptureSegment> segments = std::move(segments_);
  segments_.clear();
  const uint64_t originTick = originTick_;
  const int32_t generation = generation_;

  return MergeRecording(folder, segments, originTick, audioStart, generation, clockOffset, encoded);
}

bool Recorder::MergeRecording(const std::string& folder, const std::vector<CaptureSegment>& segments, uint64_t originTick,
                    int64_t audioStart, int32_t generation, double* clockOffset, const EncodedSound& encoded) {
  std::vector<const CaptureSegment*> kept;
  uint64_t segmentBytes = 0;
  for (const auto& s : segments) {
    uint64_t size = platform::FileSizeOr0(platform::JoinPath(folder, s.fileName));
    segmentBytes += size;
    if (size > 0) kept.push_back(&s);
  }
  if (kept.empty()) return false;

  const std::string wav = platform::JoinPath(folder, "rec.wav");
  const std::string aac = platform::JoinPath(folder, kEncodedSoundFile);
  uint64_t wavBytes = audioStart != 0 ? platform::FileSizeOr0(wav) : 0;
  uint64_t aacBytes = platform::FileSizeOr0(aac);
  if (FreeBytes(folder) <= segmentBytes + wavBytes + aacBytes + kStartThreshold) return false;

  std::vector<ConcatEntry> entries;
  for (const auto* s : kept) entries.push_back({s->fileName, s->firstFrameTick});
  const std::string script = platform::JoinPath(folder, "capture.ffconcat");
  if (!WriteConcatScript(script, ConcatScript(entries))) return false;

  if (beforeMerge_) beforeMerge_(folder);
  const std::string ffmpeg = FfmpegPath();
  bool merged = false;
  if (audioStart != 0) {
    double offset = AudioOffsetSeconds(static_cast<uint64_t>(audioStart), kept.front()->firstFrameTime);
    AppendAudioLog(folder, AudioOffsetLogLine(offset));
    // The encoded sound is lined up with the first segment; when that one was
    // dropped, the sound is encoded again from rec.wav.
    if (encoded.whole && encoded.videoStart == static_cast<int64_t>(kept.front()->firstFrameTime))
      merged = RunAndWait(CopyMuxCommand(ffmpeg, folder), platform::kWaitForever);
    if (!merged)
      merged = RunAndWait(MuxCommand(ffmpeg, folder, AudioAlignmentFilter(offset)), platform::kWaitForever);
  }
  if (!merged) merged = RunAndWait(VideoOnlyCommand(ffmpeg, folder), platform::kWaitForever);
  if (!merged) return false;
  if (!captureSources_.RegisterCaptureSource(folder, generation)) return false;
  if (clockOffset) *clockOffset -= (static_cast<double>(kept.front()->firstFrameTick) - static_cast<double>(originTick)) / 1000.0;

  WriteRecordingMotion(folder, kept);
  for (const auto& s : segments) {
    platform::RemoveFile(platform::JoinPath(folder, s.fileName));
    platform::RemoveFile(platform::JoinPath(folder, SegmentMotionFileName(s.fileName)));
  }
  platform::RemoveFile(script);
  if (audioStart != 0) platform::RemoveFile(wav);
  platform::RemoveFile(aac);
  return true;
}

}  // namespace quiro
