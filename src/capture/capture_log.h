#pragma once
// The recording folder's append-only logs; every write opens and closes the file.
#include <string>
#include <string_view>

namespace quiro {

void AppendToLog(const std::string& path, std::string_view bytes);
// capture.log gets the line as given (it ends in "\n").
void AppendCaptureLog(const std::string& folder, std::string_view line);
// audio.log gets the message and "\n".
void AppendAudioLog(const std::string& folder, std::string_view message);

}  // namespace quiro
