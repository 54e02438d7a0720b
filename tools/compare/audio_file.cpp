/*
 * Loads a sound file into one vector of doubles per channel and converts such a recording to
 * another sample rate. The extension alone picks the decoder, libmpg123 or libsndfile; both paths
 * gather the whole file as interleaved floats and end in the same deinterleaving step. Failures
 * come back as false with a message, and the caller's audio is written only once decoding or
 * conversion has succeeded. Resampling interleaves the channels again for libsoxr and then
 * replaces them.
 */
#include "audio_file.hpp"

#include <mpg123.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lyra::compare {

namespace {

bool is_mpeg_name(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    // The cast matters for names with non-ASCII bytes: tolower is undefined for negative values
    // other than EOF.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "mp1" || ext == "mp2" || ext == "mp3";
}

void deinterleave(const std::vector<float>& in, int count, channels& out) {
    // count must not be zero. The integer division drops a trailing partial frame: 9 floats in 2
    // channels give 4 frames.
    const size_t frames = in.size() / static_cast<size_t>(count);
    out.assign(static_cast<size_t>(count), std::vector<double>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < count; ++c) out[static_cast<size_t>(c)][i] = in[i * static_cast<size_t>(count) + static_cast<size_t>(c)];
}

bool read_sndfile(const std::string& path, audio& out, std::string& error) {
    // libsndfile wants the format field zeroed before a file is opened for reading.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    std::vector<float> data;
    if (info.frames > 0) data.reserve(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    std::vector<float> block(static_cast<size_t>(4096) * static_cast<size_t>(info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_float(f, block.data(), 4096);
        if (got <= 0) break;
        // got counts frames, not floats: a full stereo read of 4096 appends 8192 values.
        data.insert(data.end(), block.begin(), block.begin() + got * info.channels);
    }
    // A failed read and a plain end of file leave the loop alike; this tells them apart. It must
    // come before the close, which frees the handle.
    const int err = sf_error(f);
    sf_close(f);
    if (err != SF_ERR_NO_ERROR) {
        error = "cannot read " + path + ": " + sf_error_number(err);
        return false;
    }
    out.rate = info.samplerate;
    deinterleave(data, info.channels, out.samples);
    return true;
}

bool read_mpeg(const std::string& path, audio& out, std::string& error) {
    int err = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (!h) {
        error = std::string("cannot read ") + path + ": " + mpg123_plain_strerror(err);
        return false;
    }
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Float output at whatever rate and channels the stream has.
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    bool ok = mpg123_open(h, path.c_str()) == MPG123_OK;
    long rate = 0;
    int count = 0, encoding = 0;
    std::vector<float> data;
    if (ok) {
        std::vector<unsigned char> block(65536);
        for (;;) {
            size_t done = 0;
            err = mpg123_read(h, block.data(), block.size(), &done);
            // This status announces a format, not samples, so there is nothing to append yet.
            // count stays 0 until a format is known.
            if (err == MPG123_NEW_FORMAT) {
                mpg123_getformat(h, &rate, &count, &encoding);
                continue;
            }
            // Samples are appended before the status is judged, since the call that reports the
            // end may still deliver some. done is in bytes: a full block of 65536 holds 16384
            // floats.
            const float* f = reinterpret_cast<const float*>(block.data());
            data.insert(data.end(), f, f + done / sizeof(float));
            if (err == MPG123_DONE) break;
            if (err != MPG123_OK) {
                ok = false;
                break;
            }
        }
        if (ok && count == 0) mpg123_getformat(h, &rate, &count, &encoding);
    }
    // The message is built before the handle is deleted because mpg123_strerror reads it from
    // there.
    if (!ok || count == 0) {
        error = "cannot read " + path + ": " + (count == 0 && ok ? "no MPEG audio frames" : mpg123_strerror(h));
        mpg123_delete(h);
        return false;
    }
    mpg123_delete(h);
    out.rate = static_cast<int>(rate);
    deinterleave(data, count, out.samples);
    return true;
}

}  // namespace

bool read_audio(const std::string& path, audio& out, std::string& error) {
    return is_mpeg_name(path) ? read_mpeg(path, out, error) : read_sndfile(path, out, error);
}

bool resample(audio& a, int rate, std::string& error) {
    if (a.rate == rate || a.samples.empty()) return true;
    const size_t count = a.samples.size();
    const size_t in_length = a.length();
    // Rounded to the nearest sample: 1000 samples at 44100 Hz become 1088 at 48000 Hz (from
    // 1088.4).
    const size_t out_length =
        static_cast<size_t>(std::llround(static_cast<double>(in_length) * rate / static_cast<double>(a.rate)));
    std::vector<double> in(in_length * count), out(out_length * count);
    for (size_t i = 0; i < in_length; ++i)
        for (size_t c = 0; c < count; ++c) in[i * count + c] = a.samples[c][i];
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    const soxr_error_t e = soxr_oneshot(a.rate, rate, static_cast<unsigned>(count), in.data(), in_length, nullptr,
                                        out.data(), out_length, &done, &io, &quality, nullptr);
    if (e) {
        error = std::string("cannot resample to ") + std::to_string(rate) + " Hz: " + e;
        return false;
    }
    // The channels take the length soxr reports, which may be below the buffer's, so no unwritten
    // tail is kept as silence.
    for (size_t c = 0; c < count; ++c) {
        a.samples[c].assign(done, 0.0);
        for (size_t i = 0; i < done; ++i) a.samples[c][i] = out[i * count + c];
    }
    a.rate = rate;
    return true;
}

}  // namespace lyra::compare
