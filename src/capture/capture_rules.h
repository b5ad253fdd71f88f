#pragma once
// The recorder's fixed rules: space limits, the first-frame stamp, the encoder
// list and the ffmpeg command lines of capture and finalization. Pure functions,
// so that each rule can be checked on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/launcher.h"
#include "platform/screen_grab.h"

namespace quiro {

inline constexpr uint64_t kFreeSpaceReserve = 10737418240ull;  // 10 GiB
inline constexpr uint64_t kStartThreshold = 10804527104ull;    // reserve + 64 MiB
inline constexpr uint64_t kRecordingCap = 12884901888ull;      // 12 GiB

// Free space must be strictly above the start threshold to start or continue.
bool FreeSpaceAllowsRecording(uint64_t freeBytes);
// Whether a segment may start with this much free and already recorded.
bool SegmentMayStart(uint64_t freeBytes, uint64_t recordedBytes);
// min(free - reserve, cap - recorded), for a segment that may start.
uint64_t SegmentByteLimit(uint64_t freeBytes, uint64_t recordedBytes);
// The size given to ffmpeg's -fs for a segment limit. ffmpeg stops only after
// the limit is passed (a buffered cluster and the index still follow, about
// 2 MiB measured), so room is left below the limit for that overshoot.
uint64_t SegmentSizeArgument(uint64_t segmentLimit);

// "capture-<n>.mkv".
std::string SegmentFileName(int number);
// "capture-<n>-motion.txt" for "capture-<n>.mkv": the motion the capture of that
// segment measured.
std::string SegmentMotionFileName(const std::string& segmentFileName);
// The recording's motion beside rec.mp4: "<seconds> <mean frame difference>" a
// line, in time order, read by the highlight engine instead of decoding every
// frame again.
inline constexpr const char* kMotionFile = "rec-motion.txt";

// An H.264 encoder as tried by the recorder, in the order of the system's
// grabber (platform/screen_grab.h).
using CaptureEncoder = platform::GrabberEncoder;
int EncoderCount();
const CaptureEncoder& EncoderAt(int index);
// A few frames of a plain picture through encoder `index`, as the capture uses
// it, into nothing: exit code 0 when the encoder works here.
CommandLine EncoderProbeCommand(const std::string& ffmpeg, int index);

// The first-frame delay read from the capture log's new bytes: the first
// frame's wall-clock time is the value of the grabber's first-frame field.
struct FirstFrameDelay {
  int64_t micros = 500000;
  bool measured = false;
};
inline constexpr size_t kFirstFrameScanBytes = 16383;
inline constexpr int64_t kEstimatedDelayMicros = 500000;
inline constexpr int64_t kLatestMeasuredDelayMicros = 5000000;
// `newLog` is what the log gained since the launch (only its first 16,383 bytes
// are searched); `launchWallMicros` the wall clock just before the launch.
FirstFrameDelay FirstFrameDelayFromLog(std::string_view newLog, int64_t launchWallMicros);

// "" for none; else the folder followed by the path separator. Values of 1..259
// characters count.
std::string ToolPrefixFrom(const std::optional<std::string>& variable);

struct CaptureCommandParts {
  std::string ffmpeg;          // tool prefix + the ffmpeg program's file name
  uint64_t window = 0;         // the window's numeric id
  std::string display;         // where the grabber reads the window
  std::string watermarkInput;  // "data:image/png;base64,..."
  int encoder = 0;
  uint64_t sizeArgument = 0;   // for -fs
  std::string output;          // recording folder, separator, segment file name
  std::string motionOutput;    // where the motion readings go; empty: none
};
CommandLine CaptureCommand(const CaptureCommandParts& parts);
// The filter graph of the capture command for an encoder, with a branch that
// prints the motion readings into `motionOutput` unless it is empty.
std::string CaptureFilterGraph(int encoder, const std::string& motionOutput = {});
// `path` as a filter option's value inside a filter graph: forward slashes, then
// escaped for the option parser and again for the graph parser.
std::string FilterGraphPath(std::string path);

// One kept segment's motion readings as ffmpeg printed them, and where the
// segment begins in the recording and where the next one begins (< 0: last).
struct SegmentMotion {
  std::string printed;
  double start = 0;
  double next = -1;
};
// The recording's motion file, each segment's readings moved to where it begins
// and cut where the next begins; empty when a segment has no reading at all.
std::string RecordingMotion(const std::vector<SegmentMotion>& segments);

// capture.log lines.
std::string ExitCodeLine(std::string_view situation, uint32_t code);
std::string LaunchFailureLine(int error);

// One segment as the concat script sees it.
struct ConcatEntry {
  std::string fileName;
  uint64_t firstFrameTick = 0;
};
// Seconds from one segment's first frame to the next one's, as the concat script
// spaces them: never negative.
double ConcatDurationSeconds(uint64_t firstFrameTick, uint64_t nextFirstFrameTick);
// "ffconcat version 1.0", then "file <name>" and, for all but the last,
// "duration <seconds to the next first frame>".
std::string ConcatScript(const std::vector<ConcatEntry>& kept);

// Audio start relative to the first video frame, in seconds (100 ns clocks).
double AudioOffsetSeconds(uint64_t audioStart, uint64_t firstFrameTime);
std::string AudioOffsetLogLine(double offsetSeconds);
// atrim for sound that began before the picture, adelay otherwise; then apad.
std::string AudioAlignmentFilter(double offsetSeconds);

CommandLine MuxCommand(const std::string& ffmpeg, const std::string& folder, const std::string& filter);
CommandLine VideoOnlyCommand(const std::string& ffmpeg, const std::string& folder);

}  // namespace quiro
