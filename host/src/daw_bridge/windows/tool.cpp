#include "daw_bridge/tool.h"

// yabridge bridges Windows plug-ins into Linux hosts; on Windows the host loads them itself.
namespace hub::daw_bridge {

std::expected<std::filesystem::path, ToolMissing> find_tool() {
  return std::unexpected(ToolMissing{.absence = Absence::NoBridgeOnThisSystem,
                                     .text = "There is no plug-in bridge on Windows: the DAW "
                                             "loads Windows plug-ins itself"});
}

ErrorOr<ToolRun> run_tool(const std::filesystem::path&, const std::vector<std::string>&,
                          const RunLimits&) {
  return fail("There is no plug-in bridge on Windows");
}

}  // namespace hub::daw_bridge
