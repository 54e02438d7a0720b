/*
 * lyraenc: the encoder library as a GstAudioEncoder.
 *
 * The settings come from the lyraenc program's own plan (plan_bridge.h), so
 * the element's defaults are the program's; the library's checks decide
 * what is allowed, and the sink caps offer only the rates and channel
 * counts they accept for the current properties, so that an upstream
 * audioresample or audioconvert converts to them.
 *
 * Time. A decoder's output of a stream starts the encoder's delay d (481
 * samples in Layer II, 545 in Layer I) before the input: decoded sample
 * d + i is input sample i, and frame k holds input samples spf * k - d to
 * spf * (k + 1) - d - 1. Each frame is finished with the count of input
 * samples it holds, so its PTS is the running time of the first input
 * sample it carries; the first frame carries d fewer, and a clipping meta
 * on it (and on the last frames, for the end padding) says which decoded
 * samples lie outside the input. The delay and one frame are the
 * element's latency.
 */
#include "gstlyraenc.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gst/audio/audio.h>

GST_DEBUG_CATEGORY_STATIC(gst_lyraenc_debug);
#define GST_CAT_DEFAULT gst_lyraenc_debug

#ifndef PACKAGE
#define PACKAGE "lyraenc"
#endif

enum {
    PROP_0,
    PROP_BITRATE,
    PROP_MODE,
    PROP_PSYMODEL,
    PROP_LAYER,
    PROP_CRC,
    PROP_EMPHASIS,
    PROP_COPYRIGHT,
    PROP_ORIGINAL,
    PROP_PRIVATE_BIT,
    PROP_PRESET,
};

/* The sample rates of the sink template, in increasing order. Which of them
 * a stream may use is the library's answer at negotiation. */
static const gint lyraenc_rates[] = {16000, 22050, 24000, 32000, 44100, 48000};

#define SINK_CAPS                                                                                                      \
    "audio/x-raw, format = (string) " GST_AUDIO_NE(                                                                    \
        S16) ", layout = (string) interleaved, "                                                                       \
             "rate = (int) { 16000, 22050, 24000, 32000, 44100, 48000 }, channels = (int) [ 1, 2 ]"
#define SRC_CAPS                                                                                                       \
    "audio/mpeg, mpegversion = (int) 1, layer = (int) [ 1, 2 ], "                                                      \
    "rate = (int) { 16000, 22050, 24000, 32000, 44100, 48000 }, channels = (int) [ 1, 2 ], parsed = (boolean) true"

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(SINK_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(SRC_CAPS));

/* ---- Enumerations of the properties ---------------------------------------- */

#define GST_TYPE_LYRAENC_MODE (gst_lyraenc_mode_get_type())
static GType gst_lyraenc_mode_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {-1, "Auto: joint stereo where allowed, mono for a mono input", "auto"},
        {0, "Stereo", "stereo"},
        {1, "Joint stereo", "joint"},
        {2, "Dual channel", "dual"},
        {3, "Mono", "mono"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstLyraEncMode", values));
    return type;
}

#define GST_TYPE_LYRAENC_PSYMODEL (gst_lyraenc_psymodel_get_type())
static GType gst_lyraenc_psymodel_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {0, "Auto: the model that graded best for the layer, mode, bitrate and rate", "auto"},
        {1, "Model 1", "1"},
        {2, "Model 2", "2"},
        {3, "Model 3 (lyraenc's own)", "3"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstLyraEncPsymodel", values));
    return type;
}

#define GST_TYPE_LYRAENC_CRC (gst_lyraenc_crc_get_type())
static GType gst_lyraenc_crc_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {-1, "The preset's: on for every preset but vcd, off without one", "auto"},
        {0, "No CRC", "off"},
        {1, "A CRC-16 word in every frame", "on"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstLyraEncCrc", values));
    return type;
}

#define GST_TYPE_LYRAENC_EMPHASIS (gst_lyraenc_emphasis_get_type())
static GType gst_lyraenc_emphasis_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {0, "None", "none"},
        {1, "50/15 microseconds", "50-15"},
        {3, "CCITT J.17", "ccitt"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstLyraEncEmphasis", values));
    return type;
}

#define GST_TYPE_LYRAENC_PRESET (gst_lyraenc_preset_get_type())
static GType gst_lyraenc_preset_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {0, "None: the general rules only", "none"},
        {VIDEO_TYPE_VCD, "VCD: Layer II, 224 kbit/s, 44100 Hz", "vcd"},
        {VIDEO_TYPE_SVCD, "SVCD: Layer II with CRC, 44100 Hz", "svcd"},
        {VIDEO_TYPE_DVD, "DVD: Layer II with CRC, 48000 Hz, no dual channel", "dvd"},
        {VIDEO_TYPE_DVB, "DVB: CRC, no emphasis", "dvb"},
        {VIDEO_TYPE_MICROMV, "MicroMV: Layer II with CRC, 256 kbit/s, 48000 Hz", "micromv"},
        {VIDEO_TYPE_DVHS, "DVHS: CRC, no emphasis", "dvhs"},
        {VIDEO_TYPE_HDV, "HDV: Layer II with CRC, 384 kbit/s, 48000 Hz", "hdv"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstLyraEncPreset", values));
    return type;
}

