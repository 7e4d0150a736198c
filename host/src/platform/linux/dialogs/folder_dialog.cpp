/*
 * Asks the user for a folder through GTK's native chooser and hands the answer to a thread that
 * waits for it. choose_folder_dialog passes show_dialog to the default main context and blocks on
 * a future; on_response, called when the dialog ends, fulfils the promise. The loop of that
 * context must therefore be running on another thread.
 */
#include "platform/folder_dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <string>

namespace hub::platform {
namespace {

using Choice = std::optional<std::filesystem::path>;

// Allocated by the waiting thread and deleted in on_response. The future stays valid after that,
// since it shares the promise's state rather than pointing into the job.
struct Job {
  FolderPurpose purpose;
  std::promise<Choice> done;
};

// The Hub's window, so the dialog opens over it and keeps it from input while it is open.
GtkWindow* hub_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    // Menus and tooltips can be on this list as windows of their own, so the type is checked too.
    // With no match the dialog simply has no parent.
    if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
        gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
      found = window;
    }
  }
  g_list_free(windows);
  return found;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<Job*>(data);
  Choice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The name is null when the choice has no local path; the caller then gets the same empty
    // answer as for a cancel.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      choice = std::filesystem::path(name);
      g_free(name);
    }
  }
  job->done.set_value(std::move(choice));
  delete job;
  g_object_unref(dialog);
}

gboolean show_dialog(gpointer data) {
  auto* job = static_cast<Job*>(data);
  const bool exporting = job->purpose == FolderPurpose::Export;
  const bool prefix = job->purpose == FolderPurpose::WinePrefix;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(prefix      ? "Choose the Wine prefix"
                                  : exporting ? "Choose a folder for the installers"
                                              : "Choose the folder to install from",
                                  hub_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                  prefix      ? "_Choose"
                                  : exporting ? "_Save here"
                                              : "_Open",
                                  "_Cancel");
  // A new, empty folder is where a new prefix can be made.
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), exporting || prefix ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

ErrorOr<std::optional<std::filesystem::path>> choose_folder_dialog(FolderPurpose purpose) {
  // Waiting on this thread would stop the loop that has to show the dialog, and neither would ever
  // finish.
  if (g_main_context_is_owner(g_main_context_default())) {
    return fail("the folder dialog was asked for on the window's own thread");
  }
  auto* job = new Job{.purpose = purpose, .done = {}};
  auto chosen = job->done.get_future();
  g_main_context_invoke(nullptr, show_dialog, job);
  return chosen.get();
}

}  // namespace hub::platform
