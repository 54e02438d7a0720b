// A complex discrete Fourier transform of a power-of-two length: iterative
// radix 2 over a table of twiddle factors and the bit-reversed order, both
// made once per length. The meter's transforms are short (2048 and 256
// points per frame) or one long correlation, so this plain form is enough.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace lyra::compare {

class complex_fft {
  public:
    explicit complex_fft(size_t length);
    size_t length() const { return n_; }
    // In place: X[k] = sum_n x[n] exp(-2 pi i k n / N), no scaling.
    void forward(std::complex<double>* data) const;
    // In place: x[n] = sum_k X[k] exp(+2 pi i k n / N), no scaling.
    void inverse(std::complex<double>* data) const;

  private:
    void run(std::complex<double>* data, bool conjugate) const;
    size_t n_;
    std::vector<size_t> reversed_;
    std::vector<std::complex<double>> twiddle_;
};

// The transform of a real sequence of even length N through a complex one of
// N/2 points: X[k] for k = 0 .. N/2. The same input always gives the same
// output, so two equal signals have equal spectra to the last bit.
class real_fft {
  public:
    explicit real_fft(size_t length);
    void forward(const double* x, std::complex<double>* spectrum);

  private:
    complex_fft half_;
    std::vector<std::complex<double>> buffer_, twiddle_;
};

// The spectra of two real sequences from one transform of a + i b (spectrum
// holds that transform): A[k] and B[k] for k = 0 .. count-1, count <= N/2 + 1.
void split_two_real(const std::complex<double>* spectrum, size_t length, size_t count, std::complex<double>* a,
                    std::complex<double>* b);

} // namespace lyra::compare
