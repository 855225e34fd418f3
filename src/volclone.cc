// The volclone executable: the program (src/main) on our DOS (src/platform)
// over the host. The one file that joins the two halves.
#include "main/program.h"
#include "platform/host/startup.h"

int main(int argc, char** argv) { return platform::hostmain(argc, argv, volclone_main); }