#define DEFAULT_BITRATE 0
#define DEFAULT_MODE (-1)
#define DEFAULT_PSYMODEL 0
#define DEFAULT_LAYER 2
#define DEFAULT_CRC (-1)
#define DEFAULT_EMPHASIS 0
#define DEFAULT_PRESET 0

G_DEFINE_TYPE(GstLyraEnc, gst_lyraenc, GST_TYPE_AUDIO_ENCODER)

/* ---- The library's resources ------------------------------------------------ */
/* The library's sinks get no context: the element whose call is running on
 * this thread is found through a thread-private pointer, set around every
 * library call. */

static GPrivate current_element;

static GstLyraEnc* lyraenc_enter(GstLyraEnc* self) {
    GstLyraEnc* saved = g_private_get(&current_element);
    g_private_set(&current_element, self);
    if (self->errors) g_string_truncate(self->errors, 0);
    return saved;
}

static void lyraenc_leave(GstLyraEnc* saved) {
    g_private_set(&current_element, saved);
}

static gchar* lyraenc_format(const char* format, va_list args) {
    gchar* text = g_strdup_vprintf(format, args);
    g_strchomp(text);
    return text;
}

static int lyraenc_err_sink(const char* format, ...) {
    GstLyraEnc* self = g_private_get(&current_element);
    va_list args;
    va_start(args, format);
    gchar* text = lyraenc_format(format, args);
    va_end(args);
    if (self) {
        GST_WARNING_OBJECT(self, "%s", text);
        if (self->errors->len) g_string_append(self->errors, "; ");
        g_string_append(self->errors, text);
    } else {
        GST_WARNING("%s", text);
    }
    g_free(text);
    return 0;
}

#define LYRAENC_LOG_SINK(name, level)                                                                                  \
    static int name(const char* format, ...) {                                                                         \
        GstLyraEnc* self = g_private_get(&current_element);                                                            \
        if (gst_debug_category_get_threshold(GST_CAT_DEFAULT) < (level)) return 0;                                     \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        gchar* text = lyraenc_format(format, args);                                                                    \
        va_end(args);                                                                                                  \
        GST_CAT_LEVEL_LOG(GST_CAT_DEFAULT, level, self, "%s", text);                                                   \
        g_free(text);                                                                                                  \
        return 0;                                                                                                      \
    }
LYRAENC_LOG_SINK(lyraenc_wrn_sink, GST_LEVEL_WARNING)
LYRAENC_LOG_SINK(lyraenc_inf_sink, GST_LEVEL_INFO)
LYRAENC_LOG_SINK(lyraenc_prg_sink, GST_LEVEL_LOG)

static void* lyraenc_malloc(size_t size) {
    return g_try_malloc(size);
}

static void* lyraenc_lookup(const char* name) {
    /* Each function is kept in a variable of its type, so that the compiler
     * checks it against the library's. */
    static const lyraenc_malloc_fn malloc_fn = lyraenc_malloc;
    static const lyraenc_free_fn free_fn = g_free;
    static const lyraenc_printf_fn err_fn = lyraenc_err_sink;
    static const lyraenc_printf_fn wrn_fn = lyraenc_wrn_sink;
    static const lyraenc_printf_fn inf_fn = lyraenc_inf_sink;
    static const lyraenc_printf_fn prg_fn = lyraenc_prg_sink;
    if (strcmp(name, "malloc") == 0) return (void*)malloc_fn;
    if (strcmp(name, "free") == 0) return (void*)free_fn;
    if (strcmp(name, "err_printf") == 0) return (void*)err_fn;
    if (strcmp(name, "wrn_printf") == 0) return (void*)wrn_fn;
    if (strcmp(name, "inf_printf") == 0) return (void*)inf_fn;
    if (strcmp(name, "prg_printf") == 0) return (void*)prg_fn;
    return NULL;
}

/* ---- The output stream ------------------------------------------------------ */
/* Committed bytes gather in `pending`; each frame end the library marks
 * queues the frame's length, and the frames are cut from `pending` after
 * the library call returns (gst_lyraenc_push_frames), never from inside it. */

static GstLyraEnc* stream_owner(out_stream* s) {
    return ((GstLyraEncStream*)s)->self;
}

static void* stream_get_buffer(out_stream* s, int32_t size) {
    GstLyraEnc* self = stream_owner(s);
    if (size < 0 || size > GST_LYRAENC_STAGING) return NULL;
    return self->staging;
}

static int32_t stream_commit(out_stream* s, int32_t count) {
    GstLyraEnc* self = stream_owner(s);
    if (count < 0 || count > GST_LYRAENC_STAGING) return -1;
    if (count > 0) g_byte_array_append(self->pending, self->staging, (guint)count);
    return count;
}

static int32_t stream_buffer_size(out_stream* s) {
    (void)s;
    return GST_LYRAENC_STAGING;
}

static int32_t stream_mark(out_stream* s, int32_t position, uint32_t code, const void* record, int32_t record_size) {
    GstLyraEnc* self = stream_owner(s);
    (void)position;
    if (code == MARK_FRAME_END && record && record_size >= (int32_t)sizeof(frame_info)) {
        frame_info info;
        memcpy(&info, record, sizeof info);
        if (info.frame_bytes > 0) g_queue_push_tail(&self->frame_sizes, GINT_TO_POINTER(info.frame_bytes));
    }
    return 0;
}

