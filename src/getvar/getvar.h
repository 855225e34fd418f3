// GETVAR: the command-line parser, driven by the caller's option table.
#pragma once

#include <cstdint>

// One option letter (upper case) and the flag byte it sets; an entry whose
// letter is 0 ends the table.
struct optentry {
  char letter;
  uint8_t* flag;
};

// Fills src and dst with the upper-cased first characters of the first and
// second drive arguments (0 when not given) and sets the flags of the option
// letters. Returns only when the whole command line is good; otherwise prints
// the usage text and ends the program with status 1.
void getvar(int argc, char** argv, const optentry* table, char* src, char* dst);

// Supplied by the program: writes the usage text to standard output.
void usage();
