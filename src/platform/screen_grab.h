#pragma once
// Where the screen grabber reads windows from.
#include <string>

namespace quiro::platform {

// The display that holds the desktop's windows (the X display here); empty
// when there is none.
std::string GrabDisplayName();

}  // namespace quiro::platform
