// The basic version's neural network: the model output variables scaled
// to their ranges, three hidden sigmoid nodes, the Distortion Index at the
// output and the Objective Difference Grade mapped from it.
#pragma once

#include "model_outputs.hpp"

namespace lyra::compare {

struct grade {
    double distortion_index = 0.0;
    double odg = 0.0;
};

// The variables go in as they are, not clipped to the network's ranges.
grade grade_of(const mov_array& movs);

} // namespace lyra::compare
