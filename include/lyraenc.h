/*
 * lyraenc: MPEG-1 audio Layer I and Layer II encoder (ISO/IEC 11172-3), with
 * the half sample rates of MPEG-2 (ISO/IEC 13818-3: 16, 22.05 and 24 kHz).
 *
 * The library checks settings against the disc and broadcast formats that
 * carry MPEG-1 audio, and encodes 16-bit PCM into standard frames that it
 * hands back through buffers the host's output stream lends. It opens no
 * files, starts no threads and keeps no mutable global state; every message
 * goes to printf-like sinks the host supplies through a resource lookup.
 *
 * A complete host loop (examples/host.c is one that runs):
 *
 *     mpeg_a_settings s;
 *     lyraEncDefaults(&s, VIDEO_TYPE_DVD);
 *     if (lyraEncCheckFirst(lookup, &s, VIDEO_TYPE_DVD, 48000) != LYRAENC_OK)
 *         return 1;                               // messages went to err_printf
 *     audio_encoder *enc = lyraEncNew(lookup, &s, 0, 0, 48000);
 *     if (!enc) return 1;
 *     lyraEncSetParam(enc, LYRAENC_PARAM_END_PADDING, 1); // the whole input out
 *     lyraEncSetParam(enc, LYRAENC_PARAM_PSY_MODEL, 3);  // optional: model 3
 *     if (lyraEncInit(enc, &my_stream.base) != 0) { lyraEncFree(enc); return 1; }
 *     while ((n = read_pcm(buf, sizeof buf)) > 0)
 *         if (lyraEncPutBytes(enc, buf, (uint32_t)n) != 0) break;  // A002 sent
 *     lyraEncDone(enc, 0);                        // last frames, statistics
 *     lyraEncFree(enc);
 *
 * The delay. A decoder's output starts LYRAENC_DELAY_LAYER1 (545) or
 * LYRAENC_DELAY_LAYER2 (481) samples, d, before the input's first sample,
 * at every sample rate: decoded sample d + i is input sample i. So a
 * decoder gives the input's last d samples only from frames that follow
 * the one they were put into. Without LYRAENC_PARAM_END_PADDING,
 * lyraEncDone encodes the pending samples as one last frame filled up with
 * zeros and no more: up to d of the input's last samples never come out of
 * a decoder, and an input shorter than one frame becomes a one-frame
 * stream, which decoders refuse (libmpg123 plays nothing, ffmpeg reports
 * an invalid frame size). With it, libmpg123 and libmad read every input
 * sample, and so does ffmpeg unless the first two frames differ in mode:
 * joint stereo codes each frame as stereo or joint stereo by its content,
 * and ffmpeg then takes the first frame for junk, or refuses a stream of
 * two frames. Either way the decoded stream holds a whole number of
 * frames: a host that wants the input back at its exact length keeps
 * decoded samples d to d + n - 1 of an input of n samples.
 *
 * Valid C99 and C++.
 */
#ifndef LYRAENC_H
#define LYRAENC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows the library's own build exports the functions (LYRAENC_BUILDING),
 * hosts of the DLL import them, and hosts that link the static library
 * define LYRAENC_STATIC (its CMake target does so for them). */
#if defined(_WIN32) && defined(LYRAENC_BUILDING)
#define LYRAENC_API __declspec(dllexport)
#elif defined(_WIN32) && defined(LYRAENC_STATIC)
#define LYRAENC_API
#elif defined(_WIN32)
#define LYRAENC_API __declspec(dllimport)
#elif defined(__GNUC__)
#define LYRAENC_API __attribute__((visibility("default")))
#else
#define LYRAENC_API
#endif

/* ---- Version -------------------------------------------------------------- */

/* The version of this header; lyraEncVersion gives the library's. The build
 * takes the project's version from these three lines. */
#define LYRAENC_VERSION_MAJOR 0
#define LYRAENC_VERSION_MINOR 1
#define LYRAENC_VERSION_PATCH 0

/* ---- Settings ----------------------------------------------------------- */

