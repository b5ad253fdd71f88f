#include "engine_host/highlight_job.h"

#include <memory>
#include <mutex>

#include "account/account.h"
#include "capture/capture_sources.h"
#include "common/host_events.h"
#include "common/json.h"
#include "common/storage.h"
#include "common/workers.h"
#include "engine_host/engine_launch.h"
#include "engine_host/engine_output.h"
#include "media/cleanup.h"
#include "media/media_files.h"
#include "platform/file_identity.h"
#include "platform/files.h"

namespace quiro {

namespace {

constexpr size_t kGameFileLimit = 32;
constexpr size_t kReportLimit = 8388608;  // report.json and events.json
constexpr uint32_t kWaitStepMs = 250;
constexpr uint32_t kAiExitWaitMs = 5000;

bool StopRequested() { return ThisWorkerStop().stop_requested(); }

std::string In(const std::string& folder, const std::string& name) {
  return platform::JoinPath(folder, name);
}

// The engine's arguments for one recording folder.
bool HighlightArguments(const std::string& folder, const std::string& method, const std::string& output,
                        CommandLine& args) {
  args = {In(folder, "rec.mp4")};
  std::string game = ReadSmallFile(In(folder, kGameFileName), kGameFileLimit);
  if (game == "eternal_return" || game == "valorant") {
    // Only League recordings carry the game's own events.
    if (method != "model") return false;
    args.insert(args.end(), {"--game", game});
  } else {
    args.insert(args.end(), {"--events", In(folder, "events.json"), "--deaths", In(folder, "death")});
  }
  args.insert(args.end(), {"--select", method, "--watermarked-source", "--height", "1280", "--out", output});
  return true;
}

}  // namespace

void PostClipsEvent(std::string_view name, std::string_view method, std::string_view state,
                    std::string_view report, std::string_view events) {
  PostHostEvent(JsonEvent("clips")
                    .Str("game", name)
                    .Str("mode", method)
                    .Str("state", state)
                    .RawObject("report", report)
                    .RawObject("events", events));
}

void PostAiEvent(std::string_view state) { PostHostEvent(JsonEvent("ai").Str("state", state)); }

void PostAiProgress(uint64_t done, uint64_t total) {
  PostHostEvent(JsonEvent("ai")
                    .Str("state", "progress")
                    .Num("done", static_cast<int64_t>(done))
                    .Num("total", static_cast<int64_t>(total)));
}

void RunHighlightJob(MediaLibrary& media, const std::string& name, const std::string& method, int32_t generation) {
  HeldLock job = media.TakeHighlightJob();
  const std::atomic<int32_t>& current = media.account().signedInGeneration;
  auto fail = [&] { PostClipsEvent(name, method, "fail", {}, {}); };
  if (current.load() != generation) return fail();

  // Only this run's own recording of this sign-in, as it was registered.
  const std::string folder = In(GamesFolder(), name);
  std::shared_ptr<CaptureSource> source = media.captureSources().Find(folder);
  if (!source || source->generation != generation || !source->Unchanged(folder)) return fail();
  PostClipsEvent(name, method, "run", {}, {});

  const std::string output = In(folder, method);
  media.clips.PurgeClipRegistry(output, generation);
  EngineCommand base = EngineBaseCommand();
  CommandLine args;
  if (!HighlightArguments(folder, method, output, args)) return fail();

  // The engine's output of this run only; without a log it runs all the same.
  platform::SystemHandle log;
  platform::CreateFileInFolder(source->folder, method + ".log", log);
  uint32_t code = 1;
  {
    EngineProcess engine;
    if (LaunchEngine(base, args, log.valid() ? &log : nullptr, engine)) {
      // No time limit but the sign-in: a sign-out, another sign-in or the
      // host's end stop the wait at once, and the scope's end kills the engine.
      while (current.load() == generation && !StopRequested()) {
        platform::WaitResult waited = engine.process.Wait(kWaitStepMs);
        if (waited == platform::WaitResult::kExited) {
          if (current.load() == generation && !engine.process.ExitCode(code)) code = 1;
          break;
        }
        if (waited == platform::WaitResult::kFailed) break;
      }
    }
    engine.Close();
  }
  log.Close();

  std::string report = code == 0 ? ReadPageFile(In(output, "report.json"), kReportLimit) : std::string();
  if (report.empty() || current.load() != generation || !source->Unchanged(folder)) return fail();

  int count = media.clips.RegisterShorts(output, report, generation);
  std::string events = ReadPageFile(In(folder, "events.json"), kReportLimit);
  PostClipsEvent(name, method, "done", report, events);
  // RemoveRecording frees the registry's hold; this job's must be gone first.
  source.reset();
  if (count == 0) RemoveRecording(media, folder);
}

void RunAi(MediaLibrary&, const std::string& action) {
  bool answered = false;
  EngineCommand base = EngineBaseCommand();
  platform::SystemHandle outputRead, outputWrite;
  int error = 0;
  if (platform::CreatePipe(outputRead, outputWrite, 0, error)) {
    EngineProcess engine;
    bool started = LaunchEngine(base, {"ai", action}, &outputWrite, engine);
    // From here only the engine and what it starts can write: their end is the
    // end of the output.
    outputWrite.Close();
    if (started) {
      EngineLines lines;
      auto handle = [&answered](std::string_view text) {
        AiLine line = ReadAiLine(text);
        if (line.kind == AiLine::Kind::kFinal) {
          PostAiEvent(line.state);
          answered = true;
        } else if (line.kind == AiLine::Kind::kProgress) {
          PostAiProgress(std::stoull(line.done), std::stoull(line.total));
        }
      };
      char chunk[4096];
      bool killed = false;
      for (;;) {
        size_t got = 0;
        platform::ReadResult read = platform::ReadSome(outputRead, chunk, sizeof chunk, kWaitStepMs, got);
        if (read == platform::ReadResult::kData) {
          lines.Feed(std::string_view(chunk, got), handle);
        } else if (read == platform::ReadResult::kTimeout) {
          // The host is stopping: a download is not waited for.
          if (!StopRequested()) continue;
          if (killed) break;
          engine.scope.Close();
          killed = true;
        } else {
          break;
        }
      }
      engine.process.Wait(kAiExitWaitMs);
    }
    engine.Close();
  }
  if (!answered) PostAiEvent("failed");
}

}  // namespace quiro