/* ---- Settings --------------------------------------------------------------- */

static void gst_lyraenc_request(GstLyraEnc* self, lyragst_request* r) {
    GST_OBJECT_LOCK(self);
    r->video_type = self->preset;
    r->bitrate_kbps = self->bitrate;
    r->layer = self->layer;
    r->mode = self->mode;
    r->psych_model = self->psymodel;
    r->crc = self->crc;
    r->emphasis = self->emphasis;
    r->copyright = self->copyright;
    r->original = self->original;
    r->private_bit = self->private_bit;
    GST_OBJECT_UNLOCK(self);
}

/* Whether the library takes the plan for `channels` input channels at a
 * rate: the plan must code the input's channels as they come (a converter
 * upstream mixes or spreads them) and pass the checks with the format's rules. */
static gboolean gst_lyraenc_takes(const lyragst_request* r, gint rate, gint channels) {
    lyragst_plan plan;
    lyragst_plan_stream(r, rate, channels, &plan);
    return plan.channels == channels && lyraEncCheckSettings(&plan.settings, r->video_type, rate) == LYRAENC_OK;
}

/* The rates the library takes for `channels` channels, as "a, b" (Hz). */
static gchar* gst_lyraenc_rates_text(const lyragst_request* r, gint channels) {
    GString* text = g_string_new(NULL);
    for (guint i = 0; i < G_N_ELEMENTS(lyraenc_rates); ++i)
        if (gst_lyraenc_takes(r, lyraenc_rates[i], channels))
            g_string_append_printf(text, "%s%d", text->len ? ", " : "", lyraenc_rates[i]);
    if (!text->len) g_string_append(text, "none");
    return g_string_free(text, FALSE);
}

/* The sink caps the properties allow: one structure per channel count with
 * the rates the library takes. */
static GstCaps* gst_lyraenc_allowed_caps(GstLyraEnc* self) {
    lyragst_request r;
    gst_lyraenc_request(self, &r);
    GstCaps* caps = gst_caps_new_empty();
    for (gint channels = 1; channels <= 2; ++channels) {
        GValue list = G_VALUE_INIT;
        g_value_init(&list, GST_TYPE_LIST);
        for (guint i = 0; i < G_N_ELEMENTS(lyraenc_rates); ++i) {
            if (!gst_lyraenc_takes(&r, lyraenc_rates[i], channels)) continue;
            GValue v = G_VALUE_INIT;
            g_value_init(&v, G_TYPE_INT);
            g_value_set_int(&v, lyraenc_rates[i]);
            gst_value_list_append_and_take_value(&list, &v);
        }
        if (gst_value_list_get_size(&list) > 0) {
            GstStructure* s = gst_structure_new("audio/x-raw", "format", G_TYPE_STRING, GST_AUDIO_NE(S16), "layout",
                                                G_TYPE_STRING, "interleaved", "channels", G_TYPE_INT, channels, NULL);
            if (gst_value_list_get_size(&list) == 1)
                gst_structure_set_value(s, "rate", gst_value_list_get_value(&list, 0));
            else
                gst_structure_set_value(s, "rate", &list);
            gst_caps_append_structure(caps, s);
        }
        g_value_unset(&list);
    }
    return caps;
}

/* What the element takes, in words, for the messages of a refusal. */
static gchar* gst_lyraenc_accepts_text(GstLyraEnc* self) {
    lyragst_request r;
    gst_lyraenc_request(self, &r);
    gchar* mono = gst_lyraenc_rates_text(&r, 1);
    gchar* stereo = gst_lyraenc_rates_text(&r, 2);
    gchar* text = g_strdup_printf("lyraenc takes S16LE interleaved PCM; with these properties mono at %s Hz, "
                                  "two channels at %s Hz",
                                  mono, stereo);
    g_free(mono);
    g_free(stereo);
    return text;
}

/* ---- The encoder's life ------------------------------------------------------ */

static void gst_lyraenc_release(GstLyraEnc* self, gboolean abandon) {
    if (!self->enc) return;
    GstLyraEnc* saved = lyraenc_enter(self);
    if (self->open) lyraEncDone(self->enc, abandon ? 1 : 0);
    lyraEncFree(self->enc);
    lyraenc_leave(saved);
    self->enc = NULL;
    self->open = FALSE;
}

static void gst_lyraenc_reset_stream(GstLyraEnc* self) {
    self->ended = FALSE;
    self->failed = FALSE;
    self->samples_in = 0;
    self->samples_out = 0;
    self->frames_out = 0;
    g_byte_array_set_size(self->pending, 0);
    g_queue_clear(&self->frame_sizes);
}

