#pragma once

#include <memory>
#include <string>

#include "bridge/command_table.h"
#include "bridge/worker_pool.h"

namespace hub {

// The answer to one call. The shell's implementation carries it back to the page on the
// main loop, whichever thread resolves it.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(Json result) = 0;
  virtual void reject(std::string error) = 0;
};

class Dispatcher {
 public:
  Dispatcher(const CommandTable& commands, WorkerPool& workers)
      : commands_(commands), workers_(workers) {}

  void dispatch(const std::shared_ptr<WindowContext>& window, const std::string& name, Json args,
                std::unique_ptr<Reply> reply);

 private:
  const CommandTable& commands_;
  WorkerPool& workers_;
};

}  // namespace hub
