// The host's logging module (see common_logger.h). Any thread may log; the
// capture is guarded by a mutex.
#include "hostkit/common_logger.h"

#include <log4cplus/appender.h>
#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/nullappender.h>
#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>

namespace {

// Sets up one named log4cplus logger on first use and hands it out by value, silent until a level
// is set. The level, a properties file and the console appender all act on that same logger. While
// capture is on, an extra appender queues records, which callers drain all at once or one at a
// time. Two locks divide the work: the state's lock guards which capture appender exists, and the
// appender's own lock guards its queue against threads that are logging.
const char* const kLoggerName = "host";

class CaptureAppender : public log4cplus::Appender {
 public:
  // log4cplus wants destructorImpl called from the most derived destructor, because it calls the
  // virtual close, which a base destructor could no longer reach.
  ~CaptureAppender() override { destructorImpl(); }
  void close() override {}

  std::vector<host_log::Record> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<host_log::Record> out(records_.begin(), records_.end());
    records_.clear();
    return out;
  }

  // Moves the oldest record out and removes it. An empty queue gives false and leaves the caller's
  // record as it was.
  bool takeFirst(host_log::Record& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (records_.empty()) return false;
    record = std::move(records_.front());
    records_.pop_front();
    return true;
  }

 protected:
  // Runs on whichever thread logs, while take and takeFirst run on the reader's, so the queue is
  // locked here as well.
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back({static_cast<int>(event.getLogLevel()), event.getMessage(), event.getFile(), event.getLine()});
  }

 private:
  std::mutex mutex_;
  std::deque<host_log::Record> records_;
};

struct LogState {
  std::mutex mutex;
  log4cplus::SharedAppenderPtr capture;
};

LogState& state() {
  static LogState* s = new LogState();  // outlives every static destructor that may still log
  return *s;
}

log4cplus::Logger hostLogger() {
  static std::once_flag once;
  std::call_once(once, [] {
    log4cplus::initialize();
    log4cplus::Logger logger = log4cplus::Logger::getInstance(kLoggerName);
    // Without this, records would also go up to the root logger's appenders.
    logger.setAdditivity(false);
    logger.setLogLevel(log4cplus::OFF_LOG_LEVEL);
    // Keeps log4cplus from complaining about a logger without appenders.
    logger.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
  });
  return log4cplus::Logger::getInstance(kLoggerName);
}

}  // namespace

log4cplus::Logger CommonLogger() { return hostLogger(); }

namespace host_log {

// log4cplus names its levels in upper case, so "debug" is looked up as "DEBUG". An unknown name
// comes back as NOT_SET, and the current level then stays.
bool setLevel(const std::string& name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const log4cplus::LogLevel level = log4cplus::getLogLevelManager().fromString(upper);
  if (level == log4cplus::NOT_SET_LOG_LEVEL) return false;
  hostLogger().setLogLevel(level);
  return true;
}

std::string levelName() {
  // Asks for the chained level because configure may leave the logger without one of its own; the
  // level in force is then an ancestor's.
  std::string name = log4cplus::getLogLevelManager().toString(hostLogger().getChainedLogLevel());
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

bool configure(const std::string& path, std::string& error) {
  // doConfigure returns no result, so the file is opened here first to give the caller a reason.
  // Mistakes inside a readable file do not make this function return false.
  std::ifstream probe(path);
  if (!probe) {
    error = "cannot read log configuration '" + path + "'";
    return false;
  }
  // Fetched before the resets so that the one-time set-up has already run. Run later, it would put
  // the off level back over what the file chose.
  log4cplus::Logger logger = hostLogger();
  // The file decides: let the host logger inherit unless the file names it.
  logger.removeAllAppenders();
  logger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
  logger.setAdditivity(true);
  log4cplus::PropertyConfigurator::doConfigure(path);
  std::lock_guard<std::mutex> lock(state().mutex);
  // removeAllAppenders took the capture off too, so a capture in progress is attached again and
  // keeps the records it already holds.
  if (state().capture) logger.addAppender(state().capture);
  return true;
}

void logToStandardError() {
  log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
  console->setLayout(
      std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%b:%L] %m%n")));
  hostLogger().addAppender(console);
}

// A second start while capturing changes nothing, so records not yet taken survive it.
void startCapture() {
  std::lock_guard<std::mutex> lock(state().mutex);
  if (state().capture) return;
  state().capture = log4cplus::SharedAppenderPtr(new CaptureAppender());
  hostLogger().addAppender(state().capture);
}

// Records not taken before this call are dropped along with the appender.
void stopCapture() {
  std::lock_guard<std::mutex> lock(state().mutex);
  if (!state().capture) return;
  hostLogger().removeAppender(state().capture);
  state().capture = log4cplus::SharedAppenderPtr();
}

std::vector<Record> takeCaptured() {
  std::lock_guard<std::mutex> lock(state().mutex);
  if (!state().capture) return {};
  // The cast holds because startCapture is the one place that sets a non-null capture. The state's
  // lock stays held so stopCapture cannot drop the appender during the call.
  return static_cast<CaptureAppender*>(state().capture.get())->take();
}

bool takeOneCaptured(int& level, char* text, std::size_t textSize, char* file, std::size_t fileSize, int& line) {
  Record record;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!state().capture || !static_cast<CaptureAppender*>(state().capture.get())->takeFirst(record)) return false;
  }
  level = record.level;
  line = record.line;
  // snprintf cuts to the buffer and ends it with a zero: a textSize of 8 keeps at most 7
  // characters.
  std::snprintf(text, textSize, "%s", record.text.c_str());
  std::snprintf(file, fileSize, "%s", record.file.c_str());
  return true;
}

}  // namespace host_log
