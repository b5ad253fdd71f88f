#include "watcher/clip_length.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace quiro {
namespace {

uint64_t BigEndian(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

double Mp4Seconds(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return -1;
  std::string head(1 << 20, '\0');
  f.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(f.gcount()));
  auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
  // Top-level boxes, then the boxes inside "moov".
  size_t at = 0, end = head.size();
  while (at + 8 <= end) {
    uint64_t size = BigEndian(bytes + at, 4);
    std::string type = head.substr(at + 4, 4);
    size_t header = 8;
    if (size == 1 && at + 16 <= end) {
      size = BigEndian(bytes + at + 8, 8);
      header = 16;
    }
    if (size < header) return -1;
    if (type == "moov") {
      end = static_cast<size_t>(std::min<uint64_t>(end, at + size));
      at += header;
      continue;
    }
    if (type == "mvhd") {
      size_t body = at + header;
      if (body + 32 > end) return -1;
      bool wide = bytes[body] == 1;
      uint64_t scale = BigEndian(bytes + body + (wide ? 20 : 12), 4);
      uint64_t length = wide ? BigEndian(bytes + body + 24, 8) : BigEndian(bytes + body + 16, 4);
      return scale ? static_cast<double>(length) / static_cast<double>(scale) : -1;
    }
    if (size > end - at) return -1;
    at += static_cast<size_t>(size);
  }
  return -1;
}

}  // namespace quiro
