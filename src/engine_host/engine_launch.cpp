#include "engine_host/engine_launch.h"

#include <cstdint>

#include "common/storage.h"
#include "engine_host/engine_package.h"
#include "media/media_files.h"
#include "platform/files.h"

namespace quiro {

const std::string_view kEngineBootstrap =
    "import io, logging, runpy, sys, tempfile, zipfile\n"
    "with tempfile.TemporaryDirectory(prefix='quiro-engine-') as root:\n"
    "    with zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read())) as archive:\n"
    "        archive.extractall(root)\n"
    "    sys.path.insert(0, root)\n"
    "    try:\n"
    "        runpy.run_module('quiro', run_name='__main__', alter_sys=True)\n"
    "    finally:\n"
    "        logging.shutdown()\n";

namespace {

bool Exists(const std::string& path) {
  uint64_t unused = 0;
  return !path.empty() && platform::LastWriteFileTime(path, unused);
}

}  // namespace

EngineCommand EngineBaseCommand(const std::string& shipped, const std::string& system,
                                const std::string& development, const std::string& pipelineFolder) {
  EngineCommand command;
  for (const std::string& interpreter : {shipped, system}) {
    if (!Exists(interpreter)) continue;
    // Isolated (no user site, no PYTHON* settings), no byte-code files.
    command.argv = {interpreter, "-I", "-B", "-c", std::string(kEngineBootstrap)};
    command.packageOnInput = true;
    command.workingFolder = ExecutableFolder();
    return command;
  }
  command.argv = {development, "-m", "quiro"};
  command.workingFolder = pipelineFolder;
  return command;
}

EngineCommand EngineBaseCommand() {
  return EngineBaseCommand(platform::JoinPath(ExecutableFolder(), platform::BundledPythonPath()),
                           platform::SystemPythonPath(), platform::DevelopmentPythonName(),
                           EnvironmentValue("QUIRO_PIPELINE"));
}

bool LaunchEngine(const EngineCommand& command, const CommandLine& arguments,
                  const platform::SystemHandle* output, EngineProcess& engine) {
  const unsigned char* package = nullptr;
  size_t size = 0;
  platform::SystemHandle inputRead, inputWrite;
  int error = 0;
  if (command.packageOnInput) {
    if (!EnginePackage(package, size) || size == 0) return false;
    // Room for the whole package, where the system allows it, so that the one
    // write below does not wait for the interpreter.
    if (!platform::CreatePipe(inputRead, inputWrite, size, error)) return false;
  }
  if (!engine.scope.Create(error)) return false;

  CommandLine argv = command.argv;
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::SpawnOptions options;
  options.workingFolder = command.workingFolder;
  options.scope = &engine.scope;
  bool started = platform::SpawnProcess(argv, command.packageOnInput ? &inputRead : nullptr, output, output,
                                        engine.process, error, options);
  inputRead.Close();
  if (!started) {
    engine.scope.Close();
    return false;
  }
  if (!engine.scope.Assign(engine.process)) {
    engine.process.Terminate(1);
    return true;  // it ran; the caller sees exit code 1
  }
  if (command.packageOnInput) {
    if (!platform::WriteAll(inputWrite, package, size)) engine.process.Terminate(1);
    inputWrite.Close();  // end of file for the interpreter
  }
  return true;
}

}  // namespace quiro
