/*
 * A complete host of lyraenc in C99: it encodes a quarter of a second of a
 * tone as a DVD stream into a file and says where each frame lies in time.
 *
 *     cc -std=c99 host.c $(pkg-config --cflags --libs lyraenc) -lm -o host
 *     ./host out.mp2
 *
 * It shows the pieces a host supplies: a resource lookup whose answers the
 * compiler has checked, the allocator pair, message sinks that end each
 * message with a line feed on stderr (the stream may go to stdout), an
 * out_stream over a FILE *, the end padding that gets the whole input out,
 * and the 27 MHz time of every frame from its end mark. It checks what it
 * received and exits 0 when the stream is whole.
 */
#include <lyraenc.h>

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RATE 48000
#define INPUT_SAMPLES (RATE / 4)

/* ---- Allocator and message sinks ---------------------------------------- */

static long blocks_out; /* blocks handed to the library and not yet back */

static void* host_malloc(size_t size) {
    void* block = malloc(size);
    if (block) ++blocks_out;
    return block;
}

static void host_free(void* block) {
    if (block) --blocks_out;
    free(block);
}

/* The library's formats carry no line feed: the sink adds it. */
static int print_line(const char* prefix, const char* format, va_list args) {
    int n;
    fputs(prefix, stderr);
    n = vfprintf(stderr, format, args);
    fputc('\n', stderr);
    return n;
}

static int error_sink(const char* format, ...) {
    va_list args;
    int n;
    va_start(args, format);
    n = print_line("host: lyraenc error: ", format, args);
    va_end(args);
    return n;
}

static int info_sink(const char* format, ...) {
    va_list args;
    int n;
    va_start(args, format);
    n = print_line("host: lyraenc: ", format, args);
    va_end(args);
    return n;
}

/* ---- Resource lookup ---------------------------------------------------- */

/* Each answer first sits in a variable of the type that the header gives its
 * name, so that the compiler checks the function against it: a sink given
 * for "malloc" is a compile error here, where a cast would let it through to
 * crash in lyraEncNew. */
static const lyraenc_malloc_fn answer_malloc = host_malloc;
static const lyraenc_free_fn answer_free = host_free;
static const lyraenc_printf_fn answer_err = error_sink;
static const lyraenc_printf_fn answer_inf = info_sink;

/* The lookup's result is a void *; ISO C converts no function pointer to
 * one, so the bytes are copied (POSIX makes the two the same size). */
typedef char function_fits_void_pointer[sizeof(lyraenc_printf_fn) == sizeof(void*) ? 1 : -1];

static void* as_answer(const void* function_variable) {
    void* answer;
    memcpy(&answer, function_variable, sizeof answer);
    return answer;
}

static void* lookup(const char* name) {
    if (strcmp(name, "malloc") == 0) return as_answer(&answer_malloc);
    if (strcmp(name, "free") == 0) return as_answer(&answer_free);
    if (strcmp(name, "err_printf") == 0) return as_answer(&answer_err);
    if (strcmp(name, "inf_printf") == 0) return as_answer(&answer_inf);
    return NULL; /* "prg_printf", "wrn_printf": the library's silent sinks */
}

/* ---- Output stream over a FILE * --------------------------------------- */

struct file_stream {
    out_stream base; /* first, so that the library's pointer is the record's */
    FILE* file;
    unsigned char buffer[4096];
    long frames;      /* end marks seen */
    long frame_bytes; /* their lengths, summed */
    int bad_times;    /* end marks whose time is not the frame's */
};

static struct file_stream* file_stream_of(out_stream* stream) {
    return (struct file_stream*)(void*)stream;
}

static void* get_buffer(out_stream* stream, int32_t size) {
    struct file_stream* s = file_stream_of(stream);
    return size > 0 && (size_t)size <= sizeof s->buffer ? s->buffer : NULL;
}

/* Anything short of `count` fails the stream: the library stops writing and
 * reports A002 through error_sink. */
static int32_t commit(out_stream* stream, int32_t count) {
    struct file_stream* s = file_stream_of(stream);
    if (count <= 0) return count;
    return (int32_t)fwrite(s->buffer, 1, (size_t)count, s->file);
}