/* The host's description of a stream: nine signed 32-bit fields, in this order. */
typedef struct mpeg_a_settings {
    int32_t mode;          /* 0 stereo, 1 joint stereo, 2 dual channel, 3 mono */
    int32_t layer;         /* 1 (Layer I) or 2 (Layer II) */
    int32_t psych_model;   /* psychoacoustic model 1 or 2 (2 at the half rates) */
    int32_t bitrate_index; /* 1..14, index into the layer's bitrate table (below) */
    int32_t emphasis;      /* 0 none, 1 50/15 us, 3 CCITT J.17 */
    int32_t private_bit;   /* header private bit, 0 or 1 */
    int32_t crc;           /* 1: every frame carries a CRC-16 word */
    int32_t copyright;     /* header copyright bit, 0 or 1 */
    int32_t original;      /* header original/copy bit, 0 or 1 */
} mpeg_a_settings;

/* Sample rates. Both layers take 32000, 44100 and 48000 Hz (MPEG-1) under
 * every format's rules and without them. The half rates, 16000, 22050 and
 * 24000 Hz (MPEG-2, the header's ID bit 0), are taken by both layers only
 * where no format's rules run: video_type 0 or any value without a rule set,
 * CHECK_SKIP_FORMAT_RULES, and lyraEncNew. A named format refuses them as
 * any rate outside its own (A021, CHECK_ERR_SAMPLE_RATE). Model 1 has no
 * tables at the half rates and is refused there (A024 from the checks, A050
 * from lyraEncSetParam); models 2 and 3 work.
 *
 * bitrate_index and kbit/s (0, free format, and 15 are refused); the index
 * means another bitrate at the half rates, so that 64 kbit/s in Layer II is
 * index 4 at the full rates and index 8 at the half rates:
 *
 *     index                1   2   3   4   5   6   7   8   9  10  11  12  13  14
 *     Layer I,  full rates 32  64  96 128 160 192 224 256 288 320 352 384 416 448
 *     Layer II, full rates 32  48  56  64  80  96 112 128 160 192 224 256 320 384
 *     Layer I,  half rates 32  48  56  64  80  96 112 128 144 160 176 192 224 256
 *     Layer II, half rates  8  16  24  32  40  48  56  64  80  96 112 128 144 160
 *
 * At the full rates Layer I takes at least 96 kbit/s in mono and 128 with
 * two channels; Layer II with two channels refuses 32, 48, 56 and 80, and in
 * mono takes at most 192 (CHECK_ERR_BITRATE). At the half rates every index
 * is taken in every mode. */

/* The code tables keep their columns. */
/* clang-format off */
/* video_type codes: a format's preset (lyraEncDefaults) and rule set (checks).
 * Every other value (0 among them) means "no format rules": the checks run
 * the general ones only and lyraEncDefaults gives the generic preset. */
#define VIDEO_TYPE_VCD 1      /* VCD */
#define VIDEO_TYPE_SVCD 3     /* SVCD */
#define VIDEO_TYPE_DVD 4      /* DVD, dual channel refused */
#define VIDEO_TYPE_DVB 8      /* DVB */
#define VIDEO_TYPE_MICROMV 9  /* MicroMV */
#define VIDEO_TYPE_DVHS 10    /* DVHS */
#define VIDEO_TYPE_DVD_B 13   /* DVD, dual channel refused */
#define VIDEO_TYPE_DVD_C 14   /* DVD, dual channel allowed */
#define VIDEO_TYPE_DVD_D 15   /* DVD, dual channel allowed */
#define VIDEO_TYPE_HDV 18     /* HDV */
#define VIDEO_TYPE_HDV_B 19   /* HDV */

/* Options of the checks, a bit set. */
#define CHECK_SKIP_FORMAT_RULES 1 /* run the general checks only */
#define CHECK_REPORT_ALL 2        /* go on after a failure so every failure is reported */

/* ---- Result codes --------------------------------------------------------- */

#define LYRAENC_OK 0              /* success; every check that ran passed */
#define LYRAENC_FAILED 2          /* lyraEncInit/lyraEncPutBytes failed; checks: null record */

