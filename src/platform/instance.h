#pragma once
// One running host per user session, and how a second start reaches the first.
#include <functional>

namespace quiro::platform {

// Claims the single-instance lock; true when this process now holds it (for the
// rest of its life), false when another process does.
bool ClaimInstanceLock();
// True when a running instance has its window up and listens for activation.
bool InstanceWindowExists();
// Asks that window to come to the front; false when it could not be reached.
bool SignalInstanceWindow();
// Listens for activation requests from later starts; `onActivate` runs on a
// listener thread. False when the listener cannot be set up.
bool ListenForActivation(std::function<void()> onActivate);
// Stops listening and removes the rendezvous.
void StopListening();

}  // namespace quiro::platform
