#include "storage/app_logger.h"

#include "storage/file_logger.h"

namespace vindle::storage {

void AppLogger::log(std::string_view message, const Logger& logger, SystemLogLevel type, std::string_view fileLevel) {
  logger.log(type, message);
  FileLogger::shared().log(message, fileLevel);
}

void AppLogger::info(std::string_view message, const Logger& logger) {
  log(message, logger, SystemLogLevel::info, "INFO");
}
void AppLogger::error(std::string_view message, const Logger& logger) {
  log(message, logger, SystemLogLevel::error, "ERROR");
}
void AppLogger::fault(std::string_view message, const Logger& logger) {
  log(message, logger, SystemLogLevel::fault, "FAULT");
}
void AppLogger::debug(std::string_view message, const Logger& logger) { logger.debug(message); }

}  // namespace vindle::storage
