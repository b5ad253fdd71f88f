#include "capture/capture_log.h"

#include <cstdio>

#include "platform/files.h"

namespace quiro {

void AppendToLog(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void AppendCaptureLog(const std::string& folder, std::string_view line) {
  AppendToLog(platform::JoinPath(folder, "capture.log"), line);
}

void AppendAudioLog(const std::string& folder, std::string_view message) {
  std::string line(message);
  line += '\n';
  AppendToLog(platform::JoinPath(folder, "audio.log"), line);
}

}  // namespace quiro
