#include "platform/audio_source.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace quiro::platform {
namespace {

// True when `pid` is `root` or one of its descendants, by the parent chain in /proc.
bool InProcessTree(uint32_t pid, uint32_t root) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == root) return true;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    std::FILE* f = std::fopen(path, "re");
    if (!f) return false;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The name in parentheses may hold anything; the fields follow its last ")".
    const char* close = std::strrchr(buf, ')');
    unsigned parent = 0;
    char state = 0;
    if (!close || std::sscanf(close + 1, " %c %u", &state, &parent) != 2) return false;
    pid = parent;
  }
  return pid == root;
}

constexpr uint32_t kFragmentMs = 30;
constexpr uint32_t kFragmentBytes = kSourceRate * 4 * kFragmentMs / 1000;

class PulseSource final : public ProcessAudioSource {
 public:
  explicit PulseSource(uint32_t pid) : target_(pid) {}
  ~PulseSource() override { Shutdown(); }

  bool Open(uint32_t timeoutMs) {
    loop_ = pa_mainloop_new();
    if (!loop_) return false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "QUIRO");
    ctx_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), "QUIRO", props);
    pa_proplist_free(props);
    if (!ctx_) return false;
    pa_context_set_state_callback(ctx_, &PulseSource::OnContextState, this);
    pa_context_set_subscribe_callback(ctx_, &PulseSource::OnEvent, this);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!contextSettled_) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0)
        break;
    }
    if (!contextReady_) return false;
    pa_operation* sub = pa_context_subscribe(ctx_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
    if (sub) pa_operation_unref(sub);
    pa_operation* list = pa_context_get_sink_input_info_list(ctx_, &PulseSource::OnSinkInput, this);
    if (list) pa_operation_unref(list);
    return sub && list;
  }

  // The sound system's messages are taken once per fragment: the server hands
  // on what the sink renders a few milliseconds at a time, and waking for each
  // piece cost hundreds of wake-ups a second. Nothing is lost meanwhile: the
  // pieces wait in the connection and the stream's buffer.
  void WaitForSound(uint32_t timeoutMs) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, kFragmentMs)));
    DispatchPending();
  }

  void Drain(const std::function<void(const AudioChunk&)>& take) override {
    for (auto it = streams_.begin(); it != streams_.end();) {
      Stream& s = it->second;
      pa_stream_state_t state = pa_stream_get_state(s.stream);
      if (state == PA_STREAM_READY) ReadStream(s, take);
      if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        pa_stream_set_read_callback(s.stream, nullptr, nullptr);
        pa_stream_set_state_callback(s.stream, nullptr, nullptr);
        pa_stream_unref(s.stream);
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  struct Stream {
    pa_stream* stream = nullptr;
    uint32_t sink = PA_INVALID_INDEX;
    uint64_t id = 0;
    bool timed = false;
    int64_t nextTime = 0;  // where the last chunk ended, on the precise clock
  };

  void ReadStream(Stream& s, const std::function<void(const AudioChunk&)>& take) {
    const int64_t now = PreciseTicks100ns();
    size_t backlog = pa_stream_readable_size(s.stream);
    if (backlog == static_cast<size_t>(-1)) return;
    // An empty peek ends it: nothing arrives while this runs (one thread).
    for (int guard = 0; guard < 256; ++guard) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s.stream, &data, &bytes) < 0 || bytes == 0) break;
      AudioChunk chunk;
      chunk.stream = s.id;
      chunk.frames = static_cast<uint32_t>(bytes / 4);
      chunk.samples = static_cast<const int16_t*>(data);
      if (!data) chunk.flags |= kChunkSilent;  // a hole in the stream
      // A monitor gets the sound as the sink renders it, which is the sink's
      // latency before it is played; so the newest frame that has arrived ends
      // that much after now, and a chunk starts as long before as the sound
      // queued from its start on. Late wake-ups only make that guess later,
      // never earlier: keep the stream continuous, move it earlier when a guess
      // says so, and follow a guess that is well later (the stream paused).
      int64_t measured = now + AheadOf(s.sink) - static_cast<int64_t>(backlog / 4) * 10000000 / kSourceRate;
      if (!s.timed || measured < s.nextTime - 10000 || measured > s.nextTime + 200000)
        chunk.time = measured;
      else
        chunk.time = s.nextTime;
      s.timed = true;
      backlog -= std::min(backlog, bytes);
      if (chunk.frames > 0) take(chunk);
      s.nextTime = chunk.time + static_cast<int64_t>(chunk.frames) * 10000000 / kSourceRate;
      pa_stream_drop(s.stream);
    }
  }

  // How far ahead of playing the sink renders: the latency it is configured
  // for (the current one only for a sink without one: while an idle sink plays
  // out an old long buffer it renders nothing new).
  int64_t AheadOf(uint32_t sink) {
    auto it = sinkAhead_.find(sink);
    int64_t now = PreciseTicks100ns();
    if (it == sinkAhead_.end() || now - it->second.asked > 2500000) {
      sinkAhead_[sink].asked = now;
      pa_operation* op = pa_context_get_sink_info_by_index(ctx_, sink, &PulseSource::OnSinkLatency, this);
      if (op) pa_operation_unref(op);
      it = sinkAhead_.find(sink);
    }
    return it->second.ahead;
  }

  static void OnSinkLatency(pa_context*, const pa_sink_info* info, int eol, void* user) {
    if (eol || !info) return;
    auto& entry = static_cast<PulseSource*>(user)->sinkAhead_[info->index];
    pa_usec_t ahead = info->configured_latency ? info->configured_latency : info->latency;
    entry.ahead = static_cast<int64_t>(std::min<pa_usec_t>(ahead, 500000)) * 10;
  }

  void Attach(uint32_t sinkInput, uint32_t sink, uint32_t monitorSource) {
    auto found = streams_.find(sinkInput);
    if (found != streams_.end()) {
      pa_stream_state_t state = pa_stream_get_state(found->second.stream);
      if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
      // Dropped by Drain once its data is read; a fresh stream takes the slot.
      pa_stream_set_read_callback(found->second.stream, nullptr, nullptr);
      pa_stream_set_state_callback(found->second.stream, nullptr, nullptr);
      pa_stream_unref(found->second.stream);
      streams_.erase(found);
    }
    pa_sample_spec spec{PA_SAMPLE_S16LE, kSourceRate, kSourceChannels};
    pa_stream* s = pa_stream_new(ctx_, "QUIRO game sound", &spec, nullptr);
    if (!s) return;
    if (pa_stream_set_monitor_stream(s, sinkInput) < 0) {
      pa_stream_unref(s);
      return;
    }
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    // Small fragments keep the guess above close (PipeWire delivers in them);
    // PulseAudio 16 starts a 20 ms monitor only after most of a second.
    attr.fragsize = kFragmentBytes;
    char device[16];
    std::snprintf(device, sizeof device, "%u", monitorSource);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(s, device, &attr, flags) < 0) {
      pa_stream_unref(s);
      return;
    }
    AheadOf(sink);  // asked now, so that it is known before the first chunk
    Stream entry;
    entry.stream = s;
    entry.sink = sink;
    entry.id = ++streamCounter_;
    streams_[sinkInput] = entry;
  }

  struct Pending {
    PulseSource* self;
    uint32_t sinkInput;
  };

  static void OnSinkInput(pa_context* c, const pa_sink_input_info* info, int eol, void* user) {
    auto* self = static_cast<PulseSource*>(user);
    if (eol || !info || self->closing_) return;
    const char* pidText = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (!pidText) return;
    char* end = nullptr;
    unsigned long pid = std::strtoul(pidText, &end, 10);
    if (!end || *end != '\0' || pid == 0 || pid > 0xFFFFFFFFul) return;
    if (!InProcessTree(static_cast<uint32_t>(pid), self->target_)) return;
    auto* pending = new Pending{self, info->index};
    pa_operation* op = pa_context_get_sink_info_by_index(c, info->sink, &PulseSource::OnSink, pending);
    if (op)
      pa_operation_unref(op);
    else
      delete pending;
  }

  static void OnSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* pending = static_cast<Pending*>(user);
    if (eol) {
      delete pending;  // the end marker comes last, also after a failure
      return;
    }
    if (info && !pending->self->closing_) pending->self->Attach(pending->sinkInput, info->index, info->monitor_source);
  }

  static void OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* user) {
    auto* self = static_cast<PulseSource*>(user);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind != PA_SUBSCRIPTION_EVENT_NEW && kind != PA_SUBSCRIPTION_EVENT_CHANGE) return;
    pa_operation* op = pa_context_get_sink_input_info(c, index, &PulseSource::OnSinkInput, self);
    if (op) pa_operation_unref(op);
  }

  static void OnContextState(pa_context* c, void* user) {
    auto* self = static_cast<PulseSource*>(user);
    pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) self->contextReady_ = true;
    if (state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
      self->contextSettled_ = true;
  }

  // Whatever the loop has ready, without waiting.
  void DispatchPending() {
    for (int guard = 0; guard < 256 && pa_mainloop_iterate(loop_, 0, nullptr) > 0; ++guard) {
    }
  }

  void Shutdown() {
    closing_ = true;
    for (auto& [index, s] : streams_) {
      pa_stream_set_read_callback(s.stream, nullptr, nullptr);
      pa_stream_set_state_callback(s.stream, nullptr, nullptr);
      pa_stream_disconnect(s.stream);
      pa_stream_unref(s.stream);
    }
    streams_.clear();
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
    }
    if (ctx_) pa_context_unref(ctx_);
    if (loop_) pa_mainloop_free(loop_);
    ctx_ = nullptr;
    loop_ = nullptr;
  }

  // Every call and every callback runs on the thread that opened the source.
  const uint32_t target_;
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool closing_ = false;
  std::map<uint32_t, Stream> streams_;  // by sink input
  struct Ahead {
    int64_t ahead = 0;  // 100 ns
    int64_t asked = 0;
  };
  std::map<uint32_t, Ahead> sinkAhead_;  // by sink
  uint64_t streamCounter_ = 0;
  bool contextSettled_ = false, contextReady_ = false;
};

}  // namespace

std::unique_ptr<ProcessAudioSource> OpenProcessAudio(uint32_t pid, uint32_t timeoutMs) {
  if (pid == 0) return nullptr;
  auto source = std::make_unique<PulseSource>(pid);
  if (!source->Open(timeoutMs)) return nullptr;
  return source;
}

}  // namespace quiro::platform
