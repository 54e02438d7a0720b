/*
 * Builds bit-reversal and twiddle tables once, then transforms arrays in place, doubling the block
 * size at each pass. A real sequence is packed into a complex transform of half its length and
 * separated again by conjugate symmetry; two real sequences sharing one transform are parted the
 * same way. complex_fft only reads its tables while running, but real_fft fills its own buffer, so
 * one real_fft cannot serve two calls at once.
 */
#include "fft.hpp"

#include <cmath>
#include <numbers>
#include <utility>

namespace lyra::compare {

// The length must be a power of two. With 8 points, reversed_[1] is 4, so reversed_[3] is 4 / 2 |
// 4 = 6, that is 011 turned into 110.
complex_fft::complex_fft(size_t length) : n_(length), reversed_(length), twiddle_(length) {
    // The reversal of i is that of i / 2 shifted down, plus the top bit for odd i.
    for (size_t i = 1; i < n_; ++i)
        reversed_[i] = (reversed_[i / 2] / 2) | ((i & 1) ? n_ / 2 : 0);
    // The twiddles of the stage that joins blocks of `half` points sit at
    // half .. 2 half - 1, in the order the stage uses them.
    for (size_t half = 1; half < n_; half *= 2)
        for (size_t j = 0; j < half; ++j)
            twiddle_[half + j] =
                std::polar(1.0, -std::numbers::pi * static_cast<double>(j) / static_cast<double>(half));
}

void complex_fft::run(std::complex<double>* data, bool conjugate) const {
    // Each pair is swapped only from its lower index; swapping from both would restore the old
    // order.
    for (size_t i = 0; i < n_; ++i)
        if (i < reversed_[i]) std::swap(data[i], data[reversed_[i]]);
    double* d = reinterpret_cast<double*>(data);
    const double sign = conjugate ? -1.0 : 1.0;
    // Blocks of two: no multiplications.
    for (size_t i = 0; i + 1 < n_; i += 2) {
        const double ar = d[2 * i], ai = d[2 * i + 1], br = d[2 * i + 2], bi = d[2 * i + 3];
        d[2 * i] = ar + br;
        d[2 * i + 1] = ai + bi;
        d[2 * i + 2] = ar - br;
        d[2 * i + 3] = ai - bi;
    }
    const double* w = reinterpret_cast<const double*>(twiddle_.data());
    for (size_t half = 2; half < n_; half *= 2) {
        for (size_t start = 0; start < n_; start += 2 * half) {
            double* a = d + 2 * start;
            double* b = a + 2 * half;
            const double* t = w + 2 * half;
            for (size_t j = 0; j < half; ++j) {
                const double wr = t[2 * j], wi = sign * t[2 * j + 1];
                const double tr = wr * b[2 * j] - wi * b[2 * j + 1], ti = wr * b[2 * j + 1] + wi * b[2 * j];
                // b is written first because it still needs the old a.
                b[2 * j] = a[2 * j] - tr;
                b[2 * j + 1] = a[2 * j + 1] - ti;
                a[2 * j] += tr;
                a[2 * j + 1] += ti;
            }
        }
    }
}

void complex_fft::forward(std::complex<double>* data) const {
    run(data, false);
}
void complex_fft::inverse(std::complex<double>* data) const {
    run(data, true);
}

real_fft::real_fft(size_t length) : half_(length / 2), buffer_(length / 2), twiddle_(length / 2 + 1) {
    for (size_t k = 0; k <= length / 2; ++k)
        twiddle_[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length));
}

void real_fft::forward(const double* x, std::complex<double>* spectrum) {
    const size_t m = half_.length();
    for (size_t i = 0; i < m; ++i)
        buffer_[i] = {x[2 * i], x[2 * i + 1]};
    half_.forward(buffer_.data());
    // Even and odd samples' spectra from the one transform, then one
    // radix-2 step.
    for (size_t k = 0; k <= m; ++k) {
        const std::complex<double> z = buffer_[k % m], zc = std::conj(buffer_[(m - k) % m]);
        const std::complex<double> even = 0.5 * (z + zc), odd = std::complex<double>(0.0, -0.5) * (z - zc);
        spectrum[k] = even + twiddle_[k] * odd;
    }
}

void split_two_real(const std::complex<double>* spectrum, size_t length, size_t count, std::complex<double>* a,
                    std::complex<double>* b) {
    for (size_t k = 0; k < count; ++k) {
        const std::complex<double> z = spectrum[k];
        const std::complex<double> zc = std::conj(spectrum[(length - k) % length]);
        a[k] = 0.5 * (z + zc);
        b[k] = std::complex<double>(0.0, -0.5) * (z - zc);
    }
}

} // namespace lyra::compare
