#include "platform/screen_grab.h"

#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/env.h"

namespace quiro::platform {
namespace {

// Debian's ffmpeg 5.1 has no reference inputs on "scale"; scale2ref names the
// reference iw/ih and the picture it scales main_w/main_h. Heights are kept
// even because every H.264 encoder here refuses odd ones.
constexpr const char* kGraph =
    "[0:v]scale=-2:'min(1080,trunc(ih/2)*2)',split[base][size];"
    "[1:v][size]scale2ref=w='min(iw*0.25,ih*0.36)':h='ow*main_h/main_w'[logo][ref];"
    "[ref]nullsink;"
    "[base][logo]overlay=x=W-w-W/38:y=H-h-H/32,format=nv12";

constexpr GrabberEncoder kEncoders[] = {
    {"h264_nvenc -preset p4 -rc vbr -cq 23 -b:v 12M", "", ""},
    {"h264_vaapi -rc_mode VBR -b:v 12M -maxrate 12M", "-vaapi_device /dev/dri/renderD128", ",hwupload"},
    {"h264_qsv -preset faster -b:v 12M", "", ""},
    // x264 keeps one frame per thread in flight, by default 1.5 threads a core (on a
    // many-core machine most of a second): the newest second of a running segment
    // would reach the disk after the death cam's cut, as with no hardware encoder.
    // Four are plenty for ultrafast and hold back little.
    {"libx264 -preset ultrafast -threads 4 -crf 23 -maxrate 12M -bufsize 24M", "", ""},
};

// x11grab grabs frames while ffmpeg still probes and sets up, so a frame reaches
// a filter graph some 100-400 ms after it was taken and a stamp made there
// (RTCTIME) would be that much late. The grabber's own stamp of the first frame
// is the input's start ("Input #0, x11grab, ...\n  Duration: N/A, start:
// 1797806857.763543, ...").
constexpr Grabber kGrabber = {kGraph, kEncoders, sizeof kEncoders / sizeof kEncoders[0], " start: ", true};

}  // namespace

std::string GrabDisplayName() { return GetEnv("DISPLAY").value_or(""); }

// A compositing manager owns _NET_WM_CM_S<screen> (EWMH); with one, every window
// keeps its own contents and x11grab's -window_id reads them even when covered.
std::string GrabCaveat(const std::string& display) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
  bool composited = false;
  if (c && !xcb_connection_has_error(c)) {
    std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
      xcb_get_selection_owner_reply_t* owner =
          xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
      composited = owner && owner->owner != XCB_WINDOW_NONE;
      std::free(owner);
    }
    std::free(atom);
  }
  if (c) xcb_disconnect(c);
  if (composited) return {};
  return "No compositing manager on display " + display +
         ": the picture may show windows that cover the game";
}

std::vector<std::string> GrabberInput(uint64_t window, const std::string& display) {
  return {"-f", "x11grab", "-draw_mouse", "0", "-window_id", std::to_string(window), "-framerate", "30", "-i", display};
}

const Grabber& ScreenGrabber() { return kGrabber; }

}  // namespace quiro::platform
