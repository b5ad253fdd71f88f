#include "platform/origins.h"

#include "platform/linux/gstmedia/media_file.h"

namespace quiro::platform {

// Custom schemes registered as secure stand in for the https virtual hosts.
const char kInterfaceOriginPrefix[] = "quiro://app/";
const char kMediaOrigin[] = QUIRO_MEDIA_SCHEME "://" QUIRO_MEDIA_HOST;

}  // namespace quiro::platform
