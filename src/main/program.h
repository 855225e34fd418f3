// The main module: the program's entry and its dialogue.
#pragma once

// The program's entry: never returns; every path ends in dosexit.
[[noreturn]] void volclone_main(int argc, char** argv);
