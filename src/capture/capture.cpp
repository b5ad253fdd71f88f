#include "capture/capture.h"

#include <algorithm>
#include <fstream>

#include "capture/capture_log.h"
#include "capture/capture_rules.h"
#include "capture/encoder_probe.h"
#include "capture/watermark.h"
#include "common/launcher.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/env.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/screen_grab.h"

namespace quiro {
namespace {

constexpr uint32_t kEncoderStartupMs = 1500;
constexpr uint64_t kRetryMs = 2000;

bool ToolPresent(const std::string& prefix, const std::string& name) {
  const std::string fileName = platform::ProgramFileName(name);
  if (prefix.empty()) {
    std::string found;
    return platform::FindOnSearchPath(fileName, found);
  }
  platform::FileIdentity tool;
  return platform::IdentityOfPath(prefix + fileName, tool) && !tool.directory;
}

std::string ReadFrom(const std::string& path, uint64_t offset, size_t limit) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  f.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(limit, '\0');
  f.read(bytes.data(), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<size_t>(f.gcount()));
  return bytes;
}

}  // namespace

bool Recorder::WindowReady(platform::WindowHandle window) { return windows_.ready && windows_.ready(window); }

// One segment: the free-space rules, then every encoder allowed in turn.
bool Recorder::StartSegment() {
  uint64_t freeBytes = FreeBytes(folder_);
  uint64_t recorded = RecordedBytes();
  if (!SegmentMayStart(freeBytes, recorded) || !WindowAlive() || !WindowReady(window_))
    return false;
  uint64_t limit = SegmentByteLimit(freeBytes, recorded);
  std::string watermark = WatermarkInput();
  if (watermark.empty()) return false;
  int number = ++segmentCounter_;
  std::string fileName = SegmentFileName(number);
  CaptureCommandParts parts;
  parts.ffmpeg = FfmpegPath();
  parts.window = window_;
  parts.display = platform::GrabDisplayName();
  parts.watermarkInput = std::move(watermark);
  parts.sizeArgument = SegmentSizeArgument(limit);
  parts.output = platform::JoinPath(folder_, fileName);
  parts.motionOutput = platform::JoinPath(folder_, SegmentMotionFileName(fileName));
  const std::string logPath = platform::JoinPath(folder_, "capture.log");

  if (segments_.empty()) {
    std::string caveat = platform::GrabCaveat(parts.display);
    if (!caveat.empty()) AppendCaptureLog(folder_, "[QUIRO] " + caveat + "\n");
  }
  int last = segments_.empty() ? EncoderCount() - 1 : encoderIndex_;
  for (int index = encoderIndex_; index <= last; ++index) {
    parts.encoder = index;
    uint64_t logSize = platform::FileSizeOr0(logPath);
    uint64_t tick = platform::TickMs();
    int64_t precise = platform::PreciseTicks100ns();
    int64_t wall = platform::WallMicros();
    LaunchedProcess launched = LaunchProcess(CaptureCommand(parts), {.inputPipe = true, .logPath = logPath});
    if (!launched.started()) {
      AppendCaptureLog(folder_, LaunchFailureLine(launched.error));
      break;
    }
    if (launched.process.Wait(kEncoderStartupMs) == platform::WaitResult::kExited) {
      uint32_t code = 0;
      if (launched.process.ExitCode(code)) AppendCaptureLog(folder_, ExitCodeLine("encoder startup", code));
      continue;
    }
    encoderIndex_ = index;
    FirstFrameDelay delay =
        FirstFrameDelayFromLog(ReadFrom(logPath, logSize, kFirstFrameScanBytes), wall);
    CaptureSegment segment;
    segment.fileName = fileName;
    segment.firstFrameTick = tick + static_cast<uint64_t>(delay.micros / 1000);
    segment.firstFrameTime = static_cast<uint64_t>(precise + delay.micros * 10);
    segments_.push_back(segment);
    if (segments_.size() == 1 && encoder_) encoder_->SetVideoStart(static_cast<int64_t>(segment.firstFrameTime));
    AppendAudioLog(folder_, delay.measured ? "Video first frame measured" : "Video first frame estimated");
    ffmpeg_ = std::move(launched.process);
    ffmpegInput_ = std::move(launched.input);
    return true;
  }
  platform::RemoveFile(parts.output);
  platform::RemoveFile(parts.motionOutput);
  return false;
}

