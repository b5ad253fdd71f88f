// The command switch on any message: each string reaches at most one target.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/origins.h"
#include "shell/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  int calls = 0;
  quiro::CommandTargets t;
  t.minimize = [&] { ++calls; };
  t.toggleMaximize = [&] { ++calls; };
  t.close = [&] { ++calls; };
  t.setCloseToTray = [&](bool) { ++calls; };
  t.startup = [&](std::string_view) { ++calls; };
  t.checkStoredSignIn = [&] { ++calls; };
  t.startSignIn = [&] { ++calls; };
  t.signOut = [&] { ++calls; };
  t.setAutoRecording = [&](bool) { ++calls; };
  t.deathcamSetEnabled = [&](bool) { ++calls; };
  t.hotKey = [&](std::string_view) { ++calls; };
  t.momentKey = [&](std::string_view) { ++calls; };
  t.recording = [&](std::string_view) { ++calls; return size % 2 == 0; };
  t.cloud = [&](std::string_view) { ++calls; return size % 3 == 0; };
  t.media = [&](std::string_view) { ++calls; };
  quiro::OnMessage({std::string(quiro::platform::kInterfaceOriginPrefix) + "index.html", true, text}, t);
  if (calls > 3) abort();  // recording, cloud and media are asked in turn at most
  int before = calls;
  quiro::OnMessage({"https://elsewhere/", true, text}, t);  // another origin reaches nothing
  quiro::OnMessage({"", true, text}, t);
  if (calls != before) abort();
  return 0;
}
