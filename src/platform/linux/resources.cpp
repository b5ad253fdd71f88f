#include "platform/resources.h"

namespace quiro::platform {

// The table the build generates from resources/resources.txt.
struct EmbeddedResource {
  int id;
  const unsigned char* begin;
  const unsigned char* end;
};
extern const EmbeddedResource kEmbeddedResources[];
extern const size_t kEmbeddedResourceCount;

bool LoadResource(int id, const unsigned char*& data, size_t& size) {
  for (size_t i = 0; i < kEmbeddedResourceCount; ++i) {
    const EmbeddedResource& r = kEmbeddedResources[i];
    if (r.id != id) continue;
    data = r.begin;
    size = static_cast<size_t>(r.end - r.begin);
    return true;
  }
  return false;
}

}  // namespace quiro::platform
