#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "json.h"

namespace devservices {

struct LoggedRequest {
  std::string listener;  // "http" or "https"
  std::string method;
  std::string path;  // without the query, which may carry a download token
  int status = 0;
  bool authorization = false;  // whether an Authorization header came; never its value
  std::string origin;
};

// What the services were asked, for tests to read back: JSON lines in the state folder
// and the same entries through the admin path.
class RequestLog {
 public:
  explicit RequestLog(const std::filesystem::path& file);

  void add(LoggedRequest request);
  Json entries(std::size_t since) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::filesystem::path file_;
  std::ofstream out_;
  std::vector<Json> entries_;
  std::size_t first_sequence_ = 1;
};

}  // namespace devservices
