#pragma once
// Process environment.
#include <optional>
#include <string>

namespace quiro::platform {

// Value of an environment variable; nullopt when unset.
std::optional<std::string> GetEnv(const std::string& name);
bool SetEnv(const std::string& name, const std::string& value);
bool UnsetEnv(const std::string& name);

// Separator between entries of PATH (";" on Windows, ":" here).
char PathListSeparator();

}  // namespace quiro::platform
