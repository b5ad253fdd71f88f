#include "capture/audio_mix.h"

#include <algorithm>

namespace quiro {
namespace {

// Position on a grid of 44,100 frames per second of the precise clock.
uint64_t GridOf(int64_t t) {
  auto u = static_cast<uint64_t>(std::max<int64_t>(t, 0));
  return u / 10000000 * kAudioRate + u % 10000000 * kAudioRate / 10000000;
}

// The earliest precise time whose grid position is `pos`.
int64_t TimeOf(uint64_t pos) {
  uint64_t whole = pos / kAudioRate, rest = pos % kAudioRate;
  return static_cast<int64_t>(whole * 10000000 + (rest * 10000000 + kAudioRate - 1) / kAudioRate);
}

// A stream far ahead of what is held (more than this) closes the held stretch
// first, so that memory stays bounded whatever the stamps say.
constexpr uint64_t kLongestHeld = kAudioRate * 4;

}  // namespace

void AudioMixer::Add(uint64_t stream, const int16_t* samples, uint64_t frames, int64_t time,
                     uint32_t flags, int64_t now, const Take& take) {
  if (frames == 0) return;
  StreamState& s = streams_[stream];
  bool stamped = time != 0 && !(flags & kPacketTimestampError);
  uint64_t pos;
  if (stamped) {
    pos = GridOf(time);
    if (s.placed && (pos > s.next ? pos - s.next : s.next - pos) <= kJoinFrames) pos = s.next;
  } else if (s.placed) {
    pos = s.next;
  } else {
    uint64_t end = GridOf(now);
    pos = end > frames ? end - frames : 0;
  }
  s.placed = true;
  s.next = pos + frames;

  if (!started_) {
    started_ = true;
    start_ = pos;
  }
  uint64_t held = mix_.size() / kAudioChannels;
  if (held == 0 && pos > start_) start_ = pos;  // nothing held: a gap is the writer's to fill
  if (pos + frames <= start_) return;           // already handed on: too late
  uint64_t skip = pos < start_ ? start_ - pos : 0;
  uint64_t from = pos + skip - start_;
  uint64_t to = pos + frames - start_;
  if (from > held + kLongestHeld || to > held + 2 * kLongestHeld) {
    Flush(held, take);
    start_ = pos + skip;
    from = 0;
    to = frames - skip;
    held = 0;
  }
  if (to > held) {
    mix_.resize(to * kAudioChannels, 0);
    heard_.resize(to, 0);
  }
  bool silent = (flags & kPacketSilent) || !samples;
  for (uint64_t f = from, i = skip; f < to; ++f, ++i) {
    if (!silent) {
      mix_[f * 2] += samples[i * 2];
      mix_[f * 2 + 1] += samples[i * 2 + 1];
    }
    heard_[f] = 1;
  }
}

void AudioMixer::Flush(uint64_t end, const Take& take) {
  uint64_t held = mix_.size() / kAudioChannels;
  end = std::min(end, held);
  // Only what some stream covered is handed on; a stretch before the first
  // covered frame stays a gap on the timeline.
  uint64_t first = 0;
  while (first < end && !heard_[first]) ++first;
  if (first < end) {
    out_.resize((end - first) * kAudioChannels);
    for (uint64_t i = first * 2; i < end * 2; ++i)
      out_[i - first * 2] = static_cast<int16_t>(std::clamp<int32_t>(mix_[i], -32768, 32767));
    AudioPacket packet;
    packet.samples = out_.data();
    packet.frames = end - first;
    packet.time = TimeOf(start_ + first);
    take(packet);
  }
  mix_.erase(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(end * kAudioChannels));
  heard_.erase(heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(end));
  start_ += end;
}

void AudioMixer::Emit(int64_t until, bool all, const Take& take) {
  if (!started_ || mix_.empty()) return;
  uint64_t held = mix_.size() / kAudioChannels;
  uint64_t end = held;
  if (!all) {
    uint64_t horizon = GridOf(until - kHoldBack);
    if (horizon <= start_) return;
    end = std::min(held, horizon - start_);
  }
  Flush(end, take);
}

}  // namespace quiro
