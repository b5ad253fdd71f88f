// The recorder's fixed rules, case by case: space limits, the first-frame stamp,
// command lines, the concat script and the audio alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "capture/capture.h"
#include "capture/capture_rules.h"
#include "platform/files.h"

namespace quiro {
namespace {

constexpr uint64_t GiB = 1ull << 30;
constexpr uint64_t MiB = 1ull << 20;

TEST(CaptureRules, SegmentLimitsAndThresholds) {
  struct Case {
    const char* name;
    uint64_t freeBytes, recorded;
    bool mayStart;
    uint64_t limit;
  } cases[] = {
      {"11 GiB free, nothing recorded: free - reserve", 11 * GiB, 0, true, 1 * GiB},
      {"30 GiB free, 11.5 GiB recorded: the cap wins", 30 * GiB, 11 * GiB + GiB / 2, true, GiB / 2},
      {"exactly the start threshold", kStartThreshold, 0, false, 64 * MiB},
      {"one byte above it", kStartThreshold + 1, 0, true, 64 * MiB + 1},
      {"the cap reached", 100 * GiB, kRecordingCap, false, 0},
      {"just below the cap", 100 * GiB, kRecordingCap - 1, true, 1},
      {"below the reserve", 5 * GiB, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SegmentMayStart(c.freeBytes, c.recorded), c.mayStart);
    EXPECT_EQ(SegmentByteLimit(c.freeBytes, c.recorded), c.limit);
  }
  EXPECT_FALSE(FreeSpaceAllowsRecording(kStartThreshold));
  EXPECT_TRUE(FreeSpaceAllowsRecording(kStartThreshold + 1));
  EXPECT_EQ(kStartThreshold, kFreeSpaceReserve + 64 * MiB);
}

TEST(CaptureRules, SizeArgumentLeavesRoomForTheOvershoot) {
  // ffmpeg passes -fs by a buffered cluster and the index (about 2 MiB at 12
  // Mbit/s, more at higher rates): the argument stays far enough below the limit.
  for (uint64_t limit : {1 * GiB, GiB / 2, 64 * MiB + 1, 100 * MiB, 8 * MiB, uint64_t{1}}) {
    SCOPED_TRACE(limit);
    uint64_t arg = SegmentSizeArgument(limit);
    EXPECT_GE(arg, 1u);
    EXPECT_LE(arg, limit);
    if (limit >= 64 * MiB) {
      EXPECT_GE(limit - arg, 16 * MiB);
    }
    EXPECT_GE(arg, limit - std::min<uint64_t>(limit / 4, 32 * MiB));
  }
}

// The grabber's stamp of the first frame, as ffmpeg prints the input's start.
std::string InputBlock(const std::string& start) {
  return "Input #0, x11grab, from ':57':\n  Duration: N/A, start: " + start +
         ", bitrate: 222144 kb/s\n  Stream #0:0: Video: rawvideo (BGR[0] / 0x524742), bgr0\n";
}

TEST(CaptureRules, FirstFrameStamp) {
  const int64_t launch = 1797804825561405;  // wall clock, microseconds
  std::string noise(20000, 'x');
  struct Case {
    const char* name;
    std::string log;
    int64_t delay;
    bool measured;
  } cases[] = {
      {"measured", "ffmpeg version 5.1.9\n" + InputBlock("1797804825.895941"), 334536, true},
      {"fewer decimals", InputBlock("1797804825.9"), 338595, true},
      {"no decimals", InputBlock("1797804826"), 438595, true},
      {"exactly 5 s late", InputBlock("1797804830.561405"), 5000000, true},
      {"later than 5 s", InputBlock("1797804830.561406"), 500000, false},
      {"before the launch", InputBlock("1797804825.561404"), 500000, false},
      {"absent", "Stream mapping:\n  [0:v] -> #0:0\n", 500000, false},
      {"not a number", InputBlock("N/A"), 500000, false},
      {"negative", InputBlock("-0.033"), 500000, false},
      {"past 16,383 bytes", noise + InputBlock("1797804825.895941"), 500000, false},
      {"the first input counts", InputBlock("1797804825.600000") + "Input #1, png_pipe\n  Duration: N/A, start: 0.0\n",
       38595, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirstFrameDelay d = FirstFrameDelayFromLog(c.log, launch);
    EXPECT_EQ(d.micros, c.delay);
    EXPECT_EQ(d.measured, c.measured);
  }
  // 18 digits with fewer than six decimals would overflow once scaled to
  // microseconds: not a clock value, even when the overflow lands near the launch.
  const int64_t wrapped = static_cast<int64_t>(900000000000000000ull * 1000000ull);
  ASSERT_GT(wrapped, 0);
  EXPECT_FALSE(FirstFrameDelayFromLog(InputBlock("900000000000000000"), wrapped - 1000).measured);
  EXPECT_FALSE(FirstFrameDelayFromLog(InputBlock("90000000000000000.0"), wrapped - 1000).measured);
  // A launch time far below any stamp (the fuzzer's): no overflow, no measurement.
  EXPECT_FALSE(FirstFrameDelayFromLog(InputBlock("1797804824.89"), INT64_MIN + 1).measured);
  // A stamp whose last digit is byte 16,383 is read; one byte later it is cut short.
  std::string stamp = " start: 1797804825.561409";
  std::string inside = std::string(16383 - stamp.size(), 'x') + stamp;
  EXPECT_EQ(FirstFrameDelayFromLog(inside, launch).micros, 4);
  EXPECT_FALSE(FirstFrameDelayFromLog("x" + inside, launch).measured);
}

TEST(CaptureRules, ToolPrefix) {
  EXPECT_EQ(ToolPrefixFrom(std::nullopt), "");
  EXPECT_EQ(ToolPrefixFrom(std::string()), "");
  EXPECT_EQ(ToolPrefixFrom(std::string("/opt/ffmpeg")), "/opt/ffmpeg/");
  EXPECT_EQ(ToolPrefixFrom(std::string(259, 'a')), std::string(259, 'a') + "/");
  EXPECT_EQ(ToolPrefixFrom(std::string(260, 'a')), "");
}

// Escaped once for the option parser, then again for the graph parser; Windows
// separators become forward slashes, a Linux name's backslash stays one.
TEST(CaptureRules, FilterGraphPathKeepsEveryCharacterOfTheName) {
  const std::pair<std::string, std::string> cases[] = {
      {"/plain/m.txt", "/plain/m.txt"},
      {"/a user/m.txt", "/a\\\\\\ user/m.txt"},
      {"C:" + std::string(1, platform::kPathSeparator) + "x", "C\\\\:/x"},
      {"/a\\b", platform::kPathSeparator == '/' ? "/a\\\\\\\\b" : "/a/b"},
      {"/it's[1],;/m.txt", "/it\\\\\\'s\\[1\\]\\,\\;/m.txt"},
  };
  for (const auto& [path, escaped] : cases) EXPECT_EQ(FilterGraphPath(path), escaped) << path;
}

TEST(CaptureRules, CaptureCommandIsAnArgumentVector) {
  CaptureCommandParts p;
  p.ffmpeg = "/opt/my tools/ffmpeg";
  p.window = 4194314;
  p.display = ":57";
  p.watermarkInput = "data:image/png;base64,AAAA";
  p.sizeArgument = 1040187392;
  p.output = "/home/a user/\"games\"/20250203-090507/capture-3.mkv";
  p.encoder = 0;
  CommandLine c = CaptureCommand(p);
  CommandLine expected = {
      "/opt/my tools/ffmpeg", "-nostats", "-v", "info", "-y", "-f", "x11grab", "-draw_mouse", "0",
      "-window_id", "4194314", "-framerate", "30", "-i", ":57", "-i", "data:image/png;base64,AAAA",
      "-filter_complex", CaptureFilterGraph(0), "-map", "[out]", "-c:v", "h264_nvenc", "-preset", "p4",
      "-rc", "vbr", "-cq", "23", "-b:v", "12M", "-g", "60", "-fs", "1040187392", "-cluster_time_limit",
      "1000", "-cluster_size_limit", "1048576", "-flush_packets", "1", "-an", p.output};
  EXPECT_EQ(c, expected);
  EXPECT_EQ(CaptureFilterGraph(0),
            "[0:v]scale=-2:'min(1080,trunc(ih/2)*2)',split[base][size];"
            "[1:v][size]scale2ref=w='min(iw*0.25,ih*0.36)':h='ow*main_h/main_w'[logo][ref];[ref]nullsink;"
            "[base][logo]overlay=x=W-w-W/38:y=H-h-H/32,format=nv12[out]");

  // With motion readings the picture is split before the encoder; VAAPI uploads only the encoded branch.
  p.motionOutput = "/home/a user/\"games\"/20250203-090507/capture-3-motion.txt";
  c = CaptureCommand(p);
  EXPECT_EQ(c[18], CaptureFilterGraph(0, p.motionOutput));
  EXPECT_EQ(CaptureFilterGraph(1, "/r/m.txt"),
            "[0:v]scale=-2:'min(1080,trunc(ih/2)*2)',split[base][size];"
            "[1:v][size]scale2ref=w='min(iw*0.25,ih*0.36)':h='ow*main_h/main_w'[logo][ref];[ref]nullsink;"
            "[base][logo]overlay=x=W-w-W/38:y=H-h-H/32,format=nv12,split[encode][motion];"
            "[motion]fps=2,scale=160:-2,format=gray,scdet=threshold=100,"
            "metadata=print:key=lavfi.scd.mafd:direct=1:file=/r/m.txt,nullsink;[encode]null,hwupload[out]");
  p.motionOutput.clear();

  // VAAPI opens its device before the inputs and uploads the picture last.
  p.encoder = 1;
  c = CaptureCommand(p);
  EXPECT_EQ(std::vector<std::string>(c.begin() + 5, c.begin() + 7),
            (std::vector<std::string>{"-vaapi_device", "/dev/dri/renderD128"}));
  EXPECT_NE(CaptureFilterGraph(1).find("format=nv12,hwupload[out]"), std::string::npos);
  std::vector<std::string> names;
  for (int i = 0; i < EncoderCount(); ++i) {
    std::string text = EncoderAt(i).text;
    names.push_back(text.substr(0, text.find(' ')));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"h264_nvenc", "h264_vaapi", "h264_qsv", "libx264"}));
}

TEST(CaptureRules, AnEncoderIsProbedAsTheCaptureUsesIt) {
  EXPECT_EQ(EncoderProbeCommand("/t/ffmpeg", 1),
            (CommandLine{"/t/ffmpeg", "-v", "error", "-nostdin", "-y", "-vaapi_device", "/dev/dri/renderD128", "-f",
                         "lavfi", "-i", "color=c=black:s=640x360:r=30", "-frames:v", "5", "-vf",
                         "format=nv12,hwupload", "-c:v", "h264_vaapi", "-rc_mode", "VBR", "-b:v", "12M", "-maxrate",
                         "12M", "-f", "null", "-"}));
}

TEST(CaptureRules, LogLinesAndStateNames) {
  EXPECT_EQ(ExitCodeLine("encoder startup", 1), "[QUIRO] encoder startup: FFmpeg exit code 1\n");
  EXPECT_EQ(ExitCodeLine("capture stopped", 255), "[QUIRO] capture stopped: FFmpeg exit code 255\n");
  EXPECT_EQ(LaunchFailureLine(13), "[QUIRO] Could not launch FFmpeg (system error 13)\n");
  EXPECT_EQ(SegmentFileName(3), "capture-3.mkv");
  struct {
    CaptureStartResult result;
    const char* name;
  } names[] = {{CaptureStartResult::kStarted, ""},
               {CaptureStartResult::kToolsMissing, "recording_tools_missing"},
               {CaptureStartResult::kWindowUnavailable, "window_unavailable"},
               {CaptureStartResult::kWindowNotReady, "window_not_ready"},
               {CaptureStartResult::kFolderError, "recording_folder_error"},
               {CaptureStartResult::kStartFailed, "capture_start_failed"},
               {static_cast<CaptureStartResult>(9), "capture_start_failed"}};
  for (const auto& n : names) EXPECT_STREQ(CaptureStartStateName(n.result), n.name);
}

TEST(CaptureRules, ConcatScript) {
  EXPECT_EQ(ConcatScript({{"capture-1.mkv", 1000}, {"capture-3.mkv", 1801250}}),
            "ffconcat version 1.0\nfile capture-1.mkv\nduration 1800.250\nfile capture-3.mkv\n");
  EXPECT_EQ(ConcatScript({{"capture-2.mkv", 5}}), "ffconcat version 1.0\nfile capture-2.mkv\n");
  EXPECT_EQ(ConcatScript({{"capture-1.mkv", 0}, {"capture-2.mkv", 1}, {"capture-3.mkv", 1001}}),
            "ffconcat version 1.0\nfile capture-1.mkv\nduration 0.001\nfile capture-2.mkv\n"
            "duration 1.000\nfile capture-3.mkv\n");
}

TEST(CaptureRules, AudioAlignment) {
  const uint64_t frame = 123456789000;
  struct Case {
    int64_t audioMinusVideo;  // 100 ns
    const char* log;
    const char* filter;
  } cases[] = {
      {2500000, "Audio start relative to first video frame: 250.0 ms", "adelay=250:all=1,apad"},
      {-400000, "Audio start relative to first video frame: -40.0 ms",
       "atrim=start=0.040000,asetpts=PTS-STARTPTS,apad"},
      {0, "Audio start relative to first video frame: 0.0 ms", "adelay=0:all=1,apad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    double offset = AudioOffsetSeconds(frame + c.audioMinusVideo, frame);
    EXPECT_EQ(AudioOffsetLogLine(offset), c.log);
    EXPECT_EQ(AudioAlignmentFilter(offset), c.filter);
  }
  EXPECT_EQ(MuxCommand("ffmpeg", "/g/x", "adelay=0:all=1,apad"),
            (CommandLine{"ffmpeg", "-v", "error", "-y", "-f", "concat", "-i", "/g/x/capture.ffconcat", "-i",
                         "/g/x/rec.wav", "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a",
                         "160k", "-af", "adelay=0:all=1,apad", "-shortest", "-movflags", "+faststart",
                         "/g/x/rec.mp4"}));
  EXPECT_EQ(VideoOnlyCommand("ffmpeg", "/g/x"),
            (CommandLine{"ffmpeg", "-v", "error", "-y", "-f", "concat", "-i", "/g/x/capture.ffconcat", "-c",
                         "copy", "-movflags", "+faststart", "/g/x/rec.mp4"}));
}

// The recorder belongs to one thread (the watcher's): a call from another aborts
// in builds that check.
TEST(RecorderThread, ASecondThreadIsRefused) {
  if (!kThreadChecks) GTEST_SKIP() << "a release build does not check";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CaptureRegistry captureSources;
  Recorder recorder(captureSources, {});
  EXPECT_EQ(recorder.Elapsed(), 0);
  EXPECT_DEATH(std::thread([&recorder] { recorder.Elapsed(); }).join(), "called off its thread");
  // Handed over, it binds to the next thread that calls.
  recorder.UnbindThread();
  std::thread([&recorder] { EXPECT_EQ(recorder.Elapsed(), 0); }).join();
}

}  // namespace
}  // namespace quiro
