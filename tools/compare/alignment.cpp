/*
 * Finds the delay between two multichannel signals and cuts both to the stretch they share.
 * find_lag sums the channels of each, correlates the sums by FFT and returns the lag of the
 * highest value; trim_to_shared takes a lag of the same sign convention, positive when test runs
 * late.
 */
#include "alignment.hpp"

#include <algorithm>
#include <complex>

#include "fft.hpp"

namespace lyra::compare {

namespace {

// Samples of each signal that go into the correlation.
constexpr size_t SEARCH_SPAN = size_t{1} << 17;

std::vector<double> channel_sum(const channels& s, size_t length) {
    std::vector<double> sum(std::min(length, s[0].size()), 0.0);
    for (const std::vector<double>& x : s)
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += x[i];
    return sum;
}

}  // namespace

long find_lag(const channels& ref, const channels& test, size_t max_lag) {
    const std::vector<double> x = channel_sum(ref, SEARCH_SPAN), y = channel_sum(test, SEARCH_SPAN);
    // With n at least the sum of both lengths, the circular correlation cannot wrap one lag onto
    // another. Negative lags land at n + lag.
    size_t n = 1;
    while (n < x.size() + y.size()) n *= 2;
    // One transform of x + i y gives both spectra; the correlation
    // r[lag] = sum x[i] y[i + lag] is the inverse transform of conj(X) Y.
    std::vector<std::complex<double>> z(n);
    for (size_t i = 0; i < x.size(); ++i) z[i].real(x[i]);
    for (size_t i = 0; i < y.size(); ++i) z[i].imag(y[i]);
    const complex_fft fft(n);
    fft.forward(z.data());
    std::vector<std::complex<double>> spectrum(n), ys(n);
    split_two_real(z.data(), n, n, spectrum.data(), ys.data());
    for (size_t k = 0; k < n; ++k) spectrum[k] = std::conj(spectrum[k]) * ys[k];
    fft.inverse(spectrum.data());
    const long reach = static_cast<long>(std::min(max_lag, n / 2 - 1));
    long best = 0;
    // Starting from lag 0 with a strict comparison keeps 0 on a tie.
    double best_value = spectrum[0].real();
    for (long lag = -reach; lag <= reach; ++lag) {
        const double v = spectrum[static_cast<size_t>(lag < 0 ? lag + static_cast<long>(n) : lag)].real();
        if (v > best_value) {
            best_value = v;
            best = lag;
        }
    }
    return best;
}

// With 10 samples each and lag 3, test loses its first 3 and both end up 7 long. A lag beyond the
// signal's length leaves both empty.
void trim_to_shared(channels& ref, channels& test, long lag) {
    const size_t skip_ref = std::min(lag < 0 ? static_cast<size_t>(-lag) : 0, ref[0].size());
    const size_t skip_test = std::min(lag > 0 ? static_cast<size_t>(lag) : 0, test[0].size());
    const size_t length = std::min(ref[0].size() - skip_ref, test[0].size() - skip_test);
    for (channels* s : {&ref, &test})
        for (std::vector<double>& x : *s) {
            x.erase(x.begin(), x.begin() + static_cast<long>(s == &ref ? skip_ref : skip_test));
            x.resize(length);
        }
}

}  // namespace lyra::compare
