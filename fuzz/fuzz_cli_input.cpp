// Fuzzes the command-line encoder's input handling: whatever file libsndfile
// accepts (odd headers, channel counts, sample formats, lengths, rates) goes
// through opening, the down-mix, resampling and the 16-bit quantiser, and the
// result is encoded. The first bytes choose the output channel count and
// rate, and for half of the inputs a second read at the same time on another
// thread, as -j reads its inputs: either the same file or a copy with a
// damaged start, which libsndfile refuses. Reading beside another job must
// give the very samples a read on its own gives.
//
// Each input gives one frame at most: a header may claim any length, and
// that reaches every path of the reading; the encoder has its own target.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio_input.hpp"
#include "fuzz_input.hpp"
#include "lyraenc.h"

namespace {

constexpr long MAX_OUT_FRAMES = 1152;

// The inputs go to files of their own per process, as the tool reads paths.
std::string scratch_path(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/lyraenc_fuzz_input_" + std::to_string(::getpid()) + suffix;
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

struct reading {
    bool opened = false;
    std::vector<int16_t> pcm;
};

reading read_input(const lyracli::input_request& request, int out_channels, int out_rate) {
    reading r;
    lyracli::audio_input input;
    std::string error;
    if (!input.open(request, error) || !input.start(out_channels, out_rate, error)) return r;
    r.opened = true;
    std::vector<int16_t> block(4096 * static_cast<size_t>(out_channels));
    for (long have = 0; have < MAX_OUT_FRAMES;) {
        const long want = MAX_OUT_FRAMES - have < 4096 ? MAX_OUT_FRAMES - have : 4096;
        const long n = input.read(block.data(), want, error);
        if (n <= 0) break;
        r.pcm.insert(r.pcm.end(), block.begin(), block.begin() + n * out_channels);
        have += n;
    }
    return r;
}

// The instance comes from an arena: a fresh block from the C library would
// cost page faults at every input.
void* lookup(const char* name) {
    const std::string n = name;
    if (n == "malloc") return reinterpret_cast<void*>(&fuzz::arena::allocate);
    if (n == "free") return reinterpret_cast<void*>(&fuzz::arena::release);
    return nullptr;
}

void encode(const std::vector<int16_t>& pcm, int channels, int rate) {
    mpeg_a_settings s;
    lyraEncDefaults(&s, 0);
    s.mode = channels == 1 ? 3 : 0;
    if (channels == 1) s.bitrate_index = 7; // 112 kbit/s: Layer II mono stops at 192
    s.psych_model = 1;                      // the lighter model: the encoder has a target of its own
    audio_encoder* enc = lyraEncNew(&lookup, &s, 0, 0, rate);
    if (!enc) __builtin_trap();
    // The kernel level from the input's first sample.
    if (lyraEncSetParam(enc, LYRAENC_PARAM_KERNELS, pcm.empty() ? 0 : (pcm[0] & 0xff) % 3) != 0) __builtin_trap();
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
    const bool concurrent = (data[0] >> 3) & 1;
    const bool damaged_twin = (data[0] >> 4) & 1; // else the twin reads the same file
    const bool raw = (data[1] & 7) == 0;
    static const std::string path = scratch_path(""), twin_path = scratch_path(".twin");
    if (!write_file(path, data + 2, size - 2)) return 0;
    lyracli::input_request request;
    request.path = path;
    request.raw = raw;
    request.raw_rate = 8000 + 1000 * (data[1] >> 3);
    request.raw_channels = 1 + (data[1] >> 3) % 6;
    lyracli::input_request twin = request;
    if (concurrent && damaged_twin) {
        std::vector<uint8_t> copy(data + 2, data + size);
        for (size_t i = 0; i < copy.size() && i < 4; ++i)
            copy[i] = 0;
        if (!write_file(twin_path, copy.data(), copy.size())) return 0;
        twin.path = twin_path;
    }

    const reading alone = read_input(request, out_channels, out_rate);
    if (alone.opened) encode(alone.pcm, out_channels, out_rate);

    if (concurrent) {
        reading beside, other;
        std::thread job([&] { other = read_input(twin, out_channels, out_rate); });
        beside = read_input(request, out_channels, out_rate);
        job.join();
        if (beside.opened != alone.opened || beside.pcm != alone.pcm) __builtin_trap();
        if (!damaged_twin && (other.opened != alone.opened || other.pcm != alone.pcm)) __builtin_trap();
    }

    std::remove(path.c_str());
    if (twin.path != path) std::remove(twin_path.c_str());
    return 0;
}
