// The main process of a batch (see batch_runner.h). Main thread only.
#include "cli/batch_runner.h"

#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/batch_worker.h"
#include "cli/interrupt.h"
#include "cli/memory_limit.h"
#include "cli/process_activity.h"
#include "cli/progress_display.h"
#include "cli/run_report.h"
#include "host/cancel_event.h"
#include "imagefiles/image_source.h"
#include "platform/processors.h"

namespace {

// What a file costs in memory while in flight, by its pixels: the host's
// bitmap and the plug-in's working copy, then the working copy and the result
// (7 bytes a pixel; 7.5 measured with the codecs' own buffers, 24 MP in 171 MiB).
constexpr std::uint64_t kBytesPerPixel = 8;
// The picture as read, kept beside them for its alpha or for --strength's
// blend (4 bytes at most). The header does not say whether there is alpha, so it is always counted.
constexpr std::uint64_t kKeptPictureBytesPerPixel = 4;
constexpr std::uint64_t kKeepColourBytesPerPixel = 7;  // --keep-colour: the L*a*b* (6) and the grey sent (1)
// --compare: the first page as read and as written, both set upright, and the picture of the two side by side.
constexpr std::uint64_t kCompareBytesPerPixel = 24;
constexpr std::uint64_t kWorkerBytes = 48ull << 20;       // a worker's own Lua state, plug-in and libraries
constexpr std::uint64_t kUnknownFileBytes = 64ull << 20;  // a file whose header says nothing

struct Worker {
  pid_t pid = -1;
  int commands = -1;
  int reports = -1;
  int file = -1;  // the file in flight, -1 when idle
  int percent = 0;
  bool signalled = false;  // the main process has passed a signal on to it
  double fileStarted = 0;  // when the file in flight was handed out
  double wallStarted = 0;  // the same by the wall clock, for its record
  std::string message;     // the file's summary, its problem or why it was skipped
  std::vector<std::string> notices;
  std::string partial;           // a report line not yet complete
  double lastActive = 0;         // when it last reported or used processor time
  unsigned long long ticks = 0;  // its processor time then
  bool stallShown = false;       // its stall is named and not over
};

struct Batch {
  const std::vector<PlannedFile>& plan;
  const BatchSettings& settings;
  RunReport& report;
  std::vector<std::uint64_t> pixels;  // as each file's header declares them
  std::vector<std::uint64_t> cost;
  std::vector<Worker> workers;
  std::size_t next = 0;
  int done = 0;
  int failures = 0;
  int cancelled = 0;
  int skipped = 0;
  RunOutcome outcome{};
  bool cancelling = false;
  int cancelSignal = 0;  // what cancelled the batch, in this process or in a worker
  bool startFailed = false;
  std::uint64_t budget = 0;
  std::uint64_t inFlight = 0;
  double megapixelsDone = 0;
  double startSeconds = 0;
  bool bar = false;
  bool lineShown = false;
  double lastDrawn = 0;
  double lastStallCheck = 0;
};

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::uint64_t availableMemory() {
  std::FILE* info = std::fopen("/proc/meminfo", "r");
  unsigned long long kilobytes = 0;
  char line[256];
  while (info && std::fgets(line, sizeof line, info))
    if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) break;
  if (info) std::fclose(info);
  const std::uint64_t machine = kilobytes ? kilobytes * 1024 : std::uint64_t{4} << 30;
  return std::min(machine, controlGroupMemoryLeft());
}

// Worker `index` of `count` gets its own contiguous share of the processors (one at least).
void pinWorker(int index, int count) {
  const std::vector<int> cpus = processorNumbersOfThisProcess();
  if (cpus.empty()) return;
  const int total = static_cast<int>(cpus.size());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (count >= total) {
    CPU_SET(cpus[static_cast<std::size_t>(index % total)], &set);
  } else {
    for (int i = index * total / count; i < (index + 1) * total / count; ++i)
      CPU_SET(cpus[static_cast<std::size_t>(i)], &set);
  }
  sched_setaffinity(0, sizeof set, &set);
}

void clearLine(Batch& batch) {
  if (!batch.lineShown) return;
  std::fputs("\r\033[K", stderr);
  batch.lineShown = false;
}

