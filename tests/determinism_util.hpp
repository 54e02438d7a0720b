// Running streams on an encoder instance the caller keeps, with a chosen
// schedule of lyraEncPutBytes chunk sizes and a chosen output buffer size,
// and comparing everything the host receives: bytes and both kinds of mark.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lyraenc.h"
#include "test_host.hpp"

namespace determinism {

struct output {
    std::vector<uint8_t> bytes;
    std::vector<frame_info> ends;
    std::vector<header_fields> headers;
    int32_t init_result = -1;
    int32_t put_result = -1;
};

// How a stream ends: normally, or abandoned.
enum class ending { done, abort };

// Feeds `pcm` to `enc` in chunks of the sizes in `chunks` (in bytes, used in
// turn and cycled; empty = the whole input in one call), then ends the stream.
// `extra_tail` bytes of 0x55 follow the PCM (an odd count leaves a lone byte).
inline output run_stream(audio_encoder* enc, const std::vector<int16_t>& pcm, const std::vector<size_t>& chunks,
                         int32_t buffer_size = 8192, ending how = ending::done, size_t extra_tail = 0) {
    output out;
    test_host::recording_stream stream;
    stream.size = buffer_size;
    stream.record_calls = false;
    out.init_result = lyraEncInit(enc, &stream.base);
    if (out.init_result != 0) return out;
    std::vector<uint8_t> bytes(pcm.size() * 2 + extra_tail, 0x55);
    if (!pcm.empty()) std::memcpy(bytes.data(), pcm.data(), pcm.size() * 2);
    out.put_result = 0;
    size_t off = 0, k = 0;
    while (off < bytes.size() && out.put_result == 0) {
        const size_t want = chunks.empty() ? bytes.size() : chunks[k++ % chunks.size()];
        const size_t n = want < bytes.size() - off ? want : bytes.size() - off;
        out.put_result = lyraEncPutBytes(enc, bytes.data() + off, static_cast<uint32_t>(n));
        off += n;
    }
    lyraEncDone(enc, how == ending::abort ? 1 : 0);
    out.bytes = stream.output;
    out.ends = stream.frame_ends();
    out.headers = stream.frame_headers();
    return out;
}

// A fresh instance for one stream.
inline output run_fresh(const mpeg_a_settings& s, int rate, const std::vector<int16_t>& pcm,
                        const std::vector<size_t>& chunks = {}, int32_t buffer_size = 8192) {
    audio_encoder* enc = test_host::new_encoder(s, rate); // psych_model 3 through lyraEncSetParam
    if (!enc) return {};
    output out = run_stream(enc, pcm, chunks, buffer_size);
    lyraEncFree(enc);
    return out;
}

// Empty when a and b are the same, else where they first differ.
inline std::string difference(const output& a, const output& b) {
    if (a.init_result != b.init_result || a.put_result != b.put_result) return "results differ";
    if (a.bytes.size() != b.bytes.size())
        return "lengths " + std::to_string(a.bytes.size()) + " and " + std::to_string(b.bytes.size());
    for (size_t i = 0; i < a.bytes.size(); ++i)
        if (a.bytes[i] != b.bytes[i]) return "first different byte at " + std::to_string(i);
    if (a.ends.size() != b.ends.size() || a.headers.size() != b.headers.size()) return "mark counts differ";
    for (size_t i = 0; i < a.ends.size(); ++i)
        if (a.ends[i].frame_bytes != b.ends[i].frame_bytes || a.ends[i].pts_27mhz != b.ends[i].pts_27mhz)
            return "frame_info of frame " + std::to_string(i) + " differs";
    for (size_t i = 0; i < a.headers.size(); ++i)
        if (std::memcmp(&a.headers[i], &b.headers[i], sizeof(header_fields)) != 0)
            return "header_fields of frame " + std::to_string(i) + " differ";
    return "";
}

} // namespace determinism
