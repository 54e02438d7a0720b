// Time alignment of a coded signal with its reference: the lag that
// maximises the cross-correlation of their lead-ins over every lag at which
// the two overlap, how well the signals match there, and whether another
// lag matches nearly as well.
#pragma once

#include <cstddef>
#include <vector>

namespace lyra::compare {

struct lag_estimate {
    long lag = 0;           // test[n + lag] matches ref[n]; negative when test runs ahead
    double peak = 0.0;      // normalised correlation at the lag, over the samples shared there
    bool ambiguous = false; // a lag away from the peak's own lobe correlates nearly as well
};

// x and y: the first samples of ref and test (their channels summed), at
// one rate.
lag_estimate find_lag(const std::vector<double>& x, const std::vector<double>& y);

} // namespace lyra::compare