// "quenta: 7 of 20 files, 3 in flight, 45%, 41.2 MP/s, about 1 min 05 s left" on a terminal, redrawn in place.
void drawLine(Batch& batch) {
  if (!batch.bar) return;
  double parts = batch.done;
  int busy = 0;
  for (const Worker& w : batch.workers)
    if (w.file >= 0) {
      parts += w.percent / 100.0;
      ++busy;
    }
  const double seconds = std::max(nowSeconds() - batch.startSeconds, 1e-3);
  const int total = static_cast<int>(batch.plan.size());
  const std::string left = timeLeftText(seconds, parts / total);
  std::fprintf(stderr, "\r\033[Kquenta: %d of %d files, %d in flight, %3d%%, %.1f MP/s%s%s", batch.done, total, busy,
               static_cast<int>(100 * parts / total), batch.megapixelsDone / seconds, left.empty() ? "" : ", ",
               left.c_str());
  std::fflush(stderr);
  batch.lineShown = true;
  batch.lastDrawn = nowSeconds();
}

// The overall line comes back at once, or (`redraw` false: a file's summary, whose end is
// reported next) when that end is counted, so that it never shows one file too few.
void showLine(Batch& batch, const std::string& text, bool redraw = true) {
  clearLine(batch);
  std::fprintf(stderr, "quenta: %s\n", text.c_str());
  if (redraw) drawLine(batch);
  std::fflush(stderr);
}

bool startWorker(Batch& batch, int index) {
  int commands[2], reports[2];
  if (pipe(commands) != 0) return false;
  if (pipe(reports) != 0) {
    close(commands[0]);
    close(commands[1]);
    return false;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(commands[1]);
    close(reports[0]);
    for (const Worker& other : batch.workers) {
      close(other.commands);
      close(other.reports);
    }
    pinWorker(index, batch.settings.workers);
    BatchSettings settings = batch.settings;
    settings.job.processors = processorsOfThisProcess();  // its share
    const int status = runWorker(batch.plan, settings, WorkerPipes{commands[0], reports[1]});
    std::fflush(nullptr);
    _exit(status);
  }
  close(commands[0]);
  close(reports[1]);
  if (pid < 0) {
    close(commands[1]);
    close(reports[0]);
    return false;
  }
  setpgid(pid, pid);  // as the worker does itself: whichever runs first
  Worker worker;
  worker.pid = pid;
  worker.commands = commands[1];
  worker.reports = reports[0];
  batch.workers.push_back(worker);
  return true;
}

bool fits(const Batch& batch, std::size_t file) {
  return batch.inFlight == 0 || batch.inFlight + batch.cost[file] <= batch.budget;
}

void dispatch(Batch& batch) {
  for (Worker& worker : batch.workers) {
    if (batch.cancelling || batch.report.failed || batch.next >= batch.plan.size() || !fits(batch, batch.next)) return;
    if (worker.file >= 0 || worker.commands < 0) continue;
    const std::string line = std::to_string(batch.next) + "\n";
    if (write(worker.commands, line.data(), line.size()) != static_cast<ssize_t>(line.size())) continue;
    worker.file = static_cast<int>(batch.next);
    worker.percent = 0;
    worker.fileStarted = nowSeconds();
    worker.lastActive = worker.fileStarted;
    worker.stallShown = false;
    worker.wallStarted = wallSeconds();
    worker.message.clear();
    worker.notices.clear();
    batch.inFlight += batch.cost[batch.next];
    ++batch.next;
  }
}

// A signal that reached this process or any worker cancels the whole batch:
// nothing new starts, and every other worker with a file in flight is cancelled
// once, through its cancel event as a host does it. Not by a signal: one that
// reached every process at once (scancel, a stopped pod) would then be the
// worker's second and end it at once, its cancel event left behind.
void cancelBatch(Batch& batch, int signal) {
  if (batch.cancelling) return;
  batch.cancelling = true;
  batch.cancelSignal = signal;
  for (Worker& worker : batch.workers)
    if (worker.file >= 0 && worker.pid > 0 && !worker.signalled) {
      worker.signalled = true;
      if (!signalCancelOf(worker.pid)) kill(worker.pid, signal);  // a worker still starting has no event yet
    }
}

