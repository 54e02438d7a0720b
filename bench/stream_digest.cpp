// lyraenc_stream_digest: encodes a matrix of settings (layer x model 1..3 x rate x
// mode x bitrate) over a few synthetic signals, and any 16-bit WAV files given
// as arguments, and prints one line per stream with a 64-bit hash of its bytes.
// Two builds of the library agree byte for byte when their outputs are equal:
//
//     lyraenc_stream_digest [-s SECONDS] [FILE.wav...] > a.txt   (build A)
//     ... > b.txt                                                (build B)
//     diff a.txt b.txt
//
// -kernels 0|1|2 encodes with the kernels of that level (lyraEncSetParam's
// LYRAENC_PARAM_KERNELS: the processor's best, SSE2, portable), so that the
// levels can be compared on one machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_host.hpp"
#include "lyraenc.h"
#include "pipeline/audio_encoder.hpp"

namespace {

int32_t kernel_level = 0;

struct stream_result {
    bool made = false;
    uint64_t hash = 0;
    uint64_t length = 0;
};

stream_result encode(const mpeg_a_settings& s, int rate, const std::vector<int16_t>& pcm) {
    stream_result out;
    // Model 3 is chosen through lyraEncSetParam; the settings record names 1 and 2.
    mpeg_a_settings settings = s;
    if (s.psych_model == 3) settings.psych_model = 2;
    audio_encoder* enc = lyraEncNew(nullptr, &settings, 0, 0, rate);
    if (!enc) return out;
    if ((s.psych_model == 3 && lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, 3) != 0) ||
        lyraEncSetParam(enc, LYRAENC_PARAM_KERNELS, kernel_level) != 0) {
        lyraEncFree(enc);
        return out;
    }
    bench_host::hashing_stream stream;
    if (lyraEncInit(enc, &stream.base) == 0) {
        // Uneven chunks, so that frames straddle calls as they do in a host.
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        const size_t total = pcm.size() * 2;
        size_t off = 0;
        size_t chunk = 4093;
        while (off < total) {
            const size_t n = chunk < total - off ? chunk : total - off;
            if (lyraEncPutBytes(enc, bytes + off, static_cast<uint32_t>(n)) != 0) break;
            off += n;
            chunk = chunk * 7 % 20011 + 1;
        }
        lyraEncDone(enc, 0);
        out.made = true;
        out.hash = stream.hash;
        out.length = stream.length;
    }
    lyraEncFree(enc);
    return out;
}

void run_matrix(const char* name, const std::vector<int16_t>& stereo, const std::vector<int16_t>& mono, int rate) {
    static const int32_t layer2_indices[] = {4, 8, 10, 14}; // 64, 128, 192, 384 kbit/s
    static const int32_t layer1_indices[] = {4, 8, 14};     // 128, 256, 448 kbit/s
    for (int32_t layer = 1; layer <= 2; ++layer)
        for (int32_t model = 1; model <= 3; ++model)
            for (int32_t mode = 0; mode <= 3; ++mode) {
                const int32_t* indices = layer == 1 ? layer1_indices : layer2_indices;
                const int count = layer == 1 ? 3 : 4;
                for (int b = 0; b < count; ++b) {
                    mpeg_a_settings s{};
                    s.mode = mode;
                    s.layer = layer;
                    s.psych_model = model;
                    s.bitrate_index = indices[b];
                    s.crc = (b & 1) != 0 ? 1 : 0;
                    s.original = 1;
                    const stream_result r = encode(s, rate, mode == 3 ? mono : stereo);
                    if (!r.made) continue;
                    std::printf("%-8s rate=%d layer=%d model=%d mode=%d index=%d crc=%d  %016llx %llu\n", name, rate,
                                layer, model, mode, indices[b], s.crc, static_cast<unsigned long long>(r.hash),
                                static_cast<unsigned long long>(r.length));
                }
            }
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "-kernels") == 0 && i + 1 < argc) {
            kernel_level = std::atoi(argv[++i]);
        } else {
            files.emplace_back(argv[i]);
        }
    }
    using bench_host::signal;
    for (int rate : {32000, 44100, 48000})
        for (signal kind : {signal::music, signal::noise, signal::sweep, signal::bursts}) {
            const auto stereo = bench_host::make_signal(kind, rate, 2, seconds);
            const auto mono = bench_host::make_signal(kind, rate, 1, seconds);
            run_matrix(bench_host::signal_name(kind), stereo, mono, rate);
        }
    for (const std::string& path : files) {
        std::vector<int16_t> pcm;
        int rate = 0;
        int channels = 0;
        if (!bench_host::read_wav16(path, pcm, rate, channels) || (channels != 1 && channels != 2)) {
            std::fprintf(stderr, "%s: not a mono or stereo 16-bit WAV file\n", path.c_str());
            return 1;
        }
        std::vector<int16_t> stereo = pcm;
        std::vector<int16_t> mono = pcm;
        if (channels == 2) {
            mono.resize(pcm.size() / 2);
            for (size_t i = 0; i < mono.size(); ++i)
                mono[i] = static_cast<int16_t>((pcm[2 * i] + pcm[2 * i + 1]) / 2);
        } else {
            stereo.resize(pcm.size() * 2);
            for (size_t i = 0; i < pcm.size(); ++i)
                stereo[2 * i] = stereo[2 * i + 1] = pcm[i];
        }
        const std::string base = path.substr(path.find_last_of('/') + 1);
        run_matrix(base.c_str(), stereo, mono, rate);
    }
    return 0;
}
