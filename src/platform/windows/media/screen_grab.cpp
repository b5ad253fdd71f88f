#include "platform/screen_grab.h"

namespace quiro::platform {
namespace {

// Windows Graphics Capture through the lavfi source "gfxcapture": the window is
// grabbed on the GPU and downloaded as BGRA at most 1080 lines high. Its first
// frame alone goes to a stamp branch that sets its time to the wall clock in
// microseconds and prints it with showinfo ("pts:<µs>") into the log.
constexpr const char* kInput =
    ":capture_cursor=0,split[video][stamp];[stamp]select='eq(n,0)',settb=AVTB,setpts=RTCTIME,"
    "showinfo=checksum=0,nullsink;[video]hwdownload,format=bgra,scale=-2:'min(1080,ih)'[out0]";

constexpr const char* kGraph =
    "[0:v]split[base][size];[1:v][size]scale=w='min(rw*0.25,rh*0.36)':h=-1[logo];"
    "[base][logo]overlay=x=W-w-W/38:y=H-h-H/32,format=nv12";

constexpr GrabberEncoder kEncoders[] = {
    {"h264_nvenc -preset p4 -rc vbr -cq 23 -b:v 12M", "", ""},
    {"h264_amf -quality speed -rc vbr_peak -b:v 12M", "", ""},
    {"h264_qsv -preset faster -b:v 12M", "", ""},
};

constexpr Grabber kGrabber = {kGraph, kEncoders, sizeof kEncoders / sizeof kEncoders[0], " pts:", false};

}  // namespace

// The window is named by its handle alone.
std::string GrabDisplayName() { return {}; }

// Windows Graphics Capture reads the window's own contents, covered or not.
std::string GrabCaveat(const std::string&) { return {}; }

std::vector<std::string> GrabberInput(uint64_t window, const std::string&) {
  return {"-f", "lavfi", "-i", "gfxcapture=hwnd=" + std::to_string(window) + kInput};
}

const Grabber& ScreenGrabber() { return kGrabber; }

}  // namespace quiro::platform
