// The exit statuses that the platform ends a run with on its own, beside
// the results of the program's passes; the manual's EXIT STATUS gives them
// all.
#pragma once

namespace platform {

// The run is refused before the program starts: a bad host option, two
// drives on the same bytes, a blank that cannot be made.
inline constexpr int kStatusRefused = 1;
// The source of a blank could not be measured, as a pass whose volume
// cannot be (its result 2).
inline constexpr int kStatusUnmeasured = 2;
// What was reported written is not known to be on its medium: a write or a
// flush to the medium failed (the status of a failed write), or the run
// ended before its flush.
inline constexpr int kStatusFlushFailed = 5;
// Standard output could not be written.
inline constexpr int kStatusOutputLost = 8;

}  // namespace platform
