/*
 * Records each request twice under one mutex, as a line in the file and as an entry in memory, so
 * both keep the same order.
 */
#include "request_log.h"

#include "files.h"

namespace devservices {

RequestLog::RequestLog(const std::filesystem::path& file)
    : file_(file), out_(file, std::ios::trunc) {}

void RequestLog::add(LoggedRequest request) {
  std::lock_guard lock(mutex_);
  // Numbering goes on across clear(): after three entries and a clear, the next is 4.
  Json entry{{"seq", first_sequence_ + entries_.size()},
             {"time", iso_time_ms(std::chrono::system_clock::now())},
             {"listener", request.listener},
             {"method", request.method},
             {"path", request.path},
             {"status", request.status},
             {"authorization", request.authorization}};
  if (!request.origin.empty()) entry["origin"] = request.origin;
  out_ << entry.dump() << '\n' << std::flush;
  entries_.push_back(std::move(entry));
}

Json RequestLog::entries(std::size_t since) const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const auto& entry : entries_) {
    // Strictly greater, so a reader passes the last number it saw.
    if (entry["seq"].get<std::size_t>() > since) list.push_back(entry);
  }
  return list;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  // Must run before the entries are dropped, as it needs their count.
  first_sequence_ += entries_.size();
  entries_.clear();
  out_.close();
  out_.open(file_, std::ios::trunc);
}

}  // namespace devservices
