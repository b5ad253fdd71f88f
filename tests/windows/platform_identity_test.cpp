// File identity on Windows: volume serial and file index by handle, opens
// relative to a held folder, a held recording that cannot be written, removal only
// of the very file that was checked, and read-only opens by handle.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "capture/capture_sources.h"
#include "common/staged_file.h"
#include "child_server.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/readonly_file.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text) {
  std::ofstream(fs::u8path(path), std::ios::binary) << text;
}

class WindowsIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempFolder("identity");
    ASSERT_FALSE(dir_.empty());
    folder_ = dir_ + "\\20250203-090507";
    ASSERT_TRUE(CreateDirectoryW(fs::u8path(folder_).wstring().c_str(), nullptr));
    Write(folder_ + "\\rec.mp4", "video");
  }
  void TearDown() override {
    registry_.Clear();
    fs::remove_all(fs::u8path(dir_));
  }
  CaptureRegistry registry_;
  std::string dir_, folder_;
};

TEST_F(WindowsIdentity, SameObjectByHandleAndByName) {
  platform::SystemHandle folder, file;
  platform::FileIdentity folderId, fileId, again;
  ASSERT_TRUE(platform::OpenFolderNoFollow(folder_, folder, folderId));
  EXPECT_TRUE(folderId.directory);
  EXPECT_FALSE(folderId.link);
  ASSERT_TRUE(platform::OpenFileInFolderNoFollow(folder, "rec.mp4", file, fileId));
  EXPECT_TRUE(fileId.regular);
  EXPECT_EQ(fileId.size, 5u);
  EXPECT_EQ(fileId.links, 1u);
  EXPECT_NE(fileId.inode, 0u);
  ASSERT_TRUE(platform::IdentityOfPath(folder_ + "\\rec.mp4", again));
  EXPECT_TRUE(again.SameAs(fileId));
  ASSERT_TRUE(platform::IdentityInFolder(folder, "rec.mp4", again));
  EXPECT_TRUE(again.SameAs(fileId));
  ASSERT_TRUE(platform::IdentityOfHandle(file, again));
  EXPECT_TRUE(again.SameAs(fileId));
  // Another file is another object.
  Write(folder_ + "\\other.mp4", "video");
  ASSERT_TRUE(platform::IdentityInFolder(folder, "other.mp4", again));
  EXPECT_FALSE(again.SameAs(fileId));
  // Names are single names inside the folder: no way out of it, no streams.
  for (const char* bad : {"", ".", "..", "..\\x", "a/b", "rec.mp4:stream", "C:\\x"})
    EXPECT_FALSE(platform::IdentityInFolder(folder, bad, again)) << bad;
  EXPECT_FALSE(platform::OpenFileInFolderNoFollow(folder, "missing.mp4", file, again));
  // A folder is not opened as a file.
  ASSERT_TRUE(CreateDirectoryW(fs::u8path(folder_ + "\\death").wstring().c_str(), nullptr));
  platform::SystemHandle none;
  EXPECT_FALSE(platform::OpenFileInFolderNoFollow(folder, "death", none, again));
}

TEST_F(WindowsIdentity, ARegisteredRecordingCannotBeWrittenAndChangesAreSeen) {
  ASSERT_TRUE(registry_.RegisterCaptureSource(folder_, 7));
  std::shared_ptr<CaptureSource> source = registry_.Find(folder_);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->Unchanged(folder_));
  // The sharing rules of the held handle refuse writers.
  HANDLE writer = CreateFileW(fs::u8path(folder_ + "\\rec.mp4").wstring().c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // Replacing it by rename is seen.
  Write(folder_ + "\\new.mp4", "video");
  ASSERT_TRUE(MoveFileExW(fs::u8path(folder_ + "\\rec.mp4").wstring().c_str(),
                          fs::u8path(folder_ + "\\old.mp4").wstring().c_str(), 0));
  ASSERT_TRUE(MoveFileExW(fs::u8path(folder_ + "\\new.mp4").wstring().c_str(),
                          fs::u8path(folder_ + "\\rec.mp4").wstring().c_str(), 0));
  EXPECT_FALSE(source->Unchanged(folder_));
}

