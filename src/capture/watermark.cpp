#include "capture/watermark.h"

#include "platform/crypto.h"
#include "platform/resources.h"

namespace quiro {

std::string WatermarkInput() {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!platform::LoadResource(kWatermarkResource, data, size) || !data || size == 0) return {};
  std::string encoded = platform::Base64Encode(data, size);
  if (encoded.empty()) return {};
  return "data:image/png;base64," + encoded;
}

}  // namespace quiro
