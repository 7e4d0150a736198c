#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "bridge/args.h"
#include "bridge/channel.h"
#include "bridge/handles.h"
#include "core/error.h"
#include "core/json.h"

namespace hub {

enum class RunsOn { Caller, Worker };
// restart_hub ends the process instead of answering.
enum class Answers { Always, Never };

// What one window owns: its handles, where its progress messages go, what it may call.
struct WindowContext {
  std::string label;
  std::set<std::string, std::less<>> capability;
  HandleTable handles;
  std::shared_ptr<ChannelSink> channels;
};

class CallContext {
 public:
  CallContext(std::string_view command, const Json& args, WindowContext& window)
      : args_(args, command), window_(window) {}

  const Args& args() const { return args_; }
  HandleTable& handles() { return window_.handles; }
  // Opens the progress channel the page passed under `key`.
  ErrorOr<std::unique_ptr<Channel>> channel(std::string_view key) const;

 private:
  Args args_;
  WindowContext& window_;
};

using Handler = std::function<ErrorOr<Json>(CallContext&)>;

struct Command {
  RunsOn runs_on = RunsOn::Caller;
  Handler handler;
  Answers answers = Answers::Always;
  // When set, decides per call instead of `runs_on` (from the arguments as the page sent them).
  std::function<RunsOn(const Json& args)> choose_thread;
};

class CommandTable {
 public:
  // Registering a name twice is a programming error reported as a failure, not an overwrite.
  ErrorOr<void> add(std::string name, Command command);
  const Command* find(std::string_view name) const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace hub