/* Starts a stream on the encoder: the model, the end padding, lyraEncInit. */
static gboolean gst_lyraenc_open_stream(GstLyraEnc* self) {
    GstLyraEnc* saved = lyraenc_enter(self);
    gboolean ok = TRUE;
    /* The plan names the model the program runs (its --psy auto choice
     * included, from the library's own table), so naming it here gives the
     * program's stream whatever the record's model field says. */
    if (lyraEncSetParam(self->enc, LYRAENC_PARAM_PSY_MODEL, self->plan.psych_model) != 0) ok = FALSE;
    if (ok && lyraEncSetParam(self->enc, LYRAENC_PARAM_END_PADDING, 1) != 0) ok = FALSE;
    if (ok && lyraEncInit(self->enc, &self->stream.base) != 0) ok = FALSE;
    if (!ok)
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("lyraenc could not start a stream: %s", self->errors->str), (NULL));
    lyraenc_leave(saved);
    gst_lyraenc_reset_stream(self);
    self->open = ok;
    return ok;
}

/* Cuts the frames the library has completed out of `pending` and finishes
 * each with the count of input samples it carries (see the top comment). */
static GstFlowReturn gst_lyraenc_push_frames(GstLyraEnc* self) {
    GstAudioEncoder* enc = GST_AUDIO_ENCODER(self);
    GstFlowReturn ret = GST_FLOW_OK;
    guint offset = 0;
    while (!g_queue_is_empty(&self->frame_sizes)) {
        const guint size = (guint)GPOINTER_TO_INT(g_queue_peek_head(&self->frame_sizes));
        if (self->pending->len - offset < size) break;
        g_queue_pop_head(&self->frame_sizes);
        GstBuffer* buf = gst_buffer_new_memdup(self->pending->data + offset, size);
        offset += size;

        /* Input samples spf * k - d .. spf * (k + 1) - d - 1 in frame k. */
        const gint64 first = (gint64)self->frames_out * self->spf - self->delay;
        const gint64 end = first + self->spf;
        const gint64 known = (gint64)self->samples_in;
        gint64 carried_end = end < known ? end : known;
        if (carried_end < (gint64)self->samples_out) carried_end = (gint64)self->samples_out;
        const gint samples = (gint)(carried_end - (gint64)self->samples_out);
        guint64 clip_start = first < 0 ? (guint64)MIN(-first, (gint64)self->spf) : 0;
        guint64 clip_end = 0;
        if (self->ended && end > known) clip_end = (guint64)MIN(end - known, (gint64)self->spf - (gint64)clip_start);
        if (clip_start || clip_end) gst_buffer_add_audio_clipping_meta(buf, GST_FORMAT_DEFAULT, clip_start, clip_end);
        self->samples_out += (guint64)samples;
        self->frames_out++;
        self->carried = samples;
        ret = gst_audio_encoder_finish_frame(enc, buf, samples);
        if (ret != GST_FLOW_OK) break;
    }
    g_byte_array_remove_range(self->pending, 0, offset);
    return ret;
}

/* ---- GstAudioEncoder ---------------------------------------------------------- */

static GstFlowReturn gst_lyraenc_end_stream(GstLyraEnc* self);

static gboolean gst_lyraenc_start(GstAudioEncoder* enc) {
    GstLyraEnc* self = GST_LYRAENC(enc);
    self->refused = FALSE;
    /* Settings that no rate and channel count can take fail here, before
     * any data flows, with the library's reasons for the usual case. */
    GstCaps* allowed = gst_lyraenc_allowed_caps(self);
    const gboolean any = !gst_caps_is_empty(allowed);
    gst_caps_unref(allowed);
    if (!any) {
        lyragst_request r;
        gst_lyraenc_request(self, &r);
        const gint rate = lyragst_preset_sample_rate(r.video_type) ? lyragst_preset_sample_rate(r.video_type) : 48000;
        lyragst_plan plan;
        lyragst_plan_stream(&r, rate, 2, &plan);
        GstLyraEnc* saved = lyraenc_enter(self);
        lyraEncChkSettings(lyraenc_lookup, &plan.settings, r.video_type, rate, CHECK_REPORT_ALL);
        lyraenc_leave(saved);
        char what[256], kbps[128];
        lyragst_describe(&plan.settings, rate, plan.psych_model, what, sizeof what);
        lyragst_allowed_bitrates(&plan.settings, r.video_type, rate, kbps, sizeof kbps);
        GST_ELEMENT_ERROR(
            self, LIBRARY, SETTINGS, ("lyraenc refuses the settings at every sample rate: %s", what),
            ("%s; allowed bitrates (kbit/s) at %d Hz: %s", self->errors->str, rate, kbps[0] ? kbps : "none"));
        return FALSE;
    }
    return TRUE;
}

static gboolean gst_lyraenc_stop(GstAudioEncoder* enc) {
    GstLyraEnc* self = GST_LYRAENC(enc);
    gst_lyraenc_release(self, TRUE);
    gst_lyraenc_reset_stream(self);
    return TRUE;
}

