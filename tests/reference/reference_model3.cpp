// The plain form of model 3's line measures (reference_forms.hpp).
#include "reference/reference_forms.hpp"

#include <cmath>

namespace lyra {

// Energies of lines 0..512 from the Hartley output (A = H[1024 - j], B = H[j],
// E = (A^2 + B^2) / 2; the outer lines A^2), and how much each changed since
// the channel's last block: |E - E'| / (E + E'), 0 for two silent blocks.
void model3_line_measures_reference(const double* h, double* prev, double* energy, double* change) {
    for (int j = 0; j < MODEL3_LINES; ++j) {
        double e;
        if (j == 0 || j == MODEL3_LINES - 1) {
            e = h[j] * h[j];
        } else {
            const double a = h[MODEL3_BLOCK - j];
            const double b = h[j];
            e = (a * a + b * b) * 0.5;
        }
        const double sum = e + prev[j];
        change[j] = sum > 0.0 ? std::fabs(e - prev[j]) / sum : 0.0;
        energy[j] = e;
        prev[j] = e;
    }
}

} // namespace lyra
