#include "shell/page_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "child_server.h"
#include "platform/origins.h"
#include "platform/resources.h"

namespace quiro {
namespace {

std::string ReadSource(const std::string& relative) {
  std::ifstream f(test::SourcePath(relative), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string Origin(const std::string& rest) { return platform::kInterfaceOriginPrefix + rest; }

TEST(PageServer, ServesTheTableFromMemoryAndRefusesTheRest) {
  struct Case {
    std::string uri;
    int status;
    std::string file;  // in web/, for 200
    std::string type;
  };
  const Case cases[] = {
      {Origin("index.html?app=1"), 200, "index.html", "text/html; charset=utf-8"},
      {Origin("clips.js#x"), 200, "clips.js", "text/javascript; charset=utf-8"},
      {Origin("quiro.css?v=2#top"), 200, "quiro.css", "text/css; charset=utf-8"},
      {Origin("ic/like.svg"), 200, "ic/like.svg", "image/svg+xml"},
      {Origin("art/private-lock.png"), 200, "art/private-lock.png", "image/png"},
      {Origin("art/lol-anima-squad.jpg"), 200, "art/lol-anima-squad.jpg", "image/jpeg"},
      {Origin("Index.html"), 404, "", ""},
      {Origin("art/"), 404, "", ""},
      {Origin(""), 404, "", ""},
      {Origin("?app=1"), 404, "", ""},
      {Origin("index.html/"), 404, "", ""},
      {Origin("./index.html"), 404, "", ""},
      {Origin("web/index.html"), 404, "", ""},
      {Origin("%69ndex.html"), 404, "", ""},
  };
  for (const Case& c : cases) {
    platform::ResourceResponse r;
    ASSERT_TRUE(ServeInterfaceResource(c.uri, r)) << c.uri;
    EXPECT_EQ(r.status, c.status) << c.uri;
    if (c.status == 200) {
      EXPECT_EQ(r.reason, "OK");
      EXPECT_EQ(r.headers, "Content-Type: " + c.type + "\r\nCache-Control: no-store") << c.uri;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data), r.size), ReadSource("web/" + c.file))
          << c.uri;
    } else {
      EXPECT_EQ(r.reason, "Not Found");
      EXPECT_EQ(r.headers, "");
      EXPECT_EQ(r.size, 0u);
    }
  }
}

TEST(PageServer, LeavesOtherOriginsAlone) {
  for (std::string uri : {std::string(platform::kMediaOrigin) + "/20250101-120000/rec.mp4",
                          std::string("https://quiro.gg/api/client/video/abcdefghijkl.mp4"),
                          std::string(platform::kInterfaceOriginPrefix).substr(0, 8), std::string()}) {
    platform::ResourceResponse r;
    EXPECT_FALSE(ServeInterfaceResource(uri, r)) << uri;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(PageServer, ContentTypesByTheLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.html", "text/html; charset=utf-8"}, {"a.css", "text/css; charset=utf-8"},
      {"a.js", "text/javascript; charset=utf-8"}, {"a.svg", "image/svg+xml"},
      {"a.png", "image/png"}, {"a.jpg", "image/jpeg"}, {"a.json", "application/json"},
      {"a.woff2", "font/woff2"}, {"a.min.js", "text/javascript; charset=utf-8"},
      {"a.JPG", "application/octet-stream"}, {"a.jpeg", "application/octet-stream"},
      {"html", "application/octet-stream"}, {"a.", "application/octet-stream"},
      {"a.js.map", "application/octet-stream"},
  };
  for (auto [name, type] : cases) EXPECT_EQ(ContentTypeFor(name), type) << name;
}

// The page table comes from the resource list; the ids are fixed.
TEST(PageServer, EveryPageHasItsFixedId) {
  const char* names[] = {"art/eternal-return-empty.jpg", "art/lol-anima-squad.jpg", "art/private-lock.png",
                         "art/valorant-empty.jpg", "catalog.js", "clips.js", "quiro.css", "quiro.js", "home.js",
                         "ic/eternal-return-tab.svg", "ic/funny.svg", "ic/like.svg", "ic/lol-client.png",
                         "ic/lol-tab.svg", "ic/valorant-tab.svg", "index.html", "frame.js", "main.js"};
  int id = 1001;
  for (const char* name : names) EXPECT_EQ(InterfaceResourceId(name), id++) << name;
  for (const char* other : {"icon.png", "engine.zip", "watermark.png", "", "mockup.html"})
    EXPECT_EQ(InterfaceResourceId(other), 0) << other;
}

TEST(PageServer, TheOtherResourcesAreEmbeddedTheSameWay) {
  const std::pair<int, std::string> files[] = {
      {101, test::SourcePath("resources/icon.png")},
      {102, test::SourcePath("resources/watermark.png")},
      // The engine archive is a build product.
      {103, std::string(QUIRO_BINARY_DIR) + "/resources/engine.zip"}};
  for (const auto& [id, file] : files) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(platform::LoadResource(id, data, size)) << id;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), test::ReadFileText(file)) << id;
  }
  // The watermark is a 360 x 104 PNG (width and height in its header).
  const unsigned char* png = nullptr;
  size_t size = 0;
  ASSERT_TRUE(platform::LoadResource(102, png, size));
  ASSERT_GT(size, 24u);
  auto be32 = [png](size_t at) {
    return (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16) | (uint32_t(png[at + 2]) << 8) | png[at + 3];
  };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(png) + 1, 3), "PNG");
  EXPECT_EQ(be32(16), 360u);
  EXPECT_EQ(be32(20), 104u);
  const unsigned char* none = nullptr;
  EXPECT_FALSE(platform::LoadResource(1019, none, size));
}

}  // namespace
}  // namespace quiro
