/*
 * The element's way into the lyraenc program's settings plan
 * (cli/stream_plan.hpp): the same defaults of mode, bitrate and model for a
 * preset, a layer, a sample rate and the input's channels, through a C
 * interface for the element's C code.
 */
#ifndef LYRAGST_PLAN_BRIDGE_H
#define LYRAGST_PLAN_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#include "lyraenc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The element's properties in the program's terms; each "auto" value means
 * the option was not given. */
typedef struct lyragst_request {
    int32_t video_type;   /* 0: no preset */
    int32_t bitrate_kbps; /* 0: the default for the layer, mode and preset */
    int32_t layer;        /* 1 or 2 */
    int32_t mode;         /* -1 auto, else 0 stereo, 1 joint, 2 dual, 3 mono */
    int32_t psych_model;  /* 0 auto, else 1, 2 or 3 */
    int32_t crc;          /* -1 the preset's, else 0 or 1 */
    int32_t emphasis;     /* 0, 1 or 3 */
    int32_t copyright;
    int32_t original;
    int32_t private_bit;
} lyragst_request;

typedef struct lyragst_plan {
    mpeg_a_settings settings;
    int32_t psych_model; /* the model the encoder runs, set through lyraEncSetParam */
    int32_t channels;    /* coded channels: 1 for mono, else 2 */
} lyragst_plan;

/* The settings for an input of `channels` channels at `sample_rate` Hz, as
 * the program plans them (its --resample set to the input's rate: the element
 * never resamples). */
void lyragst_plan_stream(const lyragst_request* request, int32_t sample_rate, int32_t channels, lyragst_plan* plan);

/* The sample rate the preset demands, 0 when it takes any. */
int32_t lyragst_preset_sample_rate(int32_t video_type);

/* kbit/s of the bitrate index in the record's layer at a sample rate, 0 when out of range. */
int32_t lyragst_bitrate_kbps(const mpeg_a_settings* settings, int32_t sample_rate);

/* Writes the kbit/s that the library accepts with the rest of the record,
 * separated by spaces, into text (always terminated). */
void lyragst_allowed_bitrates(const mpeg_a_settings* settings, int32_t video_type, int32_t sample_rate, char* text,
                              size_t size);

/* The program's one-line description of a record, into text (always terminated). */
void lyragst_describe(const mpeg_a_settings* settings, int32_t sample_rate, int32_t model, char* text, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* LYRAGST_PLAN_BRIDGE_H */
