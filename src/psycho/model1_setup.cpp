// Stream start of psychoacoustic model 1: table choice, the map from spectral
// lines to frequency records, and a cleared history.
#include <cstring>

#include "api/audio_encoder.hpp"
#include "psycho/fft.hpp"
#include "psycho/model1.hpp"

namespace lyra {

void model1_setup(audio_encoder& enc) {
    model1_state& m = enc.model1;
    const int32_t layer = enc.settings.layer;
    spectrum_setup(enc, layer);

    const model1_table_set t = model1_tables_for(layer, enc.stream.header.sampling_frequency);
    m.freq_table = t.freq_table;
    m.freq_table_size = t.freq_table_size;
    m.crit_bounds = t.crit_bounds;
    m.crit_bounds_count = t.crit_bounds_count;

    // Record r covers the lines from record r - 1's line up to its own; each
    // pass overwrites the shared boundary line of the pass before, so a line
    // belongs to the record of the next grid line above it, a grid line to its
    // own record, and lines above the top line to the all-zero record 0 (the
    // last pass, towards the trailing zero record, covers no line).
    std::memset(m.table_record, 0, sizeof m.table_record);
    for (int32_t r = 1; r < m.freq_table_size; ++r)
        for (int32_t line = m.freq_table[r - 1].line; line <= m.freq_table[r].line && line < MODEL1_LINES; ++line)
            m.table_record[line] = r;

    std::memset(m.model1_history, 0, sizeof m.model1_history);
    m.history_offset[0] = 256;
    m.history_offset[1] = 256;
}

} // namespace lyra
