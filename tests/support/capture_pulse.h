#pragma once
// A private PulseAudio server for tests: a null sink, the native protocol on a
// socket in its own runtime folder, and one silent client that keeps the sink's
// latency short. Sets PULSE_SERVER for this process (and so for its children)
// while it runs.
#include <sys/types.h>

#include <string>

namespace quiro::test {

class PulseServer {
 public:
  PulseServer() = default;
  ~PulseServer() { Stop(); }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool Start();
  void Stop();
  const std::string& server() const { return server_; }

 private:
  bool Settle();
  pid_t pid_ = -1;
  pid_t keeper_ = -1;
  std::string dir_;
  std::string server_;
};

}  // namespace quiro::test
