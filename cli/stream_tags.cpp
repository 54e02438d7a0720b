#include "stream_tags.hpp"

#include <algorithm>
#include <cinttypes>

#include "stream_text.hpp"

namespace lyracli::detail {

uint64_t id3v2_length(const uint8_t* p) {
    if (p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF) return 0;
    uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (p[i] & 0x80) return 0;
        size = (size << 7) | p[i];
    }
    return 10u + size + ((p[5] & 0x10) ? 10u : 0u);
}

namespace {

// Whether the bytes at p (n of them) begin with an APE item: a value size, flags,
// then a key of 2 to 255 printable ASCII characters ending in a zero byte.
bool starts_with_item(const uint8_t* p, size_t n) {
    for (size_t i = 8; i < n; ++i) {
        if (p[i] == 0) return i - 8 >= 2;
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    }
    return false;
}

} // namespace

end_tags find_end_tags(uint64_t size, uint64_t data_start, const read_at_fn& read) {
    end_tags t;
    uint64_t end = size;
    for (;;) {
        const uint64_t room = end - data_start;
        uint8_t b[32];
        if (room >= 128 && read(end - 128, b, 3) && std::equal(b, b + 3, "TAG")) {
            end -= 128;
            t.tag_bytes += 128;
            continue;
        }
        if (room < 32 || !read(end - 32, b, 32) || !std::equal(b, b + 8, "APETAGEX")) break;
        // The footer's size counts the items and the footer; a header adds 32.
        const uint32_t items = b[12] | (b[13] << 8) | (b[14] << 16) | (static_cast<uint32_t>(b[15]) << 24);
        const bool has_header = (b[23] & 0x80) != 0;
        const uint64_t total = uint64_t{items} + (has_header ? 32u : 0u);
        uint8_t h[8];
        const bool fits = items >= 32 && total <= room;
        if (fits && has_header && read(end - total, h, 8) && std::equal(h, h + 8, "APETAGEX")) {
            end -= total;
            t.tag_bytes += total;
            continue;
        }
        // Without a header, the first item is what says the tag starts where its size says.
        uint8_t item[8 + 256];
        const size_t item_bytes = static_cast<size_t>(std::min<uint64_t>(sizeof item, items - 32));
        const bool item_ok =
            fits && (items == 32 || (read(end - total, item, item_bytes) && starts_with_item(item, item_bytes)));
        if (fits && !has_header && item_ok) {
            t.claim = true;
            t.claim_start = end - total;
            t.claim_footer = end - 32;
            end -= total;
            t.tag_bytes += total;
            break;
        }
        t.bad = true;
        t.bad_offset = end - 32;
        t.bad_length = 32;
        t.bad_expected = !fits        ? text("an APE tag of at least 32 and at most %" PRIu64 " bytes", room)
                         : has_header ? "an APE tag header at byte " + std::to_string(end - total)
                                      : "an APE tag item at byte " + std::to_string(end - total);
        t.bad_found = text("%u bytes%s", items, has_header ? " and a header" : "");
        end -= 32;
        break;
    }
    t.stream_end = end;
    return t;
}

} // namespace lyracli::detail
