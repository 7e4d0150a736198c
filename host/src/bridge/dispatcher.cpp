#include "bridge/dispatcher.h"

#include <exception>

#include "core/strings.h"

namespace hub {
namespace {

void run(const Command& command, const std::string& name, const Json& args, WindowContext& window,
         Reply& reply) {
  ErrorOr<Json> result = fail("command did not run");
  try {
    CallContext context(name, args, window);
    result = command.handler(context);
  } catch (const std::exception& error) {
    // Nothing the page sends may take the host down; an escaped exception is a bug, but
    // the page still gets one text back.
    result = fail(concat("command `", name, "` failed: ", error.what()));
  }
  if (command.answers == Answers::Never) return;
  if (result) {
    reply.resolve(std::move(*result));
  } else {
    reply.reject(result.error().message());
  }
}

}  // namespace

void Dispatcher::dispatch(const std::shared_ptr<WindowContext>& window, const std::string& name,
                          Json args, std::unique_ptr<Reply> reply) {
  // A name that is no command at all says so whatever the window; the capability only
  // refuses commands that exist.
  const Command* command = commands_.find(name);
  if (command == nullptr) {
    reply->reject(concat("command `", name, "` not found"));
    return;
  }
  if (!window->capability.contains(name)) {
    reply->reject(concat("command `", name, "` is not allowed for window `", window->label, "`"));
    return;
  }
  if (!args.is_object()) args = Json::object();
  RunsOn runs_on = command->choose_thread ? command->choose_thread(args) : command->runs_on;
  if (runs_on == RunsOn::Caller) {
    run(*command, name, args, *window, *reply);
    return;
  }
  workers_.post([command, name, args = std::move(args), window,
                 reply = std::shared_ptr<Reply>(std::move(reply))] {
    run(*command, name, args, *window, *reply);
  });
}

}  // namespace hub