/* General checks (all above 0x1FFFF). */
#define CHECK_ERR_MODE 0x40000          /* mode outside 0..3 */
#define CHECK_ERR_LAYER 0x40001         /* layer not 1 or 2 */
#define CHECK_ERR_PSYCH_MODEL 0x40002   /* psych_model not 1 or 2; 1 at a half rate */
#define CHECK_ERR_BITRATE 0x40003       /* bitrate_index range or layer/mode rule */
#define CHECK_ERR_EMPHASIS 0x40004      /* emphasis not 0, 1 or 3 */
#define CHECK_ERR_PRIVATE_BIT 0x40005   /* private_bit not 0 or 1 */
#define CHECK_ERR_CRC 0x40006           /* crc not 0 or 1 */
#define CHECK_ERR_COPYRIGHT 0x40007     /* copyright not 0 or 1 */
#define CHECK_ERR_ORIGINAL 0x40008      /* original not 0 or 1 */
#define CHECK_ERR_SAMPLE_RATE 0x40009   /* rate not 32000, 44100, 48000 (nor a half rate, without format rules) */

/* Format rules (all below 0x20000). */
#define CHECK_ERR_VCD_LAYER 0x200          /* VCD: layer must be 2 */
#define CHECK_ERR_VCD_MODE 0x201           /* VCD: stereo or mono only */
#define CHECK_ERR_VCD_BITRATE 0x202        /* VCD: 224 kbit/s only */
#define CHECK_ERR_VCD_SAMPLE_RATE 0x203    /* VCD: 44100 Hz only */
#define CHECK_ERR_SVCD_LAYER 0x1000        /* SVCD: layer must be 2 */
#define CHECK_ERR_SVCD_CRC 0x1001          /* SVCD: CRC required */
#define CHECK_ERR_SVCD_EMPHASIS 0x1002     /* SVCD: no emphasis */
#define CHECK_ERR_SVCD_BITRATE 0x1003      /* SVCD: bitrate range */
#define CHECK_ERR_SVCD_SAMPLE_RATE 0x1004  /* SVCD: 44100 Hz only */
#define CHECK_ERR_DVD_LAYER 0x8000         /* DVD: layer must be 2 */
#define CHECK_ERR_DVD_CRC 0x8001           /* DVD: CRC required */
#define CHECK_ERR_DVD_EMPHASIS 0x8002      /* DVD: no emphasis */
#define CHECK_ERR_DVD_PRIVATE_BIT 0x8003   /* DVD: private bit must be 0 */
#define CHECK_ERR_DVD_BITRATE 0x8004       /* DVD: bitrate range */
#define CHECK_ERR_DVD_MODE 0x8005          /* DVD (4, 13): no dual channel */
#define CHECK_ERR_DVD_SAMPLE_RATE 0x8006   /* DVD: 48000 Hz only */
#define CHECK_ERR_DVB_LAYER 0x12100        /* DVB: layer 1 or 2 */
#define CHECK_ERR_DVB_CRC 0x12101          /* DVB: CRC required */
#define CHECK_ERR_DVB_EMPHASIS 0x12102     /* DVB: no emphasis */
#define CHECK_ERR_MICROMV_LAYER 0x13100    /* MicroMV: layer must be 2 */
#define CHECK_ERR_MICROMV_CRC 0x13101      /* MicroMV: CRC required */
#define CHECK_ERR_MICROMV_EMPHASIS 0x13102 /* MicroMV: no emphasis */
#define CHECK_ERR_MICROMV_SAMPLE_RATE 0x13103 /* MicroMV: 48000 Hz only */
#define CHECK_ERR_MICROMV_BITRATE 0x13104  /* MicroMV: 256 kbit/s only */
#define CHECK_ERR_DVHS_LAYER 0x14100       /* DVHS: layer 1 or 2 */
#define CHECK_ERR_DVHS_CRC 0x14101         /* DVHS: CRC required */
#define CHECK_ERR_DVHS_EMPHASIS 0x14102    /* DVHS: no emphasis */
#define CHECK_ERR_DVHS_BITRATE 0x14103     /* DVHS: Layer II at 48, 56, 80 or 112 kbit/s */
#define CHECK_ERR_HDV_LAYER 0x16100        /* HDV: layer must be 2 */
#define CHECK_ERR_HDV_CRC 0x16101          /* HDV: CRC required */
#define CHECK_ERR_HDV_EMPHASIS 0x16102     /* HDV: no emphasis */
#define CHECK_ERR_HDV_SAMPLE_RATE 0x16103  /* HDV: 48000 Hz only */
#define CHECK_ERR_HDV_BITRATE 0x16104      /* HDV: 384 kbit/s only */

/* clang-format on */

