#include "update/update.h"

#include <cstdio>
#include <vector>

#include "common/host_events.h"
#include "common/http.h"
#include "common/json.h"
#include "common/service.h"
#include "common/version.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/update_files.h"
#include "update/install.h"
#include "update/release_check.h"

namespace quiro {
namespace {

constexpr size_t kManifestLimit = 4096;

void Post(std::string_view phase, int pct, std::string_view version) {
  PostHostEvent(UpdateEvent(phase, pct, version));
}

}  // namespace

JsonEvent UpdateEvent(std::string_view phase, int pct, std::string_view version) {
  JsonEvent event("update");
  event.Str("phase", phase).Num("pct", pct).Str("ver", version).Str("cur", HostVersion());
  return event;
}

void Updater::StartUpdater() {
  if (started_) return;
  started_ = true;
  executable_ = RunningExecutablePath();
  RemoveUpdateLeftovers(executable_, UpdateFolder());
  thread_.Start([this](std::stop_token stop) { Run(stop); });
}

void Updater::StopUpdater() { thread_.StopAndJoin(); }

bool Updater::RestartAfterUpdate(bool inTray, bool headless) {
  if (executable_.empty()) return false;
  std::vector<std::string> argv = {executable_, "--after-update"};
  if (inTray) argv.push_back("--startup-tray");
  if (headless) argv.push_back("--headless");
  int error = 0;
  return platform::StartIndependentProcess(argv, error);
}

void Updater::Run(std::stop_token stop) {
  Post("check", 0, "");
  if (!HasReleaseKey()) {
    // A build of one's own: nothing it could download can be proven, so nothing is asked for.
    std::fprintf(stderr, "QUIRO: 이 빌드에는 릴리스 서명 키가 없어서 업데이트를 확인하지 않아요.\n");
    Post("skip", 0, "");
    return;
  }
  std::string manifest;
  if (HttpRequestInto("GET", ServiceBaseUrl() + service::kVersionPath, "", "", manifest, kManifestLimit) !=
      200) {
    Post("skip", 0, "");
    return;
  }
  std::string version = JsonMemberText(manifest, "version");
  std::string sha256 = JsonMemberText(manifest, "sha256");
  std::string signature = JsonMemberText(manifest, "sig");
  std::string url = JsonMemberText(manifest, "url");
  std::string sizeText = JsonMemberText(manifest, "size");
  ReleaseVersion running, offered;
  if (!ParseVersion(HostVersion(), running) || !ParseVersion(version, offered) ||
      !IsNewerVersion(offered, running)) {
    Post("skip", 0, "");
    return;
  }

  // A newer build was named: from here every refusal is a "fail".
  auto fail = [&version] { Post("fail", 0, version); };
  uint64_t size = 0;
  if (url != service::DownloadPath(version) || !ParseReleaseSize(sizeText, size) || size < 1 ||
      size > kMaxReleaseSize || !IsLowerHexDigest(sha256) ||
      !VerifyReleaseSignature(version, sha256, signature))
    return fail();

  std::string folder = UpdateFolder();
  std::string target = DownloadTargetPath(folder, version);
  platform::SystemHandle file;
  if (folder.empty() || !platform::CreateFolders(folder) || !platform::CreateFileForWriting(target, file))
    return fail();

  HttpDownloadSink sink;
  sink.total = size;
  sink.write = [&file](const char* data, size_t n) { return platform::WriteAll(file, data, n); };
  sink.progress = [&version](int pct) { Post("download", pct, version); };
  bool downloaded = HttpDownload("GET", ServiceBaseUrl() + url, "", "", sink) == 200;
  bool flushed = platform::FlushFileToDisk(file);
  flushed = file.Close() && flushed;
  Post("verify", 100, version);
  platform::Sha256Digest digest = sink.hash.Finish();
  if (!downloaded || !flushed || sink.count != size ||
      platform::LowerHex(digest.data(), digest.size()) != sha256 ||
      // A host on its way out does not start replacing itself.
      stop.stop_requested() || !InstallUpdate(executable_, target, sha256, installing_)) {
    platform::RemoveFileReporting(target);
    return fail();
  }
  Post("restart", 100, version);
  PostUpdateInstalled();
}

}  // namespace quiro
