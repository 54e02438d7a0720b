// The tags around a stream: ID3v2 at the start (any number of them), ID3v1
// and APEv2 at the end in either order. A tag is taken by what it says of
// its own size; one whose size cannot be true is a bad tag, and the bytes it
// claims are read as the stream's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace lyracli::detail {

// The bytes of an ID3v2 tag from its 10-byte header (with its footer); 0
// when the bytes are no ID3v2 header.
uint64_t id3v2_length(const uint8_t* p);

// Reads n bytes at an offset; false when it cannot.
using read_at_fn = std::function<bool(uint64_t offset, uint8_t* p, size_t n)>;

struct end_tags {
    uint64_t stream_end = 0; // where the stream's bytes end
    uint64_t tag_bytes = 0;  // in the tags from stream_end on (a bad tag's bytes not counted)
    // An APE tag without a header, whose size nothing confirms: it holds
    // unless a frame runs into it. Its bytes are in tag_bytes.
    bool claim = false;
    uint64_t claim_start = 0, claim_footer = 0;
    // A tag whose size does not fit: the footer at bad_offset, bad_length
    // bytes, ending the stream.
    bool bad = false;
    uint64_t bad_offset = 0, bad_length = 0;
    std::string bad_expected, bad_found;
};

// The tags at the end of `size` bytes, of which the stream may take those
// from `data_start` on.
end_tags find_end_tags(uint64_t size, uint64_t data_start, const read_at_fn& read);

} // namespace lyracli::detail