TEST_F(WindowsIdentity, RemovalOnlyOfTheFileThatWasChecked) {
  platform::SystemHandle folder;
  platform::FileIdentity folderId, fileId;
  ASSERT_TRUE(platform::OpenFolderNoFollow(folder_, folder, folderId));
  ASSERT_TRUE(platform::IdentityInFolder(folder, "rec.mp4", fileId));
  // Written since: the identity no longer matches and nothing is removed.
  Write(folder_ + "\\rec.mp4", "changed video");
  EXPECT_FALSE(platform::RemoveFromFolderIfSame(folder, "rec.mp4", fileId));
  EXPECT_TRUE(fs::exists(fs::u8path(folder_ + "\\rec.mp4")));
  ASSERT_TRUE(platform::IdentityInFolder(folder, "rec.mp4", fileId));
  // Even with another program reading it, the checked file goes.
  HANDLE reader = CreateFileW(fs::u8path(folder_ + "\\rec.mp4").wstring().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platform::RemoveFromFolderIfSame(folder, "rec.mp4", fileId));
  CloseHandle(reader);
  EXPECT_FALSE(fs::exists(fs::u8path(folder_ + "\\rec.mp4")));
  EXPECT_FALSE(platform::RemoveFromFolderIfSame(folder, "rec.mp4", fileId));
  // The folder itself, once empty, by the identity it was opened with.
  platform::SystemHandle parent;
  platform::FileIdentity parentId, recordingId;
  ASSERT_TRUE(platform::OpenFolderNoFollow(dir_, parent, parentId));
  ASSERT_TRUE(platform::IdentityInFolder(parent, "20250203-090507", recordingId));
  folder.Close();
  EXPECT_TRUE(platform::RemoveFromFolderIfSame(parent, "20250203-090507", recordingId));
  EXPECT_FALSE(fs::exists(fs::u8path(folder_)));
}

TEST_F(WindowsIdentity, ReadOnlyFileByHandle) {
  platform::ReadOnlyFile f;
  ASSERT_TRUE(f.Open(folder_ + "\\rec.mp4", platform::ReadOnlyFile::Links::kRefuseLast));
  uint64_t size = 0;
  ASSERT_TRUE(f.Size(size));
  EXPECT_EQ(size, 5u);
  char buf[3];
  ASSERT_TRUE(f.ReadAt(2, buf, 3));
  EXPECT_EQ(std::string(buf, 3), "deo");
  EXPECT_FALSE(f.ReadAt(3, buf, 3));  // short
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(f.Open(folder_, platform::ReadOnlyFile::Links::kFollow));
  EXPECT_FALSE(f.Open(folder_ + "\\missing", platform::ReadOnlyFile::Links::kFollow));
  EXPECT_FALSE(f.Open("NUL", platform::ReadOnlyFile::Links::kFollow));  // a device, not a file
}

TEST_F(WindowsIdentity, FoldersListedAndOpenedByName) {
  const std::string korean = "\xED\x99\x8D.mp4";  // 홍.mp4
  Write(folder_ + "\\" + korean, "x");
  ASSERT_TRUE(CreateDirectoryW(fs::u8path(folder_ + "\\death").wstring().c_str(), nullptr));
  platform::SystemHandle folder, death;
  platform::FileIdentity id;
  ASSERT_TRUE(platform::OpenFolder(folder_, folder, id));
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(folder, entries));
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "death");
  EXPECT_TRUE(entries[0].directory);
  EXPECT_EQ(entries[1].name, "rec.mp4");
  EXPECT_TRUE(entries[1].regular);
  EXPECT_EQ(entries[2].name, korean);
  // Listing twice starts again from the top.
  ASSERT_TRUE(platform::ListFolder(folder, entries));
  EXPECT_EQ(entries.size(), 3u);
  ASSERT_TRUE(platform::OpenFolderInFolderNoFollow(folder, "death", death, id));
  EXPECT_TRUE(id.directory);
  EXPECT_FALSE(platform::OpenFolderInFolderNoFollow(folder, "rec.mp4", death, id));
  EXPECT_FALSE(platform::OpenFolderInFolderNoFollow(folder, "..", death, id));
  uint64_t created = 0;
  ASSERT_TRUE(platform::CreationFileTime(folder_, created));
  EXPECT_GT(created, 116444736000000000ull);
}

