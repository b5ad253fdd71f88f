#pragma once
// A file opened for reading only, queried and read through its open handle.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quiro::platform {

class ReadOnlyFile {
 public:
  enum class Links {
    kFollow,      // the path may go through links
    kRefuseLast,  // the last component must not be a link (no reparse point)
  };

  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opens an existing regular file (never a folder, device or pipe, and it never
  // waits for a writer). False, with nothing open, for anything else.
  bool Open(const std::string& path, Links links);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Current size by handle; false when it cannot be read.
  bool Size(uint64_t& size) const;
  // Exactly `size` bytes from `offset`; false on any error or a short read.
  bool ReadAt(uint64_t offset, void* data, size_t size) const;

  // The descriptor, for other platform services.
  int NativeHandle() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace quiro::platform
