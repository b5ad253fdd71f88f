#include "shell/shell.h"

#include <cstdio>
#include <utility>

#include "account/cloud_media_auth.h"
#include "cloud/cloud_media.h"
#include "common/storage.h"
#include "platform/autostart.h"
#include "platform/browser.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/instance.h"
#include "platform/origins.h"
#include "platform/quit_signals.h"
#include "shell/headless.h"
#include "shell/local_service.h"
#include "shell/page_server.h"

namespace quiro {
namespace {

constexpr uint32_t kErrorFail = 0x80004005;          // E_FAIL
constexpr uint32_t kErrorFileNotFound = 0x80070002;  // the view's runtime is not installed
constexpr uint32_t kErrorModuleNotFound = 0x8007007E;  // its loader is not beside the executable
constexpr const char* kStartupTray = "--startup-tray";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool FileExists(const std::string& path) {
  uint64_t unused = 0;
  return platform::LastWriteFileTime(path, unused);
}

const char* ViewFailureText(platform::ViewStep step, uint32_t code) {
  switch (step) {
    case platform::ViewStep::kEnvironment:
      if (code == kErrorFileNotFound)
        return "WebView2 런타임이 없어요.\n마이크로소프트 WebView2 런타임을 설치한 뒤 다시 실행해 주세요.";
      if (code == kErrorModuleNotFound)
        return "화면 엔진(WebView2)을 준비하지 못했어요.\nquiro.exe 옆에 WebView2Loader.dll 파일이 없어요. "
               "QUIRO 를 다시 설치하면 고쳐져요.";
      return "화면 엔진(WebView2)을 준비하지 못했어요.";
    case platform::ViewStep::kView:
      return "화면을 만들지 못했어요.";
    case platform::ViewStep::kHandlers:
      return "화면을 준비하지 못했어요.";
    case platform::ViewStep::kNavigate:
    case platform::ViewStep::kNone:
      break;
  }
  return "화면을 열지 못했어요.";
}

}  // namespace

int SingleInstanceStep(bool afterUpdate, const std::function<void(uint32_t ms)>& sleep) {
  auto handOver = [] {
    platform::SignalInstanceWindow();
    std::fprintf(stderr, "QUIRO: 이미 실행 중인 QUIRO 를 앞으로 불렀어요.\n");
    return 0;
  };
  for (int tries = 0;;) {
    if (platform::ClaimInstanceLock()) return -1;
    bool found = platform::InstanceWindowExists();
    if (found && !afterUpdate && tries >= 10) return handOver();
    if (tries < 600) {
      sleep(100);
      ++tries;
      continue;
    }
    if (found) return handOver();
    // Nobody listens on the lock's process: a start that never finished, or one
    // stuck. Saying nothing would look like a start that did nothing.
    std::fprintf(stderr,
                 "QUIRO: 다른 QUIRO 가 %s 를 쓰고 있는데 1분 동안 응답하지 않아서 시작하지 않았어요.\n",
                 AppDataFolder().c_str());
    return 1;
  }
}

void LocateFfmpegTools() {
  const char sep = platform::kPathSeparator;
  std::string candidate = ExecutableFolder() + sep + platform::BundledFfmpegFolder();
  if (FileExists(candidate + sep + platform::ProgramFileName("ffmpeg")) &&
      FileExists(candidate + sep + platform::ProgramFileName("ffprobe")))
    platform::SetEnv("QUIRO_FFMPEG", candidate);
  // The Windows buffers: a longer value reads as missing.
  std::string tools = platform::GetEnv("QUIRO_FFMPEG").value_or("");
  std::string path = platform::GetEnv("PATH").value_or("");
  if (tools.size() >= 260 || path.size() >= 32767) return;
  if (tools.empty() || path.empty() || tools.size() + path.size() + 2 >= 32767) return;
  platform::SetEnv("PATH", tools + platform::PathListSeparator() + path);
}

std::string ExpectedAutostartCommand() {
  return platform::QuoteAutostartArgument(platform::ExecutablePath()) + " " + kStartupTray;
}

JsonEvent StartupCommand(std::string_view change) {
  std::string expected = ExpectedAutostartCommand();
  auto enabled = [&expected] {
    std::string value;
    return platform::ReadAutostartCommand(value) && value == expected;
  };
  bool ok = true;
  if (change == "on") ok = platform::WriteAutostartCommand(expected);
  else if (change == "off") ok = platform::DeleteAutostartCommand();
  JsonEvent event("startup");
  event.Bool("enabled", enabled()).Bool("ok", ok);
  return event;
}

JsonEvent WithDesktop(JsonEvent event, const std::string& desktop, bool trayAvailable) {
  if (!desktop.empty()) event.Str("desktop", desktop).Bool("tray", trayAvailable);
  return event;
}

bool IsAcceptedHotKey(long vk) {
  return vk == 19 || vk == 45 || (vk >= 112 && vk <= 123) || vk == 145;
}

long LeadingDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > 100000000) continue;  // saturates; far beyond any key code
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