std::string fileName(const PlannedFile& file) { return file.shownAs.empty() ? file.input : file.shownAs; }

void fileEnded(Batch& batch, Worker& worker, JobResult result, FileFacts facts) {
  const std::size_t file = static_cast<std::size_t>(worker.file);
  batch.inFlight -= batch.cost[file];
  ++batch.done;
  if (result == JobResult::Failed) ++batch.failures;
  if (result == JobResult::Skipped) ++batch.skipped;
  if (result == JobResult::Cancelled) {
    ++batch.cancelled;
    facts.reason = FileReason::Cancelled;
    worker.message = fileName(batch.plan[file]) + ": cancelled, nothing was written";
    showLine(batch, worker.message);
  }
  countFile(batch.outcome, result == JobResult::Failed, facts.reason);
  if (result == JobResult::Written) batch.megapixelsDone += static_cast<double>(facts.pixels) / 1e6;
  FileRecord record{result,
                    facts,
                    worker.message,
                    worker.notices,
                    worker.wallStarted,
                    wallSeconds(),
                    nowSeconds() - worker.fileStarted};
  reportFile(batch.report, batch.plan[file], record);
  worker.file = -1;
}

// "RESULT SIGNAL REASON WIDTH HEIGHT PAGES PIXELS": how the file ended, the
// signal that cancelled the worker (0: none) and the facts of its record.
void fileDone(Batch& batch, Worker& worker, const std::string& text) {
  int result = static_cast<int>(JobResult::Failed), signal = 0, reason = static_cast<int>(FileReason::Io);
  unsigned long long pixels = 0;
  FileFacts facts;
  std::sscanf(text.c_str(), "%d %d %d %u %u %u %llu", &result, &signal, &reason, &facts.width, &facts.height,
              &facts.pages, &pixels);
  facts.reason = static_cast<FileReason>(reason);
  facts.pixels = pixels;
  // A worker cancelled from outside (its own signal or event) cancels the batch.
  if (result == static_cast<int>(JobResult::Cancelled) || signal != 0) {
    worker.signalled = true;
    cancelBatch(batch, signal != 0 ? signal : SIGINT);
  }
  fileEnded(batch, worker, static_cast<JobResult>(result), facts);
}

// A worker's file as the lines name it.
std::string fileOf(const Batch& batch, const Worker& worker) {
  return fileName(batch.plan[static_cast<std::size_t>(worker.file)]);
}

// Neither a report nor processor time for the settings' stall time: the worker
// is named, once until it goes on. A file's longest stretch without a report
// is the engine's run, which uses processor time throughout.

void heardFrom(Batch& batch, Worker& worker) {
  worker.lastActive = nowSeconds();
  if (!worker.stallShown || worker.file < 0) return;
  worker.stallShown = false;
  showLine(batch, fileOf(batch, worker) + ": going on again");
}

void watchForStalls(Batch& batch) {
  const double now = nowSeconds();
  if (now - batch.lastStallCheck < 1) return;
  batch.lastStallCheck = now;
  for (Worker& worker : batch.workers) {
    ProcessActivity activity;
    if (worker.file < 0 || worker.pid <= 0 || !processActivity(worker.pid, activity)) continue;
    if (activity.ticks != worker.ticks && !activity.stopped) {
      worker.ticks = activity.ticks;
      if (worker.stallShown) heardFrom(batch, worker);
      worker.lastActive = now;
    }
    if (worker.stallShown || now - worker.lastActive < batch.settings.stallSeconds) continue;
    worker.stallShown = true;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.0f", now - worker.lastActive);
    showLine(batch, fileOf(batch, worker) + ": no progress for " + seconds + " s: its worker (process " +
                        std::to_string(worker.pid) + ") " +
                        (activity.stopped ? "is stopped (SIGCONT lets it go on)" : "uses no processor time"));
  }
}

