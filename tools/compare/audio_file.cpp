/*
 * Turns an audio file into interleaved doubles in blocks, or into one vector per channel, and
 * converts whole signals between sample rates. A reader picks its decoder by the file's extension:
 * opening one fixes the rate and channel count, and each read then advances a frame position used
 * in error texts. A successful read of zero frames marks the end. Rate conversion is fed in the
 * same interleaved layout and must be closed by a call with null input, which drains what the
 * filter still holds. Failures come back as false with a text in the error argument.
 */
#include "audio_file.hpp"

#include <mpg123.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace lyra::compare {

namespace {

// Ignores case, so "a/Song.MP3" gives "mp3" and matches. A dot in a directory name does no harm:
// "dir.mp3/take" gives "mp3/take", which matches none of the three.
bool is_mpeg_name(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "mp1" || ext == "mp2" || ext == "mp3";
}

} // namespace

// Either decoder behind one interface: frames in, interleaved doubles out.
struct audio_reader::source {
    virtual ~source() = default;
    // Fills out with up to frames sample frames, so out needs room for frames times the channel
    // count. True with got at 0 means the end; false means a failure, with error set.
    virtual bool read(double* out, size_t frames, size_t& got, std::string& error) = 0;
};

namespace {

class sndfile_source final : public audio_reader::source {
  public:
    ~sndfile_source() override {
        if (file_) sf_close(file_);
    }
    bool open(const std::string& path, int& rate, int& count, std::string& error) {
        SF_INFO info{};
        file_ = sf_open(path.c_str(), SFM_READ, &info);
        if (!file_) {
            error = "cannot read " + path + ": " + sf_strerror(nullptr);
            return false;
        }
        path_ = path;
        rate = info.samplerate;
        count = info.channels;
        return true;
    }
    bool read(double* out, size_t frames, size_t& got, std::string& error) override {
        const sf_count_t n = sf_readf_double(file_, out, static_cast<sf_count_t>(frames));
        got = n > 0 ? static_cast<size_t>(n) : 0;
        // A short count alone can't tell the end of the file from a failed read, so the handle's
        // error state decides.
        const int err = sf_error(file_);
        if (err != SF_ERR_NO_ERROR) {
            error = "cannot read " + path_ + ": " + sf_error_number(err);
            return false;
        }
        return true;
    }

  private:
    SNDFILE* file_ = nullptr;
    std::string path_;
};

// libmpg123 reads through stdio: its own reader asks the system for a byte
// at a time while it looks for the next frame in damaged data.
ssize_t read_stdio(void* file, void* buffer, size_t bytes) {
    const size_t got = std::fread(buffer, 1, bytes, static_cast<FILE*>(file));
    // Bytes read before an error are still handed over; -1 is returned only when there are none.
    // At the end of the file the result is 0.
    return got == 0 && std::ferror(static_cast<FILE*>(file)) ? -1 : static_cast<ssize_t>(got);
}

// fseeko reports only success, while the library expects the resulting offset as lseek gives it,
// hence the ftello.
off_t seek_stdio(void* file, off_t offset, int whence) {
    return fseeko(static_cast<FILE*>(file), offset, whence) == 0 ? ftello(static_cast<FILE*>(file)) : -1;
}

class mpeg_source final : public audio_reader::source {
  public:
    ~mpeg_source() override {
        // The handle goes first because it reads through file_. No cleanup callback is registered
        // for the reader, so closing the FILE is left to this class, also after an open that
        // failed halfway.
        if (handle_) mpg123_delete(handle_);
        if (file_) std::fclose(file_);
    }
    bool open(const std::string& path, int& rate, int& count, std::string& error) {
        path_ = path;
        int err = MPG123_OK;
        handle_ = mpg123_new(nullptr, &err);
        if (!handle_) {
            error = "cannot read " + path + ": " + mpg123_plain_strerror(err);
            return false;
        }
        mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // Float output at whatever rate and channels the stream has.
        mpg123_format_none(handle_);
        // All formats were just cleared, so each rate the library supports is enabled again with
        // float as its only encoding. read() depends on this: it takes the decoded bytes as
        // floats.
        const long* rates = nullptr;
        size_t rate_count = 0;
        mpg123_rates(&rates, &rate_count);
        for (size_t i = 0; i < rate_count; ++i)
            mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        long r = 0;
        int c = 0, encoding = 0;
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        // The callbacks must be in place before the handle is opened on the FILE. Asking for the
        // format makes the library look for the first frame, so a file without usable audio fails
        // here and not at the first read.
        if (mpg123_replace_reader_handle(handle_, read_stdio, seek_stdio, nullptr) != MPG123_OK ||
            mpg123_open_handle(handle_, file_) != MPG123_OK ||
            mpg123_getformat(handle_, &r, &c, &encoding) != MPG123_OK) {
            error = "cannot read " + path + ": " + mpg123_strerror(handle_);
            return false;
        }
        if (c == 0) {
            error = "cannot read " + path + ": no MPEG audio frames";
            return false;
        }
        rate_ = r;
        count_ = c;
        rate = static_cast<int>(r);
        count = c;
        return true;
    }
    bool read(double* out, size_t frames, size_t& got, std::string& error) override {
        // want and have count single values, not frames: 4096 stereo frames make want 8192. The
        // library may deliver less than asked, so the loop goes on until want is reached or the
        // stream ends.
        const size_t want = frames * static_cast<size_t>(count_);
        got = 0;
        size_t have = 0;
        while (have < want && !done_) {
            const size_t bytes = std::min(want - have, block_.size()) * sizeof(float);
            size_t done = 0;
            const int err = mpg123_read(handle_, reinterpret_cast<unsigned char*>(block_.data()), bytes, &done);
            if (err == MPG123_NEW_FORMAT) {
                long r = 0;
                int c = 0, encoding = 0;
                mpg123_getformat(handle_, &r, &c, &encoding);
                // The caller sized its buffers and took its rate from open(), so a change partway
                // through can't be passed on and ends the read with an error.
                if (r != rate_ || c != count_) {
                    error = "cannot read " + path_ + ": the stream changes its rate or channels";
                    return false;
                }
                continue;
            }
            // Copied before err is examined, because the call that reports the end can also
            // deliver samples.
            for (size_t i = 0; i < done / sizeof(float); ++i)
                out[have++] = block_[i];
            if (err == MPG123_DONE)
                done_ = true;
            else if (err != MPG123_OK) {
                error = "cannot read " + path_ + ": " + mpg123_strerror(handle_);
                return false;
            }
        }
        // A stream's frames always hold whole sample frames.
        got = have / static_cast<size_t>(count_);
        return true;
    }

