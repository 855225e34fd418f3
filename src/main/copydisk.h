// One pass over a pair of volumes.
#pragma once

#include <cstdint>

// One copy or verify pass of drive s onto drive d; returns the pass result
// 0, 2, 3, 4, 5, 6 or 7, after its message.
int copydisk(uint8_t s, uint8_t d);
