#pragma once
// Self-update: at every start the host asks the service for a newer build,
// downloads and proves it, swaps its own executable and restarts. One update
// thread per process, owned here and joined at the end.
#include <atomic>
#include <string>
#include <string_view>

#include "common/host_events.h"
#include "common/workers.h"

namespace quiro {

// The "update" host event.
JsonEvent UpdateEvent(std::string_view phase, int pct, std::string_view version);

class Updater {
 public:
  ~Updater() { StopUpdater(); }

  // Once per process, when the page is there to see the events: removes what
  // earlier updates left and starts the update thread. Later calls do nothing.
  void StartUpdater();
  // True while the updater swaps files; the shutdown waits for it.
  bool UpdateInstallInProgress() const { return installing_.load(); }
  // Starts the new executable with "--after-update" (and "--startup-tray" when
  // `inTray`, "--headless" for the shell without a display), as a process of its
  // own that outlives this one; false when it could not be started.
  bool RestartAfterUpdate(bool inTray, bool headless = false);
  // Asks the thread to stop (a download ends early, no swap starts) and joins it.
  void StopUpdater();

 private:
  void Run(std::stop_token stop);

  std::atomic<bool> installing_{false};
  bool started_ = false;
  // Read once at the start: after the swap the running image has another name.
  std::string executable_;
  WorkerGroup thread_;
};

}  // namespace quiro
