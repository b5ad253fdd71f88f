#pragma once
// The watermark stamped on every recording: the embedded PNG (resource 102,
// 360 x 104), handed to ffmpeg as a data URL.
#include <string>

namespace quiro {

inline constexpr int kWatermarkResource = 102;

// "data:image/png;base64," and the picture's bytes; empty when the resource is missing.
std::string WatermarkInput();

}  // namespace quiro
