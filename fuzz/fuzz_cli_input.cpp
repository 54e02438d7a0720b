// Fuzzes the command-line encoder's input handling: whatever file libsndfile
// accepts (odd headers, channel counts, sample formats, lengths) goes through
// opening, the down-mix, resampling and the 16-bit quantiser, and the result
// is encoded. The first bytes choose the output channel count and rate.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_input.hpp"
#include "lyraenc.h"

namespace {

// The input goes to a file of its own per process, as the tool reads paths.
const std::string& scratch_path() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir ? dir : "/tmp") + "/lyraenc_fuzz_input_" + std::to_string(::getpid());
    }();
    return path;
}

void encode(const std::vector<int16_t>& pcm, int channels, int rate) {
    mpeg_a_settings s;
    lyraEncDefaults(&s, 0);
    s.mode = channels == 1 ? 3 : 0;
    if (channels == 1) s.bitrate_index = 7; // 112 kbit/s: Layer II mono stops at 192
    audio_encoder* enc = lyraEncNew(nullptr, &s, 0, 0, rate);
    if (!enc) __builtin_trap();
    struct sink {
        out_stream base{};
        unsigned char buffer[8192];
    } out;
    out.base.get_buffer = [](out_stream* st, int32_t) -> void* { return reinterpret_cast<sink*>(st)->buffer; };
    out.base.commit = [](out_stream*, int32_t n) { return n; };
    out.base.buffer_size = [](out_stream*) { return int32_t{8192}; };
    out.base.mark = [](out_stream*, int32_t, uint32_t, const void*, int32_t) { return int32_t{0}; };
    if (lyraEncInit(enc, &out.base) != 0) __builtin_trap();
    if (lyraEncPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)) != 0) __builtin_trap();
    lyraEncDone(enc, 0);
    lyraEncFree(enc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int rates[] = {32000, 44100, 48000};
    const int out_channels = 1 + (data[0] & 1);
    const int out_rate = rates[(data[0] >> 1) % 3];
    const bool raw = (data[1] & 7) == 0;
    {
        FILE* f = std::fopen(scratch_path().c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data + 2, 1, size - 2, f);
        std::fclose(f);
    }
    lyracli::input_request request;
    request.path = scratch_path();
    request.raw = raw;
    request.raw_rate = 8000 + 1000 * (data[1] >> 3);
    request.raw_channels = 1 + (data[1] >> 3) % 6;
    lyracli::audio_input input;
    std::string error;
    if (input.open(request, error) && input.start(out_channels, out_rate, error)) {
        std::vector<int16_t> pcm;
        std::vector<int16_t> block(4096 * static_cast<size_t>(out_channels));
        // A bounded amount: a header may claim any length.
        while (pcm.size() < 48000u * 4u) {
            const long n = input.read(block.data(), 4096, error);
            if (n <= 0) break;
            pcm.insert(pcm.end(), block.begin(), block.begin() + n * out_channels);
        }
        encode(pcm, out_channels, out_rate);
    }
    std::remove(scratch_path().c_str());
    return 0;
}
