#include "platform/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/files.h"

// The named mutex becomes a lock on a file in the data folder, so that exactly the
// processes that would share the data exclude each other; the window a second
// start looks for is a socket beside it that the first one listens on.
namespace quiro::platform {
namespace {

constexpr char kActivate[] = "activate\n";

std::string InstanceFolder() {
  std::string root = LocalAppDataRoot();
  return root.empty() ? std::string() : root + "/QUIRO";
}

bool MakeFolders(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string SocketPath() {
  std::string folder = InstanceFolder();
  if (folder.empty()) return {};
  std::string path = folder + "/single.sock";
  if (path.size() < sizeof(sockaddr_un{}.sun_path)) return path;
  // Too long for a socket address: a per-user runtime name tied to the folder.
  auto runtime = GetEnv("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return {};
  Sha256Digest digest = Sha256Of(folder);
  path = *runtime + "/quiro-" + LowerHex(digest.data(), 8) + ".sock";
  return path.size() < sizeof(sockaddr_un{}.sun_path) ? path : std::string();
}

bool Address(const std::string& path, sockaddr_un& address) {
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address = {};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  return true;
}

int Connect() {
  sockaddr_un address;
  if (!Address(SocketPath(), address)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Listener {
  std::mutex mutex;
  int fd = -1;
  std::string path;
  std::thread thread;
};
Listener& TheListener() {
  static Listener* listener = new Listener;
  return *listener;
}

void Serve(int listenFd, std::function<void()> onActivate) {
  for (;;) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    bool sameUser = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
    char buffer[sizeof kActivate] = {};
    size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    while (sameUser && got < sizeof kActivate - 1 && poll(&p, 1, 1000) == 1) {
      ssize_t n = read(fd, buffer + got, sizeof kActivate - 1 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    if (sameUser && got == sizeof kActivate - 1 && std::string(buffer) == kActivate) onActivate();
  }
}

}  // namespace

bool ClaimInstanceLock() {
  std::string folder = InstanceFolder();
  // Without a lock to take the program still runs, as without a mutex.
  if (folder.empty() || !MakeFolders(folder)) return true;
  int fd = open((folder + "/single.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // kept open until exit
  bool held = errno == EWOULDBLOCK;
  close(fd);
  return !held;
}

bool InstanceWindowExists() {
  int fd = Connect();
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool SignalInstanceWindow() {
  int fd = Connect();
  if (fd < 0) return false;
  bool ok = send(fd, kActivate, sizeof kActivate - 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof kActivate - 1);
  close(fd);
  return ok;
}

bool ListenForActivation(std::function<void()> onActivate) {
  Listener& l = TheListener();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.fd >= 0) return true;
  std::string path = SocketPath();
  sockaddr_un address;
  if (!Address(path, address)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  unlink(path.c_str());  // left by a process that ended without cleaning up
  mode_t old = umask(0177);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(old);
  if (!bound || listen(fd, 8) != 0) {
    close(fd);
    return false;
  }
  l.fd = fd;
  l.path = path;
  l.thread = std::thread(Serve, fd, std::move(onActivate));
  return true;
}

void StopListening() {
  Listener& l = TheListener();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.fd < 0) return;
  shutdown(l.fd, SHUT_RDWR);
  if (l.thread.joinable()) l.thread.join();
  close(l.fd);
  unlink(l.path.c_str());
  l.fd = -1;
}

}  // namespace quiro::platform
