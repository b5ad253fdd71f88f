#pragma once
// Global hot keys without modifier keys, each named by its Windows virtual-key
// code and held under an id (1 or 2); no repeats while one is held.
#include <functional>

namespace quiro::platform {

// Replaces what `id` held. False when the key has no equivalent here, there is
// no display, the other id holds it, or another client holds it.
bool RegisterGlobalHotKey(int id, unsigned virtualKey, std::function<void()> onPress);
void UnregisterGlobalHotKey(int id);

}  // namespace quiro::platform
