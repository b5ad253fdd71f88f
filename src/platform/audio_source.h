#pragma once
// The sound that one process and its descendants play, as the system takes it
// for output: the stand-in for Windows' per-process loopback capture. Only
// those processes' own streams are taken, never the whole mix or an input.
#include <cstdint>
#include <functional>
#include <memory>

namespace quiro::platform {

// Format of every chunk: 44,100 Hz, 2 channels, signed 16-bit little-endian.
inline constexpr uint32_t kSourceRate = 44100;
inline constexpr uint32_t kSourceChannels = 2;

inline constexpr uint32_t kChunkSilent = 0x2;          // silence; `samples` is not read
inline constexpr uint32_t kChunkTimestampError = 0x4;  // `time` is not reliable

struct AudioChunk {
  uint64_t stream = 0;  // which of the processes' streams it belongs to
  const int16_t* samples = nullptr;  // frames x channels, interleaved
  uint32_t frames = 0;
  int64_t time = 0;  // first frame's moment on the precise clock (100 ns), 0 if unknown
  uint32_t flags = 0;
};

// Every call, and the end, comes from the thread that opened it.
class ProcessAudioSource {
 public:
  virtual ~ProcessAudioSource() = default;
  // Returns when new sound may be there, or after `timeoutMs`.
  virtual void WaitForSound(uint32_t timeoutMs) = 0;
  // Hands every chunk that has arrived to `take`, in order within each stream.
  // The chunk's samples are valid only during the call.
  virtual void Drain(const std::function<void(const AudioChunk&)>& take) = 0;
};

// Follows process `pid` and its descendants, including streams they open later
// and several at once. Null when the sound system does not answer within
// `timeoutMs`.
std::unique_ptr<ProcessAudioSource> OpenProcessAudio(uint32_t pid, uint32_t timeoutMs);

}  // namespace quiro::platform
