// Subcommands of the `vexo` tool. Each tools/cmd_<name>.cpp defines one static Command that adds
// its subcommand to the application; main() knows none of them by name.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace vexo_tool {

// Exit codes a script can rely on.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // unreadable or damaged input, failed operation
inline constexpr int kExitUsage = 2;    // bad command line

// Stops the command with a message on stderr and the given exit code.
[[noreturn]] void Fail(const std::string& message, int code = kExitFailure);

class Command {
 public:
  using Setup = std::function<void(CLI::App& app)>;
  Command(int order, Setup setup);
  static void AddAll(CLI::App& app);
};

}  // namespace vexo_tool
