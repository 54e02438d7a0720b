// Time alignment of a coded signal with its reference: the lag that
// maximises their cross-correlation, and the trim to the span they share.
#pragma once

#include <cstddef>

#include "meter.hpp"

namespace lyra::compare {

// The lag in samples by which test runs behind ref (test[n + lag] matches
// ref[n]; negative when test runs ahead), searched within +-max_lag over the
// first seconds of the channels' sums.
long find_lag(const channels& ref, const channels& test, size_t max_lag);

// Drops the first `lag` samples of test (or -lag of ref) and cuts both to
// the length they then share.
void trim_to_shared(channels& ref, channels& test, long lag);

}  // namespace lyra::compare