static void gst_lyraenc_post_tags(GstLyraEnc* self) {
    const gint kbps = lyragst_bitrate_kbps(&self->plan.settings, self->rate);
    const char* version = lyraEncVersion();
    guint major = 0, minor = 0, patch = 0;
    if (sscanf(version, "%u.%u.%u", &major, &minor, &patch) != 3) major = minor = patch = 0;
    gchar* encoder = g_strdup_printf("lyraenc %s", version);
    gchar* codec = g_strdup_printf("MPEG-%d Layer %d", self->rate < 32000 ? 2 : 1, self->plan.settings.layer);
    GstTagList* tags =
        gst_tag_list_new(GST_TAG_ENCODER, encoder, GST_TAG_ENCODER_VERSION,
                         (guint)(major * 10000 + minor * 100 + patch), GST_TAG_AUDIO_CODEC, codec, GST_TAG_BITRATE,
                         (guint)kbps * 1000, GST_TAG_NOMINAL_BITRATE, (guint)kbps * 1000, NULL);
    gst_audio_encoder_merge_tags(GST_AUDIO_ENCODER(self), tags, GST_TAG_MERGE_REPLACE);
    gst_tag_list_unref(tags);
    g_free(encoder);
    g_free(codec);
}

static gboolean gst_lyraenc_set_format(GstAudioEncoder* enc, GstAudioInfo* info) {
    GstLyraEnc* self = GST_LYRAENC(enc);
    const gint rate = GST_AUDIO_INFO_RATE(info);
    const gint channels = GST_AUDIO_INFO_CHANNELS(info);

    /* A new format mid-stream: the old stream ends first (the base class
     * drains it when it had data) and its last frames go out in its format. */
    gst_lyraenc_end_stream(self);
    gst_lyraenc_release(self, FALSE);
    gst_lyraenc_reset_stream(self);

    if (GST_AUDIO_INFO_FORMAT(info) != GST_AUDIO_FORMAT_S16 || channels < 1 || channels > 2 ||
        GST_AUDIO_INFO_LAYOUT(info) != GST_AUDIO_LAYOUT_INTERLEAVED) {
        gchar* takes = gst_lyraenc_accepts_text(self);
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("lyraenc cannot encode %s at %d Hz with %d channels: %s; put audioconvert and "
                           "audioresample before it",
                           gst_audio_format_to_string(GST_AUDIO_INFO_FORMAT(info)), rate, channels, takes),
                          (NULL));
        g_free(takes);
        self->refused = TRUE;
        return FALSE;
    }

    lyragst_request r;
    gst_lyraenc_request(self, &r);
    lyragst_plan_stream(&r, rate, channels, &self->plan);
    char what[256];
    lyragst_describe(&self->plan.settings, rate, self->plan.psych_model, what, sizeof what);
    GstLyraEnc* saved = lyraenc_enter(self);
    const gboolean known_rate = self->plan.settings.bitrate_index != 0;
    const int32_t check =
        known_rate ? lyraEncChkSettings(lyraenc_lookup, &self->plan.settings, r.video_type, rate, CHECK_REPORT_ALL)
                   : CHECK_ERR_BITRATE;
    lyraenc_leave(saved);
    if (check != LYRAENC_OK || self->plan.channels != channels) {
        char kbps[128];
        lyragst_allowed_bitrates(&self->plan.settings, r.video_type, rate, kbps, sizeof kbps);
        gchar* rates = gst_lyraenc_rates_text(&r, channels);
        const gchar* reason = self->errors->len ? self->errors->str
                              : !known_rate     ? "the bitrate is no rate of the layer"
                                                : "the mode codes another number of channels than the input's";
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("lyraenc refuses %s for %d-channel input: %s; allowed sample rates: %s Hz%s%s", what,
                           channels, reason, rates, kbps[0] ? "; allowed bitrates (kbit/s): " : "", kbps),
                          (NULL));
        g_free(rates);
        self->refused = TRUE;
        return FALSE;
    }
    GST_INFO_OBJECT(self, "encoding %s", what);
    self->refused = FALSE;

    saved = lyraenc_enter(self);
    self->enc = lyraEncNew(lyraenc_lookup, &self->plan.settings, 0, 0, rate);
    lyraenc_leave(saved);
    if (!self->enc) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("lyraenc could not create an encoder: %s", self->errors->str), (NULL));
        return FALSE;
    }
    self->rate = rate;
    self->spf = self->plan.settings.layer == 1 ? 384 : 1152;
    self->delay = self->plan.settings.layer == 1 ? LYRAENC_DELAY_LAYER1 : LYRAENC_DELAY_LAYER2;
    if (!gst_lyraenc_open_stream(self)) return FALSE;

    /* The half rates are MPEG-2 audio (mpegaudioversion 2), as mpegaudioparse names them. */
    GstCaps* caps =
        gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "mpegaudioversion", G_TYPE_INT,
                            rate < 32000 ? 2 : 1, "layer", G_TYPE_INT, self->plan.settings.layer, "rate", G_TYPE_INT,
                            rate, "channels", G_TYPE_INT, self->plan.channels, "parsed", G_TYPE_BOOLEAN, TRUE, NULL);
    const gboolean ok = gst_audio_encoder_set_output_format(enc, caps);
    gst_caps_unref(caps);
    if (!ok) return FALSE;

    /* A frame's last input sample comes out `delay` samples and a frame
     * after it went in. The delay is not declared as the base class's
     * lookahead: that subtracts it from the running sample count, which
     * leaves the first frame without a timestamp; the counts of carried
     * samples (gst_lyraenc_push_frames) place every frame instead. */
    const GstClockTime latency = gst_util_uint64_scale_int(GST_SECOND, (gint)self->delay + self->spf, rate);
    gst_audio_encoder_set_latency(enc, latency, latency);
    gst_lyraenc_post_tags(self);
    return TRUE;
}

