// quenta: enhances image files from the command line through the real stack:
// the host's Lua environment, the plug-in, and a Lua script per file that calls
// Quenta as the host application's scripts do. Main thread; the engine inside
// the plug-in may use more.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "cli/cli_options.h"
#include "cli/file_job.h"
#include "cli/interrupt.h"
#include "cli/metadata_copy.h"
#include "cli/plugin_session.h"
#include "host/program_files.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

// Every file in turn; a failed one does not stop the others, a Ctrl-C does.
int runBatch(lua_State* L, const std::vector<PlannedFile>& plan, const CliOptions& options) {
  ProgressDisplay display;
  display.mode = chooseDisplayMode(options.quiet);
  const JobSettings settings{options.quality, options.waitForCancelAt};
  int failures = 0;
  const int total = static_cast<int>(plan.size());
  for (int i = 0; i < total; ++i) {
    const PlannedFile& file = plan[static_cast<std::size_t>(i)];
    beginFile(display, file.input.empty() ? "sample page" : file.input, i + 1, total);
    const JobResult result = runFileJob(L, file, settings, display);
    if (result == JobResult::Cancelled || interrupted()) {
      showProblem(display, "cancelled" + std::string(total > 1 ? ": the remaining files were not started" : ""));
      return kExitCancelled;
    }
    if (result == JobResult::Failed) ++failures;
  }
  if (failures > 0 && total > 1)
    showNotice(display, std::to_string(failures) + " of " + std::to_string(total) + " files failed");
  return failures > 0 ? kExitFailed : 0;
}

int runWithPlugin(const std::vector<PlannedFile>& plan, const CliOptions& options) {
  const std::string plugin = options.plugin.empty() ? besideThisProgram("quenta.so") : options.plugin;
  char error[1024];
  lua_State* L = openPluginSession(plugin.c_str(), error, sizeof error);
  if (!L) {
    std::fprintf(stderr, "quenta: %s\n", error);
    return kExitFailed;
  }
  startMetadataSupport();
  const int status = runBatch(L, plan, options);
  stopMetadataSupport();
  closePluginSession(L);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CliOptions options;
  const int parsed = parseCliOptions(argc, argv, options);
  if (parsed >= 0) return parsed;
  std::vector<PlannedFile> plan;
  std::string error;
  if (!planOutputs(PlanRequest{options.inputs, options.output, options.compare}, plan, error)) {
    std::fprintf(stderr, "quenta: %s\n", error.c_str());
    return kExitUsage;
  }
  installInterruptHandlers();
  try {
    return runWithPlugin(plan, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quenta: %s\n", e.what());
    return kExitFailed;
  }
}
