#pragma once

namespace hub::gtk {

// Drops the one warning that GTK's libraries print for a choice the Hub made on purpose
// (GL turned off, so WebKit says it paints without it); every other line is written as GLib
// would. Call before GTK starts.
void drop_expected_warnings();

}  // namespace hub::gtk