void handleLine(Batch& batch, Worker& worker, const std::string& line) {
  if (line.size() < 4) return;
  heardFrom(batch, worker);
  const char kind = line[0];
  const std::size_t space = line.find(' ', 2);
  const std::string text = space == std::string::npos ? std::string() : line.substr(space + 1);
  if (kind == 'P') {
    worker.percent = std::atoi(text.c_str());
  } else if (kind == 'D' && worker.file >= 0) {
    fileDone(batch, worker, text);
    drawLine(batch);
  } else if (kind == 'E' || kind == 'S' || kind == 'N' || kind == 'V') {
    // The report keeps every notice and the line that ends each file, even when --quiet shows none.
    if (worker.file >= 0 && (kind == 'E' || kind == 'S')) worker.message = text;
    if (worker.file >= 0 && kind == 'N') worker.notices.push_back(text);
    if (kind == 'E' || !batch.settings.quiet) showLine(batch, text, kind != 'S');
  } else if (kind == 'F' && !batch.startFailed) {
    batch.startFailed = true;
    showLine(batch, text);
  }
}

// A worker that ended (or crashed): its file in flight failed, and it takes no more.
void workerGone(Batch& batch, Worker& worker) {
  close(worker.reports);
  close(worker.commands);
  worker.reports = worker.commands = -1;
  int status = 0;
  waitpid(worker.pid, &status, 0);
  worker.pid = -1;
  if (worker.file < 0) return;
  const std::string name = fileName(batch.plan[static_cast<std::size_t>(worker.file)]);
  if (!batch.cancelling) {
    worker.message = name + ": not written: the worker process ended unexpectedly" +
                     (WIFSIGNALED(status) ? " (" + signalName(WTERMSIG(status)) + ")" : std::string());
    showLine(batch, worker.message);
  }
  FileFacts facts;
  facts.reason = FileReason::Io;  // what it met cannot be told: the file is to be done again
  fileEnded(batch, worker, batch.cancelling ? JobResult::Cancelled : JobResult::Failed, facts);
}

void readReports(Batch& batch, Worker& worker) {
  char buffer[4096];
  const ssize_t got = read(worker.reports, buffer, sizeof buffer);
  if (got < 0 && errno == EINTR) return;
  if (got <= 0) return workerGone(batch, worker);
  worker.partial.append(buffer, static_cast<std::size_t>(got));
  for (std::size_t end = worker.partial.find('\n'); end != std::string::npos; end = worker.partial.find('\n')) {
    handleLine(batch, worker, worker.partial.substr(0, end));
    worker.partial.erase(0, end + 1);
  }
}

// A Ctrl-C (SIGTERM, SIGHUP) here goes on, once, to every worker with a file in flight.
void passOnInterrupt(Batch& batch) {
  if (!batch.cancelling && interrupted()) cancelBatch(batch, interruptSignal());
}

bool anyAlive(const Batch& batch) {
  return std::any_of(batch.workers.begin(), batch.workers.end(), [](const Worker& w) { return w.pid > 0; });
}

bool anyBusy(const Batch& batch) {
  return std::any_of(batch.workers.begin(), batch.workers.end(), [](const Worker& w) { return w.file >= 0; });
}

void waitForReports(Batch& batch) {
  std::vector<pollfd> fds;
  std::vector<Worker*> owners;
  for (Worker& worker : batch.workers)
    if (worker.reports >= 0) {
      fds.push_back(pollfd{worker.reports, POLLIN, 0});
      owners.push_back(&worker);
    }
  const int ready = poll(fds.data(), fds.size(), 200);
  for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i)
    if (fds[i].revents) readReports(batch, *owners[i]);
  watchForStalls(batch);
  if (batch.bar && nowSeconds() - batch.lastDrawn > 0.2) drawLine(batch);
}

void closeCommands(Batch& batch) {
  for (Worker& worker : batch.workers)
    if (worker.commands >= 0) {
      close(worker.commands);
      worker.commands = -1;
    }
}

void run(Batch& batch) {
  while (anyAlive(batch)) {
    passOnInterrupt(batch);
    dispatch(batch);
    const bool allStarted = batch.next >= batch.plan.size() || batch.cancelling || batch.report.failed;
    if (allStarted && !anyBusy(batch)) break;
    waitForReports(batch);
  }
  closeCommands(batch);
  while (anyAlive(batch))
    for (Worker& worker : batch.workers)
      if (worker.pid > 0) readReports(batch, worker);
}