std::string FatalErrorText(std::string_view message, uint32_t code) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "\n(오류 0x%08X)", static_cast<unsigned>(code));
  std::string text = std::string(message) + suffix;
  if (text.size() > 511) {
    size_t cut = 511;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

Shell::Shell(std::shared_ptr<platform::WindowSystem> windows, std::string commandLine)
    : windows_(std::move(windows)),
      commandLine_(std::move(commandLine)),
      context_(std::make_unique<HostContext>()) {
  targets_.minimize = [this] { windows_->Minimize(); };
  targets_.toggleMaximize = [this] {
    if (windows_->IsMaximized()) windows_->Unmaximize();
    else windows_->Maximize();
  };
  targets_.close = [this] { windows_->RequestClose(); };
  targets_.setCloseToTray = [this](bool on) { closeToTray_ = on; };
  targets_.startup = [this](std::string_view change) {
    PostHostEvent(WithDesktop(StartupCommand(change), platform::DesktopKind(), windows_->TrayAvailable()));
  };
  HostContext& c = *context_;
  targets_.checkStoredSignIn = [&c] { c.account.CheckStoredSignIn(); };
  targets_.startSignIn = [&c] { c.account.StartSignIn(); };
  targets_.signOut = [&c] { c.account.SignOut(); };
  targets_.setAutoRecording = [&c](bool on) { c.watcher.SetAutoRecording(on); };
  targets_.deathcamSetEnabled = [&c](bool on) { c.watcher.deathcam().SetEnabled(on); };
  targets_.hotKey = [this](std::string_view argument) {
    HotKeyCommand(platform::HotKeySlot::kRecording, argument, "hotkey");
  };
  targets_.momentKey = [this](std::string_view argument) {
    HotKeyCommand(platform::HotKeySlot::kMoment, argument, "momentkey");
  };
  targets_.recording = [&c](std::string_view command) { return c.watcher.HandleRecordingCommand(command); };
  targets_.cloud = [&c](std::string_view command) { return c.cloud.HandleCloudCommand(command); };
  targets_.media = [&c](std::string_view command) { c.media.MediaDispatch(command); };
}

Shell::~Shell() {
  // Threads first, while everything they use still exists.
  platform::ReleaseQuitSignals();
  context_->StopWatcher();
  context_->StopWorkers();
}

int Shell::Run() {
  if (!Start()) return 1;
  windows_->RunLoop();
  return Finish();
}

bool Shell::Start() {
  uint32_t code = 0;
  if (!windows_->CreateMainWindow(this, code)) {
    // No owner for the box and no loop to end: exit directly.
    windows_->ShowErrorBox(FatalErrorText("창을 만들지 못했어요.", code));
    exitCode_ = 1;
    return false;
  }
  windowExists_ = true;
  // The port holds the window system, so a worker that still has it posts into
  // a closed loop rather than a destroyed one.
  std::shared_ptr<platform::WindowSystem> windows = windows_;
  ShellPort port;
  port.postEvent = [windows](std::string event) {
    std::shared_ptr<platform::WindowSystem> target = windows;
    windows->Post([target, event = std::move(event)] {
      if (target->ViewExists()) target->PostWebMessageAsJson(event);
    });
  };
  port.activate = [windows, this] { windows->Post([this] { Restore(); }); };
  port.updateInstalled = [windows, this] { windows->Post([this] { UpdateInstalled(); }); };
  HostContext* context = context_.get();
  port.accountChanged = [windows, context] {
    std::shared_ptr<platform::WindowSystem> target = windows;
    // Runs on the window's thread, which ends before the context goes.
    windows->Post([target, context] {
      CloudMediaAuthorization auth = CurrentCloudMediaAuthorization(context->account);
      target->SetCloudMediaAuthorization(auth.baseUrl, auth.headerValue);
      platform::SecureZero(auth.headerValue);
    });
  };
  InstallShellPort(std::move(port));
  platform::ListenForActivation([] { PostActivate(); });
  // A logout, Ctrl+C or a closed terminal ends the host the normal way, so that
  // a running recording is saved and the instance's socket goes.
  platform::CatchQuitSignals([windows, this] { windows->Post([this] { Quit(); }); });

  if (commandLine_.find(kStartupTray) != std::string::npos) {
    trayRetriesLeft_ = 15;
    if (windows_->AddTrayIcon()) {
      inTray_ = true;
    } else if (windows_->StartTrayTimer()) {
      // Minimised at once rather than out of reach for the retries; a tray that
      // comes within them still takes it.
      trayPending_ = true;
      windows_->Minimize();
      windows_->ShowWindow();
    } else {
      windows_->ShowWindow();
    }
  } else {
    windows_->ShowWindow();
  }
  LocateFfmpegTools();
  context_->encoders.Start();
  context_->watcher.StartWatcher();

  std::string data = AppDataFolder();
  if (data.empty()) {
    FatalError(ViewFailureText(platform::ViewStep::kEnvironment, kErrorFail), kErrorFail);
    return true;
  }
  platform::ViewSetup setup;
  setup.dataFolder = platform::JoinPath(data, "webview");
  setup.mediaFolder = GamesFolder();
  setup.startUri = std::string(platform::kInterfaceOriginPrefix) + "index.html?app=1";
  CloudMediaAuthorization auth = CurrentCloudMediaAuthorization(context_->account);
  setup.cloudBaseUrl = auth.baseUrl;
  setup.cloudAuthorization = auth.headerValue;
  platform::SecureZero(auth.headerValue);
  setup.cloudMediaRequest = [](const std::string& uri, const std::string& method, const std::string& base) {
    return IsCloudMediaRequest(uri, method, base);
  };
  platform::ViewResult view = windows_->CreateView(setup);
  platform::SecureZero(setup.cloudAuthorization);
  if (view.failed != platform::ViewStep::kNone) FatalError(ViewFailureText(view.failed, view.code), view.code);
  return true;
}

int Shell::Finish() {
  context_->StopWatcher();
  for (int i = 0; i < 500 && (context_->updater.UpdateInstallInProgress() || context_->account.KeyWriteInProgress());
       ++i)
    platform::SleepMs(10);
  windows_->ReleaseView();
  platform::StopListening();
  InstallShellPort({});
  // Workers still running are not the user's to wait for: asked to stop (their
  // requests end early) and joined; what they post now goes nowhere.
  context_->StopWorkers();
  platform::ReleaseQuitSignals();
  return exitCode_;
}

void Shell::Quit() {
  if (windowExists_) windows_->DestroyWindow();
}

void Shell::FatalError(std::string_view message, uint32_t code) {
  windows_->ShowErrorBox(FatalErrorText(message, code));
  exitCode_ = 1;
  if (windowExists_) windows_->DestroyWindow();
  else windows_->QuitLoop();
}

void Shell::Restore() {
  if (trayPending_) {
    trayPending_ = false;
    windows_->StopTrayTimer();
  }
  if (inTray_) {
    windows_->StopTrayTimer();
    inTray_ = false;
    windows_->DeleteTrayIcon();
    windows_->ShowWindow();
    windows_->SetViewVisible(!windows_->IsMinimized());
  }
  if (windows_->IsMinimized()) windows_->Unminimize();
  windows_->BringToFront();
}

void Shell::HotKeyCommand(platform::HotKeySlot slot, std::string_view argument, std::string_view eventType) {
  windows_->UnregisterHotKey(slot);
  if (argument == "off") return;
  long vk = LeadingDecimal(argument);
  bool ok = IsAcceptedHotKey(vk) && windows_->RegisterHotKey(slot, static_cast<unsigned>(vk));
  PostHostEvent(JsonEvent(eventType).Bool("ok", ok));
}

void Shell::UpdateInstalled() {
  bool headless = commandLine_.find("--headless") != std::string::npos;
  if (context_->updater.RestartAfterUpdate(inTray_, headless)) windows_->DestroyWindow();
  else windows_->ShowInfoBox("새 버전을 설치했어요. QUIRO 를 다시 켜 주세요.");
}

void Shell::OnCloseRequested() {
  if (!closeToTray_) {
    windows_->DestroyWindow();
  } else if (inTray_ || windows_->AddTrayIcon()) {
    HideToTray();
  } else if (!windows_->CanMinimize()) {
    windows_->DestroyWindow();  // nothing to keep in reach
  } else {
    // No tray to go to: quitting would stop the recording the setting promises
    // to wait for, so the window only goes down (a second start brings it back).
    windows_->Minimize();
  }
}

void Shell::HideToTray() {
  inTray_ = true;
  windows_->SetViewVisible(false);
  windows_->HideWindow();
}

void Shell::OnDestroyed() {
  if (!windowExists_) return;
  windowExists_ = false;
  if (inTray_) windows_->DeleteTrayIcon();
  context_->account.InvalidateSignIn();
  windows_->ReleaseView();
  windows_->QuitLoop();
}

void Shell::OnStateChanged(bool minimized) { windows_->SetViewVisible(!inTray_ && !minimized); }

void Shell::OnTrayHostReturned() {
  if (inTray_ && !windows_->AddTrayIcon()) Restore();
}

// The icon's tray went away: the hidden window would be out of reach unless
// another tray takes the icon.
void Shell::OnTrayHostLost() { OnTrayHostReturned(); }

void Shell::OnTrayTimer() {
  // Opened meanwhile: it stays where the user put it.
  bool done = !trayPending_ || !windows_->IsMinimized();
  if (!done && windows_->AddTrayIcon()) {
    HideToTray();
    done = true;
  }
  if (!done && --trayRetriesLeft_ > 0) return;
  // Out of retries it stays minimised, in reach on the taskbar.
  trayPending_ = false;
  windows_->StopTrayTimer();
}

void Shell::OnTrayOpen() {
  if (inTray_) Restore();
}

void Shell::OnTrayQuit() {
  if (inTray_) windows_->DestroyWindow();
}

void Shell::OnHotKey(platform::HotKeySlot slot) {
  if (slot == platform::HotKeySlot::kMoment)
    context_->watcher.RequestMoment();
  else
    context_->watcher.RequestManualRecording(kRequestHotKey);
}

bool Shell::OnAcceleratorKey(unsigned vk, bool control) {
  return vk == 116 || (vk == 82 && control);  // F5, Ctrl+R: no reload
}

bool Shell::OnInterfaceRequest(const std::string& uri, platform::ResourceResponse& response) {
  return ServeInterfaceResource(uri, response);
}

void Shell::OnNavigationCompleted() {
  if (updateCheckStarted_) return;
  updateCheckStarted_ = true;
  context_->updater.StartUpdater();
}

bool Shell::OnNavigationStarting(const std::string& uri) {
  return !uri.empty() && StartsWith(uri, platform::kInterfaceOriginPrefix);
}

void Shell::OnNewWindowRequested(const std::string& uri) {
  if (StartsWith(uri, "https://")) platform::OpenInBrowser(uri);
}

void Shell::OnWebMessage(const platform::WebMessage& message) { OnMessage(message, targets_); }

int RunHost(const std::string& commandLine, bool headless) {
  int handedOver = SingleInstanceStep(commandLine.find("--after-update") != std::string::npos);
  if (handedOver >= 0) return handedOver;
  // Before anything asks for the service's address; it outlives the shell.
  LocalService local;
  if (NeedsLocalService()) local.Start(AppDataFolder());
  std::shared_ptr<platform::WindowSystem> windows;
  if (headless) {
    windows = MakeHeadlessWindowSystem();
  } else {
    uint32_t code = kErrorFail;
    windows = platform::CreateDesktopWindowSystem(code);
    if (!windows) {
      if (!platform::DisplayNamed()) {
        std::fprintf(stderr, "QUIRO: 창을 띄울 화면이 없어요 (DISPLAY 가 비어 있어요).\n");
      } else {
        platform::ShowStartupError(FatalErrorText("앱을 시작하지 못했어요.", code));
        std::fprintf(stderr, "QUIRO: 화면 %s 에 연결하지 못했어요.\n",
                     platform::GetEnv("DISPLAY").value_or("").c_str());
      }
      std::fprintf(stderr, "창 없이 쓰려면 --headless 를 붙여 시작해 주세요: %s --headless\n",
                   platform::ExecutablePath().c_str());
      return 1;
    }
  }
  Shell shell(windows, commandLine);
  return shell.Run();
}

}  // namespace quiro
