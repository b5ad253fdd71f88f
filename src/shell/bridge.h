#pragma once
// The host side of the bridge to the pages: UI commands in and routed (host
// events go out through common/host_events.h).
#include <functional>
#include <string>
#include <string_view>

#include "common/host_events.h"
#include "platform/window.h"

namespace quiro {

// Where the command switch sends each UI command. The shell binds these to itself
// and to the other modules' entry points.
struct CommandTargets {
  std::function<void()> minimize, toggleMaximize, close;
  std::function<void(bool on)> setCloseToTray;
  std::function<void(std::string_view change)> startup;  // "check", "on" or "off"
  std::function<void()> checkStoredSignIn, startSignIn, signOut;
  std::function<void(bool on)> setAutoRecording, deathcamSetEnabled;
  std::function<void(std::string_view argument)> hotKey;     // the text after "hotkey:"
  std::function<void(std::string_view argument)> momentKey;  // the text after "momentkey:"
  // Each returns whether it took the command.
  std::function<bool(std::string_view command)> recording, cloud;
  std::function<void(std::string_view command)> media;  // takes the rest
};

// The command switch: the shell's own commands by whole-string comparison, then
// the recording, cloud and media dispatchers in turn.
void RouteCommand(std::string_view command, const CommandTargets& targets);

// A message from the page: routed only when it comes from the interface origin
// and is a string.
void OnMessage(const platform::WebMessage& message, const CommandTargets& targets);

}  // namespace quiro