/* Ends the stream (EOS or a new format) with the library's end padding. */
static GstFlowReturn gst_lyraenc_end_stream(GstLyraEnc* self) {
    if (!self->enc || !self->open) return GST_FLOW_OK;
    GstLyraEnc* saved = lyraenc_enter(self);
    lyraEncDone(self->enc, 0);
    lyraenc_leave(saved);
    self->open = FALSE;
    self->ended = TRUE;
    if (self->errors->len) {
        GST_ELEMENT_ERROR(self, STREAM, ENCODE, ("lyraenc failed at the end of the stream: %s", self->errors->str),
                          (NULL));
        return GST_FLOW_ERROR;
    }
    return gst_lyraenc_push_frames(self);
}

static GstFlowReturn gst_lyraenc_handle_frame(GstAudioEncoder* enc, GstBuffer* buffer) {
    GstLyraEnc* self = GST_LYRAENC(enc);
    if (!self->enc) return GST_FLOW_NOT_NEGOTIATED;
    if (self->failed) return GST_FLOW_ERROR;

    if (!buffer) return gst_lyraenc_end_stream(self);

    if (!self->open && !gst_lyraenc_open_stream(self)) return GST_FLOW_ERROR;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, ("lyraenc could not read an input buffer"), (NULL));
        return GST_FLOW_ERROR;
    }
    const gsize bpf = (gsize)self->plan.channels * 2u;
    GstLyraEnc* saved = lyraenc_enter(self);
    const int32_t status = lyraEncPutBytes(self->enc, map.data, (uint32_t)map.size);
    lyraenc_leave(saved);
    self->samples_in += map.size / bpf;
    gst_buffer_unmap(buffer, &map);
    if (status != 0) {
        self->failed = TRUE;
        GST_ELEMENT_ERROR(self, STREAM, ENCODE, ("lyraenc failed: %s", self->errors->str), (NULL));
        return GST_FLOW_ERROR;
    }
    return gst_lyraenc_push_frames(self);
}

/* A frame of the end padding alone carries no input sample: the base
 * class gives it one sample's duration, it has none. */
static GstFlowReturn gst_lyraenc_pre_push(GstAudioEncoder* enc, GstBuffer** buffer) {
    GstLyraEnc* self = GST_LYRAENC(enc);
    if (self->carried == 0) {
        *buffer = gst_buffer_make_writable(*buffer);
        GST_BUFFER_DURATION(*buffer) = 0;
    }
    return GST_FLOW_OK;
}

static void gst_lyraenc_flush(GstAudioEncoder* enc) {
    GstLyraEnc* self = GST_LYRAENC(enc);
    /* The stream so far is abandoned; the next data starts a new one. */
    if (self->enc && self->open) {
        GstLyraEnc* saved = lyraenc_enter(self);
        lyraEncDone(self->enc, 1);
        lyraenc_leave(saved);
        self->open = FALSE;
    }
    gst_lyraenc_reset_stream(self);
}

/* The sink caps: what the properties allow, as far as downstream takes it.
 * When nothing upstream offers is among them (no converter before the
 * element), the offer itself is answered, so that the caps arrive and
 * set_format refuses them with a message that says what would do. */
static GstCaps* gst_lyraenc_getcaps(GstAudioEncoder* enc, GstCaps* filter) {
    GstLyraEnc* self = GST_LYRAENC(enc);
    GstCaps* allowed = gst_lyraenc_allowed_caps(self);
    if (gst_caps_is_empty(allowed)) {
        gst_caps_unref(allowed);
        allowed = gst_static_pad_template_get_caps(&sink_template);
    }
    GstCaps* caps = gst_audio_encoder_proxy_getcaps(enc, allowed, filter);
    gst_caps_unref(allowed);
    if (gst_caps_is_empty(caps) && filter && !gst_caps_is_empty(filter)) {
        GstCaps* raw = gst_caps_new_empty_simple("audio/x-raw");
        gst_caps_unref(caps);
        caps = gst_caps_intersect(filter, raw);
        gst_caps_unref(raw);
    }
    return caps;
}

/* Raw audio of any form is accepted at first sight, so that a format the
 * element cannot take reaches gst_lyraenc_sink_event and is refused there
 * with a message, instead of failing as a bare "not-negotiated". */
static gboolean gst_lyraenc_sink_query(GstAudioEncoder* enc, GstQuery* query) {
    if (GST_QUERY_TYPE(query) == GST_QUERY_ACCEPT_CAPS) {
        GstCaps* caps;
        gst_query_parse_accept_caps(query, &caps);
        GstCaps* raw = gst_caps_new_empty_simple("audio/x-raw");
        const gboolean take = gst_caps_is_fixed(caps) && gst_caps_is_subset(caps, raw);
        gst_caps_unref(raw);
        if (take) {
            gst_query_set_accept_caps_result(query, TRUE);
            return TRUE;
        }
    }
    return GST_AUDIO_ENCODER_CLASS(gst_lyraenc_parent_class)->sink_query(enc, query);
}

