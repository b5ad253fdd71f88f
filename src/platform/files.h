#pragma once
// Where things live on this desktop.
#include <cstdint>
#include <string>
#include <string_view>

namespace quiro::platform {

// Full path of the running executable; empty when it cannot be read.
std::string ExecutablePath();

// The user's local application data root (the folder under which "QUIRO" lives);
// empty when it cannot be resolved.
std::string LocalAppDataRoot();

// Last-write time of a file as a Windows file time (100 ns since 1601-01-01
// UTC), the unit rec.time is kept in; false when the file cannot be examined.
bool LastWriteFileTime(const std::string& path, uint64_t& fileTime);
// Creation time of what `path` names (a link is not followed), as a Windows file
// time; false when it cannot be examined or the file system keeps no such time.
bool CreationFileTime(const std::string& path, uint64_t& fileTime);

// Writes `bytes` to `tempPath` (created for the owner only, no link followed),
// flushes it to disk and renames it over `path`, so that a crash at any moment
// leaves the old file or the new one. The temporary file is removed on failure.
bool ReplaceFileDurably(const std::string& path, const std::string& tempPath, std::string_view bytes);
// Called between the flush and the rename; tests use it to stop the process there.
void SetBeforeReplaceHookForTesting(void (*hook)());

// Reads at most `limit` bytes of a regular file without following a link.
bool ReadFilePrefix(const std::string& path, size_t limit, std::string& out);
// Removes a file (not a folder); true when it is gone afterwards.
bool RemoveFile(const std::string& path);
// Creates a folder and its missing parents.
bool CreateFolders(const std::string& path);
// Creates one folder; false when it exists already or cannot be made.
bool CreateFolder(const std::string& path);
// Removes a folder only when it is empty (a link in its place is never followed).
bool RemoveEmptyFolder(const std::string& path);
// The absolute path of an existing file with every link resolved; false when it
// does not exist or cannot be resolved.
bool CanonicalPath(const std::string& path, std::string& canonical);
// Absolute on this system ("/x" here, "C:\x" or "\\server\share\x" on Windows).
bool IsAbsolutePath(const std::string& path);

// The file name of a program the host starts, from its plain name: "ffmpeg" is
// "ffmpeg.exe" on Windows.
std::string ProgramFileName(const std::string& name);
// Where the programs shipped beside the executable live, relative to its folder:
// the folder of ffmpeg and ffprobe, and the Python interpreter.
std::string BundledFfmpegFolder();
std::string BundledPythonPath();
// Without a bundled one: the system's own Python interpreter, a package the host
// depends on (empty where there is none), else the name looked up on PATH by the
// engine's development form.
std::string SystemPythonPath();
std::string DevelopmentPythonName();

// Separator between path components.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The parts joined by the separator, as given: nothing is checked or normalised.
template <typename... Parts>
std::string JoinPath(std::string_view first, const Parts&... rest) {
  std::string path(first);
  ((path += kPathSeparator, path += std::string_view(rest)), ...);
  return path;
}

}  // namespace quiro::platform