bool Recorder::FfmpegRunning() {
  return ffmpeg_.valid() && ffmpeg_.Wait(0) == platform::WaitResult::kTimeout;
}

// The poll's "stop": the recording stays set until it is finalized.
bool Recorder::StopRecording() {
  audio_.RequestStop();
  StopFfmpeg(true);
  return false;
}

Recorder::Recorder(CaptureRegistry& captureSources, CaptureWindowLookup windows)
    : captureSources_(captureSources), windows_(std::move(windows)) {}

Recorder::~Recorder() {
  audio_.StopAndJoin();
  for (AudioCapture& late : lateAudio_) late.StopAndJoinWithin(kLateAudioExitMs);
}

std::string Recorder::ToolPrefix() { return ToolPrefixFrom(platform::GetEnv("QUIRO_FFMPEG")); }

std::string Recorder::FfmpegPath() { return ToolPrefix() + platform::ProgramFileName("ffmpeg"); }

uint64_t Recorder::FreeBytes(const std::string& path) {
  uint64_t bytes = 0;
  bool ok = freeSpaceQuery_ ? freeSpaceQuery_(path, bytes) : platform::FreeBytesAvailable(path, bytes);
  return ok ? bytes : 0;
}

uint64_t Recorder::RecordedBytes() {
  uint64_t sum = 0;
  for (const auto& s : segments_) sum += platform::FileSizeOr0(platform::JoinPath(folder_, s.fileName));
  return sum;
}

void Recorder::StopFfmpeg(bool graceful) {
  if (!ffmpeg_.valid()) return;
  bool running = ffmpeg_.Wait(0) == platform::WaitResult::kTimeout;
  if (graceful && running) platform::WriteAll(ffmpegInput_, "q", 1);
  ffmpegInput_.Close();
  if (ffmpeg_.Wait(10000) != platform::WaitResult::kExited) {
    ffmpeg_.Terminate(1);
    ffmpeg_.Wait(1000);
  }
  uint32_t code = 0;
  if (ffmpeg_.ExitCode(code))
    AppendCaptureLog(folder_, ExitCodeLine(running ? "capture stopped" : "capture exited before stop", code));
  ffmpeg_.Close();
}

const char* CaptureStartStateName(CaptureStartResult result) {
  switch (result) {
    case CaptureStartResult::kStarted: return "";
    case CaptureStartResult::kToolsMissing: return "recording_tools_missing";
    case CaptureStartResult::kWindowUnavailable: return "window_unavailable";
    case CaptureStartResult::kWindowNotReady: return "window_not_ready";
    case CaptureStartResult::kFolderError: return "recording_folder_error";
    case CaptureStartResult::kStartFailed: break;
  }
  return "capture_start_failed";
}

bool Recorder::StorageOk(const std::string& folder) {
  thread_.Check("Recorder::StorageOk");
  return FreeSpaceAllowsRecording(FreeBytes(folder));
}

CaptureStartResult Recorder::Start(const std::string& folder, int gameIndex, int32_t signInGeneration) {
  thread_.Check("Recorder::Start");
  if (!folder_.empty()) return CaptureStartResult::kStartFailed;
  std::string prefix = ToolPrefix();
  if (!ToolPresent(prefix, "ffmpeg") || !ToolPresent(prefix, "ffprobe"))
    return CaptureStartResult::kToolsMissing;

  platform::ProcessHandle process;
  platform::WindowHandle window = windows_.find ? windows_.find(gameIndex, process) : platform::kNoWindow;
  if (window == platform::kNoWindow || !process.IsOpen()) return CaptureStartResult::kWindowUnavailable;
  auto desktop = std::make_unique<platform::DesktopWindows>();
  if (!process.IsRunning() || desktop->ProcessId(window) != process.Pid())
    return CaptureStartResult::kWindowUnavailable;
  if (!WindowReady(window)) return CaptureStartResult::kWindowNotReady;
  if (!platform::CreateFolder(folder)) return CaptureStartResult::kFolderError;

  folder_ = folder;
  window_ = window;
  process_ = std::move(process);
  pid_ = static_cast<uint32_t>(process_.Pid());
  desktop_ = std::move(desktop);
  generation_ = signInGeneration;
  segments_.clear();
  segmentCounter_ = 0;
  nextRetryTick_ = 0;
  // The first encoder learned to work, else the table from the start.
  encoderIndex_ = FirstWorkingEncoder();
  audio_.StopAndJoin();
  encoder_ = std::make_shared<SoundEncoder>();
  if (!encoder_->Start(FfmpegPath(), platform::JoinPath(folder, kEncodedSoundFile),
                       platform::JoinPath(folder, "capture.log")))
    encoder_.reset();
  audio_ = StartAudioCapture(folder, pid_, encoder_);

  if (StartSegment()) {
    originTick_ = segments_.front().firstFrameTick;
    return CaptureStartResult::kStarted;
  }
  audio_.StopAndJoin();
  if (encoder_) encoder_->Abandon();
  encoder_.reset();
  platform::RemoveFile(platform::JoinPath(folder, "rec.wav"));
  platform::RemoveFile(platform::JoinPath(folder, kEncodedSoundFile));
  folder_.clear();
  window_ = platform::kNoWindow;
  process_.Close();
  desktop_.reset();
  return CaptureStartResult::kStartFailed;
}

