// `vexo`: the command line of the movie library. Every tools/cmd_<name>.cpp adds its subcommand
// through a static Command (command.h); main() only builds the application and runs it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "command.h"
#include "output_file.h"

namespace vexo_tool {

namespace {

std::vector<std::pair<int, Command::Setup>>& Registry() {
  static std::vector<std::pair<int, Command::Setup>> commands;
  return commands;
}

}  // namespace

Command::Command(int order, Setup setup) { Registry().emplace_back(order, std::move(setup)); }

void Command::AddAll(CLI::App& app) {
  auto& r = Registry();
  std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& c : r) c.second(app);
}

void Fail(const std::string& message, int code) {
  std::fflush(stdout);
  RemoveUnfinishedOutputs();
  std::fprintf(stderr, "vexo: %s\n", message.c_str());
  std::exit(code);
}

}  // namespace vexo_tool

int main(int argc, char** argv) {
  CLI::App app{"vexo: make, inspect and play movies of both generations", "vexo"};
  app.require_subcommand(1);
  vexo_tool::Command::AddAll(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : vexo_tool::kExitUsage;
  }
  return vexo_tool::kExitOk;
}
