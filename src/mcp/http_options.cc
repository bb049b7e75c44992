/*
 * Fills every empty or non-positive option with its default and writes durations as short hour,
 * minute and second text; both work on copies and keep no state.
 */
#include "mcp/http_options.h"

namespace pelg::mcp {

// Takes the options by value and returns the filled copy; a positive or non-empty value stays as
// given.
HTTPOptions defaults(HTTPOptions options) {
  if (options.Path.empty()) options.Path = "/mcp";
  if (options.MaxBodyBytes <= 0) options.MaxBodyBytes = 4 << 20;
  if (options.MaxSSESessions <= 0) options.MaxSSESessions = 256;
  if (options.MaxWaitingPostsPerStream <= 0) options.MaxWaitingPostsPerStream = 16;
  if (options.MaxWaitingPostsPerAddress <= 0) options.MaxWaitingPostsPerAddress = 64;
  if (options.KeepAlive <= Seconds::zero()) options.KeepAlive = Seconds(25);
  if (options.ReadTimeout <= Seconds::zero()) options.ReadTimeout = Seconds(30);
  if (options.WriteTimeout <= Seconds::zero()) options.WriteTimeout = Seconds(30);
  if (options.HeaderTimeout <= Seconds::zero()) options.HeaderTimeout = Seconds(10);
  if (options.IdleTimeout <= Seconds::zero()) options.IdleTimeout = Seconds(620);
  if (options.MaxWorkers <= 0) options.MaxWorkers = 1024;
  if (options.MaxBytesInFlight <= 0) options.MaxBytesInFlight = int64_t{256} << 20;
  if (options.MaxWorkBytes <= 0) options.MaxWorkBytes = int64_t{256} << 20;
  return options;
}

std::string durationText(Seconds duration) {
  int64_t total = duration.count();
  // For 150 s: hours 0, minutes 150 % 3600 / 60 = 2, seconds 30, giving "2m30s".
  int64_t hours = total / 3600, minutes = total % 3600 / 60, seconds = total % 60;
  std::string text;
  if (hours > 0) text += std::to_string(hours) + "h";
  // Minutes are written whenever hours are, so 3600 s gives "1h0m0s" rather than "1h0s".
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  return text + std::to_string(seconds) + "s";
}

}  // namespace pelg::mcp