  private:
    mpg123_handle* handle_ = nullptr;
    FILE* file_ = nullptr;
    std::string path_;
    long rate_ = 0;
    int count_ = 0;
    // Set at the end of the stream, so that later reads return 0 frames without calling the
    // decoder again.
    bool done_ = false;
    // Bounds one decoder call to 16384 values, whatever number of frames the caller wants.
    std::vector<float> block_ = std::vector<float>(16384);
};

} // namespace

audio_reader::audio_reader() = default;
audio_reader::~audio_reader() = default;

bool audio_reader::open(const std::string& path, std::string& error) {
    path_ = path;
    position_ = 0;
    if (is_mpeg_name(path)) {
        auto s = std::make_unique<mpeg_source>();
        // The decoder becomes source_ only once it has opened; on failure the local pointer
        // destroys it and frees its handles.
        if (!s->open(path, rate_, channels_, error)) return false;
        source_ = std::move(s);
    } else {
        auto s = std::make_unique<sndfile_source>();
        if (!s->open(path, rate_, channels_, error)) return false;
        source_ = std::move(s);
    }
    // read() divides by the channel count and resampling by the rate, so neither may be zero.
    if (rate_ <= 0 || channels_ <= 0) {
        error = "cannot read " + path + ": no audio in it";
        return false;
    }
    return true;
}

// out is sized for the full request first, then cut to the frames that arrived, so its size is got
// times the channel count after success.
bool audio_reader::read(std::vector<double>& out, size_t frames, size_t& got, std::string& error) {
    const size_t count = static_cast<size_t>(channels_);
    out.resize(frames * count);
    if (!source_->read(out.data(), frames, got, error)) return false;
    out.resize(got * count);
    for (size_t i = 0; i < out.size(); ++i)
        if (!std::isfinite(out[i])) {
            char text[96];
            // position_ is the index of the block's first frame. In stereo, with position_ 8192
            // and i = 5, the text names sample 8194 (counted from 0) and channel 2 (counted from
            // 1).
            std::snprintf(text, sizeof text, "sample %llu of channel %zu is %s, not a finite number",
                          static_cast<unsigned long long>(position_ + i / count), i % count + 1,
                          std::isnan(out[i]) ? "NaN" : "infinite");
            error = "cannot compare: " + path_ + ": " + text;
            return false;
        }
    position_ += got;
    return true;
}

// Rounds to the nearest frame: 1000 frames from 44100 to 48000 Hz are 1088.4, so 1088. The product
// is formed in double and can't overflow an integer; equal rates skip the arithmetic and stay
// exact.
uint64_t length_at(uint64_t frames, int from, int to) {
    return from == to ? frames : static_cast<uint64_t>(std::llround(static_cast<double>(frames) * to / from));
}

