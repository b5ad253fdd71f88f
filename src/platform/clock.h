#pragma once
// The three clocks of the host and the local calendar time.
#include <cstdint>

namespace quiro::platform {

// Tick clock: milliseconds since an arbitrary start, never goes back.
uint64_t TickMs();
// Precise clock: 100 ns units on the same monotonic base as TickMs.
int64_t PreciseTicks100ns();
// Wall clock: microseconds since 1970-01-01 UTC.
int64_t WallMicros();

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime LocalTimeNow();

// Windows file time (100 ns since 1601-01-01 UTC) of a Unix time in nanoseconds.
uint64_t FileTimeFromUnixNanos(int64_t unixNanos);

void SleepMs(uint32_t ms);

}  // namespace quiro::platform
