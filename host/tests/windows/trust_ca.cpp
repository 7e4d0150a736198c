// trust_ca PEM-FILE: trusts a test CA in the current Wine prefix the way a Windows machine
// trusts one, through the machine's Root store. The prefix is the test's own and goes with it.
#include <cstdio>
#include <cstdlib>

#include "support/root_store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: trust_ca PEM-FILE\n", stderr);
    return EXIT_FAILURE;
  }
  hub::testing::RootCertificate certificate(argv[1]);
  if (!certificate.added()) {
    std::fprintf(stderr, "cannot add %s to the Root store\n", argv[1]);
    return EXIT_FAILURE;
  }
  certificate.keep();
  return EXIT_SUCCESS;
}