/* ---- Host resources ------------------------------------------------------- */

/* Maps a resource name ("malloc", "free", "err_printf", "prg_printf",
 * "wrn_printf", "inf_printf") to the host function registered under it, or null.
 * The answer is called through the type below that belongs to the name, and
 * nothing can check it: a sink answered for "malloc" compiles and crashes
 * in lyraEncNew. Keep each function in a variable of its type before it goes
 * out as void * (examples/host.c does), so that the compiler checks it. */
typedef void* (*resource_lookup)(const char* name);

typedef void* (*lyraenc_malloc_fn)(size_t size);           /* "malloc": n bytes or null */
typedef void (*lyraenc_free_fn)(void* block);              /* "free" */
typedef int (*lyraenc_printf_fn)(const char* format, ...); /* the four message sinks */

/* Messages. A sink is called like printf with a format and its arguments
 * (32-bit integers as %d, longs as %ld, doubles); its result is ignored.
 * Formats carry no line feed: a host ends each message itself. (The one
 * exception, "Sent %ld bits = %ld slots plus %ld\n" to inf_printf, would
 * report a frame that is not a whole number of slots, which no stream
 * holds.) Errors go to "err_printf" as "Annn:text"; the statistics at a
 * normal end go to "inf_printf"; "prg_printf" and "wrn_printf" receive
 * nothing. A sink gets no context pointer: the one function serves every
 * encoder and check of the lookup, on whatever thread each runs. printf
 * itself works as a sink, but writes to stdout: a host whose stream goes
 * to stdout passes a sink that writes elsewhere (stderr), or the messages
 * land in the stream. */

/* ---- Output stream -------------------------------------------------------- */

typedef struct out_stream out_stream;

/* Positions of the entries in an out_stream record (pointer-sized entries). */
#define OUT_STREAM_GET_BUFFER 1  /* entry 1: get_buffer */
#define OUT_STREAM_COMMIT 2      /* entry 2: commit */
#define OUT_STREAM_BUFFER_SIZE 4 /* entry 4: buffer_size */
#define OUT_STREAM_MARK 5        /* entry 5: mark */

/* The host's output stream: a record of function pointers, each taking the
 * stream first. A host may embed it at the start of a larger record. */
struct out_stream {
    void* unused0; /* entry 0: not used by the library */
    /* entry 1: a writable buffer of at least `size` bytes, valid until the next commit; null = failure */
    void* (*get_buffer)(out_stream* stream, int32_t size);
    /* entry 2: take the first `count` bytes of the current buffer; returns the count taken.
     * Called before every get_buffer, with count 0 before the first. A return other
     * than count fails the stream for good: no further byte is stored, and the next
     * frame (or lyraEncDone) reports A002 */
    int32_t (*commit)(out_stream* stream, int32_t count);
    void* unused3; /* entry 3: not used by the library */
    /* entry 4: the buffer size in bytes; read at open and before every get_buffer */
    int32_t (*buffer_size)(out_stream* stream);
    /* entry 5: an event at byte offset (committed so far) + position; the record lives for the call.
     * The return value is ignored */
    int32_t (*mark)(out_stream* stream, int32_t position, uint32_t code, const void* record, int32_t record_size);
};

/* Mark codes. */
#define MARK_FRAME_HEADER 0xFFF00000u /* before each header word; record: header_fields (48 bytes) */
#define MARK_FRAME_END 0x000F0002u    /* after each frame's last byte; record: frame_info (16 bytes) */

/* Header fields of a frame, handed with MARK_FRAME_HEADER: 48 bytes, field i at offset 4*i. */
typedef struct header_fields {
    int32_t version;            /* 1: MPEG-1; 0: MPEG-2, the half rates */
    int32_t layer;              /* 1 or 2 */
    int32_t error_protection;   /* 1: CRC-16 present */
    int32_t bitrate_index;      /* 1..14, in the table of the version */
    int32_t sampling_frequency; /* 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz; version 0: 22.05, 24, 16 kHz */
    int32_t padding;            /* padding slot in this frame */
    int32_t private_bit;        /* header private bit */
    int32_t mode;               /* 0 stereo, 1 joint stereo, 2 dual channel, 3 mono */
    int32_t mode_extension;     /* joint-stereo bound code of this frame */
    int32_t copyright;          /* header copyright bit */
    int32_t original;           /* header original/copy bit */
    int32_t emphasis;           /* emphasis code */
} header_fields;

