#include "capture/audio_timeline.h"

#include <algorithm>

namespace quiro {
namespace {

constexpr size_t kZeroChunk = 16384;
const uint8_t kZeros[kZeroChunk] = {};

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Silence from the one static zero buffer, in chunks.
bool WriteSilence(AudioWriter& writer, uint64_t frames) {
  uint64_t bytes = frames * kAudioBlockAlign;
  while (bytes > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, kZeroChunk));
    if (!writer.Write(kZeros, n)) return false;
    bytes -= n;
  }
  return true;
}

uint64_t FramesIn(int64_t ticks100ns) {
  auto t = static_cast<uint64_t>(ticks100ns);
  return t / 10000000 * kAudioRate + t % 10000000 * kAudioRate / 10000000;
}

}  // namespace

std::array<uint8_t, kWavHeaderBytes> WavHeader(uint32_t dataBytes) {
  std::array<uint8_t, kWavHeaderBytes> h{};
  uint8_t* p = h.data();
  std::copy_n("RIFF", 4, p);
  Put32(p + 4, dataBytes + 38);
  std::copy_n("WAVEfmt ", 8, p + 8);
  Put32(p + 16, 18);
  Put16(p + 20, 1);
  Put16(p + 22, kAudioChannels);
  Put32(p + 24, kAudioRate);
  Put32(p + 28, kAudioBytesPerSecond);
  Put16(p + 32, kAudioBlockAlign);
  Put16(p + 34, 16);
  Put16(p + 36, 0);
  std::copy_n("data", 4, p + 38);
  Put32(p + 42, dataBytes);
  return h;
}

void HandleAudioPacket(AudioTimeline& tl, const AudioPacket& packet, int64_t now, AudioWriter& writer) {
  const uint64_t n = packet.frames;
  const int64_t t = packet.time;
  const bool valid = !(packet.flags & kPacketTimestampError) && t != 0 && t <= now + 1000000 &&
                     t + 10000000 >= now;
  uint64_t e;
  if (tl.base != 0) {
    e = valid && t >= tl.base ? FramesIn(t - tl.base) : tl.written;
  } else if (valid) {
    tl.base = t;
    e = 0;
  } else {
    tl.base = now - static_cast<int64_t>(n * 10000000 / kAudioRate);
    e = tl.written;
  }

  if (e > tl.written + kAudioTolerance) {
    uint64_t to = std::min(e, tl.limit);
    if (to > tl.written) {
      if (WriteSilence(writer, to - tl.written))
        tl.written = to;
      else
        tl.ok = false;
    }
  }
  uint64_t skip = tl.written > e + kAudioTolerance ? std::min(n, tl.written - e) : 0;
  if (!tl.ok) return;
  uint64_t room = tl.limit > tl.written ? tl.limit - tl.written : 0;
  uint64_t m = std::min(n - skip, room);
  if (m == 0) return;
  bool wrote = (packet.flags & kPacketSilent) || !packet.samples
                   ? WriteSilence(writer, m)
                   : writer.Write(packet.samples + skip * kAudioChannels,
                                  static_cast<size_t>(m * kAudioBlockAlign));
  if (wrote)
    tl.written += m;
  else
    tl.ok = false;
}

}  // namespace quiro
