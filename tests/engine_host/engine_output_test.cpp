// What the host gives the engine and reads back without running it: the
// bootstrap, the base command in each form, the model-files job's lines from a
// bounded buffer, and the two events.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "child_server.h"
#include "common/host_events.h"
#include "engine_host/engine_launch.h"
#include "engine_host/engine_output.h"
#include "engine_host/highlight_job.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

TEST(EngineBootstrap, NineLinesOf372Characters) {
  EXPECT_EQ(kEngineBootstrap.size(), 372u);
  EXPECT_EQ(std::count(kEngineBootstrap.begin(), kEngineBootstrap.end(), '\n'), 9);
  EXPECT_EQ(kEngineBootstrap.back(), '\n');
  EXPECT_EQ(kEngineBootstrap.find_first_of("\t\r"), std::string_view::npos);
}

TEST(EngineBaseCommand, TheFirstInterpreterThereElseTheDevelopmentForm) {
  std::string dir = test::MakeTempFolder("engine-command");
  std::string shipped = dir + "/runtime/python/bin/python3", system = dir + "/usr/bin/python3";
  auto standard = [](const std::string& interpreter) {
    return CommandLine{interpreter, "-I", "-B", "-c", std::string(kEngineBootstrap)};
  };
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::string pipeline;
    CommandLine argv;
    bool packageOnInput;
    bool inPipeline;  // else the executable's folder (standard) or the host's own (empty)
  } cases[] = {
      {"shipped and system", {shipped, system}, "", standard(shipped), true, false},
      {"system only", {system}, dir, standard(system), true, false},
      {"neither, with a pipeline folder", {}, dir, {"python3", "-m", "quiro"}, false, true},
      {"neither", {}, "", {"python3", "-m", "quiro"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir + "/runtime");
    fs::remove_all(dir + "/usr");
    for (const std::string& file : c.present) {
      fs::create_directories(fs::path(file).parent_path());
      fs::copy_file("/bin/true", file);
    }
    EngineCommand command = EngineBaseCommand(shipped, system, "python3", c.pipeline);
    EXPECT_EQ(command.argv, c.argv);
    EXPECT_EQ(command.packageOnInput, c.packageOnInput);
    if (c.inPipeline) EXPECT_EQ(command.workingFolder, dir);
    else if (c.packageOnInput) EXPECT_FALSE(command.workingFolder.empty());
    else EXPECT_EQ(command.workingFolder, "");
  }
  fs::remove_all(dir);
}

TEST(AiLines, FinalAnswersAndProgressAsWritten) {
  struct Case {
    const char* line;
    AiLine::Kind kind;
    const char* state;
    const char* done;
    const char* total;
  } cases[] = {
      {"ready", AiLine::Kind::kFinal, "ready", "", ""},
      {"missing", AiLine::Kind::kFinal, "missing", "", ""},
      {"failed", AiLine::Kind::kFinal, "failed", "", ""},
      {"progress 1048576 4294967296", AiLine::Kind::kProgress, "", "1048576", "4294967296"},
      {"progress 0 0", AiLine::Kind::kProgress, "", "0", "0"},
      {"progress 999999999999999 1", AiLine::Kind::kProgress, "", "999999999999999", "1"},
      {"progress 1000000000000000 1", AiLine::Kind::kOther, "", "", ""},  // 16 digits
      {"progress 5", AiLine::Kind::kOther, "", "", ""},
      {"progress 5 6 7", AiLine::Kind::kOther, "", "", ""},
      {"progress -5 6", AiLine::Kind::kOther, "", "", ""},
      {" progress 5 6", AiLine::Kind::kOther, "", "", ""},
      {"ready ", AiLine::Kind::kOther, "", "", ""},
      {"AI files: failed", AiLine::Kind::kOther, "", "", ""},
      {"", AiLine::Kind::kOther, "", "", ""},
  };
  std::string longest = "progress " + std::string(65000, '1') + " 1";
  EXPECT_EQ(ReadAiLine(longest).kind, AiLine::Kind::kOther);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    AiLine line = ReadAiLine(c.line);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.state, c.state);
    EXPECT_EQ(line.done, c.done);
    EXPECT_EQ(line.total, c.total);
  }
}

TEST(EngineLines, LinesInPiecesAndARunawayLineInBoundedMemory) {
  EngineLines lines;
  std::vector<std::string> seen;
  auto collect = [&seen](std::string_view line) { seen.emplace_back(line); };
  for (std::string_view piece : {"prog", "ress 1 2\r\nrea", "dy\n\n", "missing"}) lines.Feed(piece, collect);
  EXPECT_EQ(seen, (std::vector<std::string>{"progress 1 2", "ready", ""}));
  EXPECT_EQ(lines.buffered(), 7u);  // "missing" waits for its line feed

  // Ten megabytes without a line feed, in the job's chunks.
  seen.clear();
  std::string chunk(4096, 'x');
  size_t most = 0;
  for (int i = 0; i < 2560; ++i) {
    lines.Feed(chunk, collect);
    most = std::max(most, lines.buffered());
  }
  EXPECT_LE(most, kEngineLineBufferLimit);
  EXPECT_TRUE(seen.empty());
  lines.Feed("\nready\n", collect);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::string(seen[0].size(), 'x'));
  EXPECT_LE(seen[0].size(), kEngineLineBufferLimit);
  EXPECT_EQ(seen[1], "ready");
}

TEST(EngineEvents, MembersInOrderAndOnlyObjectsInserted) {
  std::vector<std::string> events;
  ShellPort port;
  port.postEvent = [&events](std::string e) { events.push_back(std::move(e)); };
  InstallShellPort(std::move(port));
  PostClipsEvent("20250131-214501", "kill", "run", {}, {});
  PostClipsEvent("20250131-214501", "model", "done", "{\"shorts\": []}", "{\"events\":[]}");
  // A report that is no object still counts, but is not inserted.
  PostClipsEvent("20250131-214501", "kill", "done", "[1]", "{}");
  PostAiProgress(1048576, 4294967296);
  PostAiEvent("missing");
  InstallShellPort({});
  EXPECT_EQ(events,
            (std::vector<std::string>{
                R"({"type":"clips","game":"20250131-214501","mode":"kill","state":"run"})",
                R"({"type":"clips","game":"20250131-214501","mode":"model","state":"done",)"
                R"("report":{"shorts": []},"events":{"events":[]}})",
                R"({"type":"clips","game":"20250131-214501","mode":"kill","state":"done","events":{}})",
                R"({"type":"ai","state":"progress","done":1048576,"total":4294967296})",
                R"({"type":"ai","state":"missing"})",
            }));
}

}  // namespace
}  // namespace quiro