static int32_t buffer_size(out_stream* stream) {
    return (int32_t)sizeof file_stream_of(stream)->buffer;
}

/* The end mark's frame_info: length and the frame's first sample in 27 MHz ticks. */
static int32_t mark(out_stream* stream, int32_t position, uint32_t code, const void* record, int32_t record_size) {
    struct file_stream* s = file_stream_of(stream);
    frame_info info;
    (void)position;
    if (code != MARK_FRAME_END || record_size != (int32_t)sizeof info) return 0;
    memcpy(&info, record, sizeof info);
    printf("frame %2ld: %d bytes, starts at %lld (27 MHz) = %.3f ms\n", s->frames, info.frame_bytes,
           (long long)info.pts_27mhz, (double)info.pts_27mhz / 27000.0);
    /* A Layer II frame is 1152 samples: 648000 ticks at 48 kHz. */
    if (info.pts_27mhz != (int64_t)s->frames * 1152 * 27000000 / RATE) ++s->bad_times;
    s->frames += 1;
    s->frame_bytes += info.frame_bytes;
    return 0; /* ignored by the library */
}

/* ---- The host ------------------------------------------------------------ */

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "host.mp2";
    static struct file_stream stream;
    static int16_t pcm[INPUT_SAMPLES * 2];
    const long expected_frames = (INPUT_SAMPLES + LYRAENC_DELAY_LAYER2 + 1151) / 1152;
    mpeg_a_settings settings;
    audio_encoder* enc;
    long i, sent, file_size;
    int failed = 0;

    printf("lyraenc %s (built with the header of %d.%d.%d)\n", lyraEncVersion(), LYRAENC_VERSION_MAJOR,
           LYRAENC_VERSION_MINOR, LYRAENC_VERSION_PATCH);

    lyraEncDefaults(&settings, VIDEO_TYPE_DVD);
    if (lyraEncCheckFirst(lookup, &settings, VIDEO_TYPE_DVD, RATE) != LYRAENC_OK) return 1;
    enc = lyraEncNew(lookup, &settings, 0, 0, RATE);
    if (!enc) return 1;
    /* The delay's silence after the input, so that a decoder gives every sample. */
    if (lyraEncSetParam(enc, LYRAENC_PARAM_END_PADDING, 1) != 0) {
        lyraEncFree(enc);
        return 1;
    }

    stream.file = fopen(path, "wb");
    if (!stream.file) {
        perror(path);
        lyraEncFree(enc);
        return 1;
    }
    stream.base.get_buffer = get_buffer;
    stream.base.commit = commit;
    stream.base.buffer_size = buffer_size;
    stream.base.mark = mark;
    if (lyraEncInit(enc, &stream.base) != 0) {
        fclose(stream.file);
        lyraEncFree(enc);
        return 1;
    }

    for (i = 0; i < INPUT_SAMPLES; ++i) {
        const double x = 10000.0 * sin(2.0 * 3.14159265358979 * 440.0 * (double)i / RATE);
        pcm[2 * i] = (int16_t)x;
        pcm[2 * i + 1] = (int16_t)(x / 2);
    }
    /* Any call size will do, even one that splits a sample. */
    for (sent = 0; sent < (long)sizeof pcm && !failed; sent += 3001) {
        const long n = (long)sizeof pcm - sent < 3001 ? (long)sizeof pcm - sent : 3001;
        failed = lyraEncPutBytes(enc, (const unsigned char*)pcm + sent, (uint32_t)n) != 0;
    }
    lyraEncDone(enc, 0);
    lyraEncFree(enc);
    file_size = ftell(stream.file);
    if (fclose(stream.file) != 0) failed = 1;

    if (failed || blocks_out != 0 || stream.frames != expected_frames || stream.bad_times != 0 ||
        file_size != stream.frame_bytes) {
        fprintf(stderr, "host: %ld frames (%ld expected), %ld bytes of %ld, %d bad times, %ld blocks not freed\n",
                stream.frames, expected_frames, file_size, stream.frame_bytes, stream.bad_times, blocks_out);
        return 1;
    }
    printf("%s: %ld frames, %ld bytes, %d input samples\n", path, stream.frames, file_size, INPUT_SAMPLES);
    return 0;
}
