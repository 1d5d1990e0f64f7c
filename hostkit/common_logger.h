// The host's logging module: one shared log4cplus logger for the host and its
// plug-ins. Its level and appenders are the host's to set (a command-line flag
// or a log4cplus properties file); tests can capture what reaches it.
#pragma once

#include <log4cplus/logger.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/kit_api.h"

// The host's shared logger, by value; cheap to take and to drop.
QUENTA_KIT_API log4cplus::Logger CommonLogger();

namespace host_log {

struct Record {
  int level;
  std::string text;
  std::string file;
  int line;
};

// "debug", "error" or "off" (or another log4cplus level name); false for a name it does not know.
QUENTA_KIT_API bool setLevel(const std::string& name);
QUENTA_KIT_API std::string levelName();
// Hands the logger's set-up to a log4cplus properties file; false with a reason when it cannot be read.
QUENTA_KIT_API bool configure(const std::string& path, std::string& error);
// Adds an appender that writes each record as one line on standard error.
QUENTA_KIT_API void logToStandardError();

// Capture of the records that reach the logger, with their level, text, file and line.
QUENTA_KIT_API void startCapture();
QUENTA_KIT_API void stopCapture();
QUENTA_KIT_API std::vector<Record> takeCaptured();
// The oldest captured record into caller buffers (cut to fit), for callers that
// must hold no C++ objects; false when none is left.
QUENTA_KIT_API bool takeOneCaptured(int& level, char* text, std::size_t textSize, char* file, std::size_t fileSize,
                                    int& line);

}  // namespace host_log
