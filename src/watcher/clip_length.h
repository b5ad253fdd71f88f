#pragma once
// How long a cut came out: a cut from the running capture that reaches past what
// it has written still succeeds, only shorter.
#include <string>

namespace quiro {

// The presentation length of an MP4 from its movie header, in seconds; -1 when
// the file has none within its first MiB ("+faststart" puts it at the front).
double Mp4Seconds(const std::string& path);

}  // namespace quiro