static gboolean gst_lyraenc_sink_event(GstAudioEncoder* enc, GstEvent* event) {
    GstLyraEnc* self = GST_LYRAENC(enc);
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && self->refused) {
        /* The input was refused with an error: nothing is encoded, and
         * downstream is not to take the stream for a finished one (a sink
         * would preroll on it while the application handles the error). */
        gst_event_unref(event);
        return TRUE;
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        /* The base class drains only an element that was given data: an
         * empty input still ends as a stream, of silent frames. */
        GST_AUDIO_ENCODER_STREAM_LOCK(enc);
        if (!self->enc) {
            /* The format is set with the first buffer: an empty one sets it. */
            GstCaps* caps = gst_pad_get_current_caps(GST_AUDIO_ENCODER_SINK_PAD(enc));
            if (caps) {
                gst_pad_chain(GST_AUDIO_ENCODER_SINK_PAD(enc), gst_buffer_new());
                gst_caps_unref(caps);
            }
        }
        if (self->samples_in == 0) gst_lyraenc_end_stream(self);
        GST_AUDIO_ENCODER_STREAM_UNLOCK(enc);
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps;
        gst_event_parse_caps(event, &caps);
        GstCaps* templ = gst_static_pad_template_get_caps(&sink_template);
        const gboolean fits = gst_caps_is_subset(caps, templ);
        gst_caps_unref(templ);
        if (!fits) {
            gchar* offer = gst_caps_to_string(caps);
            gchar* takes = gst_lyraenc_accepts_text(self);
            GST_ELEMENT_ERROR(
                self, CORE, NEGOTIATION,
                ("lyraenc cannot encode %s: %s; put audioconvert and audioresample before it", offer, takes), (NULL));
            g_free(offer);
            g_free(takes);
            gst_event_unref(event);
            self->refused = TRUE;
            return FALSE;
        }
    }
    return GST_AUDIO_ENCODER_CLASS(gst_lyraenc_parent_class)->sink_event(enc, event);
}

/* ---- Properties ----------------------------------------------------------------- */

