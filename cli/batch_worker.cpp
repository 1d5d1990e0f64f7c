// A batch's worker process (see batch_worker.h). Main thread of the worker;
// the engine inside the plug-in may use more, within the worker's processors.
#include "cli/batch_worker.h"

#include <sys/prctl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/interrupt.h"
#include "cli/plugin_session.h"
#include "colour/colour_space.h"
#include "host/cancel_event.h"
#include "imagefiles/metadata/metadata_copy.h"

namespace {

// The next file index, or -1 at the end of the commands.
int nextFile(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    if (c == '\n') break;
    line += c;
  }
  return std::atoi(line.c_str());
}

void sendLine(int fd, char kind, int file, const std::string& text) {
  const std::string line = std::string(1, kind) + " " + std::to_string(file) + " " + text + "\n";
  for (std::size_t at = 0; at < line.size();) {
    const ssize_t done = write(fd, line.data() + at, line.size() - at);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    at += static_cast<std::size_t>(done);
  }
}

// A worker whose main process is gone stops with it: SIGTERM cancels its file, leaving nothing partial.
void endWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) raise(SIGTERM);
}

void runFiles(lua_State* L, const std::vector<PlannedFile>& plan, const BatchSettings& settings, WorkerPipes pipes) {
  ColourSpaceCache colourSpaces;  // --keep-colour: one colour space made serves every file of its profile
  for (int index = nextFile(pipes.commands); index >= 0; index = nextFile(pipes.commands)) {
    if (static_cast<std::size_t>(index) >= plan.size()) break;
    ProgressDisplay display;
    display.mode = DisplayMode::Report;
    display.reportFd = pipes.reports;
    display.fileIndex = index;
    const PlannedFile& file = plan[static_cast<std::size_t>(index)];
    beginFile(display, file.input, index + 1, static_cast<int>(plan.size()));
    JobResult result = JobResult::Failed;
    FileFacts facts;
    facts.reason = FileReason::Io;
    try {
      result = runFileJob(L, file, settings.job, display, facts, &colourSpaces);
    } catch (const std::exception& e) {
      showProblem(display, file.input + ": " + e.what());
    }
    // A cancelled worker takes no more files: the main process cancels the others.
    const int signal = interruptSignal();
    const std::string done = std::to_string(static_cast<int>(result)) + " " + std::to_string(signal) + " " +
                             std::to_string(static_cast<int>(facts.reason)) + " " + std::to_string(facts.width) + " " +
                             std::to_string(facts.height) + " " + std::to_string(facts.pages) + " " +
                             std::to_string(facts.pixels);
    sendLine(pipes.reports, 'D', index, done);
    if (result == JobResult::Cancelled || signal != 0) break;
  }
}

}  // namespace

int runWorker(const std::vector<PlannedFile>& plan, const BatchSettings& settings, WorkerPipes pipes) {
  endWithParent(getppid());
  // Ctrl-C at the terminal reaches the main process only, which passes it on once.
  setpgid(0, 0);
  char error[1024];
  lua_State* L = openPluginSession(settings.plugin.c_str(), error, sizeof error);
  if (!L) {
    sendLine(pipes.reports, 'F', -1, error);
    closeCancelEvent();
    return 1;
  }
  startMetadataSupport();
  runFiles(L, plan, settings, pipes);
  stopMetadataSupport();
  closePluginSession(L);
  // The worker ends with _exit, which runs no exit handler.
  closeCancelEvent();
  return 0;
}
