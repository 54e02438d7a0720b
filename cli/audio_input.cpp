#include "audio_input.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sndfile.h>
#include <soxr.h>

namespace lyracli {
namespace {

// Input is read in blocks of 4096 frames, fewer for inputs of more than eight
// channels, so that a block holds 32768 samples at most whatever channel
// count a header claims (libsndfile accepts up to 1024).
constexpr long max_block_frames = 4096;
constexpr long max_block_samples = 32768;

// Subtypes whose decoded samples fit in 16 bits: float scaling of these is
// exact, so they need no dither on the way back to 16 bits.
bool is_shallow(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_NMS_ADPCM_16: return true;
    default: return false;
    }
}

// Bytes of one sample of a subtype in a file, 1 for the compressed ones.
int sample_bytes(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 1;
    }
}

std::string format_name(SNDFILE* file, int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(file, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) return info.name;
    return "?";
}

// read() until n bytes or the end; returns the count, -1 on an error.
ssize_t read_full(int fd, void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, static_cast<char*>(buf) + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

bool write_full(int fd, const void* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, static_cast<const char*>(buf) + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The length in frames that a WAV (PCM or float) or AIFF header declares, -1
// when it declares none or the file is of another kind. libsndfile reports
// the frames the file holds, cutting a declared length that runs past the
// end of the file; the header's own figure tells a truncated file.
int64_t declared_frames(int fd, int format) {
    const int type = format & SF_FORMAT_TYPEMASK;
    const int sub = format & SF_FORMAT_SUBMASK;
    const bool wav =
        type == SF_FORMAT_WAV && (sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 ||
                                  sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE);
    if (!wav && type != SF_FORMAT_AIFF) return -1;
    unsigned char head[12];
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return -1;
    uint32_t block_align = 0;
    // Chunk by chunk: an id, a size (little-endian in RIFF, big-endian in
    // FORM) and a body padded to an even length. A few dozen chunks at most.
    off_t at = 12;
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char chunk[8 + 16];
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
        if (got < 8) return -1;
        const uint32_t size = wav ? le32(chunk + 4) : be32(chunk + 4);
        if (wav && std::memcmp(chunk, "fmt ", 4) == 0 && got >= 8 + 14)
            block_align = chunk[8 + 12] | chunk[8 + 13] << 8;
        if (wav && std::memcmp(chunk, "data", 4) == 0) {
            // 0 and 0xFFFFFFFF stand for "not known" in streamed WAV files.
            if (block_align == 0 || size == 0 || size == 0xFFFFFFFFu) return -1;
            return size / block_align;
        }
        if (!wav && std::memcmp(chunk, "COMM", 4) == 0 && got >= 8 + 6) return be32(chunk + 8 + 2);
        at += 8 + static_cast<off_t>(size) + (size & 1);
    }
    return -1;
}

} // namespace

bool audio_input::open_stdin(bool raw, std::string& error) {
    if (raw || ::lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0) {
        fd_ = STDIN_FILENO; // a file: libsndfile reads and seeks it as it is
        own_fd_ = false;
        return true;
    }
    char magic[4];
    const ssize_t got = read_full(STDIN_FILENO, magic, sizeof magic);
    if (got < 0) {
        error = std::strerror(errno);
        return false;
    }
    char buf[65536];
    if (got == 4 && (std::memcmp(magic, "fLaC", 4) == 0 || std::memcmp(magic, "OggS", 4) == 0)) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lyraenc-stdin-XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            error = "cannot make a temporary copy of stdin: " + std::string(std::strerror(errno));
            return false;
        }
        ::unlink(pattern.c_str());
        fd_ = fd;
        own_fd_ = true;
        bool ok = write_full(fd, magic, 4);
        for (ssize_t n; ok && (n = read_full(STDIN_FILENO, buf, sizeof buf)) != 0;) {
            if (n < 0) {
                error = "read error: " + std::string(std::strerror(errno));
                return false;
            }
            ok = write_full(fd, buf, static_cast<size_t>(n));
        }
        if (!ok || ::lseek(fd, 0, SEEK_SET) != 0) {
            error = "cannot make a temporary copy of stdin: " + std::string(std::strerror(errno));
            return false;
        }
        return true;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    fd_ = ends[0];
    own_fd_ = true;
    stdin_failed_ = std::make_shared<std::atomic<bool>>(false);
    // Detached: it ends at the end of stdin, or when the read end is closed
    // (its write then fails with EPIPE; SIGPIPE is blocked in this thread).
    std::thread([out = ends[1], prefix = std::string(magic, static_cast<size_t>(got)), failed = stdin_failed_] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::vector<char> block(65536);
        bool ok = write_full(out, prefix.data(), prefix.size());
        for (ssize_t n; ok && (n = ::read(STDIN_FILENO, block.data(), block.size())) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                failed->store(true);
                break;
            }
            ok = write_full(out, block.data(), static_cast<size_t>(n));
        }
        ::close(out);
    }).detach();
    return true;
}

