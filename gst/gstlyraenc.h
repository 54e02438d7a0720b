/*
 * lyraenc as a GStreamer element: 16-bit PCM in, MPEG-1 Layer I or II
 * frames out, one frame per buffer.
 */
#ifndef GST_LYRAENC_H
#define GST_LYRAENC_H

#include <gst/audio/gstaudioencoder.h>
#include <gst/gst.h>

#include "lyraenc.h"
#include "plan_bridge.h"

G_BEGIN_DECLS

#define GST_TYPE_LYRAENC (gst_lyraenc_get_type())
G_DECLARE_FINAL_TYPE(GstLyraEnc, gst_lyraenc, GST, LYRAENC, GstAudioEncoder)

/* The library's output stream: the record it calls, then the element. */
typedef struct {
    out_stream base; /* first member: the library holds a pointer to it */
    GstLyraEnc* self;
} GstLyraEncStream;

/* The largest frame of any rate and bitrate, with room to spare. */
#define GST_LYRAENC_STAGING 8192

struct _GstLyraEnc {
    GstAudioEncoder parent;

    /* Properties (under the object lock); they shape the next stream. */
    gint bitrate;  /* kbit/s, 0: the default */
    gint mode;     /* -1 auto, else the record's mode */
    gint psymodel; /* 0 auto, else 1, 2 or 3 */
    gint layer;    /* 1 or 2 */
    gint crc;      /* -1 the preset's, 0 off, 1 on */
    gint emphasis; /* 0, 1 or 3 */
    gboolean copyright;
    gboolean original;
    gboolean private_bit;
    gint preset; /* a video_type, 0 none */

    /* The running stream (under the stream lock). */
    audio_encoder* enc;
    lyragst_plan plan;
    gint rate;
    gboolean open;       /* lyraEncInit done, lyraEncDone not yet */
    gboolean ended;      /* lyraEncDone(0) done: the input's length is known */
    gboolean failed;     /* the library reported an error mid-stream */
    gboolean refused;    /* the input's format was refused with an error */
    guint64 samples_in;  /* per channel, handed to the library */
    guint64 samples_out; /* per channel, accounted to finished frames */
    guint64 frames_out;
    gint carried;        /* input samples of the frame being finished */
    gint64 delay;        /* samples of the decoded stream before the input */
    gint spf;            /* samples per frame */
    GByteArray* pending; /* committed bytes not yet in a frame */
    GQueue frame_sizes;  /* lengths of frames whose end was marked */
    GString* errors;     /* the library's messages of the current call */
    GstLyraEncStream stream;
    guint8 staging[GST_LYRAENC_STAGING];
};

G_END_DECLS

#endif /* GST_LYRAENC_H */