/* Per-frame record handed with MARK_FRAME_END: 16 bytes. */
typedef struct frame_info {
    int32_t frame_bytes; /* length of the completed frame in bytes, header included */
    int32_t reserved;    /* zero; hosts ignore it */
    int64_t pts_27mhz;   /* time of the frame's first sample in 27 MHz ticks; 0 for the first frame */
} frame_info;

/* ---- Settings functions --------------------------------------------------- */

/* Fills all nine fields with the preset of video_type; never fails.
 *
 *     video_type                        layer  mode    model  bitrate            crc
 *     VCD                               2      stereo  2      11 (224 kbit/s)    0
 *     SVCD, DVD (4, 13, 14, 15), DVB,   2      stereo  2      11 (224 kbit/s)    1
 *       DVHS
 *     MicroMV                           2      stereo  2      12 (256 kbit/s)    1
 *     HDV (18, 19)                      2      stereo  2      14 (384 kbit/s)    1
 *     any other (0: no format rules)    2      stereo  2      11 (224 kbit/s)    0
 *
 * emphasis, private_bit, copyright and original are 0. Each preset passes
 * its format's rules at the format's sample rates (VCD and SVCD 44100 Hz;
 * DVD, MicroMV and HDV 48000 Hz; DVB and DVHS any). The presets are fixed
 * records that hosts rely on, so they stay plain stereo and model 2; the
 * lyraenc program starts from them and then takes joint stereo wherever the
 * format allows it and the model that measured best for the bitrate. */
LYRAENC_API void lyraEncDefaults(mpeg_a_settings* settings, int32_t video_type);

/* Checks settings and sample rate (Hz) with the given options; messages go to the
 * lookup's "err_printf". Returns 0, a failure code, or 2 for a null record. */
LYRAENC_API int32_t lyraEncChkSettings(resource_lookup lookup, const mpeg_a_settings* settings, int32_t video_type,
                                       int32_t sample_rate, int32_t options);

/* Checks silently with options 0; returns as lyraEncChkSettings. */
LYRAENC_API int32_t lyraEncCheckSettings(const mpeg_a_settings* settings, int32_t video_type, int32_t sample_rate);

/* Checks with options 0, messages to the lookup's "err_printf"; returns as lyraEncChkSettings. */
LYRAENC_API int32_t lyraEncCheckFirst(resource_lookup lookup, const mpeg_a_settings* settings, int32_t video_type,
                                      int32_t sample_rate);

/* Always 0: there is never a further error to fetch. */
LYRAENC_API int32_t lyraEncCheckNext(void);

/* Always a constant empty string, never null. */
LYRAENC_API const char* lyraEncGetLastErrString(void);

/* ---- Encoder functions ---------------------------------------------------- */

/* The encoder instance; the host sees only a pointer to it. */
typedef struct audio_encoder audio_encoder;

/* Calls on one encoder must not overlap. A host function called from inside
 * lyraEncInit, lyraEncPutBytes, lyraEncDone or lyraEncFree (a stream entry,
 * a message sink, "free") that calls one of these four or lyraEncSetParam on
 * the same encoder is refused: lyraEncInit, lyraEncPutBytes and
 * lyraEncSetParam return 2, lyraEncDone returns 0 and lyraEncFree returns,
 * each without doing anything, and the outer call goes on as if the nested
 * one had not been made. Other encoders may be used. */

/* Validates settings and sample rate (32000, 44100, 48000 Hz, and the half
 * rates 16000, 22050, 24000 Hz, as the checks with CHECK_SKIP_FORMAT_RULES
 * do), allocates one
 * encoder with the host's "malloc" and copies the settings. lookup may be null.
 * The host's "malloc" and "free" are used only as a pair: when the lookup
 * answers just one of them, the C library's malloc and free are used instead.
 * Returns the encoder, or null (messages already sent). The reserved values are not read. */
LYRAENC_API audio_encoder* lyraEncNew(resource_lookup lookup, const mpeg_a_settings* settings, int32_t reserved1,
                                      int32_t reserved2, int32_t sample_rate);

/* Releases the encoder with the host's "free"; null does nothing. End the stream first. */
LYRAENC_API void lyraEncFree(audio_encoder* encoder);

