// The volclone executable: the program on our DOS over the host.
#include "main/program.h"
#include "platform/startup.h"

int main(int argc, char** argv) { return platform::hostmain(argc, argv, volclone_main); }
