#include "capture/capture_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "common/numbers.h"
#include "platform/files.h"

namespace quiro {
namespace {

constexpr uint64_t kOvershootRoom = 32ull << 20;

// The log line and the filter are printed into 96 characters.
std::string Fit96(std::string text) {
  if (text.size() > 95) text.resize(95);
  return text;
}

}  // namespace

bool FreeSpaceAllowsRecording(uint64_t freeBytes) { return freeBytes > kStartThreshold; }

bool SegmentMayStart(uint64_t freeBytes, uint64_t recordedBytes) {
  return FreeSpaceAllowsRecording(freeBytes) && recordedBytes < kRecordingCap;
}

uint64_t SegmentByteLimit(uint64_t freeBytes, uint64_t recordedBytes) {
  uint64_t bySpace = freeBytes > kFreeSpaceReserve ? freeBytes - kFreeSpaceReserve : 0;
  uint64_t byCap = recordedBytes < kRecordingCap ? kRecordingCap - recordedBytes : 0;
  return std::min(bySpace, byCap);
}

uint64_t SegmentSizeArgument(uint64_t segmentLimit) {
  uint64_t room = std::min(segmentLimit / 4, kOvershootRoom);
  return std::max<uint64_t>(segmentLimit - room, 1);
}

std::string SegmentFileName(int number) { return "capture-" + std::to_string(number) + ".mkv"; }

std::string SegmentMotionFileName(const std::string& segmentFileName) {
  return segmentFileName.substr(0, segmentFileName.rfind('.')) + "-motion.txt";
}

int EncoderCount() { return platform::ScreenGrabber().encoderCount; }

const CaptureEncoder& EncoderAt(int index) {
  const platform::Grabber& grabber = platform::ScreenGrabber();
  return grabber.encoders[std::clamp(index, 0, grabber.encoderCount - 1)];
}

FirstFrameDelay FirstFrameDelayFromLog(std::string_view newLog, int64_t launchWallMicros) {
  FirstFrameDelay estimated;
  std::string_view scan = newLog.substr(0, std::min(newLog.size(), kFirstFrameScanBytes));
  const platform::Grabber& grabber = platform::ScreenGrabber();
  size_t at = scan.find(grabber.firstFrameField);
  if (at == std::string_view::npos) return estimated;
  size_t i = at + std::strlen(grabber.firstFrameField);
  while (i < scan.size() && (scan[i] == ' ' || scan[i] == '\t')) ++i;
  // Seconds with up to six decimals, read exactly as microseconds, or whole
  // microseconds.
  int64_t micros = 0;
  size_t digits = 0, decimals = grabber.firstFrameInSeconds ? 0 : 6;
  bool point = false;
  for (; i < scan.size(); ++i) {
    char c = scan[i];
    if (c == '.' && !point && grabber.firstFrameInSeconds) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (point && decimals == 6) continue;
    if (++digits > 18) return estimated;  // beyond any clock value
    micros = micros * 10 + (c - '0');
    if (point) ++decimals;
  }
  if (digits == 0 || (point && decimals == 0)) return estimated;
  // Counted with the decimals still missing, so that the scaling cannot overflow.
  if (digits + (6 - decimals) > 18) return estimated;
  for (; decimals < 6; ++decimals) micros *= 10;
  if (micros < launchWallMicros) return estimated;
  // Unsigned, so that no launch time can make the difference overflow.
  uint64_t delay = static_cast<uint64_t>(micros) - static_cast<uint64_t>(launchWallMicros);
  if (delay > static_cast<uint64_t>(kLatestMeasuredDelayMicros)) return estimated;
  return {static_cast<int64_t>(delay), true};
}

std::string ToolPrefixFrom(const std::optional<std::string>& variable) {
  if (!variable || variable->empty() || variable->size() > 259) return {};
  return *variable + platform::kPathSeparator;
}

CommandLine EncoderProbeCommand(const std::string& ffmpeg, int index) {
  const CaptureEncoder& encoder = EncoderAt(index);
  CommandLine c{ffmpeg, "-v", "error", "-nostdin", "-y"};
  AppendWords(c, encoder.deviceArgs);
  for (const char* a : {"-f", "lavfi", "-i", "color=c=black:s=640x360:r=30", "-frames:v", "5", "-vf"})
    c.emplace_back(a);
  c.push_back(std::string("format=nv12") + encoder.upload);
  c.emplace_back("-c:v");
  AppendWords(c, encoder.text);
  for (const char* a : {"-f", "null", "-"}) c.emplace_back(a);
  return c;
}

std::string FilterGraphPath(std::string path) {
  if (platform::kPathSeparator == '\\') std::replace(path.begin(), path.end(), '\\', '/');
  auto escape = [](const std::string& text, std::string_view special) {
    std::string out;
    for (char c : text) {
      if (special.find(c) != std::string_view::npos || c == ' ' || c == '\t' || c == '\n' || c == '\r')
        out += '\\';
      out += c;
    }
    return out;
  };
  return escape(escape(path, "\\':"), "\\'[],;");
}

// The motion branch: the engine measures a recording without readings the same
// way from the file (2 grey 160-pixel pictures a second, the mean difference of
// each to the one before). Printed unbuffered, so a killed ffmpeg loses nothing.
std::string CaptureFilterGraph(int encoder, const std::string& motionOutput) {
  std::string graph = platform::ScreenGrabber().graph;
  if (!motionOutput.empty())
    graph += ",split[encode][motion];[motion]fps=2,scale=160:-2,format=gray,scdet=threshold=100,"
             "metadata=print:key=lavfi.scd.mafd:direct=1:file=" +
             FilterGraphPath(motionOutput) + ",nullsink;[encode]null";
  return graph + EncoderAt(encoder).upload + "[out]";
}

CommandLine CaptureCommand(const CaptureCommandParts& p) {
  const CaptureEncoder& encoder = EncoderAt(p.encoder);
  CommandLine c{p.ffmpeg, "-nostats", "-v", "info", "-y"};
  AppendWords(c, encoder.deviceArgs);
  for (std::string& a : platform::GrabberInput(p.window, p.display)) c.push_back(std::move(a));
  c.emplace_back("-i");
  c.push_back(p.watermarkInput);
  c.emplace_back("-filter_complex");
  c.push_back(CaptureFilterGraph(p.encoder, p.motionOutput));
  for (const char* a : {"-map", "[out]", "-c:v"}) c.emplace_back(a);
  AppendWords(c, encoder.text);
  for (const char* a : {"-g", "60", "-fs"}) c.emplace_back(a);
  c.push_back(std::to_string(p.sizeArgument));
  // Each closed cluster goes to disk at once: without this a quiet picture's
  // clusters wait in a 32 KiB buffer, so the running segment is not readable
  // (the death cam) and a killed ffmpeg leaves nothing.
  for (const char* a : {"-cluster_time_limit", "1000", "-cluster_size_limit", "1048576", "-flush_packets",
                        "1", "-an"})
    c.emplace_back(a);
  c.push_back(p.output);
  return c;
}

namespace {

std::optional<double> ParseFinite(std::string_view text) {
  double value = 0;
  if (ParseCDouble(text, value) == 0 || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "pts_time:<t>" then "lavfi.scd.mafd=<v>" per reading, as the metadata filter prints.
std::vector<std::pair<double, double>> PrintedReadings(std::string_view text) {
  std::vector<std::pair<double, double>> readings;
  std::optional<double> time;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t at = line.find("pts_time:");
    const std::string_view key = "lavfi.scd.mafd=";
    if (at != std::string::npos) {
      time = ParseFinite(line.substr(at + 9));
    } else if (line.compare(0, key.size(), key) == 0 && time) {
      if (std::optional<double> value = ParseFinite(line.substr(key.size())); value && *value >= 0)
        readings.emplace_back(*time, *value);
      time.reset();
    }
  }
  return readings;
}

}  // namespace

std::string RecordingMotion(const std::vector<SegmentMotion>& segments) {
  std::string out;
  double last = -1;
  for (const SegmentMotion& segment : segments) {
    bool any = false;
    for (auto [time, value] : PrintedReadings(segment.printed)) {
      double at = segment.start + time;
      if (time < 0 || (segment.next >= 0 && at >= segment.next) || at <= last) continue;
      out += FormatFixed(at, 3) + " " + FormatFixed(value, 3) + "\n";
      last = at;
      any = true;
    }
    if (!any) return {};
  }
  return out;
}

std::string ExitCodeLine(std::string_view situation, uint32_t code) {
  return "[QUIRO] " + std::string(situation) + ": FFmpeg exit code " + std::to_string(code) + "\n";
}

std::string LaunchFailureLine(int error) {
  return "[QUIRO] Could not launch FFmpeg (system error " + std::to_string(error) + ")\n";
}

// Ticks only grow, but a clock that went back must not give a negative length.
double ConcatDurationSeconds(uint64_t a, uint64_t b) { return b > a ? static_cast<double>(b - a) / 1000.0 : 0.0; }

std::string ConcatScript(const std::vector<ConcatEntry>& kept) {
  std::string s = "ffconcat version 1.0\n";
  for (size_t i = 0; i < kept.size(); ++i) {
    s += "file " + kept[i].fileName + "\n";
    if (i + 1 < kept.size())
      s += "duration " + FormatFixed(ConcatDurationSeconds(kept[i].firstFrameTick, kept[i + 1].firstFrameTick), 3) + "\n";
  }
  return s;
}

double AudioOffsetSeconds(uint64_t audioStart, uint64_t firstFrameTime) {
  return (static_cast<double>(audioStart) - static_cast<double>(firstFrameTime)) / 10000000.0;
}

std::string AudioOffsetLogLine(double offsetSeconds) {
  return Fit96("Audio start relative to first video frame: " + FormatFixed(offsetSeconds * 1000.0, 1) + " ms");
}

std::string AudioAlignmentFilter(double offsetSeconds) {
  if (offsetSeconds < 0) return Fit96("atrim=start=" + FormatFixed(-offsetSeconds, 6) + ",asetpts=PTS-STARTPTS,apad");
  return Fit96("adelay=" + FormatFixed(offsetSeconds * 1000.0, 0) + ":all=1,apad");
}

CommandLine MuxCommand(const std::string& ffmpeg, const std::string& folder, const std::string& filter) {
  const std::string at = folder + platform::kPathSeparator;
  return {ffmpeg, "-v", "error", "-y", "-f", "concat", "-i", at + "capture.ffconcat",
          "-i", at + "rec.wav", "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac",
          "-b:a", "160k", "-af", filter, "-shortest", "-movflags", "+faststart", at + "rec.mp4"};
}

CommandLine VideoOnlyCommand(const std::string& ffmpeg, const std::string& folder) {
  const std::string at = folder + platform::kPathSeparator;
  return {ffmpeg, "-v", "error", "-y", "-f", "concat", "-i", at + "capture.ffconcat",
          "-c", "copy", "-movflags", "+faststart", at + "rec.mp4"};
}

}  // namespace quiro
