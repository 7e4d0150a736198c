/*
 * Runs work on a thread with a chosen stack size, and carries the ids of child processes across an
 * exec, which keeps the process and its children but loses its memory. The ids travel in an
 * environment variable as text such as "812,845": the old image writes it before the exec, the new
 * one reads and removes it, then waits for those children.
 */
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace hub::platform {
namespace {

constexpr const char* kChildrenVariable = "HALVANE_HUB_REAP_CHILDREN";

struct ThreadStart {
  void (*work)(void*);
  void* context;
};

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, void (*work)(void*), void* context) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
  pthread_t thread{};
  // Lives on this function's stack, which holds only because the thread is joined before the
  // return.
  ThreadStart start{work, context};
  ok = ok && pthread_create(
                 &thread, &attributes,
                 [](void* data) -> void* {
                   auto* start = static_cast<ThreadStart*>(data);
                   start->work(start->context);
                   return nullptr;
                 },
                 &start) == 0;
  pthread_attr_destroy(&attributes);
  if (ok) pthread_join(thread, nullptr);
  return ok;
}

// The web view's helper processes are our children; after exec they outlive the old image
// and would stay zombies of the new one.
void remember_children_for_next_image() {
  std::string list;
  std::error_code error;
  // The kernel lists children per thread that created them, so every thread of the process is
  // asked.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream children(task.path() / "children");
    std::string pid;
    while (children >> pid) list += (list.empty() ? "" : ",") + pid;
  }
  ::setenv(kChildrenVariable, list.c_str(), 1);
}

void reap_children_of_previous_image() {
  const char* list = std::getenv(kChildrenVariable);
  if (list == nullptr) return;
  std::vector<pid_t> pids;
  std::string text(list);
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find(',', start);
    // At the last id end is npos, and substr cuts the oversized length to what is left.
    pids.push_back(static_cast<pid_t>(std::atoi(text.substr(start, end - start).c_str())));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ::unsetenv(kChildrenVariable);
  if (pids.empty()) return;
  // They end as soon as they notice their sockets closed; reap them off the main thread.
  std::thread([pids] {
    for (pid_t pid : pids) {
      // atoi gives 0 for text that is no number, and waitpid takes 0 or a negative id as a group
      // of children, which could reap one that other code waits for.
      if (pid <= 0) continue;
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }).detach();
}

}  // namespace hub::platform
