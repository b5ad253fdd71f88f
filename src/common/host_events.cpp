#include "common/host_events.h"

#include <memory>
#include <mutex>

namespace quiro {
namespace {
std::mutex& PortMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const ShellPort>& Port() {
  static std::shared_ptr<const ShellPort> port;
  return port;
}
std::shared_ptr<const ShellPort> CurrentPort() {
  std::lock_guard<std::mutex> lock(PortMutex());
  return Port();
}
void CallPort(std::function<void()> ShellPort::*member) {
  auto port = CurrentPort();
  if (port && (*port).*member) ((*port).*member)();
}
}  // namespace

void InstallShellPort(ShellPort port) {
  auto next = std::make_shared<const ShellPort>(std::move(port));
  std::lock_guard<std::mutex> lock(PortMutex());
  Port() = std::move(next);
}

void PostHostEvent(const JsonEvent& event) {
  auto port = CurrentPort();
  if (port && port->postEvent) port->postEvent(event.Text());
}

void PostActivate() { CallPort(&ShellPort::activate); }

void PostUpdateInstalled() { CallPort(&ShellPort::updateInstalled); }

void NotifyAccountChanged() { CallPort(&ShellPort::accountChanged); }

}  // namespace quiro