/* Starts a stream on the host's out_stream (kept, not owned). Returns 0, or 2 on failure. */
LYRAENC_API int32_t lyraEncInit(audio_encoder* encoder, out_stream* stream);

/* Encodes signed 16-bit native-order PCM (interleaved, left first, for two
 * channels). The buffer is read during the call only; null completes the
 * pending partial frame with zeros. Returns 0, or 2 when the output has failed.
 * Calls may split the input anywhere: an odd last byte waits and pairs with
 * the next call's first byte, and a left value waits for its right one, so
 * the samples do not depend on the call sizes. At the end of the input (a
 * null pcm or lyraEncDone) a lone byte is dropped and a missing right value
 * is zero. */
LYRAENC_API int32_t lyraEncPutBytes(audio_encoder* encoder, const void* pcm, uint32_t byte_count);

/* Ends the stream: abort 0 encodes the pending samples (with the end padding
 * when LYRAENC_PARAM_END_PADDING is set) and reports statistics; any other
 * value abandons the stream. Always returns 0: a failed write of the last
 * frame is reported as A002 through "err_printf" like any other. */
LYRAENC_API int32_t lyraEncDone(audio_encoder* encoder, int32_t abort);

/* ---- Extension parameters ------------------------------------------------ */

/* Parameters of lyraEncSetParam. */
/* Psychoacoustic model 1, 2 or 3 (lyraenc's own; not 1 at a half rate), or 0: the model chosen by
 * the stream's layer, sample rate, mode and bitrate per coded channel (the
 * mode's channels; free format counts as 0 kbit/s), the lyraenc program's
 * --psy auto:
 *
 *     Layer II, 44.1 kHz                           model 3
 *     Layer II, 32 or 48 kHz, >= 112               model 3
 *     Layer II, 32 or 48 kHz, 65 .. 80             model 2
 *     Layer II, 32 or 48 kHz, other, two channels  model 3
 *     Layer II, 32 kHz, <= 64, mono                model 3
 *     Layer II, 48 kHz, 81 .. 111, mono            model 3
 *     Layer II, 32 or 48 kHz, other, mono          model 1
 *     Layer I,  44.1 or 48 kHz                     model 3
 *     Layer I,  32 kHz                             model 1
 *     any other sample rate                        model 2
 *
 * Each line is the model that graded best (PEAQ, basic version, mean ODG) on
 * music and on critical items at that rate and bitrate (bench/quality.sh);
 * in Layer I at 48 kHz model 1 leaves no floor under the subbands above
 * 20 kHz, whose noise it codes while 16-20 kHz starves. The settings' model
 * until set. */
#define LYRAENC_PARAM_PSY_MODEL 1
/* 1: lyraEncDone first encodes the delay's silence (LYRAENC_DELAY_LAYER1 or
 * _LAYER2 zero samples) after the input, then fills the last frame with zeros,
 * then adds silent frames until the stream holds at least two, so that
 * decoders read every input sample (see the delay in the top comment; an
 * empty input gives two silent frames).
 * 0 (the default): the stream ends after the pending samples' frame. The
 * lyraenc program sets it. */
#define LYRAENC_PARAM_END_PADDING 2
#define LYRAENC_PARAM_KERNELS 3 /* kernels: 0 the processor's best (default), 1 SSE2, 2 portable; same output */

/* Samples of the decoded stream before the input's first sample. */
#define LYRAENC_DELAY_LAYER1 545
#define LYRAENC_DELAY_LAYER2 481

/* Sets an encoder parameter that the settings record does not carry, for the
 * streams started after it: call it between lyraEncNew and lyraEncInit (or
 * between lyraEncDone and the next lyraEncInit). A host that never calls it
 * gets the settings' behaviour. Returns 0, or 2 with a message to err_printf:
 * "A049" an unknown parameter, "A050" a value out of range, "A051" a stream
 * is running; 2 without a message for a null encoder. */
LYRAENC_API int32_t lyraEncSetParam(audio_encoder* encoder, int32_t param, int32_t value);

/* The library's version, "MAJOR.MINOR.PATCH" as the LYRAENC_VERSION_* macros
 * of the header it was built with; a constant string, never null. */
LYRAENC_API const char* lyraEncVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* LYRAENC_H */