TEST_F(WindowsIdentity, CheckedRemovalRefusesWhatItMust) {
  platform::SystemHandle folder;
  platform::FileIdentity id, recording;
  ASSERT_TRUE(platform::OpenFolderNoFollow(folder_, folder, id));
  ASSERT_TRUE(platform::IdentityInFolder(folder, "rec.mp4", recording));
  platform::RemovalChecks checks;
  checks.expected = &recording;
  checks.singleLink = true;
  checks.notOpen = true;
  // Open elsewhere (even with every sharing allowed): Windows' own refusal, 32.
  HANDLE reader = CreateFileW(fs::u8path(folder_ + "\\rec.mp4").wstring().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::RemoveFileChecked(folder, "rec.mp4", checks), 32);
  CloseHandle(reader);
  // Another name for the same file.
  ASSERT_TRUE(CreateHardLinkW(fs::u8path(folder_ + "\\copy.mp4").wstring().c_str(),
                              fs::u8path(folder_ + "\\rec.mp4").wstring().c_str(), nullptr));
  platform::FileIdentity linked;
  ASSERT_TRUE(platform::IdentityInFolder(folder, "rec.mp4", linked));
  checks.expected = &linked;
  EXPECT_EQ(platform::RemoveFileChecked(folder, "rec.mp4", checks), 31);
  ASSERT_TRUE(DeleteFileW(fs::u8path(folder_ + "\\copy.mp4").wstring().c_str()));
  ASSERT_TRUE(platform::IdentityInFolder(folder, "rec.mp4", linked));
  // Written since it was registered.
  Write(folder_ + "\\rec.mp4", "other video");
  EXPECT_EQ(platform::RemoveFileChecked(folder, "rec.mp4", checks), 116);
  ASSERT_TRUE(platform::IdentityInFolder(folder, "rec.mp4", linked));
  EXPECT_EQ(platform::RemoveFileChecked(folder, "rec.mp4", checks), 0);
  EXPECT_FALSE(fs::exists(fs::u8path(folder_ + "\\rec.mp4")));
  EXPECT_EQ(platform::RemoveFileChecked(folder, "rec.mp4", checks), 2);
  ASSERT_TRUE(CreateDirectoryW(fs::u8path(folder_ + "\\death").wstring().c_str(), nullptr));
  EXPECT_EQ(platform::RemoveFileChecked(folder, "death", platform::RemovalChecks{}), 21);
}

