#pragma once
// How the screen grabber (ffmpeg) takes one window on this system: where it
// reads windows from, the arguments of that input, the filter graph that scales
// the picture and stamps the watermark, the H.264 encoders to try, and where the
// log tells the first frame's wall-clock time.
#include <cstdint>
#include <string>
#include <vector>

namespace quiro::platform {

// The display that holds the desktop's windows (the X display here); empty
// when there is none or the grabber needs none.
std::string GrabDisplayName();

// What the capture log should say about how windows are grabbed on `display`,
// or empty: without a compositing manager an X window's grab shows whatever
// covers it.
std::string GrabCaveat(const std::string& display);

// The arguments of ffmpeg's first input: window `window` on `display`.
std::vector<std::string> GrabberInput(uint64_t window, const std::string& display);

struct GrabberEncoder {
  const char* text;        // after "-c:v ", split at spaces into arguments
  const char* deviceArgs;  // before the inputs (a device to open), or ""
  const char* upload;      // appended to the filter graph's last chain, or ""
};

struct Grabber {
  // [0:v] is the window, [1:v] the watermark; the encoder's upload and "[out]"
  // follow the graph's last chain.
  const char* graph;
  const GrabberEncoder* encoders;  // in the order they are tried
  int encoderCount;
  // The log field whose value is the first frame's wall-clock time, either in
  // seconds (up to six decimals) or in whole microseconds.
  const char* firstFrameField;
  bool firstFrameInSeconds;
};
const Grabber& ScreenGrabber();

}  // namespace quiro::platform
