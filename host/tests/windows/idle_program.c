// Stands in for a program that loads plug-ins (a DAW): it runs, doing nothing, until it is
// ended. Copied under the name a test needs, so that the process list shows that name.
#include <windows.h>

int main(void) {
  Sleep(INFINITE);
  return 0;
}