audio_input::~audio_input() {
    if (resampler_) soxr_delete(resampler_);
    if (file_) sf_close(reinterpret_cast<SNDFILE*>(file_));
    if (own_fd_ && fd_ >= 0) ::close(fd_);
}

bool audio_input::open(const input_request& request, std::string& error) {
    if (request.path == "-") {
        if (!open_stdin(request.raw, error)) return false;
    } else {
        fd_ = ::open(request.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = std::strerror(errno);
            return false;
        }
        own_fd_ = true;
        struct stat st {};
        if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
            error = "is a directory";
            return false;
        }
    }

    SF_INFO info{};
    if (request.raw) {
        info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
        info.samplerate = request.raw_rate;
        info.channels = request.raw_channels;
    }
    // libsndfile gets a descriptor of its own, which it closes itself: at
    // sf_close, and also when it refuses the input (libsndfile 1.2 closes the
    // descriptor then even when told not to). Ours stays ours and is closed
    // once, by the destructor, so no close can hit a descriptor that another
    // job has just been given the same number for.
    const int lent = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (lent < 0) {
        error = std::strerror(errno);
        return false;
    }
    // libsndfile keeps the reason of a failed open in one global buffer, so
    // parallel jobs open their inputs one at a time.
    static std::mutex open_lock;
    SNDFILE* file = nullptr;
    {
        std::lock_guard<std::mutex> guard(open_lock);
        file = sf_open_fd(lent, SFM_READ, &info, SF_TRUE);
        if (!file) {
            const char* reason = sf_strerror(nullptr);
            // A rate or channel count of 0 (or one beyond 2^31) in the header.
            if (std::strstr(reason, "SF_INFO struct incomplete"))
                error = "no usable sample rate or channel count in the header";
            else
                error = std::string("not an audio file libsndfile can read (") + reason + ")";
            return false;
        }
    }
    file_ = reinterpret_cast<sf_private_tag*>(file);
    format_ = info.format;
    rate_ = info.samplerate;
    channels_ = info.channels;
    if (rate_ <= 0 || channels_ <= 0) {
        error = "no usable sample rate or channel count in the header";
        return false;
    }
    // Rates outside what anything records are header damage, not audio: a
    // WAV header saying 1 Hz would make hours of output from a few seconds.
    if (rate_ < min_input_rate || rate_ > max_input_rate) {
        error = "sample rate " + std::to_string(rate_) + " Hz: lyraenc reads " + std::to_string(min_input_rate) +
                " to " + std::to_string(max_input_rate) + " Hz";
        return false;
    }
    frames_ = (info.frames < 0 || info.frames == SF_COUNT_MAX) ? -1 : static_cast<int64_t>(info.frames);
    struct stat st {};
    const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && request.path != "-" && frames_ >= 0) frames_ = std::max(frames_, declared_frames(fd_, format_));
    // Headerless PCM states no length: from a file its size tells it, from
    // a pipe nothing does. A header read from a pipe may give the 32-bit
    // size 0xFFFFFFFF, which streaming writers put for "not known".
    length_stated_ = !request.raw;
    if (!regular && frames_ >= 0 &&
        (request.raw || frames_ >= 0xFFFFFFFFLL / (int64_t{channels_} * sample_bytes(format_ & SF_FORMAT_SUBMASK))))
        frames_ = -1;
    deep_ = !is_shallow(format_ & SF_FORMAT_SUBMASK);

    std::vector<int> map(static_cast<size_t>(channels_));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        layout_ = layout_from_sndfile_map(map.data(), channels_);
    else
        layout_ = default_layout(channels_);
    return true;
}

std::string audio_input::format_text() const {
    SNDFILE* file = reinterpret_cast<SNDFILE*>(file_);
    return format_name(file, format_ & SF_FORMAT_TYPEMASK) + ", " + format_name(file, format_ & SF_FORMAT_SUBMASK);
}

