#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the operating system gives the Hub. One implementation per system, chosen by the
// build; nothing above this layer asks which system it runs on.
namespace hub::platform {

std::optional<std::string> env(std::string_view name);

std::filesystem::path temp_dir();
std::filesystem::path downloads_dir();
// Per-user folder that keeps the web view's profile across restarts and updates.
std::filesystem::path profile_dir();

// The system's text for an error number.
std::string os_error_message(int code);

// Creates a folder and every missing parent; an existing folder is fine. 0, or the system's
// error number.
int make_directories(const std::filesystem::path& folder);
// A file open for writing, by the system's handle.
using FileHandle = std::intptr_t;
// Creates `path`, which must not exist yet, for writing. It can be removed by name while it
// is still open. 0, or the system's error number, as for the rest of these.
int create_new_file(const std::filesystem::path& path, FileHandle& file);
int write_file(FileHandle file, std::string_view bytes);
int close_file(FileHandle file);
// What a name inside a folder was found to be, judged from the opened handle.
enum class EntryKind { Missing, Plain, Folder, Link, Other };
struct OpenedEntry {
  EntryKind kind = EntryKind::Missing;
  FileHandle handle = 0;   // open (close_file) only for Plain and Folder
  std::uint64_t size = 0;  // for Plain
};
// Opens the folder `path` for reading names in it, following a link to it: the caller chose it.
int open_folder(const std::filesystem::path& path, OpenedEntry& folder);
// Opens `name` in `folder` for reading without following a link and without waiting on a
// pipe or a device; anything but a plain file or a folder is closed again as Other.
int open_in_folder(FileHandle folder, const std::filesystem::path& name, OpenedEntry& entry);
// Reads up to `buffer.size()` bytes; `got` is 0 at the end.
int read_file(FileHandle file, std::span<char> buffer, std::size_t& got);
// Renames `from` to `to` in the same folder, replacing a file named `to` in one step.
int rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
int remove_file(const std::filesystem::path& path);
// Opens an existing file, not a link, for reading, and holds it against writes where the
// system can: on Windows others may only read it while it is open; Linux has no such hold.
// Closed with close_file.
int open_held_file(const std::filesystem::path& path, FileHandle& file);
// A hint for a large buffer about to be filled once: back it with huge pages where the system
// offers them, so filling it does not fault once per small page. Without effect elsewhere.
void prefer_huge_pages(void* memory, std::size_t bytes);
// Gives the whole pages inside a buffer's range back to the system at once, so that the next
// pages the process asks for, the file cache's as well, are these, already mapped. The bytes
// there are lost; the range stays the buffer's.
void release_pages(void* memory, std::size_t bytes);

// ShellExecute semantics: a code above 32 means the program was started. The caller keeps
// no handle to what was started.
std::intptr_t shell_execute(std::string_view verb, std::string_view file,
                            std::optional<std::string_view> parameters);

// A program started through the shell and waited for.
struct EndedProgram {
  // As shell_execute answers.
  std::intptr_t code = 0;
  // What the program ended with; nothing when the shell gave no process to watch (the file
  // went to a program that was already running).
  std::optional<std::uint32_t> exit_code;
};

// Why this system cannot start a product installer, in words for the user: on Linux when Wine
// is missing, with the command that installs it. Nothing when installers can start.
std::optional<std::string> installer_runtime_missing();

// As shell_execute, but returns only once the started program has ended.
EndedProgram shell_execute_and_wait(std::string_view verb, std::string_view file,
                                    std::optional<std::string_view> parameters);

// Where the file system keeps a Windows path ("C:\Program Files\..."); nothing when this
// system has no such drive.
std::optional<std::filesystem::path> windows_path_to_native(std::string_view windows_path);
// The Windows path text of a native path, as Windows would print it.
std::string native_to_windows_path(const std::filesystem::path& path);
// The Wine prefix that holds the Windows drives here; nothing on Windows, which has no prefix.
std::optional<std::filesystem::path> wine_prefix();

// The executable name (no folder) of every running process this user can see, Wine's
// Windows programs by their Windows names. Unreadable processes are passed over.
std::vector<std::string> running_executables();

// The executable names (as running_executables gives them) of the other processes that have
// a file at or under one of `paths` loaded: on Windows as the Restart Manager sees them, on
// Linux from the processes' memory maps, where Wine maps each module it loads. Unreadable
// processes are passed over.
std::vector<std::string> processes_using(std::span<const std::filesystem::path> paths);

// This process's executable; empty when the system cannot say.
std::filesystem::path own_executable();

// Replaces this process with a new instance of the same executable and arguments. Returns
// only when that fails.
void exec_self(std::span<const std::string> argv);

}  // namespace hub::platform

namespace hub::platform {

// Runs `work` on a new thread with the given stack size and waits for it. False when the
// thread could not be created.
bool run_on_thread_with_stack(std::size_t stack_bytes, void (*work)(void*), void* context);

// Children of an earlier image of this process (after a restart) that must be reaped.
void remember_children_for_next_image();
void reap_children_of_previous_image();

}  // namespace hub::platform

namespace hub::platform {

// Starts a Hub update installer as ShellExecute "open" with SW_SHOW would (on Linux through
// Wine). The Hub exits right after and does not look at the answer.
std::intptr_t start_installer(std::string_view program, std::string_view parameters);

// This process's command-line arguments, all but the program path.
std::vector<std::string> own_arguments();

std::uint64_t process_id();
// Whether a process of this id runs now (one another user runs counts).
bool process_running(std::uint64_t id);

}  // namespace hub::platform
