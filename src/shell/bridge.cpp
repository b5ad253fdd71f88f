#include "shell/bridge.h"

#include "platform/origins.h"

namespace quiro {

void RouteCommand(std::string_view c, const CommandTargets& t) {
  if (c == "min") {
    t.minimize();
  } else if (c == "max") {
    t.toggleMaximize();
  } else if (c == "close") {
    t.close();
  } else if (c == "tray:on") {
    t.setCloseToTray(true);
  } else if (c == "tray:off") {
    t.setCloseToTray(false);
  } else if (c == "startup:check") {
    t.startup("check");
  } else if (c == "startup:on") {
    t.startup("on");
  } else if (c == "startup:off") {
    t.startup("off");
  } else if (c == "auth:check") {
    t.checkStoredSignIn();
  } else if (c == "login") {
    t.startSignIn();
  } else if (c == "logout") {
    t.signOut();
  } else if (c == "recording:on") {
    t.setAutoRecording(true);
  } else if (c == "recording:off") {
    t.setAutoRecording(false);
  } else if (c == "deathcam:on") {
    t.deathcamSetEnabled(true);
  } else if (c == "deathcam:off") {
    t.deathcamSetEnabled(false);
  } else if (c.substr(0, 7) == "hotkey:") {
    t.hotKey(c.substr(7));
  } else if (c.substr(0, 10) == "momentkey:") {
    t.momentKey(c.substr(10));
  } else if (!t.recording(c) && !t.cloud(c)) {
    t.media(c);
  }
}

void OnMessage(const platform::WebMessage& message, const CommandTargets& targets) {
  std::string_view prefix = platform::kInterfaceOriginPrefix;
  if (message.sourceUri.empty() || message.sourceUri.compare(0, prefix.size(), prefix) != 0) return;
  if (!message.isString) return;
  RouteCommand(message.text, targets);
}

}  // namespace quiro
