#include "platform/linux/gstmedia/media_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child_server.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

// A games folder with one recording, a file outside it and the usual traps.
class MediaOrigin : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = test::MakeTempFolder("media");
    games_ = base_ + "/games";
    fs::create_directories(games_ + "/20250101-120000/death");
    Write(games_ + "/20250101-120000/rec.mp4", "video");
    Write(games_ + "/20250101-120000/death/death_1_01m02s.mp4", "clip");
    Write(games_ + "/20250101-120000/a b.mp4", "spaced");
    Write(base_ + "/secret.txt", "outside");
    fs::create_symlink(base_ + "/secret.txt", games_ + "/20250101-120000/link.mp4");
    fs::create_directory_symlink(base_, games_ + "/up");
    fs::create_hard_link(base_ + "/secret.txt", games_ + "/20250101-120000/hard.mp4");
    mkfifo((games_ + "/20250101-120000/pipe.mp4").c_str(), 0600);
  }
  void TearDown() override { fs::remove_all(base_); }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // The file's contents, or "refused".
  std::string Open(const std::string& rest) {
    std::string uri = std::string(QUIRO_MEDIA_SCHEME "://" QUIRO_MEDIA_HOST "/") + rest;
    int fd = quiro_media_open(games_.c_str(), uri.c_str());
    if (fd < 0) return "refused";
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    return n < 0 ? "unreadable" : std::string(buffer, static_cast<size_t>(n));
  }

  std::string base_, games_;
};

TEST_F(MediaOrigin, ServesFilesOfTheGamesFolderOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"20250101-120000/rec.mp4", "video"},
      {"20250101-120000/death/death_1_01m02s.mp4", "clip"},
      {"20250101-120000/rec.mp4?t=3#x", "video"},
      {"20250101-120000/a%20b.mp4", "spaced"},
      {"20250101-120000/%72ec.mp4", "video"},
      // Out of the folder, decoded or not.
      {"../secret.txt", "refused"},
      {"20250101-120000/../../secret.txt", "refused"},
      {"%2e%2e/secret.txt", "refused"},
      {"%2E%2E/secret.txt", "refused"},
      {"20250101-120000%2f..%2f..%2fsecret.txt", "refused"},
      {"./20250101-120000/rec.mp4", "refused"},
      // Links are not followed, neither as the file nor as a folder on the way.
      {"20250101-120000/link.mp4", "refused"},
      {"up/secret.txt", "refused"},
      // Nor a file with another name: a hard link can make it any of the user's files.
      {"20250101-120000/hard.mp4", "refused"},
      // Folders, special files and malformed paths.
      {"20250101-120000", "refused"},
      {"20250101-120000/", "refused"},
      {"20250101-120000/death/", "refused"},
      {"", "refused"},
      {"20250101-120000//rec.mp4", "refused"},
      {"20250101-120000/pipe.mp4", "refused"},
      {"20250101-120000/rec.mp4%00.jpg", "refused"},
      {"20250101-120000/rec%2", "refused"},
      {"20250101-120000/missing.mp4", "refused"},
  };
  for (auto [rest, expected] : cases) EXPECT_EQ(Open(rest), expected) << rest;
}

TEST_F(MediaOrigin, OnlyItsOwnOriginAndAnExistingRoot) {
  std::string path = "/20250101-120000/rec.mp4";
  for (std::string uri : {"quiro-media://other" + path, "quiro://" QUIRO_MEDIA_HOST + path,
                          "file://" + games_ + path, games_ + path})
    EXPECT_LT(quiro_media_open(games_.c_str(), uri.c_str()), 0) << uri;
  std::string good = std::string(QUIRO_MEDIA_SCHEME "://" QUIRO_MEDIA_HOST) + path;
  EXPECT_LT(quiro_media_open("", good.c_str()), 0);
  EXPECT_LT(quiro_media_open(nullptr, good.c_str()), 0);
  EXPECT_LT(quiro_media_open((base_ + "/none").c_str(), good.c_str()), 0);
}

}  // namespace
}  // namespace quiro
