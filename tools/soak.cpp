// Soak run: pushes hours of generated audio through one encoder instance and
// checks, frame by frame and at the end, that the stream's arithmetic stays
// exact: every 27 MHz time stamp against a 64-bit computation of its own,
// every frame length against its header and the bytes committed, the padding
// against the exact average frame length (never more than one slot off), and
// the bit counts and the statistics message against the bytes delivered.
//
//   lyraenc_soak HOURS [LAYER [RATE [BITRATE_INDEX [MODE [PSYCH_MODEL]]]]]
//
// Defaults: 24 hours, Layer II, 44100 Hz, index 10 (192 kbit/s), joint
// stereo, model 1. Exits 0 when every check held, 1 otherwise.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lyraenc.h"
#include "pipeline/audio_encoder.hpp"
#include "tables/frame_tables.hpp"

namespace {

// Counts failures that are not printed too; main derives the exit status from it.
int failures = 0;

// The count rises before the limit is tested, so the 21st failure and later ones are silent but
// still fail the run.
void fail(const char* fmt, ...) {
    if (++failures > 20) return; // enough said
    va_list ap;
    va_start(ap, fmt);
    std::fputs("soak: FAIL: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

struct expectation {
    int layer;
    int64_t rate;
    int64_t bitrate;    // bit/s
    int64_t spf;        // samples per frame
    int64_t slot_bytes; // 4 (Layer I) or 1
    int64_t base_bytes; // frame length without the padding slot
};

// What the host sees, checked as it arrives.
struct soak_stream {
    // Has to stay the first member: self() casts the address of this table straight back to the
    // enclosing stream.
    out_stream base{};
    expectation e{};
    std::vector<uint8_t> buffer;
    uint64_t total_bytes = 0; // bytes committed
    uint64_t frame_sum = 0;   // sum of frame_bytes
    uint64_t frame_start = 0; // total_bytes when the current frame began
    uint64_t frames = 0;
    uint32_t first_word = 0; // header word of the current frame, as committed
    bool have_word = false;
    // -1 means no header mark has arrived since the last frame end, which the length check reports
    // as a failure.
    int32_t header_padding = -1; // from the header mark
    // Deviation of the bytes so far from the exact average, in 1/rate bytes.
    int64_t min_dev = 0, max_dev = 0;
    int64_t last_pts = 0;
};

soak_stream* self(out_stream* s) {
    return reinterpret_cast<soak_stream*>(s);
}

// The same vector is lent every time, so a new request overwrites the bytes of the previous one.
// Zero filling keeps old data from passing as fresh output.
void* get_buffer(out_stream* s, int32_t n) {
    soak_stream* f = self(s);
    if (n <= 0) {
        fail("get_buffer of %d bytes", n);
        return nullptr;
    }
    f->buffer.assign(static_cast<size_t>(n), 0);
    return f->buffer.data();
}

// Fewer bytes than were lent may be committed. A count outside the lent size is reported and left
// out of the totals.
int32_t commit(out_stream* s, int32_t n) {
    soak_stream* f = self(s);
    if (n < 0 || static_cast<size_t>(n) > f->buffer.size()) {
        fail("commit of %d bytes, %zu lent", n, f->buffer.size());
        return n;
    }
    // Only a commit that begins exactly at a frame start supplies the header word, and it must
    // hold all four bytes. They are joined most significant first, as they lie in the stream.
    if (n >= 4 && f->total_bytes == f->frame_start) {
        const uint8_t* b = f->buffer.data();
        f->first_word = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        f->have_word = true;
    }
    f->total_bytes += static_cast<uint64_t>(n);
    return n;
}

int32_t buffer_size(out_stream*) {
    return 4096;
}

// Checks run when a frame's end mark arrives. By then its header mark must have delivered the
// padding flag and all its bytes must have been committed, because both are compared here and then
// reset for the next frame.
int32_t mark(out_stream* s, int32_t, uint32_t code, const void* rec, int32_t n) {
    soak_stream* f = self(s);
    const expectation& e = f->e;
    if (code == MARK_FRAME_HEADER && n == static_cast<int32_t>(sizeof(header_fields))) {
        header_fields h;
        std::memcpy(&h, rec, sizeof h);
        f->header_padding = h.padding;
        return 0;
    }
    if (code != MARK_FRAME_END || n != static_cast<int32_t>(sizeof(frame_info))) {
        fail("unexpected mark 0x%08x of %d bytes", code, n);
        return 0;
    }
    frame_info fi;
    std::memcpy(&fi, rec, sizeof fi);
    const uint64_t i = f->frames++;
    const uint64_t committed = f->total_bytes - f->frame_start;
    // The time of the frame's first sample, in 128-bit arithmetic.
    const auto pts = static_cast<int64_t>(static_cast<unsigned __int128>(i) * static_cast<uint64_t>(e.spf) * 27000000u /
                                          static_cast<uint64_t>(e.rate));
    // The expected time comes from the frame index with a single division, so truncation cannot
    // build up. At 44100 Hz with 1152 samples, frame 1 starts at 705306 and frame 9 at 6347755,
    // whereas adding 705306 nine times would give 6347754.
    if (fi.pts_27mhz != pts) fail("frame %" PRIu64 ": pts %" PRId64 ", expected %" PRId64, i, fi.pts_27mhz, pts);
    f->last_pts = fi.pts_27mhz;
    // With the default settings the base is floor(144 * 192000 / 44100) = 626 bytes, so a padded
    // frame has 627.
    const int64_t expected_len = e.base_bytes + f->header_padding * e.slot_bytes;
    if (f->header_padding < 0 || fi.frame_bytes != expected_len || committed != static_cast<uint64_t>(fi.frame_bytes))
        fail("frame %" PRIu64 ": frame_bytes %d, committed %" PRIu64 ", expected %" PRId64, i, fi.frame_bytes,
             committed, expected_len);
    // The top twelve bits must all be set as the sync pattern, and bit 9, the padding bit, must
    // agree with what the header mark said.
    if (!f->have_word || (f->first_word >> 20) != 0xFFF ||
        static_cast<int>((f->first_word >> 9) & 1) != f->header_padding)
        fail("frame %" PRIu64 ": header word 0x%08x", i, f->first_word);
    f->frame_sum += static_cast<uint64_t>(fi.frame_bytes);
    // Exact: frames * bitrate * spf / 8 bytes; compared in units of 1/(8 rate) bytes.
    const __int128 exact = static_cast<__int128>(f->frames) * e.bitrate * e.spf;
    // Both sides are multiplied by 8 * rate, so the comparison needs no division and stays exact.
    // One default frame of 626 bytes gives 220852800 against 221184000, a deviation of -331200
    // where a slot is 352800, or about -0.94 slot.
    const __int128 got = static_cast<__int128>(f->frame_sum) * 8 * e.rate;
    const auto dev = static_cast<int64_t>(got - exact);
    if (dev < f->min_dev) f->min_dev = dev;
    if (dev > f->max_dev) f->max_dev = dev;
    const int64_t one_slot = e.slot_bytes * 8 * e.rate;
    // The bounds are exclusive: a deviation of exactly one slot already fails.
    if (dev <= -one_slot || dev >= one_slot)
        fail("frame %" PRIu64 ": %" PRIu64 " bytes so far, more than a slot from the exact average", i, f->frame_sum);
    // The next frame starts where this one ended. Clearing the word and the padding keeps a frame
    // without its own header from passing on the values of the previous one.
    f->frame_start = f->total_bytes;
    f->have_word = false;
    f->header_padding = -1;
    return 0;
}

// Filled by the two sinks below and examined by main after the encoder has finished.
std::vector<std::string> info_messages, error_messages;

// Text beyond 511 characters is cut off by vsnprintf.
int inf_sink(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    info_messages.emplace_back(buf);
    return 0;
}
int err_sink(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    error_messages.emplace_back(buf);
    return 0;
}
// The encoder gets its printing functions by name through this; any name other than these two
// yields null.
void* lookup(const char* name) {
    if (std::strcmp(name, "inf_printf") == 0) return reinterpret_cast<void*>(&inf_sink);
    if (std::strcmp(name, "err_printf") == 0) return reinterpret_cast<void*>(&err_sink);
    return nullptr;
}

// Generated programme material: a drifting tone, noise bursts, silence and
// full-scale passages in turn, changing every few seconds.
struct generator {
    // Sample position per channel. The caller advances it once all channels have their sample;
    // next() only reads it.
    uint64_t n = 0;
    uint32_t lcg = 12345;
    double phase = 0;
    // Call once per channel for each position, channel 0 first: that call moves the phase on, so
    // channel 1 already sees the advanced phase. The result depends on the call order alone, which
    // makes each run repeatable.
    int16_t next(int64_t rate, int channel) {
        // Sections last seven seconds, so the four kinds of material repeat every 28 seconds.
        const uint64_t section = n / static_cast<uint64_t>(rate * 7);
        // Unsigned arithmetic wraps by definition, which the generator relies on. It steps in
        // every section, also where the noise is not used.
        lcg = lcg * 1664525u + 1013904223u;
        // Reading the word as signed and dividing by 2^31 gives values from -1 up to just below 1.
        const double noise = static_cast<double>(static_cast<int32_t>(lcg)) / 2147483648.0;
        double v = 0;
        switch (section % 4) {
        // The channel number shifts the phase by one radian, so the two channels differ.
        case 0: v = 0.5 * std::sin(phase + channel); break;
        case 1: v = 0.3 * noise; break;
        case 2: v = 0; break;
        // A square wave that jumps between the two full-scale values at the tone's frequency.
        case 3: v = std::sin(phase) > 0 ? 1.0 : -1.0; break;
        }
        if (channel == 0) {
            // The frequency swings between 200 and 3200 Hz, once in about 6.28 million samples, or
            // some 142 seconds at 44100 Hz.
            const double f = 200.0 + 3000.0 * (0.5 + 0.5 * std::sin(static_cast<double>(n) * 1e-6));
            // Accumulating the phase keeps the tone continuous while its frequency drifts, and
            // wrapping it at a full turn keeps its precision over hours of samples.
            phase = std::fmod(phase + 2.0 * M_PI * f / static_cast<double>(rate), 2.0 * M_PI);
        }
        const double s = v * 32767.0;
        return static_cast<int16_t>(s > 32767.0 ? 32767 : s < -32768.0 ? -32768 : std::lround(s));
    }
};

} // namespace

// Returns 2 when the arguments or settings are refused, before any audio is encoded; 1 when
// initialisation or a check fails.
int main(int argc, char** argv) {
    // atof returns 0 for text that is not a number, so such an argument ends in the usage message.
    const double hours = argc > 1 ? std::atof(argv[1]) : 24.0;
    mpeg_a_settings s;
    // Fills the whole structure first; the assignments below then override single fields and would
    // be lost if the order were reversed.
    lyraEncDefaults(&s, 0);
    s.layer = argc > 2 ? std::atoi(argv[2]) : 2;
    const int32_t rate = argc > 3 ? std::atoi(argv[3]) : 44100;
    s.bitrate_index = argc > 4 ? std::atoi(argv[4]) : 10;
    s.mode = argc > 5 ? std::atoi(argv[5]) : 1;
    s.psych_model = argc > 6 ? std::atoi(argv[6]) : 1;
    s.crc = 1;
    if (hours <= 0) {
        std::fprintf(stderr, "usage: %s HOURS [LAYER [RATE [BITRATE_INDEX [MODE [PSYCH_MODEL]]]]]\n", argv[0]);
        return 2;
    }
    audio_encoder* enc = lyraEncNew(&lookup, &s, 0, 0, rate);
    if (!enc) {
        std::fprintf(stderr, "soak: settings refused\n");
        return 2;
    }
    soak_stream stream;
    stream.base.get_buffer = &get_buffer;
    stream.base.commit = &commit;
    stream.base.buffer_size = &buffer_size;
    stream.base.mark = &mark;
    // Filled in before the encoder starts, because the mark callback reads these values at every
    // frame end.
    expectation& e = stream.e;
    e.layer = s.layer;
    e.rate = rate;
    e.bitrate = 1000LL * lyra::bitrate_kbps(s.layer, s.bitrate_index);
    e.spf = s.layer == 1 ? 384 : 1152;
    e.slot_bytes = s.layer == 1 ? 4 : 1;
    // The standard's length: floor(factor * kbit/s / kHz) slots.
    e.base_bytes = (s.layer == 1 ? 12 * e.bitrate / rate : 144 * e.bitrate / rate) * e.slot_bytes;
    // Mode 3 is single channel; the others take interleaved pairs.
    const int channels = s.mode == 3 ? 1 : 2;

    const auto samples = static_cast<uint64_t>(std::llround(hours * 3600.0 * rate)); // per channel
    std::printf("soak: %.3f h of audio, Layer %d, %d Hz, %" PRId64 " kbit/s, mode %d, model %d: %" PRIu64
                " samples per channel\n",
                hours, s.layer, rate, e.bitrate / 1000, s.mode, s.psych_model, samples);
    if (lyraEncInit(enc, &stream.base) != 0) {
        std::fprintf(stderr, "soak: lyraEncInit failed\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    generator gen;
    // Even call sizes of varying length, so that frames straddle calls.
    const size_t chunk_values[] = {2047 * 2, 1, 32768, 389, 2304, 7, 11520};
    std::vector<int16_t> buf;
    uint64_t fed = 0, next_report = static_cast<uint64_t>(rate) * 3600;
    for (size_t c = 0; fed < samples; ++c) {
        // Here a pair is one sample for each channel, so in mono it is a single sample.
        const size_t pairs = chunk_values[c % 7];
        // The last call is shortened so that exactly the requested number of samples goes in.
        const uint64_t take = std::min<uint64_t>(pairs, samples - fed);
        buf.resize(take * static_cast<uint64_t>(channels));
        // The position moves on only after the inner loop, so both channels of a pair share the
        // same section and frequency.
        for (uint64_t k = 0; k < take; ++k, ++gen.n)
            for (int ch = 0; ch < channels; ++ch)
                buf[k * static_cast<uint64_t>(channels) + static_cast<uint64_t>(ch)] = gen.next(rate, ch);
        // The length is passed in bytes, two for each 16-bit sample.
        if (lyraEncPutBytes(enc, buf.data(), static_cast<uint32_t>(buf.size() * 2)) != 0)
            fail("lyraEncPutBytes failed");
        fed += take;
        if (fed >= next_report) {
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("soak: %.0f h of audio done, %" PRIu64 " frames, %.0f s\n",
                        static_cast<double>(fed) / rate / 3600.0, stream.frames, secs);
            std::fflush(stdout);
            next_report += static_cast<uint64_t>(rate) * 3600;
        }
    }
    // Has to come before the totals are checked, since the last partial frame and the statistics
    // message are expected by then.
    lyraEncDone(enc, 0);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The last, partial frame is completed with zeros.
    const uint64_t frames = (samples + static_cast<uint64_t>(e.spf) - 1) / static_cast<uint64_t>(e.spf);
    // Rounding up counts a started frame as a whole one: 24 hours at 44100 Hz are exactly 3307500
    // frames of 1152 samples, and one more sample would make 3307501.
    if (stream.frames != frames) fail("%" PRIu64 " frames, expected %" PRIu64, stream.frames, frames);
    if (static_cast<uint64_t>(enc->driver.frame_count) != frames) fail("frame_count %d", enc->driver.frame_count);
    if (stream.total_bytes != stream.frame_sum)
        fail("%" PRIu64 " bytes committed, frames sum to %" PRIu64, stream.total_bytes, stream.frame_sum);
    // Whole numbers below 2^53 are exact in a double, so the total can be compared for equality
    // without a tolerance.
    const double bits = static_cast<double>(stream.total_bytes) * 8.0;
    if (enc->driver.total_bits != bits) fail("total_bits %.0f, %.0f delivered", enc->driver.total_bits, bits);
    if (enc->writer.bit_count != stream.total_bytes * 8)
        fail("bit_count %" PRIu64 ", %" PRIu64 " delivered", enc->writer.bit_count, stream.total_bytes * 8);
    // The statistics, computed from the delivered bytes.
    char expected_stats[256];
    // Bits of all channels together per sample period, which is why multiplying by the rate gives
    // the full bit rate: 192000 / 44100 is about 4.35.
    const double b = bits / (static_cast<double>(frames) * static_cast<double>(e.spf));
    std::snprintf(expected_stats, sizeof expected_stats, "Avg slots/frame = %.3f; b/smp = %.2f; br = %.3f kbps.",
                  bits / (static_cast<double>(frames) * (s.layer == 1 ? 32.0 : 8.0)), b, b * rate / 1000.0);
    // Exactly one information message is accepted in the whole run; an additional one fails even
    // if the statistics are right.
    if (info_messages.size() != 1 || info_messages[0] != expected_stats)
        fail("statistics \"%s\", expected \"%s\" (%zu information messages)",
             info_messages.empty() ? "" : info_messages.back().c_str(), expected_stats, info_messages.size());
    if (!error_messages.empty()) fail("error message \"%s\"", error_messages[0].c_str());
    // Freed only now because the checks above read the encoder's own counters.
    lyraEncFree(enc);

    // One slot in the units of the stored deviations, so dividing by it turns them into slots.
    const double slot_units = static_cast<double>(e.slot_bytes * 8 * e.rate);
    std::printf("soak: %" PRIu64 " frames, %" PRIu64 " bytes (= sum of frame lengths: %s), last pts %" PRId64
                " (%.6f s of %.6f s)\n",
                stream.frames, stream.total_bytes, stream.total_bytes == stream.frame_sum ? "yes" : "NO",
                stream.last_pts, static_cast<double>(stream.last_pts) / 27e6, static_cast<double>(samples) / rate);
    // Both extremes start at zero, so the printed range includes zero even if the deviation stayed
    // on one side.
    std::printf("soak: bytes minus exact average over the run: %+.4f .. %+.4f slots; final %+.4f slots\n",
                static_cast<double>(stream.min_dev) / slot_units, static_cast<double>(stream.max_dev) / slot_units,
                static_cast<double>(static_cast<__int128>(stream.frame_sum) * 8 * e.rate -
                                    static_cast<__int128>(stream.frames) * e.bitrate * e.spf) /
                    slot_units);
    std::printf("soak: %s; %.1f s wall, %.0f frames/s, %.0fx real time\n",
                info_messages.empty() ? "" : info_messages[0].c_str(), secs, static_cast<double>(stream.frames) / secs,
                static_cast<double>(samples) / rate / secs);
    std::printf("soak: %s\n", failures ? "FAILED" : "all checks held");
    return failures ? 1 : 0;
}
