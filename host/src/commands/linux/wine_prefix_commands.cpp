/*
 * Serves the commands that show, choose, create and reset the Wine prefix. Each one changes the
 * setting or the prefix first and then answers with prefix_record(), which looks everything up
 * afresh, so the page sees the state after the change. A null answer means that the user
 * cancelled.
 */
#include "commands/wine_prefix_commands.h"

#include <mutex>

#include "platform/linux/prefix_setting.h"
#include "platform/linux/wine_boot.h"
#include "platform/linux/wine_install.h"
#include "platform/linux/wine_prefix.h"
#include "products/download_handle.h"

namespace hub {
namespace {

namespace linux_impl = platform::linux_impl;

Json nullable(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json prefix_record() {
  auto prefix = linux_impl::prefix_in_use();
  return Json{{"path", prefix.path.string()},
              {"source", linux_impl::source_name(prefix.source)},
              {"state", linux_impl::state_name(linux_impl::prefix_state(prefix.path))},
              {"notice", prefix.notice.empty() ? Json(nullptr) : Json(prefix.notice)},
              {"wineMissing", nullable(linux_impl::wine_missing())}};
}

// The folder is accepted before it is written, so a refused one leaves the saved setting as it
// was. Normalizing works on the text alone: "/home/a/../b" becomes "/home/b" without a look at the
// disk.
ErrorOr<Json> choose(const FolderChooser& chooser) {
  auto folder = TRY(choose_folder_with(platform::FolderPurpose::WinePrefix, chooser));
  if (!folder) return Json(nullptr);
  auto chosen = folder->lexically_normal();
  TRY(linux_impl::accept_as_prefix(chosen));
  TRY(linux_impl::write_prefix_setting(linux_impl::prefix_setting_file(), chosen));
  return prefix_record();
}

// One wineboot at a time: two in one prefix would trip over each other.
std::mutex& boot_lock() {
  // One lock for the whole process, made on first use.
  static std::mutex lock;
  return lock;
}

ErrorOr<Json> create(CallContext& call) {
  auto controls = TRY(call_controls(call));
  // A second call is refused at once and does not queue. The lock is held until this function
  // returns, cancelled and failed runs included.
  std::unique_lock running(boot_lock(), std::try_to_lock);
  if (!running.owns_lock()) return fail("A Wine prefix is being made already");
  // Both callbacks use `controls` by reference, which outlives the call. A caller may have given
  // no progress channel or no cancel handle, so each is tested before use.
  auto outcome = TRY(linux_impl::make_prefix(
      linux_impl::prefix_in_use().path,
      [&](int seconds) {
        if (controls.progress) controls.progress->send(Json{{"seconds", seconds}});
      },
      [&] { return controls.cancel && controls.cancel->cancelled(); }));
  if (outcome == linux_impl::BootOutcome::Cancelled) return Json(nullptr);
  return prefix_record();
}

}  // namespace

ErrorOr<void> register_wine_prefix_commands(CommandTable& table, FolderChooser chooser) {
  TRY(table.add("wine_prefix",
                {.handler = [](CallContext&) -> ErrorOr<Json> { return prefix_record(); }}));
  // Choosing can wait on a dialog and creating on Wine, so both run on a worker.
  TRY(table.add("choose_wine_prefix", {.runs_on = RunsOn::Worker,
                                       .handler = [chooser = std::move(chooser)](CallContext&) {
                                         return choose(chooser);
                                       }}));
  TRY(table.add("create_wine_prefix", {.runs_on = RunsOn::Worker, .handler = create}));
  TRY(table.add("use_default_wine_prefix", {.handler = [](CallContext&) -> ErrorOr<Json> {
                  TRY(linux_impl::clear_prefix_setting(linux_impl::prefix_setting_file()));
                  return prefix_record();
                }}));
  return {};
}

}  // namespace hub
