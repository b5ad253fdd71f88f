#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace quiro {
namespace {

using Action = HostArguments::Action;

TEST(HostArguments, WhatEachCommandLineDoes) {
  const struct {
    std::vector<std::string> args;
    Action action;
    bool headless;
    const char* commandLine;
    const char* unknown;
  } cases[] = {
      {{}, Action::kRun, false, "", ""},
      {{"--startup-tray"}, Action::kRun, false, "--startup-tray", ""},
      {{"--after-update", "--startup-tray", "--headless"}, Action::kRun, true, "--after-update --startup-tray --headless", ""},
      {{"--help"}, Action::kHelp, false, "", ""},
      {{"-h"}, Action::kHelp, false, "", ""},
      {{"--headless", "--version"}, Action::kVersion, true, "--headless", ""},
      // The first that is not known decides, even before a --help after it.
      {{"--startup-tray", "--tray", "--help"}, Action::kUnknown, false, "--startup-tray", "--tray"},
      {{"--Headless"}, Action::kUnknown, false, "", "--Headless"},
      {{""}, Action::kUnknown, false, "", ""},
      {{"build/quiro"}, Action::kUnknown, false, "", "build/quiro"},
  };
  for (const auto& c : cases) {
    HostArguments parsed = ParseHostArguments(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args.front() + " ...";
    EXPECT_EQ(parsed.action, c.action) << label;
    EXPECT_EQ(parsed.headless, c.headless) << label;
    EXPECT_EQ(parsed.commandLine, c.commandLine) << label;
    EXPECT_EQ(parsed.unknown, c.unknown) << label;
  }
}

}  // namespace
}  // namespace quiro
