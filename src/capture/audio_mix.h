#pragma once
// Mixes the chunks of several sound streams of one process tree onto one
// timeline, so that the packet rules see a single stream as the Windows
// process loopback delivers it. Chunks are placed by their own time stamps; a
// stream is kept continuous across small stamp jitter; the mix is handed on
// once every stream has had time to deliver that stretch.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "capture/audio_timeline.h"

namespace quiro {

class AudioMixer {
 public:
  // How long the mix waits for late streams before it hands a stretch on.
  static constexpr int64_t kHoldBack = 2000000;  // 200 ms
  // Jitter up to this much between a stream's chunks is taken as continuous.
  static constexpr uint64_t kJoinFrames = 441;  // 10 ms

  using Take = std::function<void(const AudioPacket&)>;
  // `time` of 0 or a timestamp-error flag: the chunk follows the stream's last
  // one, or, for a new stream, is taken to have ended at `now`. A chunk far
  // beyond what is held first hands the held stretch on to `take`.
  void Add(uint64_t stream, const int16_t* samples, uint64_t frames, int64_t time, uint32_t flags,
           int64_t now, const Take& take);
  // Hands on the mixed stretch that ends before `until` (precise clock), as
  // one packet with a valid stamp; `all` hands on everything held.
  void Emit(int64_t until, bool all, const Take& take);

 private:
  struct StreamState {
    bool placed = false;
    uint64_t next = 0;  // grid position where its last chunk ended
  };
  void Flush(uint64_t end, const Take& take);

  std::map<uint64_t, StreamState> streams_;
  bool started_ = false;
  uint64_t start_ = 0;  // grid position of mix_[0]; everything before it was handed on
  std::vector<int32_t> mix_;  // sums, 2 per frame
  std::vector<uint8_t> heard_;  // per frame: some stream had sound there
  std::vector<int16_t> out_;
};

}  // namespace quiro