TEST_F(WindowsIdentity, WritesInTheHeldFolder) {
  platform::SystemHandle folder;
  platform::FileIdentity id;
  ASSERT_TRUE(platform::OpenFolderNoFollow(folder_, folder, id));
  ASSERT_TRUE(CreateHardLinkW(fs::u8path(folder_ + "\\other-name").wstring().c_str(),
                              fs::u8path(folder_ + "\\rec.mp4").wstring().c_str(), nullptr));
  // A whole write makes a new file: the other name keeps the old content.
  ASSERT_TRUE(platform::WriteFileInFolder(folder, "rec.mp4", "new", false));
  EXPECT_EQ(test::ReadFileText(folder_ + "\\rec.mp4"), "new");
  EXPECT_EQ(test::ReadFileText(folder_ + "\\other-name"), "video");
  ASSERT_TRUE(platform::WriteFileInFolder(folder, "cleanup.log", "one\n", true));
  ASSERT_TRUE(platform::WriteFileInFolder(folder, "cleanup.log", "two\n", true));
  EXPECT_EQ(test::ReadFileText(folder_ + "\\cleanup.log"), "one\ntwo\n");
  ASSERT_TRUE(CreateDirectoryW(fs::u8path(folder_ + "\\death").wstring().c_str(), nullptr));
  EXPECT_FALSE(platform::WriteFileInFolder(folder, "death", "x", true));
  EXPECT_FALSE(platform::WriteFileInFolder(folder, "death", "x", false));
  // A new log in place of the old one, open for writing; the other name keeps its content.
  ASSERT_TRUE(CreateHardLinkW(fs::u8path(folder_ + "\\old-log").wstring().c_str(),
                              fs::u8path(folder_ + "\\cleanup.log").wstring().c_str(), nullptr));
  platform::SystemHandle log;
  ASSERT_TRUE(platform::CreateFileInFolder(folder, "cleanup.log", log));
  ASSERT_TRUE(platform::WriteAll(log, "three\n", 6));
  log.Close();
  EXPECT_EQ(test::ReadFileText(folder_ + "\\cleanup.log"), "three\n");
  EXPECT_EQ(test::ReadFileText(folder_ + "\\old-log"), "one\ntwo\n");
  EXPECT_FALSE(platform::CreateFileInFolder(folder, "death", log));
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(folder, entries));
  EXPECT_EQ(entries.size(), 5u) << "a private name was left behind";
}

// A file another program writes by its path: made in a private folder inside the
// target folder, put in place by rename over a file, never over a folder; nothing
// of the private folder stays.
TEST_F(WindowsIdentity, AStagedFileTakesItsNameOnlyWhenPutInPlace) {
  platform::SystemHandle recording, clips;
  platform::FileIdentity id;
  ASSERT_TRUE(platform::OpenFolderNoFollow(folder_, recording, id));
  ASSERT_TRUE(platform::CreateFolderInFolderNoFollow(recording, "deathcam", clips, id));
  EXPECT_TRUE(id.directory);
  ASSERT_TRUE(platform::CreateFolderInFolderNoFollow(recording, "deathcam", clips, id));  // there already
  EXPECT_FALSE(platform::CreateFolderInFolderNoFollow(recording, "rec.mp4", clips, id));  // a file
  ASSERT_TRUE(platform::CreateFolderInFolderNoFollow(recording, "deathcam", clips, id));
  const std::string at = folder_ + "\\deathcam";
  Write(at + "\\live_1.mp4", "old");
  {
    StagedFile clip;
    ASSERT_TRUE(clip.Begin(clips, at, "live_1.mp4"));
    EXPECT_EQ(clip.path().rfind(at + "\\", 0), 0u) << clip.path();
    Write(clip.path(), "new");
    EXPECT_EQ(test::ReadFileText(at + "\\live_1.mp4"), "old");
    EXPECT_EQ(clip.Commit(), 0);
  }
  EXPECT_EQ(test::ReadFileText(at + "\\live_1.mp4"), "new");
  ASSERT_TRUE(CreateDirectoryW(fs::u8path(at + "\\live_2.mp4").wstring().c_str(), nullptr));
  {
    StagedFile clip;
    ASSERT_TRUE(clip.Begin(clips, at, "live_2.mp4"));
    Write(clip.path(), "new");
    EXPECT_EQ(clip.Commit(), 21);
  }
  {
    StagedFile unfinished;  // never put in place: nothing of it stays
    ASSERT_TRUE(unfinished.Begin(clips, at, "live_3.mp4"));
    Write(unfinished.path(), "part");
  }
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(clips, entries));
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"live_1.mp4", "live_2.mp4"}));
}

}  // namespace
}  // namespace quiro
