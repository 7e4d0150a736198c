#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

// The plug-in bridge's command-line tool (yabridgectl) as a program: where it is and how one
// run of it ended. One implementation per system; Windows has no bridge to find.
namespace hub::daw_bridge {

inline constexpr const char* kToolName = "yabridgectl";

enum class Absence { NotFound, NoBridgeOnThisSystem };
struct ToolMissing {
  Absence absence = Absence::NotFound;
  std::string text;
};

// PATH first, then ~/.local/share/yabridge, where yabridge's own archive is unpacked.
std::expected<std::filesystem::path, ToolMissing> find_tool();

struct RunLimits {
  std::chrono::milliseconds time{30'000};
  // Per stream; what comes beyond is read and dropped, so the tool never blocks on a full pipe.
  std::size_t output_bytes = 1 << 20;
};

enum class RunEnd { Exited, Signalled, TimedOut };
enum class Cut { No, Yes };

struct ToolRun {
  RunEnd end = RunEnd::Exited;
  // The exit status when it exited, the signal's number when signalled.
  int status = 0;
  std::string out;
  std::string err;
  Cut cut = Cut::No;
};

// Runs `program` with `arguments` as its argument vector, no shell between; standard input is
// empty. Past the time limit the program and what it started are killed. Fails only when it
// could not be started.
ErrorOr<ToolRun> run_tool(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments, const RunLimits& limits);

}  // namespace hub::daw_bridge
