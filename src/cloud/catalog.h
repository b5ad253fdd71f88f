#pragma once
// Catalog, statistics and social actions: each accepted command makes one
// request to the service on a worker and hands the answer back unread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/workers.h"

namespace quiro {

class Account;

// The cloud dispatcher. It owns the threads of its requests; they are stopped
// and joined when it goes away.
class Cloud {
 public:
  explicit Cloud(Account& account) : account_(account) {}
  ~Cloud() { StopRequests(); }
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;

  // Takes every "clip-social:..." and "catalog:..." text and "stats"; returns
  // whether it took the command, also when its arguments were refused and
  // nothing was started. Called on the window's thread; never blocks.
  bool HandleCloudCommand(std::string_view command);
  void StopRequests() { requests_.StopAndJoin(); }
  size_t RunningRequests() { return requests_.Running(); }

 private:
  struct Answer {
    int status = 0;
    std::string data;  // the body as a JSON object, or "null"
  };
  // One request under sign-in generation `generation` (0: signed out, sent without a
  // bearer). False when the job must end without an event: no token, the
  // sign-in moved, a 401 reported to the account, or the host is stopping.
  bool Exchange(int32_t generation, std::string_view verb, const std::string& url, std::string_view extraHeaders,
                std::string_view body, size_t limit, Answer& answer);
  void Start(std::function<void()> job);

  Account& account_;
  WorkerGroup requests_;
};

// The one check each argument passes before it goes into a URL or an event.
bool IsCatalogView(std::string_view text);
// Empty, "0", or 1 to 6 digits without a leading zero.
bool IsCatalogOffset(std::string_view text);

}  // namespace quiro
