// A reader and checker of MPEG-1 Layer I and Layer II elementary streams
// and of their half-rate extension (MPEG-2, 16, 22.05 and 24 kHz),
// whoever wrote them: it walks the bytes frame by frame as a decoder does
// (header, CRC word, allocation, scfsi, scalefactors, sample codes counted
// but not decoded) and reports every departure from the standard's rules,
// with the frame and the byte offset where it was found. It shares nothing
// with the encoder; its tables are written out here from the standard, and
// it needs no library at all, so the tests and a fuzz target link it alone.
// It reads its input once, from the start, through a window of a few frames
// and a lookahead for the tags at the end, so that its memory stays the same
// for a stream of any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lyracli {

// One frame as read from the bytes.
struct stream_frame {
    size_t offset = 0;  // byte offset of the header in the file
    size_t length = 0;  // bytes, as the header gives them
    int version = 1;    // the header's ID bit: 1 MPEG-1, 0 MPEG-2 (the half rates)
    int layer = 0;      // 1 or 2
    int protection = 0; // 1 when a CRC word follows the header (protection bit 0)
    int bitrate_index = 0, sampling = 0, padding = 0, private_bit = 0;
    int mode = 0, mode_extension = 0, copyright = 0, original = 0, emphasis = 0;
    int kbps = 0, sample_rate = 0;
    int channels = 0, sblimit = 0, bound = 0, table = -1; // table: Layer II allocation table 0..3, 4 the half rates

    uint32_t crc_read = 0, crc_computed = 0;
    size_t bits_used = 0; // header up to the last sample code
    int allocation[2][32] = {};
    int scfsi[2][32] = {};
    int scalefactor[2][3][32] = {};
};

// What a header says about itself.
enum class header_status {
    ok,
    no_sync,        // not 12 one bits
    not_layer12,    // MPEG 2.5 or Layer III
    reserved_layer, // layer code 00
    free_format,    // bitrate index 0
    bad_bitrate,    // bitrate index 15
    reserved_rate,  // sampling frequency code 3
};

// Reads the four header bytes at p into f (offset and side information
// untouched); the length is set when the status is ok.
header_status read_header(const uint8_t* p, stream_frame& f);

// Reads the side information and counts the sample bits of the frame whose
// header f holds, from the `available` bytes at p (fewer than f.length when
// the frame is cut short; missing bits read as zero). Fills the allocation,
// scfsi, scalefactors, CRC words and bits_used.
void read_frame_body(const uint8_t* p, size_t available, stream_frame& f);

// The CRC-16 of the standard (x^16 + x^15 + x^2 + 1, register from 0xFFFF):
// feeds the `count` low bits of value, most significant first.
uint32_t crc16_feed(uint32_t crc, uint32_t value, int count);

// One finding in a stream: a problem (a decoder may fail on it or play wrong
// audio, or a format's rule is broken) or a deviation from the standard's
// rules that decoders accept (missing padding, a changing bitrate, a stream
// of one frame).
struct stream_problem {
    std::string what;       // the kind, the same text for every finding of its kind
    int64_t frame = 0;      // frame index from 0 (for bytes between frames: the frame that follows them)
    uint64_t byte = 0;      // byte offset in the file
    std::string expected;   // may be empty
    std::string found;      // may be empty
    bool deviation = false; // decoders accept it
};

// The settings a frame's header implies, as the format rules see them.
struct implied_settings {
    int layer, crc, bitrate_index, mode, emphasis, private_bit, copyright, original, sample_rate;
    bool operator<(const implied_settings& o) const;

    // Writes the header's fields into a settings record (the encoder's
    // mpeg_a_settings) whose other fields, such as the model, stay the
    // preset's; the checker itself needs no encoder header.
    template <class Settings> void apply_to(Settings& s) const {
        s.layer = layer;
        s.crc = crc;
        s.bitrate_index = bitrate_index;
        s.mode = mode;
        s.emphasis = emphasis;
        s.private_bit = private_bit;
        s.copyright = copyright;
        s.original = original;
    }
};

struct check_options {
    // Runs a format's rules on the settings of a frame and returns the
    // messages of every rule that fails (empty when none does). Called once
    // per distinct set of settings. Unset: no format rules.
    std::function<std::vector<std::string>(const implied_settings&)> format_rules;
    std::string format_name; // "dvd": names the rules in the problems
    // Sees every problem as it is found, in stream order (roughly: a frame
    // shorter than its header says is known only at the next header).
    std::function<void(const stream_problem&)> on_problem;
    // Sees every frame read, with its side information.
    std::function<void(const stream_frame&)> on_frame;
};

