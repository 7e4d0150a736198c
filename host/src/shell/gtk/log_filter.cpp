#include "shell/gtk/log_filter.h"

#include <glib.h>

#include <cstring>
#include <string_view>

namespace hub::gtk {
namespace {

// WebKit's words when GDK's GL is off, which the shell turns off for a faster start.
constexpr std::string_view kGlTurnedOff =
    "Disabled hardware acceleration because GTK failed to initialize GL";

bool expected(const GLogField* fields, gsize count) {
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr) continue;
    auto length = fields[i].length < 0 ? std::strlen(static_cast<const char*>(fields[i].value))
                                       : static_cast<std::size_t>(fields[i].length);
    return std::string_view(static_cast<const char*>(fields[i].value), length)
        .starts_with(kGlTurnedOff);
  }
  return false;
}

GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if ((level & G_LOG_LEVEL_WARNING) != 0 && expected(fields, count)) return G_LOG_WRITER_HANDLED;
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void drop_expected_warnings() {
  // Only GDK_GL=disable makes the warning expected; a GL that fails by itself is still told.
  const char* gl = g_getenv("GDK_GL");
  if (gl == nullptr || std::string_view(gl) != "disable") return;
  g_log_set_writer_func(write, nullptr, nullptr);
}

}  // namespace hub::gtk
