#include "alignment.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

#include "fft.hpp"

namespace lyra::compare {

namespace {

// A correlation this close to the peak's at another lag makes it ambiguous:
// a steady tone or a loop repeated within the lead-in. (In music a second
// peak rarely comes within 0.8 of the first.)
constexpr double RIVAL_SHARE = 0.95;

} // namespace

lag_estimate find_lag(const std::vector<double>& x, const std::vector<double>& y) {
    lag_estimate out;
    if (x.empty() || y.empty()) return out;
    size_t n = 1;
    while (n < x.size() + y.size())
        n *= 2;
    // One transform of x + i y gives both spectra; the correlation
    // r[lag] = sum x[i] y[i + lag] is the inverse transform of conj(X) Y,
    // formed in place pair by pair of lines k and n - k.
    std::vector<std::complex<double>> z(n);
    for (size_t i = 0; i < x.size(); ++i)
        z[i].real(x[i]);
    for (size_t i = 0; i < y.size(); ++i)
        z[i].imag(y[i]);
    const complex_fft fft(n);
    fft.forward(z.data());
    for (size_t k = 0; k <= n / 2; ++k) {
        const size_t m = (n - k) % n;
        std::complex<double> pair[2][2];
        for (int side = 0; side < 2; ++side) {
            const size_t at = side ? m : k;
            const std::complex<double> v = z[at], vc = std::conj(z[(n - at) % n]);
            pair[side][0] = 0.5 * (v + vc);
            pair[side][1] = std::complex<double>(0.0, -0.5) * (v - vc);
        }
        z[k] = std::conj(pair[0][0]) * pair[0][1];
        z[m] = std::conj(pair[1][0]) * pair[1][1];
    }
    fft.inverse(z.data());
    auto r = [&](long lag) { return z[static_cast<size_t>(lag < 0 ? lag + static_cast<long>(n) : lag)].real(); };

    // The lags at which the two share a sample, nearest to 0 first.
    const long low = -static_cast<long>(x.size() - 1), high = static_cast<long>(y.size() - 1);
    long best = 0;
    double best_value = r(0);
    for (long reach = 1; reach <= std::max(-low, high); ++reach)
        for (long lag : {-reach, reach})
            if (lag >= low && lag <= high && r(lag) > best_value) {
                best_value = r(lag);
                best = lag;
            }
    out.lag = best;

    // The peak's lobe: the lags around it down to half its value.
    long lobe_low = best, lobe_high = best;
    while (lobe_low > low && r(lobe_low - 1) > 0.5 * best_value)
        --lobe_low;
    while (lobe_high < high && r(lobe_high + 1) > 0.5 * best_value)
        ++lobe_high;
    double rival = 0.0;
    for (long lag = low; lag <= high; ++lag)
        if (lag < lobe_low - 1 || lag > lobe_high + 1) rival = std::max(rival, r(lag));
    out.ambiguous = best_value > 0.0 && rival >= RIVAL_SHARE * best_value;

    // Normalised over the samples the two share at the lag.
    const size_t from = best < 0 ? static_cast<size_t>(-best) : 0;
    const size_t to = std::min(x.size(), static_cast<size_t>(static_cast<long>(y.size()) - best));
    double xx = 0.0, yy = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double a = x[i], b = y[static_cast<size_t>(static_cast<long>(i) + best)];
        xx += a * a;
        yy += b * b;
    }
    out.peak = xx > 0.0 && yy > 0.0 ? best_value / static_cast<double>(n) / std::sqrt(xx * yy) : 0.0;
    return out;
}

} // namespace lyra::compare