struct check_summary {
    int64_t frames = 0;
    int layer = 0, sample_rate = 0, kbps = 0; // of the first frame
    int version = 1;                          // of the first frame: 0 for a half-rate (MPEG-2) stream
    bool bitrate_changes = false;
    bool crc = false;     // the first frame carries a CRC word
    int mode = -1;        // 0..3; a stream of stereo and joint stereo frames counts as 1
    double seconds = 0.0; // every frame at its own layer and rate
    double mean_kbps = 0.0;
    // Every byte is in exactly one of these three, when the input was read to
    // its end as a stream (not stopped, not of a kind it does not read).
    uint64_t frame_bytes = 0; // bytes inside frames
    uint64_t tag_bytes = 0;   // ID3v2 at the start, ID3v1 and APE at the end
    uint64_t other_bytes = 0; // neither: bytes between frames, before and after them, tags that do not fit
    uint64_t bytes_read = 0;
    bool stopped = false;                      // the input ended in a read error or a stop request
    std::string unreadable;                    // why the bytes cannot be read as a stream (empty when they can)
    std::map<std::string, int64_t> problems;   // count per kind
    std::map<std::string, int64_t> deviations; // count per kind
    int64_t problem_count() const;
    int64_t deviation_count() const;
};

// Where the checker's bytes come from, read once from the start.
class byte_source {
  public:
    virtual ~byte_source() = default;
    // Reads up to n bytes into p: the count, 0 at the end, -1 when reading
    // stops early (an error, a stop request); the checker then ends with what
    // it has read.
    virtual long read(uint8_t* p, size_t n) = 0;
    // The bytes the input holds when that is known before reading (a regular
    // file), else -1. With a size the tags at the end are found before the
    // frames are read, through read_at.
    virtual int64_t size() const { return -1; }
    // Reads n bytes at an offset below size(); false when it cannot.
    virtual bool read_at(uint64_t offset, uint8_t* p, size_t n);
};

// Bytes in memory; `sized` false reads them as a pipe is read, its end found
// when it comes.
class memory_source : public byte_source {
  public:
    memory_source(const uint8_t* data, size_t size, bool sized = true) : d_(data), n_(size), sized_(sized) {}
    long read(uint8_t* p, size_t n) override;
    int64_t size() const override { return sized_ ? static_cast<int64_t>(n_) : -1; }
    bool read_at(uint64_t offset, uint8_t* p, size_t n) override;

  private:
    const uint8_t* d_;
    size_t n_;
    bool sized_;
    size_t pos_ = 0;
};

check_summary check_stream(byte_source& input, const check_options& options);
check_summary check_stream(const uint8_t* data, size_t size, const check_options& options);

// The text of a problem after "FILE: ": "frame N at byte B: what, expected X, found Y".
std::string problem_text(const stream_problem& p);

// "1234 frames, 0:32.24, Layer II, 44100 Hz, 224 kbit/s, stereo, CRC off";
// a half-rate stream reads "MPEG-2 Layer II".
std::string summary_text(const check_summary& s);

// Prints the findings of one file as "FILE: ..." lines in stream order (a
// deviation as "FILE: warning: ..."), the first few of each kind in full and
// the rest as one count per kind at the end. A finding of one kind in a run
// of consecutive frames is one line: "frames A to B at bytes X to Y, N
// frames: what ...", with what the first frame of the run has. A line waits
// until its run has ended; at most a few hundred lines wait, so that memory
// stays bounded. `join_runs` false: a line per finding.
class problem_printer {
  public:
    problem_printer(std::string file, std::function<void(const std::string&)> out, int shown_per_kind = 3,
                    bool join_runs = true);
    void add(const stream_problem& p);
    void frame_read(int64_t index); // ends the runs that frame `index` does not continue
    void finish();                  // the waiting lines and the "N more" lines
    // The kinds in the order first seen.
    const std::vector<std::string>& kinds() const { return order_; }

  private:
    struct run {
        stream_problem first;
        int64_t last_frame;
        uint64_t last_byte;
        int64_t frames;
        bool open;
    };
    void close(run& r);
    void flush(); // prints the lines at the front that no longer wait
    std::string file_;
    std::function<void(const std::string&)> out_;
    int shown_per_kind_;
    bool join_runs_;
    std::map<std::string, int64_t> hidden_; // findings per kind in no line
    std::map<std::string, int64_t> lines_;  // lines per kind, printed or waiting
    std::map<std::string, run*> open_;      // the open run of a kind
    std::deque<run> waiting_;               // in stream order
    std::vector<std::string> order_;
};

// The per-frame CSV of a stream read by --verify --frames: the header line,
// and a frame's row up to its last column, the count of problems found in
// the frame (known only when the whole stream has been read).
const char* verify_csv_header(); // ends with a newline
std::string verify_csv_row(int64_t index, const stream_frame& f);

} // namespace lyracli
