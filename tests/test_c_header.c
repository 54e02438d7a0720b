/* The public header compiled as C99: a C host fills, checks and reports
 * through the settings functions, with a sink written in C. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "lyraenc.h"

/* One main runs a chain of checks on a single settings record: the preset is filled in, tested as
   it stands, then spoiled one field at a time. A failed check is reported by expect and counted,
   and the exit status comes from that count, so later checks still run. Messages travel from the
   library through c_lookup to c_err_printf, which keeps the latest text and a running call count.
   The steps depend on their order, since the record and the count carry over. */
static int sink_calls;
static char last_message[256];

static int c_err_printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(last_message, sizeof last_message, format, ap);
    va_end(ap);
    ++sink_calls;
    return 0;
}

/* ISO C has no conversion between function and object pointers; the
 * resource lookup's void * answer is built by copying the bytes, as
 * POSIX hosts do. */
static void* c_lookup(const char* name) {
    void* answer = NULL;
    lyraenc_printf_fn sink = &c_err_printf;
    if (strcmp(name, "err_printf") == 0 && sizeof answer == sizeof sink) memcpy(&answer, &sink, sizeof answer);
    return answer;
}

static int failures;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "test_c_header: %s\n", what);
        ++failures;
    }
}

int main(void) {
    mpeg_a_settings s;
    const char* text;

    /* Filling the record with a nonzero pattern first means that a field the preset failed to set
       would show 0x5A bytes below instead of a lucky zero. */
    memset(&s, 0x5A, sizeof s);
    lyraEncDefaults(&s, VIDEO_TYPE_DVD);
    expect(s.mode == 0 && s.layer == 2 && s.psych_model == 2 && s.bitrate_index == 11 && s.emphasis == 0 &&
               s.private_bit == 0 && s.crc == 1 && s.copyright == 0 && s.original == 0,
           "DVD preset");

    expect(lyraEncCheckSettings(&s, VIDEO_TYPE_DVD, 48000) == LYRAENC_OK, "DVD preset passes at 48000");
    expect(lyraEncCheckSettings(&s, VIDEO_TYPE_DVD, 44100) == CHECK_ERR_DVD_SAMPLE_RATE, "DVD at 44100");
    expect(lyraEncCheckSettings(NULL, VIDEO_TYPE_DVD, 48000) == LYRAENC_FAILED, "null record");

    /* Layer 3 stays in the record for the next three checks. In the first, 22050 Hz is wrong as
       well, and the sample rate's code is the one returned. */
    s.layer = 3;
    expect(lyraEncChkSettings(NULL, &s, VIDEO_TYPE_DVD, 22050, CHECK_REPORT_ALL) == CHECK_ERR_SAMPLE_RATE,
           "null lookup, report all");
    expect(lyraEncChkSettings(NULL, &s, 0, 48000, CHECK_SKIP_FORMAT_RULES) == CHECK_ERR_LAYER, "null lookup, layer");

    expect(lyraEncCheckFirst(&c_lookup, &s, VIDEO_TYPE_DVD, 48000) == CHECK_ERR_LAYER, "check first, layer");
    /* The count is 1 because the earlier checks had no lookup that leads to this sink. */
    expect(sink_calls == 1 && strcmp(last_message, "A023:Invalid audio layer (3), range is 1 .. 2") == 0,
           "A023 through the C sink");

    s.layer = 2;
    s.mode = 2;
    expect(lyraEncChkSettings(&c_lookup, &s, VIDEO_TYPE_DVD, 48000, 0) == CHECK_ERR_DVD_MODE, "DVD dual channel");
    expect(sink_calls == 2 &&
               strcmp(last_message,
                      "A018:Invalid audio mode (dual channel) for DVD, should be stereo, joint stereo or mono") == 0,
           "A018 through the C sink");

    expect(lyraEncCheckNext() == 0, "check next");
    text = lyraEncGetLastErrString();
    expect(text != NULL && text[0] == '\0', "last error string");

    {
        char version[32];
        sprintf(version, "%d.%d.%d", LYRAENC_VERSION_MAJOR, LYRAENC_VERSION_MINOR, LYRAENC_VERSION_PATCH);
        expect(lyraEncVersion() != NULL && strcmp(lyraEncVersion(), version) == 0, "version");
    }

    if (failures == 0) printf("1 passed, 0 failed\n");
    return failures != 0;
}
