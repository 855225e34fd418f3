// Start-up on the host: not yet written.
#include <cstdio>

int main() {
  std::fputs("volclone: start-up is not written yet\n", stderr);
  return 1;
}
