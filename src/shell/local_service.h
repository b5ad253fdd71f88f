#pragma once
// The local service: a build that names no service of its own runs one as its
// child, on loopback, with its data in the data folder.
#include <string>

#include "platform/handle.h"
#include "platform/process.h"

namespace quiro {

inline constexpr int kLocalServiceResource = 106;

// Whether this run needs the local service: the build names no service and
// QUIRO_SERVER names none either.
bool NeedsLocalService();

class LocalService {
 public:
  LocalService() = default;
  ~LocalService() { Stop(); }
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // Starts the service on a free loopback port with its database in
  // `dataFolder` and waits until it accepts connections; its base URL then
  // answers ServiceBaseUrl(). False (with a line on standard error) when it
  // cannot be started.
  bool Start(const std::string& dataFolder);
  // Closes its input, on which it ends, and waits a moment before killing it.
  void Stop();
  const std::string& baseUrl() const { return baseUrl_; }

 private:
  platform::Process process_;
  platform::SystemHandle input_;
  std::string baseUrl_;
};

}  // namespace quiro