bool Recorder::Poll() {
  thread_.Check("Recorder::Poll");
  if (folder_.empty()) return true;
  bool running = FfmpegRunning();
  if (!WindowAlive()) return StopRecording();
  if (!FreeSpaceAllowsRecording(FreeBytes(folder_))) return StopRecording();
  if (running) return true;
  if (RecordedBytes() >= kRecordingCap) return StopRecording();
  StopFfmpeg(false);
  if (platform::TickMs() >= nextRetryTick_ && !StartSegment())
    nextRetryTick_ = platform::TickMs() + kRetryMs;
  return true;
}

double Recorder::Elapsed() {
  thread_.Check("Recorder::Elapsed");
  if (folder_.empty()) return 0;
  // Signed: a first frame stamped after this moment reads as a little below 0.
  return (static_cast<double>(platform::TickMs()) - static_cast<double>(originTick_)) / 1000.0;
}

bool Recorder::WindowAlive() {
  thread_.Check("Recorder::WindowAlive");
  if (folder_.empty() || window_ == platform::kNoWindow || !desktop_) return false;
  return process_.IsRunning() && desktop_->ProcessId(window_) == static_cast<int>(pid_);
}

std::optional<SegmentPosition> Recorder::SegmentAt(uint64_t tick) {
  thread_.Check("Recorder::SegmentAt");
  if (folder_.empty() || segments_.empty() || !FfmpegRunning()) return std::nullopt;
  const CaptureSegment& last = segments_.back();
  SegmentPosition p;
  p.segmentPath = platform::JoinPath(folder_, last.fileName);
  p.ffmpegPath = FfmpegPath();
  p.deathcamLogPath = platform::JoinPath(folder_, "deathcam.log");
  p.offsetSeconds = last.firstFrameTick < tick ? (tick - last.firstFrameTick) / 1000.0 : 0;
  return p;
}

std::optional<MomentSource> Recorder::MomentAt(uint64_t fromTick, uint64_t toTick) {
  thread_.Check("Recorder::MomentAt");
  if (folder_.empty() || segments_.empty() || !FfmpegRunning()) return std::nullopt;
  const CaptureSegment& last = segments_.back();
  const uint64_t from = std::max(fromTick, last.firstFrameTick);
  if (toTick <= from) return std::nullopt;
  MomentSource m;
  m.video.segmentPath = platform::JoinPath(folder_, last.fileName);
  m.video.ffmpegPath = FfmpegPath();
  m.video.deathcamLogPath = platform::JoinPath(folder_, "deathcam.log");
  m.video.offsetSeconds = static_cast<double>(from - last.firstFrameTick) / 1000.0;
  m.seconds = static_cast<double>(toTick - from) / 1000.0;
  m.recordingSeconds = from > originTick_ ? static_cast<double>(from - originTick_) / 1000.0 : 0;
  if (int64_t sound = audio_.FirstFrameTime(); sound != 0) {
    const double start = static_cast<double>(last.firstFrameTime) + m.video.offsetSeconds * 1e7;
    m.soundPath = platform::JoinPath(folder_, "rec.wav");
    m.soundOffsetSeconds = (start - static_cast<double>(sound)) / 1e7;
  }
  return m;
}

}  // namespace quiro
