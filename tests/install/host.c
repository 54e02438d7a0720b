/* A small C host built against the installed library: encodes one second of
 * a tone into memory and checks that whole frames came back. */
#include <lyraenc.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

/* Keep base as the first member: the callbacks get an out_stream pointer and cast it back to the
   whole struct, which works only while both share one address. */
struct memory_stream {
    out_stream base;
    unsigned char buffer[4096];
    unsigned char output[1 << 18];
    long used;
    int frames;
};

static void *get_buffer(out_stream *s, int32_t size) {
    struct memory_stream *m = (struct memory_stream *)s;
    return size <= (int32_t)sizeof m->buffer ? m->buffer : NULL;
}
static int32_t commit(out_stream *s, int32_t n) {
    struct memory_stream *m = (struct memory_stream *)s;
    /* A commit that would overflow output copies nothing and returns 0; the 42 expected frames
       need 28224 of its 262144 bytes. */
    if (m->used + n > (long)sizeof m->output) return 0;
    memcpy(m->output + m->used, m->buffer, (size_t)n);
    m->used += n;
    return n;
}
static int32_t buffer_size(out_stream *s) {
    (void)s;
    return 4096;
}
static int32_t mark(out_stream *s, int32_t pos, uint32_t code, const void *rec, int32_t size) {
    struct memory_stream *m = (struct memory_stream *)s;
    (void)pos;
    (void)rec;
    /* The size test ties the count to this host's own frame_info layout, so a record of another
       size leaves frames short and main returns 5. */
    if (code == MARK_FRAME_END && size == (int32_t)sizeof(frame_info)) m->frames++;
    return 0;
}

/* Static storage starts used and frames at zero and keeps over 260 KB off the stack. */
static struct memory_stream stream;

int main(void) {
    mpeg_a_settings s;
    static short pcm[48000 * 2];
    audio_encoder *enc;
    int i;
    lyraEncDefaults(&s, VIDEO_TYPE_DVD);
    if (lyraEncCheckSettings(&s, VIDEO_TYPE_DVD, 48000) != LYRAENC_OK) return 1;
    enc = lyraEncNew(NULL, &s, 0, 0, 48000);
    if (!enc) return 2;
    stream.base.get_buffer = get_buffer;
    stream.base.commit = commit;
    stream.base.buffer_size = buffer_size;
    stream.base.mark = mark;
    if (lyraEncInit(enc, &stream.base) != 0) return 3;
    /* A step of 0.0575 radians per sample is about 439 Hz at 48 kHz, identical in both channels. */
    for (i = 0; i < 48000; ++i) pcm[2 * i] = pcm[2 * i + 1] = (short)(8000.0 * sin(i * 0.0575));
    if (lyraEncPutBytes(enc, pcm, sizeof pcm) != 0) return 4;
    lyraEncDone(enc, 0);
    lyraEncFree(enc);
    /* 48000 samples make 41 full frames and one padded out with zeros, 672 bytes each at 224 kbit/s. */
    if (stream.frames != 42 || stream.used != 42L * 672) return 5;
    /* The first twelve bits of an MPEG audio frame header are the syncword, all ones. */
    if (stream.output[0] != 0xFF || (stream.output[1] & 0xF0) != 0xF0) return 6;
    printf("installed host: %d frames, %ld bytes\n", stream.frames, stream.used);
    return 0;
}