static void gst_lyraenc_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstLyraEnc* self = GST_LYRAENC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_BITRATE: self->bitrate = g_value_get_int(value); break;
    case PROP_MODE: self->mode = g_value_get_enum(value); break;
    case PROP_PSYMODEL: self->psymodel = g_value_get_enum(value); break;
    case PROP_LAYER: self->layer = g_value_get_int(value); break;
    case PROP_CRC: self->crc = g_value_get_enum(value); break;
    case PROP_EMPHASIS: self->emphasis = g_value_get_enum(value); break;
    case PROP_COPYRIGHT: self->copyright = g_value_get_boolean(value); break;
    case PROP_ORIGINAL: self->original = g_value_get_boolean(value); break;
    case PROP_PRIVATE_BIT: self->private_bit = g_value_get_boolean(value); break;
    case PROP_PRESET: self->preset = g_value_get_enum(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_lyraenc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstLyraEnc* self = GST_LYRAENC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_BITRATE: g_value_set_int(value, self->bitrate); break;
    case PROP_MODE: g_value_set_enum(value, self->mode); break;
    case PROP_PSYMODEL: g_value_set_enum(value, self->psymodel); break;
    case PROP_LAYER: g_value_set_int(value, self->layer); break;
    case PROP_CRC: g_value_set_enum(value, self->crc); break;
    case PROP_EMPHASIS: g_value_set_enum(value, self->emphasis); break;
    case PROP_COPYRIGHT: g_value_set_boolean(value, self->copyright); break;
    case PROP_ORIGINAL: g_value_set_boolean(value, self->original); break;
    case PROP_PRIVATE_BIT: g_value_set_boolean(value, self->private_bit); break;
    case PROP_PRESET: g_value_set_enum(value, self->preset); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_lyraenc_finalize(GObject* object) {
    GstLyraEnc* self = GST_LYRAENC(object);
    gst_lyraenc_release(self, TRUE);
    g_queue_clear(&self->frame_sizes);
    g_byte_array_unref(self->pending);
    g_string_free(self->errors, TRUE);
    G_OBJECT_CLASS(gst_lyraenc_parent_class)->finalize(object);
}

static void gst_lyraenc_init(GstLyraEnc* self) {
    self->bitrate = DEFAULT_BITRATE;
    self->mode = DEFAULT_MODE;
    self->psymodel = DEFAULT_PSYMODEL;
    self->layer = DEFAULT_LAYER;
    self->crc = DEFAULT_CRC;
    self->emphasis = DEFAULT_EMPHASIS;
    self->preset = DEFAULT_PRESET;
    self->pending = g_byte_array_new();
    self->errors = g_string_new(NULL);
    g_queue_init(&self->frame_sizes);
    self->stream.base.get_buffer = stream_get_buffer;
    self->stream.base.commit = stream_commit;
    self->stream.base.buffer_size = stream_buffer_size;
    self->stream.base.mark = stream_mark;
    self->stream.self = self;
}

static void gst_lyraenc_class_init(GstLyraEncClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstAudioEncoderClass* base_class = GST_AUDIO_ENCODER_CLASS(klass);

    gobject_class->set_property = gst_lyraenc_set_property;
    gobject_class->get_property = gst_lyraenc_get_property;
    gobject_class->finalize = gst_lyraenc_finalize;

    const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY;
    g_object_class_install_property(
        gobject_class, PROP_BITRATE,
        g_param_spec_int("bitrate", "Bitrate",
                         "Bitrate in kbit/s; 0: the lyraenc program's default for the layer, mode, sample rate "
                         "and preset (lyraenc --help lists them)",
                         0, 448, DEFAULT_BITRATE, flags));
    g_object_class_install_property(
        gobject_class, PROP_MODE,
        g_param_spec_enum("mode", "Mode",
                          "Channel mode; auto: joint stereo where the preset allows it, else the preset's mode, "
                          "and mono for a mono input. A fixed mode narrows the sink caps to its channels",
                          GST_TYPE_LYRAENC_MODE, DEFAULT_MODE, flags));
    g_object_class_install_property(
        gobject_class, PROP_PSYMODEL,
        g_param_spec_enum("psymodel", "Psychoacoustic model",
                          "Psychoacoustic model; auto: the one that graded best for the layer, mode, bitrate "
                          "and sample rate, as the lyraenc program chooses",
                          GST_TYPE_LYRAENC_PSYMODEL, DEFAULT_PSYMODEL, flags));
    g_object_class_install_property(
        gobject_class, PROP_LAYER,
        g_param_spec_int("layer", "Layer", "MPEG-1 audio layer, 1 or 2", 1, 2, DEFAULT_LAYER, flags));
    g_object_class_install_property(
        gobject_class, PROP_CRC,
        g_param_spec_enum("crc", "CRC", "A CRC-16 word in every frame; auto: the preset's (on for all but vcd)",
                          GST_TYPE_LYRAENC_CRC, DEFAULT_CRC, flags));
    g_object_class_install_property(gobject_class, PROP_EMPHASIS,
                                    g_param_spec_enum("emphasis", "Emphasis", "Emphasis named in the header",
                                                      GST_TYPE_LYRAENC_EMPHASIS, DEFAULT_EMPHASIS, flags));
    g_object_class_install_property(
        gobject_class, PROP_COPYRIGHT,
        g_param_spec_boolean("copyright", "Copyright", "The header's copyright bit", FALSE, flags));
    g_object_class_install_property(
        gobject_class, PROP_ORIGINAL,
        g_param_spec_boolean("original", "Original", "The header's original bit (off: a copy)", FALSE, flags));
    g_object_class_install_property(
        gobject_class, PROP_PRIVATE_BIT,
        g_param_spec_boolean("private-bit", "Private bit", "The header's private bit", FALSE, flags));
    g_object_class_install_property(
        gobject_class, PROP_PRESET,
        g_param_spec_enum("preset", "Preset",
                          "A disc or broadcast format: its settings (as lyraenc --preset) and its rules; the sink "
                          "caps narrow to its sample rates",
                          GST_TYPE_LYRAENC_PRESET, DEFAULT_PRESET, flags));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "lyraenc MPEG-1 Layer I/II audio encoder", "Codec/Encoder/Audio",
        "Encodes 16-bit PCM to MPEG-1 Layer I or Layer II audio (MPEG-2 at the half rates) with lyraenc",
        "the lyraenc developers");

    base_class->start = GST_DEBUG_FUNCPTR(gst_lyraenc_start);
    base_class->stop = GST_DEBUG_FUNCPTR(gst_lyraenc_stop);
    base_class->set_format = GST_DEBUG_FUNCPTR(gst_lyraenc_set_format);
    base_class->handle_frame = GST_DEBUG_FUNCPTR(gst_lyraenc_handle_frame);
    base_class->flush = GST_DEBUG_FUNCPTR(gst_lyraenc_flush);
    base_class->pre_push = GST_DEBUG_FUNCPTR(gst_lyraenc_pre_push);
    base_class->getcaps = GST_DEBUG_FUNCPTR(gst_lyraenc_getcaps);
    base_class->sink_query = GST_DEBUG_FUNCPTR(gst_lyraenc_sink_query);
    base_class->sink_event = GST_DEBUG_FUNCPTR(gst_lyraenc_sink_event);

    gst_type_mark_as_plugin_api(GST_TYPE_LYRAENC_MODE, 0);
    gst_type_mark_as_plugin_api(GST_TYPE_LYRAENC_PSYMODEL, 0);
    gst_type_mark_as_plugin_api(GST_TYPE_LYRAENC_CRC, 0);
    gst_type_mark_as_plugin_api(GST_TYPE_LYRAENC_EMPHASIS, 0);
    gst_type_mark_as_plugin_api(GST_TYPE_LYRAENC_PRESET, 0);
}

static gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(gst_lyraenc_debug, "lyraenc", 0, "lyraenc MPEG-1 audio encoder");
    return gst_element_register(plugin, "lyraenc", GST_RANK_MARGINAL, GST_TYPE_LYRAENC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, lyraenc, "lyraenc MPEG-1 Layer I/II audio encoder", plugin_init,
                  LYRAGST_VERSION, "MIT", "lyraenc", "lyraenc")
