#pragma once
// The two origins of the browser view, fixed at build time and shared with the
// pages and the death cam.
namespace quiro::platform {

// "<interface origin>/": scheme, host and the trailing "/".
extern const char kInterfaceOriginPrefix[];
// The media origin: scheme and host, no trailing "/".
extern const char kMediaOrigin[];

}  // namespace quiro::platform
