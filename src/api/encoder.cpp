// The exported encoder functions: creation with the host's resources, stream
// start, PCM input, end of stream and release.
#include <cstdlib>
#include <cstring>

#include "bitstream/bit_writer.hpp"
#include "pipeline/audio_encoder.hpp"
#include "pipeline/frame_driver.hpp"
#include "pipeline/stream_setup.hpp"
#include "settings/validate.hpp"
#include "tables/frame_tables.hpp"

namespace lyra {
namespace {

void* system_malloc(size_t n) {
    return std::malloc(n);
}
void system_free(void* p) {
    std::free(p);
}

template <class Fn> Fn host_function(resource_lookup lookup, const char* name) {
    return reinterpret_cast<Fn>(lookup(name));
}

// The highest code a format rule reports; general check failures lie above it.
constexpr int32_t LAST_FORMAT_CODE = 0x1FFFF;

} // namespace
} // namespace lyra

using namespace lyra;

extern "C" audio_encoder* lyraEncNew(resource_lookup lookup, const mpeg_a_settings* settings, int32_t reserved1,
                                     int32_t reserved2, int32_t sample_rate) {
    (void)reserved1;
    (void)reserved2;
    const int32_t check = lyraEncChkSettings(lookup, settings, 0, sample_rate, CHECK_SKIP_FORMAT_RULES);
    if (settings == nullptr || check > LAST_FORMAT_CODE) return nullptr;

    // The host's allocator is used only as a pair: a block from one allocator
    // released by the other would be a bad free, and a "free" without its
    // "malloc" would never see the block. Either name missing means the C
    // library's pair.
    lyraenc_malloc_fn host_malloc = lookup ? host_function<lyraenc_malloc_fn>(lookup, "malloc") : nullptr;
    lyraenc_free_fn host_free = lookup ? host_function<lyraenc_free_fn>(lookup, "free") : nullptr;
    const bool paired = host_malloc != nullptr && host_free != nullptr;
    lyraenc_malloc_fn allocate = paired ? host_malloc : &system_malloc;
    auto* enc = static_cast<audio_encoder*>(allocate(sizeof(audio_encoder)));
    if (enc == nullptr) return nullptr;
    std::memset(static_cast<void*>(enc), 0, sizeof(audio_encoder));
    enc->host.malloc_fn = allocate;
    enc->host.free_fn = paired ? host_free : &system_free;

    if (lookup) {
        enc->host.err_printf = host_function<lyraenc_printf_fn>(lookup, "err_printf");
        enc->host.prg_printf = host_function<lyraenc_printf_fn>(lookup, "prg_printf");
        enc->host.wrn_printf = host_function<lyraenc_printf_fn>(lookup, "wrn_printf");
        enc->host.inf_printf = host_function<lyraenc_printf_fn>(lookup, "inf_printf");
    }
    if (enc->host.err_printf == nullptr) enc->host.err_printf = &silent_sink;
    if (enc->host.prg_printf == nullptr) enc->host.prg_printf = &silent_sink;
    if (enc->host.wrn_printf == nullptr) enc->host.wrn_printf = &silent_sink;
    if (enc->host.inf_printf == nullptr) enc->host.inf_printf = &silent_sink;

    enc->settings = *settings;
    enc->sample_rate = sample_rate;
    return enc;
}

// Each exported call on an instance marks it busy while it runs. A host
// callback (a stream operation, a message sink, the host's "free") that calls
// back into the same instance finds it busy: the nested call is refused and
// changes nothing, so the outer call goes on from the state it left.
extern "C" void lyraEncFree(audio_encoder* enc) {
    if (enc == nullptr || enc->in_call) return;
    enc->in_call = 1; // for as long as the host's "free" runs
    enc->host.free_fn(enc);
}

extern "C" int32_t lyraEncInit(audio_encoder* enc, out_stream* stream) {
    // A missing stream would be called through later; refuse it here instead.
    if (enc == nullptr || enc->in_call) return LYRAENC_FAILED;
    enc->in_call = 1;
    int32_t result = LYRAENC_OK;
    if (stream == nullptr) {
        // A refused start ends the stream, as a failed set-up does: any stream
        // still running is abandoned, so no later call writes to it.
        bw_close(enc->writer);
        result = LYRAENC_FAILED;
    } else {
        bw_open(enc->writer, stream);
        if (stream_setup(*enc) != 0) {
            end_stream(*enc, 1);
            result = LYRAENC_FAILED;
        }
    }
    enc->in_call = 0;
    return result;
}

extern "C" int32_t lyraEncPutBytes(audio_encoder* enc, const void* pcm, uint32_t byte_count) {
    // Outside a stream the writer has no host stream to deliver to.
    if (enc == nullptr || enc->in_call || enc->writer.stream == nullptr) return LYRAENC_FAILED;
    enc->in_call = 1;
    const int32_t result = encode_frames(*enc, pcm, byte_count, 0);
    enc->in_call = 0;
    return result;
}

extern "C" int32_t lyraEncDone(audio_encoder* enc, int32_t abort) {
    if (enc == nullptr || enc->in_call || enc->writer.stream == nullptr) return LYRAENC_OK;
    enc->in_call = 1;
    end_stream(*enc, abort);
    enc->in_call = 0;
    return LYRAENC_OK;
}

extern "C" int32_t lyraEncSetParam(audio_encoder* enc, int32_t param, int32_t value) {
    if (enc == nullptr || enc->in_call) return LYRAENC_FAILED;
    if (enc->writer.stream != nullptr) {
        // The models set themselves up at the stream's start; a change now
        // would run one that was never set up.
        enc->host.err_printf("A051:Encoder parameter %d set during a stream, should be set before lyraEncInit", param);
        return LYRAENC_FAILED;
    }
    switch (param) {
    case LYRAENC_PARAM_PSY_MODEL:
        if (value < 0 || value > 3) {
            enc->host.err_printf("A050:Invalid psychoacoustic model (%d), should be 0 (auto), 1, 2 or 3", value);
            return LYRAENC_FAILED;
        }
        // Model 1's tables exist for the full rates only.
        if (value == 1 && is_half_rate(enc->sample_rate)) {
            enc->host.err_printf("A050:Invalid psychoacoustic model (1) at %d Hz, should be 2 or 3", enc->sample_rate);
            return LYRAENC_FAILED;
        }
        enc->psych_model = value == 0 ? PSYCH_MODEL_AUTO : value;
        return LYRAENC_OK;
    case LYRAENC_PARAM_END_PADDING:
        if (value != 0 && value != 1) {
            enc->host.err_printf("A050:Invalid end padding (%d), should be 0 or 1", value);
            return LYRAENC_FAILED;
        }
        enc->end_padding = value;
        return LYRAENC_OK;
    case LYRAENC_PARAM_KERNELS:
        if (value < 0 || value > 2) {
            enc->host.err_printf("A050:Invalid kernel level (%d), should be 0, 1 or 2", value);
            return LYRAENC_FAILED;
        }
        enc->kernel_level = value;
        return LYRAENC_OK;
    default: enc->host.err_printf("A049:Unknown encoder parameter (%d)", param); return LYRAENC_FAILED;
    }
}
