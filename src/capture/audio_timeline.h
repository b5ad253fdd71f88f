#pragma once
// rec.wav: its layout, and how stamped sound packets are laid onto the file's
// fixed timeline (gaps become silence, overlaps are cut, 1 GiB at most).
#include <array>
#include <cstddef>
#include <cstdint>

namespace quiro {

inline constexpr uint32_t kAudioRate = 44100;
inline constexpr uint32_t kAudioChannels = 2;
inline constexpr uint32_t kAudioBlockAlign = 4;
inline constexpr uint32_t kAudioBytesPerSecond = kAudioRate * kAudioBlockAlign;
inline constexpr size_t kWavHeaderBytes = 46;
// floor(1,073,741,778 / 4): the largest data chunk that keeps the file below 2^30 bytes.
inline constexpr uint64_t kWavFrameLimit = 268435444;
inline constexpr uint64_t kAudioTolerance = kAudioRate / 50;  // 882 frames, 20 ms

inline constexpr uint32_t kPacketSilent = 0x2;
inline constexpr uint32_t kPacketTimestampError = 0x4;

std::array<uint8_t, kWavHeaderBytes> WavHeader(uint32_t dataBytes);

// One packet of 44.1 kHz 16-bit stereo sound.
struct AudioPacket {
  const int16_t* samples = nullptr;  // frames x 2; not read when silent
  uint64_t frames = 0;
  int64_t time = 0;  // first frame on the precise clock (100 ns); 0 for none
  uint32_t flags = 0;
};

// Where the frames go; each call reports whether every byte was written.
class AudioWriter {
 public:
  virtual ~AudioWriter() = default;
  virtual bool Write(const void* data, size_t bytes) = 0;
};

struct AudioTimeline {
  uint64_t written = 0;   // frames in the data chunk
  int64_t base = 0;       // precise time of frame 0; 0 until the first packet
  bool ok = true;         // false after any failed write
  uint64_t limit = kWavFrameLimit;
};

// Lays one packet onto the timeline; `now` is the precise clock as the packet
// is handled.
void HandleAudioPacket(AudioTimeline& timeline, const AudioPacket& packet, int64_t now,
                       AudioWriter& writer);

}  // namespace quiro