void prepare(Batch& batch) {
  const int workers = batch.settings.workers;
  batch.budget = availableMemory() / 4 * 3;
  batch.budget = batch.budget > kWorkerBytes * workers ? batch.budget - kWorkerBytes * workers : 0;
  const std::uint64_t perPixel =
      kBytesPerPixel + kKeptPictureBytesPerPixel + (batch.settings.job.keepColour ? kKeepColourBytesPerPixel : 0);
  for (const PlannedFile& file : batch.plan) {
    const bool work = !file.input.empty() && file.refusal.empty() && file.skipped.empty();
    const std::uint64_t pixels = !work ? 0 : file.opened ? declaredPixels(*file.opened) : declaredPixels(file.input);
    const std::uint64_t compare = file.compare.empty() ? 0 : kCompareBytesPerPixel;
    batch.pixels.push_back(pixels);
    batch.cost.push_back(pixels ? pixels * (perPixel + compare) : work ? kUnknownFileBytes : 0);
  }
  batch.bar = !batch.settings.quiet && isatty(STDERR_FILENO);
  batch.startSeconds = nowSeconds();
}

BatchTally tallyOf(const Batch& batch) {
  BatchTally tally;
  tally.total = static_cast<int>(batch.plan.size());
  tally.failed = batch.failures;
  tally.skipped = batch.skipped;
  tally.written = batch.done - batch.failures - batch.skipped;
  tally.seconds = nowSeconds() - batch.startSeconds;
  tally.megapixels = batch.megapixelsDone;
  return tally;
}

int statusOf(const Batch& batch) {
  if (batch.cancelling) return cancelledStatus(batch.cancelSignal);
  if (batch.done < static_cast<int>(batch.plan.size())) return kExitNotDone;
  return exitStatusOf(batch.outcome);
}

// Files that no worker took: each in the report, all of them in one line.
void reportNotStarted(Batch& batch) {
  const std::string why = batch.cancelling ? "not started: the run was cancelled by " + signalName(batch.cancelSignal)
                                           : "not started: no worker process was left";
  FileRecord record;
  record.result = batch.cancelling ? JobResult::Cancelled : JobResult::Failed;
  record.facts.reason = batch.cancelling ? FileReason::Cancelled : FileReason::Io;
  record.start = record.end = wallSeconds();
  for (std::size_t file = batch.next; file < batch.plan.size(); ++file) {
    record.message = fileName(batch.plan[file]) + ": " + why;
    reportFile(batch.report, batch.plan[file], record);
  }
}

}  // namespace

std::string cancelledLine(int signal, int notDone, int total, bool someNotStarted) {
  if (total == 1) return "cancelled by " + signalName(signal) + ": nothing was written";
  // Outputs are whole or absent, so the files written are passed over when the run is made again so.
  return "cancelled by " + signalName(signal) + ": " + std::to_string(notDone) + " of " + std::to_string(total) +
         " files were not done" + (someNotStarted ? "; the remaining files were not started" : "") +
         "; to do them, run the same command again with --skip-existing";
}

int runInWorkers(const std::vector<PlannedFile>& plan, const BatchSettings& settings, RunReport& report) {
  Batch batch{plan, settings, report, {}, {}, {}};
  prepare(batch);
  for (int i = 0; i < settings.workers; ++i)
    if (!startWorker(batch, i)) break;
  if (batch.workers.empty()) {
    std::fprintf(stderr, "quenta: cannot start a worker process: %s\n", std::strerror(errno));
    return kExitNotDone;
  }
  run(batch);
  clearLine(batch);
  reportNotStarted(batch);
  const int total = static_cast<int>(plan.size());
  if (batch.cancelling) {
    const int notDone = total - (batch.done - batch.cancelled);
    std::fprintf(stderr, "quenta: %s\n",
                 cancelledLine(batch.cancelSignal, notDone, total, batch.next < plan.size()).c_str());
    return statusOf(batch);
  }
  if (batch.report.failed) return statusOf(batch);  // its line is the run's last
  if (batch.done < total)
    std::fprintf(stderr, "quenta: %d of %d files were not done: no worker process was left\n", total - batch.done,
                 total);
  else if (!settings.quiet)
    std::fprintf(stderr, "quenta: %s\n", batchSummary(tallyOf(batch)).c_str());
  return statusOf(batch);
}
