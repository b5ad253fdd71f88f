#include "platform/process.h"

#include "platform/windows/win.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/job_scope.h"

// Every child starts suspended, joins the process-wide job whose last handle
// closes with the host (kill on close), then a job of its own nested in it (its
// tree, for KillGroup), and only then runs. It inherits exactly its three
// standard handles (a handle list), gets no console window and no shell.
//
// Spawns take turns, so that the inheritable copies of one child's handles exist
// only while that child is created: the handle list keeps them from any other
// child, but Wine ignores handle lists.

namespace quiro::platform {
namespace {

// Inheritable copies live only while one process is being started, and only one
// at a time: where the handle list is not honoured, no child gets another's.
std::mutex g_spawning;

HANDLE HostJob() {
  static HANDLE job = [] {
    HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (j && !::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      ::CloseHandle(j);
      j = nullptr;
    }
    return j;  // never closed: the system closes it when the host ends
  }();
  return job;
}

// The quoting that CommandLineToArgvW and the C runtimes undo.
void AppendArgument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool CommandLineOf(const std::string& program, const std::vector<std::string>& argv, std::wstring& application,
                   std::wstring& line, int& errorCode) {
  std::wstring word;
  if (!win::ToWide(program, application)) {
    errorCode = ERROR_INVALID_PARAMETER;
    return false;
  }
  for (const auto& a : argv) {
    if (!win::ToWide(a, word)) {
      errorCode = ERROR_INVALID_PARAMETER;
      return false;
    }
    AppendArgument(line, word);
  }
  if (line.size() >= 32767) {
    errorCode = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  return true;
}

bool IsExecutableFile(const std::wstring& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// An inheritable copy of `given`, or of the null device when there is none.
HANDLE InheritableCopy(const SystemHandle* given, DWORD nullAccess) {
  HANDLE copy = nullptr;
  if (given && given->valid()) {
    if (!::DuplicateHandle(::GetCurrentProcess(), win::ToHandle(given->get()), ::GetCurrentProcess(), &copy, 0,
                           TRUE, DUPLICATE_SAME_ACCESS))
      return nullptr;
    return copy;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  copy = ::CreateFileW(L"NUL", nullAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  return copy == INVALID_HANDLE_VALUE ? nullptr : copy;
}

}  // namespace

void Process::Reap(int) { ended_ = true; }

WaitResult Process::Wait(uint32_t timeoutMs) {
  if (pid_ <= 0 || handle_ == kNoNativeHandle) return WaitResult::kFailed;
  if (ended_) return WaitResult::kExited;
  DWORD rc = ::WaitForSingleObject(win::ToHandle(handle_), timeoutMs == kWaitForever ? INFINITE : timeoutMs);
  if (rc == WAIT_TIMEOUT) return WaitResult::kTimeout;
  if (rc != WAIT_OBJECT_0) return WaitResult::kFailed;
  Reap(0);
  return WaitResult::kExited;
}

bool Process::ExitCode(uint32_t& code) const {
  DWORD value = 0;
  if (pid_ <= 0 || !ended_ || !::GetExitCodeProcess(win::ToHandle(handle_), &value)) return false;
  code = value;
  return true;
}

bool Process::Terminate(uint32_t exitCode) {
  if (ended_ || pid_ <= 0) return false;
  terminated_ = true;
  terminateCode_ = exitCode;
  return ::TerminateProcess(win::ToHandle(handle_), exitCode) != 0;
}

void Process::KillGroup() {
  if (pid_ <= 0) return;
  if (job_ == kNoNativeHandle || !::TerminateJobObject(win::ToHandle(job_), 1))
    ::TerminateProcess(win::ToHandle(handle_), 1);
}

void Process::Close() {
  if (handle_ != kNoNativeHandle) ::CloseHandle(win::ToHandle(handle_));
  if (job_ != kNoNativeHandle) ::CloseHandle(win::ToHandle(job_));
  pid_ = -1;
  handle_ = kNoNativeHandle;
  job_ = kNoNativeHandle;
  ended_ = false;
  terminated_ = false;
}

bool SpawnProcess(const std::vector<std::string>& argv, const SystemHandle* input, const SystemHandle* output,
                  const SystemHandle* error, Process& process, int& errorCode, const SpawnOptions& options) {
  process.Close();
  errorCode = 0;
  if (argv.empty() || argv[0].empty() || (options.scope && options.scope->kind() == JobScopeKind::kNone)) {
    errorCode = ERROR_INVALID_PARAMETER;
    return false;
  }
  std::wstring folder;
  if (!options.workingFolder.empty() && !win::ToWide(options.workingFolder, folder)) {
    errorCode = ERROR_INVALID_PARAMETER;
    return false;
  }
  std::string program = argv[0];
  if (program.find_first_of("\\/") == std::string::npos && !FindOnSearchPath(argv[0], program)) {
    errorCode = ERROR_FILE_NOT_FOUND;
    return false;
  }
  std::wstring application, line;
  if (!CommandLineOf(program, argv, application, line, errorCode)) return false;
  HANDLE job = HostJob();
  if (!job) {
    errorCode = static_cast<int>(::GetLastError());
    return false;
  }

  std::lock_guard<std::mutex> turn(g_spawning);
  HANDLE stdio[3] = {InheritableCopy(input, GENERIC_READ), InheritableCopy(output, GENERIC_WRITE),
                   InheritableCopy(error, GENERIC_WRITE)};
  bool ok = stdio[0] && stdio[1] && stdio[2];
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  ok = ok && ::InitializeProcThreadAttributeList(list, 1, 0, &size);
  bool listReady = ok;
  ok = ok && ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, stdio, sizeof stdio, nullptr, nullptr);
  PROCESS_INFORMATION pi{};
  if (ok) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = stdio[0];
    si.StartupInfo.hStdOutput = stdio[1];
    si.StartupInfo.hStdError = stdio[2];
    si.lpAttributeList = list;
    ok = ::CreateProcessW(
             application.c_str(), line.data(), nullptr, nullptr, TRUE,
             CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
             nullptr, folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi) != 0;
  }
  if (!ok) errorCode = static_cast<int>(::GetLastError());
  if (listReady) ::DeleteProcThreadAttributeList(list);
  for (HANDLE h : stdio)
    if (h) ::CloseHandle(h);
  if (!ok) {
    if (errorCode == 0) errorCode = ERROR_GEN_FAILURE;
    return false;
  }
  // The child runs only once it dies with the host.
  if (!::AssignProcessToJobObject(job, pi.hProcess)) {
    errorCode = static_cast<int>(::GetLastError());
    ::TerminateProcess(pi.hProcess, 1);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return false;
  }
  HANDLE own = ::CreateJobObjectW(nullptr, nullptr);
  if (own && !::AssignProcessToJobObject(own, pi.hProcess)) {
    ::CloseHandle(own);
    own = nullptr;
  }
  // The scope's job, nested innermost, before the child runs.
  if (options.scope && !::AssignProcessToJobObject(win::ToHandle(options.scope->JoinHandle()), pi.hProcess)) {
    errorCode = static_cast<int>(::GetLastError());
    ::TerminateProcess(pi.hProcess, 1);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    if (own) ::CloseHandle(own);
    return false;
  }
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  process.pid_ = static_cast<int>(pi.dwProcessId);
  process.handle_ = win::FromHandle(pi.hProcess);
  process.job_ = own ? win::FromHandle(own) : kNoNativeHandle;
  return true;
}

bool StartIndependentProcess(const std::vector<std::string>& argv, int& errorCode) {
  errorCode = 0;
  std::wstring application, line;
  if (argv.empty() || !IsAbsolutePath(argv[0])) {
    errorCode = ERROR_INVALID_PARAMETER;
    return false;
  }
  if (!CommandLineOf(argv[0], argv, application, line, errorCode)) return false;
  // The host's own standard handles, where it has any, and nothing else.
  std::lock_guard<std::mutex> turn(g_spawning);
  HANDLE stdio[3] = {};
  std::vector<HANDLE> list;
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE own = ::GetStdHandle(which[i]);
    if (own && own != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &stdio[i], 0, TRUE, DUPLICATE_SAME_ACCESS))
      list.push_back(stdio[i]);
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* attributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  bool listReady = !list.empty() && ::InitializeProcThreadAttributeList(attributeList, 1, 0, &size) &&
                   ::UpdateProcThreadAttribute(attributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                               list.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  if (listReady) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = stdio[0];
    si.StartupInfo.hStdOutput = stdio[1];
    si.StartupInfo.hStdError = stdio[2];
    si.lpAttributeList = attributeList;
  }
  PROCESS_INFORMATION pi{};
  // Out of any job the host runs in, where that job allows it, so that nothing of
  // the host's end reaches it.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (listReady ? EXTENDED_STARTUPINFO_PRESENT : 0);
  bool ok = false;
  for (DWORD breakaway : {static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), 0ul}) {
    ok = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, listReady ? TRUE : FALSE,
                          flags | breakaway, nullptr, nullptr, &si.StartupInfo, &pi) != 0;
    if (ok || ::GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (!ok) errorCode = static_cast<int>(::GetLastError());
  if (listReady) ::DeleteProcThreadAttributeList(attributeList);
  for (HANDLE h : stdio)
    if (h) ::CloseHandle(h);
  if (!ok) return false;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return true;
}

bool CreatePipe(SystemHandle& readEnd, SystemHandle& writeEnd, size_t bufferBytes, int& error) {
  HANDLE r = nullptr, w = nullptr;
  DWORD size = static_cast<DWORD>(std::min<size_t>(bufferBytes, 1u << 30));
  if (!::CreatePipe(&r, &w, nullptr, size)) {
    error = static_cast<int>(::GetLastError());
    return false;
  }
  readEnd = SystemHandle(win::FromHandle(r));
  writeEnd = SystemHandle(win::FromHandle(w));
  return true;
}

bool OpenForAppend(const std::string& path, SystemHandle& file, int& error) {
  std::wstring p;
  if (!win::ToWide(path, p) || p.empty()) {
    error = ERROR_INVALID_NAME;
    return false;
  }
  // Append-only access: every write lands at the end, also beside other writers.
  HANDLE h = ::CreateFileW(p.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(::GetLastError());
    return false;
  }
  file = SystemHandle(win::FromHandle(h));
  return true;
}

bool WriteAll(const SystemHandle& handle, const void* data, size_t size) {
  if (!handle.valid()) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), written = 0;
    if (!::WriteFile(win::ToHandle(handle.get()), p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

ReadResult ReadSome(const SystemHandle& handle, void* buffer, size_t size, uint32_t timeoutMs, size_t& got) {
  got = 0;
  if (!handle.valid()) return ReadResult::kFailed;
  HANDLE h = win::ToHandle(handle.get());
  // An anonymous pipe cannot be waited on: look at it in short steps.
  ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr))
      return ::GetLastError() == ERROR_BROKEN_PIPE ? ReadResult::kEnd : ReadResult::kFailed;
    if (available > 0) {
      DWORD read = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>({size, available, 1u << 30}));
      if (!::ReadFile(h, buffer, want, &read, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? ReadResult::kEnd : ReadResult::kFailed;
      got = read;
      return ReadResult::kData;
    }
    if (::GetTickCount64() >= deadline) return ReadResult::kTimeout;
    ::Sleep(10);
  }
}

bool FindOnSearchPath(const std::string& name, std::string& path) {
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return false;
  std::wstring wide;
  if (!win::ToWide(name, wide)) return false;
  std::string list = GetEnv("PATH").value_or("");
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    // Windows writes entries with spaces in quotes.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) {
      std::string candidate = entry + (entry.back() == '\\' || entry.back() == '/' ? "" : "\\") + name;
      std::wstring w;
      if (win::ToWide(candidate, w) && IsExecutableFile(w)) {
        path = candidate;
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

}  // namespace quiro::platform