bool audio_input::start(int out_channels, int out_rate, std::string& error) {
    out_channels_ = out_channels;
    out_rate_ = out_rate;
    mix_ = make_mix(layout_, out_channels);
    const bool exact_mix = mix_.identity || channels_ == 1;

    if (out_rate != rate_) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler_ = soxr_create(static_cast<double>(rate_), static_cast<double>(out_rate),
                                 static_cast<unsigned>(out_channels), &err, &io, &quality, nullptr);
        if (!resampler_ || err) {
            error = std::string("cannot set up the resampler: ") + (err ? err : "unknown error");
            return false;
        }
    }
    quantiser_ = sample_quantiser(deep_ || !exact_mix || resampler_ != nullptr);
    // 16-bit (or narrower) input that is neither mixed nor resampled is read
    // as 16-bit values straight into the caller's buffer: the same values the
    // float road gives, without converting every sample there and back.
    direct_ = !deep_ && mix_.identity && resampler_ == nullptr;

    block_frames_ = std::min(max_block_frames, max_block_samples / channels_);
    block_.resize(static_cast<size_t>(block_frames_) * static_cast<size_t>(channels_));
    mixed_.resize(static_cast<size_t>(block_frames_) * static_cast<size_t>(out_channels));
    return true;
}

bool audio_input::short_read_ends(std::string& error) {
    SNDFILE* file = reinterpret_cast<SNDFILE*>(file_);
    if (const int code = sf_error(file); code != SF_ERR_NO_ERROR) {
        // A decoder that stops at damaged data (a FLAC frame that lost sync)
        // ends an input of known length early: what came before is kept, and
        // the caller warns. A failing read of the file itself stays an error.
        if (code == SF_ERR_SYSTEM || frames_ < 0) {
            error = std::string("read error: ") + sf_strerror(file);
            return false;
        }
        stop_reason_ = sf_strerror(file);
    }
    if (stdin_failed_ && stdin_failed_->load()) {
        error = "read error on stdin";
        return false;
    }
    end_of_input_ = true;
    return true;
}

long audio_input::pull(std::string& error) {
    SNDFILE* file = reinterpret_cast<SNDFILE*>(file_);
    const sf_count_t got = sf_readf_float(file, block_.data(), block_frames_);
    if (got < block_frames_ && !short_read_ends(error)) return -1;
    if (got > 0) {
        apply_mix(mix_, block_.data(), mixed_.data(), static_cast<size_t>(got));
        frames_read_ += got;
    }
    return static_cast<long>(got);
}

long audio_input::read(int16_t* out, long max_frames, std::string& error) {
    const size_t outs = static_cast<size_t>(out_channels_);
    if (direct_) {
        if (end_of_input_) return 0;
        const sf_count_t got = sf_readf_short(reinterpret_cast<SNDFILE*>(file_), out, max_frames);
        if (got < max_frames && !short_read_ends(error)) return -1;
        frames_read_ += got;
        return static_cast<long>(got);
    }
    if (!resampler_) {
        // Without resampling the caller's buffer takes a whole block at most.
        if (pending_ == 0) {
            if (end_of_input_) return 0;
            const long got = pull(error);
            if (got < 0) return -1;
            pending_ = got;
            pending_at_ = 0;
            if (got == 0) return 0;
        }
        const long n = pending_ < max_frames ? pending_ : max_frames;
        quantiser_.run(mixed_.data() + static_cast<size_t>(pending_at_) * outs, out, static_cast<size_t>(n) * outs);
        pending_ -= n;
        pending_at_ += n;
        return n;
    }

    if (resampled_.size() < static_cast<size_t>(max_frames) * outs)
        resampled_.resize(static_cast<size_t>(max_frames) * outs);
    // The resampler holds back a filter's length of input before it gives
    // output, so a call may need several blocks before anything comes out.
    for (;;) {
        if (drained_) return 0;
        if (pending_ == 0 && !end_of_input_) {
            const long got = pull(error);
            if (got < 0) return -1;
            pending_ = got;
            pending_at_ = 0;
        }
        size_t used = 0, made = 0;
        soxr_error_t err;
        if (pending_ > 0) {
            err = soxr_process(resampler_, mixed_.data() + static_cast<size_t>(pending_at_) * outs,
                               static_cast<size_t>(pending_), &used, resampled_.data(), static_cast<size_t>(max_frames),
                               &made);
            pending_ -= static_cast<long>(used);
            pending_at_ += static_cast<long>(used);
        } else {
            // End of input: a null input tells soxr to flush what it holds.
            err = soxr_process(resampler_, nullptr, 0, nullptr, resampled_.data(), static_cast<size_t>(max_frames),
                               &made);
            if (!err && made == 0) drained_ = true;
        }
        if (err) {
            error = std::string("resampler error: ") + err;
            return -1;
        }
        if (made > 0) {
            quantiser_.run(resampled_.data(), out, made * outs);
            return static_cast<long>(made);
        }
    }
}

} // namespace lyracli