struct resampler::state {
    soxr_t soxr = nullptr;
    int from = 0, to = 0;
    size_t channels = 0;
    // Frames taken in and given out over all calls to run(), needed at the flush to find how much
    // output is still due.
    uint64_t in = 0, out = 0;
    std::vector<double> block;
    ~state() {
        if (soxr) soxr_delete(soxr);
    }
};

resampler::resampler(int from, int to, size_t channels) : state_(std::make_unique<state>()) {
    state_->from = from;
    state_->to = to;
    state_->channels = channels;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t e = nullptr;
    state_->soxr = soxr_create(from, to, static_cast<unsigned>(channels), &e, &io, &quality, nullptr);
    // A constructor can't return the failure, so a null soxr records it and run() reports it.
    if (e) state_->soxr = nullptr;
}

resampler::~resampler() = default;

// Appends to out, so the results of successive calls join up. A null in means the input has ended
// and is passed with frames 0.
bool resampler::run(const double* in, size_t frames, std::vector<double>& out, std::string& error) {
    state& s = *state_;
    if (!s.soxr) {
        error = "cannot resample from " + std::to_string(s.from) + " to " + std::to_string(s.to) + " Hz";
        return false;
    }
    const bool flush = in == nullptr;
    s.in += frames;
    // The expected output plus slack: 4096 frames from 44100 to 48000 Hz give 4458 + 4096 = 8554.
    // A flush has 0 frames and gets 4096 per round.
    const size_t room = static_cast<size_t>(static_cast<double>(frames) * s.to / s.from) + 4096;
    s.block.resize(room * s.channels);
    size_t consumed = 0;
    for (;;) {
        size_t used = 0, made = 0;
        const soxr_error_t e = flush ? soxr_process(s.soxr, nullptr, 0, nullptr, s.block.data(), room, &made)
                                     : soxr_process(s.soxr, in + consumed * s.channels, frames - consumed, &used,
                                                    s.block.data(), room, &made);
        if (e) {
            error = std::string("cannot resample to ") + std::to_string(s.to) + " Hz: " + e;
            return false;
        }
        consumed += used;
        // At the end no more than the input's length at the new rate.
        if (flush) {
            // The drained tail can run past the signal's end. With 1000 frames in, 1088 due and
            // 1000 already out, a tail of 300 is cut to 88 and the next round to 0. The comparison
            // keeps the unsigned subtraction from wrapping.
            const uint64_t length = length_at(s.in, s.from, s.to);
            made = static_cast<size_t>(std::min<uint64_t>(made, length > s.out ? length - s.out : 0));
        }
        s.out += made;
        out.insert(out.end(), s.block.begin(), s.block.begin() + static_cast<long>(made * s.channels));
        // A flush repeats until a round adds nothing. Otherwise all input must be consumed and the
        // block left partly empty, since a full block may mean that more output is waiting.
        if (flush ? made == 0 : consumed == frames && made < room) break;
    }
    return true;
}

bool read_audio(const std::string& path, audio& out, std::string& error) {
    audio_reader reader;
    if (!reader.open(path, error)) return false;
    const size_t count = static_cast<size_t>(reader.channels());
    out.rate = reader.rate();
    out.samples.assign(count, {});
    std::vector<double> block;
    // got starts at 1 only to enter the loop; the first read that returns no frames ends it.
    for (size_t got = 1; got > 0;) {
        if (!reader.read(block, 4096, got, error)) return false;
        for (size_t i = 0; i < got; ++i)
            for (size_t c = 0; c < count; ++c)
                out.samples[c].push_back(block[i * count + c]);
    }
    return true;
}

bool resample(audio& a, int rate, std::string& error) {
    if (a.rate == rate || a.samples.empty()) return true;
    const size_t count = a.samples.size(), length = a.length();
    std::vector<double> in(length * count), out;
    for (size_t i = 0; i < length; ++i)
        for (size_t c = 0; c < count; ++c)
            in[i * count + c] = a.samples[c][i];
    resampler r(a.rate, rate, count);
    // The first call converts the signal and the second drains the filter; without it the end
    // would be missing. The audio is changed only after both succeed, so a failure leaves it as it
    // was.
    if (!r.run(in.data(), length, out, error) || !r.run(nullptr, 0, out, error)) return false;
    // Taken from what was really produced, so the channels all end up with the same new length.
    const size_t done = out.size() / count;
    for (size_t c = 0; c < count; ++c) {
        a.samples[c].assign(done, 0.0);
        for (size_t i = 0; i < done; ++i)
            a.samples[c][i] = out[i * count + c];
    }
    a.rate = rate;
    return true;
}

} // namespace lyra::compare
