#include "shell/headless.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/workers.h"
#include "platform/origins.h"
#include "platform/standard_input.h"

namespace quiro {
namespace {

// The main loop: tasks run in the order posted, on the thread in RunLoop.
class TaskQueue {
 public:
  bool Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    wake_.notify_one();
    return true;
  }
  void Run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return closed_ || !tasks_.empty(); });
        if (closed_) {
          tasks_.clear();
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    wake_.notify_one();
  }
  bool Closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
};

// Far above any real command (the longest carry a few names and a query text);
// a longer line is dropped as it comes, so that no input can fill the memory.
constexpr size_t kMaxCommandLine = 1 << 20;
// How long the end of input waits for the answers of the work its commands started.
constexpr int kAnswerWaitMs = 30000;

// Waits until the loop has run everything posted so far; false when it has
// ended first or the reader is to stop.
bool WaitUntilRun(TaskQueue& queue, const std::stop_token& stop) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  if (!queue.Post([ran] { ran->store(true); })) return false;
  while (!ran->load()) {
    if (stop.stop_requested() || queue.Closed()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Standard input, line by line, as messages from the page; at its end the window
// is closed once the answers to the last commands are out.
void ReadCommands(TaskQueue& queue, platform::WindowEvents* events, const std::stop_token& stop) {
  std::string source = std::string(platform::kInterfaceOriginPrefix) + "index.html?app=1";
  auto post = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    platform::WebMessage message{source, true, std::move(line)};
    return queue.Post([events, message] { events->OnWebMessage(message); });
  };
  std::string pending;
  bool dropping = false;  // in a line that grew too long
  char chunk[4096];
  for (;;) {
    if (stop.stop_requested()) return;
    if (!platform::WaitForStandardInput(100)) continue;
    long n = platform::ReadStandardInput(chunk, sizeof chunk);
    if (n <= 0) break;
    std::string_view bytes(chunk, static_cast<size_t>(n));
    for (;;) {
      size_t lf = bytes.find('\n');
      std::string_view piece = bytes.substr(0, lf);
      if (!dropping && pending.size() + piece.size() > kMaxCommandLine) {
        std::fprintf(stderr, "QUIRO: 명령 한 줄이 %zu 바이트를 넘어서 읽지 않고 버렸어요.\n", kMaxCommandLine);
        pending = std::string();
        dropping = true;
      }
      if (!dropping) pending.append(piece);
      if (lf == std::string_view::npos) break;
      bytes.remove_prefix(lf + 1);
      if (!dropping && !post(std::move(pending))) return;
      pending.clear();
      dropping = false;
    }
  }
  if (!dropping && !pending.empty() && !post(std::move(pending))) return;
  // The commands read so far run first, and the work they started gets a while
  // to answer (a sign-in waiting for the browser is not waited for).
  if (!WaitUntilRun(queue, stop)) return;
  for (int waited = 0; RunningAnswerJobs() > 0 && waited < kAnswerWaitMs; waited += 20) {
    if (stop.stop_requested()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Queued behind what the answers posted, so that they are out first.
  queue.Post([&queue, events] { queue.Post([events] { events->OnCloseRequested(); }); });
}

class HeadlessWindowSystem : public platform::WindowSystem {
 public:
  bool Post(std::function<void()> task) override { return queue_->Post(std::move(task)); }
  void RunLoop() override { queue_->Run(); }
  void QuitLoop() override { queue_->Close(); }

  bool CreateMainWindow(platform::WindowEvents* events, uint32_t&) override {
    events_ = events;
    return true;
  }
  void ShowWindow() override {}
  void HideWindow() override {}
  void DestroyWindow() override {
    if (events_) events_->OnDestroyed();
  }
  void RequestClose() override {
    platform::WindowEvents* events = events_;
    Post([events] { events->OnCloseRequested(); });
  }
  void Minimize() override {}
  bool IsMinimized() override { return false; }
  void Unminimize() override {}
  bool IsMaximized() override { return false; }
  void Maximize() override {}
  void Unmaximize() override {}
  void BringToFront() override {}

  // No tray and no display for a key grab.
  bool AddTrayIcon() override { return false; }
  bool TrayAvailable() override { return false; }
  void DeleteTrayIcon() override {}
  bool StartTrayTimer() override { return false; }
  void StopTrayTimer() override {}
  bool RegisterHotKey(platform::HotKeySlot, unsigned) override { return false; }
  void UnregisterHotKey(platform::HotKeySlot) override {}

  // The "page" is standard input and output; it is loaded as soon as it exists.
  platform::ViewResult CreateView(const platform::ViewSetup&) override {
    viewExists_ = true;
    platform::WindowEvents* events = events_;
    Post([events] { events->OnNavigationCompleted(); });
    StartReader();
    return {};
  }
  bool ViewExists() override { return viewExists_; }
  void SetViewVisible(bool) override {}
  void PostWebMessageAsJson(const std::string& json) override {
    // One event per line, also when it carries a file read as is (an engine report is
    // indented): a line break in valid JSON is only ever white space between tokens.
    std::string line(json);
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  void ReleaseView() override { viewExists_ = false; }

  void ShowErrorBox(const std::string& text) override {
    std::fprintf(stderr, "QUIRO: %s\n", text.c_str());
  }
  void ShowInfoBox(const std::string& text) override {
    std::fprintf(stderr, "QUIRO: %s\n", text.c_str());
  }

 private:
  void StartReader() {
    if (reader_.joinable()) return;
    std::shared_ptr<TaskQueue> queue = queue_;
    platform::WindowEvents* events = events_;
    // Stopped and joined with the window system; waits in short steps so that it can.
    reader_ = std::jthread([queue, events](std::stop_token stop) { ReadCommands(*queue, events, stop); });
  }

  std::shared_ptr<TaskQueue> queue_ = std::make_shared<TaskQueue>();
  platform::WindowEvents* events_ = nullptr;
  bool viewExists_ = false;
  std::jthread reader_;  // last: stopped and joined first
};

}  // namespace

std::shared_ptr<platform::WindowSystem> MakeHeadlessWindowSystem() {
  platform::KeepLibraryMessagesOffStandardOutput();
  return std::make_shared<HeadlessWindowSystem>();
}

}  // namespace quiro
