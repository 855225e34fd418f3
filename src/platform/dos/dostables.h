// DOS's tables in low memory: the List of Lists and one DPB slot a drive,
// laid out as the DOS version lays them out (see dosrecords.h).
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/drives/drive.h"

namespace platform {

inline constexpr uint16_t kLolSeg = 0x0060;
inline constexpr uint16_t kLolOff = 0x0026;
inline constexpr uint16_t kDpbSeg = 0x0080;
inline constexpr uint16_t kDpbSlot = 0x40;

inline constexpr farptr lolptr() { return {kLolSeg, kLolOff}; }
// Far address of the DPB slot of drive index.
inline constexpr farptr dpbslot(uint8_t index) { return {kDpbSeg, uint16_t(index * kDpbSlot)}; }

// Lays out, in the installed memory, the List of Lists and a chain of one
// DPB for each drive index whose bit is set in mapped (bit 0 = A:), in
// index order; the block-device count is the highest index plus one.
void buildtables(uint8_t major, uint32_t mapped);

// Writes the figures of g into the DPB of drive index as DOS major version
// major lays them out; the drive number and the chain link stay as they are.
void writedpb(uint8_t index, uint8_t major, const geometry& g);

}  // namespace platform
