// The rules a pair of volumes must meet to be copied or compared.
#pragma once

#include "main/diskparam.h"

// 0 when the pair can be copied; 3 when a rule refuses it, after its two
// lines on standard error.
int checkparam(const diskparam* src, const diskparam* dst);
