#include "shell/local_service.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "common/http.h"
#include "common/storage.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/resources.h"

namespace quiro {
namespace {

constexpr uint32_t kReadyWaitMs = 15000;
constexpr uint32_t kStopWaitMs = 2000;

// The package comes on standard input, its length first on the command line,
// so that the input stays open after it: the service ends when the host does.
constexpr std::string_view kServiceBootstrap =
    "import io, runpy, sys, tempfile, zipfile\n"
    "size = int(sys.argv.pop(1))\n"
    "data = sys.stdin.buffer.read(size)\n"
    "with tempfile.TemporaryDirectory(prefix='quiro-service-') as root:\n"
    "    with zipfile.ZipFile(io.BytesIO(data)) as archive:\n"
    "        archive.extractall(root)\n"
    "    del data\n"
    "    sys.path.insert(0, root)\n"
    "    runpy.run_module('service.service', run_name='__main__', alter_sys=True)\n";

bool Exists(const std::string& path) {
  uint64_t unused = 0;
  return !path.empty() && platform::LastWriteFileTime(path, unused);
}

std::string Interpreter() {
  for (const std::string& path :
       {platform::JoinPath(ExecutableFolder(), platform::BundledPythonPath()), platform::SystemPythonPath()})
    if (Exists(path)) return path;
  std::string found;
  return platform::FindOnSearchPath(platform::DevelopmentPythonName(), found) ? found : std::string();
}

void Say(const char* what, const std::string& detail) {
  std::fprintf(stderr, "QUIRO: 이 PC 의 QUIRO 서비스를 시작하지 못했어요 (%s%s%s).\n", what,
               detail.empty() ? "" : ": ", detail.c_str());
}

}  // namespace

bool NeedsLocalService() {
  if (!DefaultServiceBaseUrl().empty()) return false;
  return !ServiceBaseUrlFromEnvironment().has_value();
}

bool LocalService::Start(const std::string& dataFolder) {
  const unsigned char* package = nullptr;
  size_t size = 0;
  if (!platform::LoadResource(kLocalServiceResource, package, size) || size == 0) {
    Say("이 빌드에 서비스가 없어요", "");
    return false;
  }
  std::string python = Interpreter();
  if (python.empty()) {
    Say("python3 이 없어요", "");
    return false;
  }
  if (dataFolder.empty() || !platform::CreateFolders(dataFolder)) {
    Say("데이터 폴더를 만들지 못했어요", dataFolder);
    return false;
  }
  const char sep = platform::kPathSeparator;
  int error = 0;
  platform::SystemHandle inputRead, outputRead, outputWrite, log;
  if (!platform::CreatePipe(inputRead, input_, size, error) || !platform::CreatePipe(outputRead, outputWrite, 0, error)) {
    Say("파이프", std::to_string(error));
    return false;
  }
  platform::OpenForAppend(dataFolder + sep + "service.log", log, error);  // without it, nothing is logged
  std::vector<std::string> argv = {python, "-I", "-B", "-c", std::string(kServiceBootstrap), std::to_string(size),
                                   "--user", "--port", "0", "--db", dataFolder + sep + "service.db",
                                   "--exit-on-stdin-eof"};
  platform::SpawnOptions options;
  options.workingFolder = dataFolder;
  bool started = platform::SpawnProcess(argv, &inputRead, &outputWrite, log.valid() ? &log : nullptr, process_,
                                        error, options);
  inputRead.Close();
  outputWrite.Close();
  if (!started) {
    input_.Close();
    Say(python.c_str(), std::to_string(error));
    return false;
  }
  if (!platform::WriteAll(input_, package, size)) {
    Stop();
    Say("서비스를 넘기지 못했어요", "");
    return false;
  }
  // "listening <port>" once it accepts connections, and nothing else.
  std::string line;
  uint64_t waited = 0;
  char buffer[64];
  while (line.find('\n') == std::string::npos && line.size() < 64 && waited < kReadyWaitMs) {
    size_t got = 0;
    platform::ReadResult r = platform::ReadSome(outputRead, buffer, sizeof buffer, 500, got);
    if (r == platform::ReadResult::kData) line.append(buffer, got);
    else if (r == platform::ReadResult::kTimeout) waited += 500;
    else break;
  }
  std::string_view text(line);
  constexpr std::string_view kPrefix = "listening ";
  size_t end = text.find('\n');
  std::string_view port = end == std::string_view::npos || text.substr(0, kPrefix.size()) != kPrefix
                              ? std::string_view()
                              : text.substr(kPrefix.size(), end - kPrefix.size());
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    Stop();
    Say("응답이 없어요", dataFolder + sep + "service.log");
    return false;
  }
  baseUrl_ = "http://127.0.0.1:" + std::string(port);
  SetLocalServiceBaseUrl(baseUrl_);
  return true;
}

void LocalService::Stop() {
  if (!baseUrl_.empty()) SetLocalServiceBaseUrl("");
  baseUrl_.clear();
  input_.Close();
  if (!process_.valid()) return;
  if (process_.Wait(kStopWaitMs) != platform::WaitResult::kExited) {
    process_.KillGroup();
    process_.Wait(kStopWaitMs);
  }
  process_.Close();
}

}  // namespace quiro
