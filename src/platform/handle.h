#pragma once
// One owned system handle: a file, folder, pipe end or process reference.
namespace quiro::platform {

class SystemHandle {
 public:
  SystemHandle() = default;
  explicit SystemHandle(int fd) : fd_(fd) {}
  ~SystemHandle() { Close(); }
  SystemHandle(SystemHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SystemHandle& operator=(SystemHandle&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  SystemHandle(const SystemHandle&) = delete;
  SystemHandle& operator=(const SystemHandle&) = delete;

  bool valid() const { return fd_ >= 0; }
  // The descriptor itself, for the platform files.
  int get() const { return fd_; }
  // False when closing reported an error (a pending write failed).
  bool Close();

 private:
  int fd_ = -1;
};

}  // namespace quiro::platform
