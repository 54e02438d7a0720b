// The input of --verify: a file, stdin, a pipe or a device, read in blocks
// and never mapped, so that a file that changes under it is an error and no
// signal. A regular file is read up to the size it had when opened; one that
// ends earlier, or whose size or time of change differ at the end, "changed
// while it was read". Every read waits at most a quarter second at a time,
// so that a stop request (SIGINT, SIGTERM) ends it even on an idle pipe.
#pragma once

#include <atomic>
#include <string>

#include <sys/stat.h>

#include "stream_check.hpp"

namespace lyracli {

class verify_input : public byte_source {
  public:
    // `stop`: nonzero asks the reading to end.
    explicit verify_input(const std::atomic<int>& stop) : stop_(stop) {}
    verify_input(const verify_input&) = delete;
    verify_input& operator=(const verify_input&) = delete;
    ~verify_input() override;

    bool open(const std::string& path, std::string& error);
    long read(uint8_t* p, size_t n) override;
    int64_t size() const override { return size_; }
    bool read_at(uint64_t offset, uint8_t* p, size_t n) override;

    // After the reading: why it ended early, or the file changed (empty when
    // neither); "" too when it was stopped (stopped() says so).
    std::string error();
    bool stopped() const { return stopped_; }

  private:
    const std::atomic<int>& stop_;
    int fd_ = -1;
    bool own_ = false;
    int64_t size_ = -1;  // a regular file's, when opened
    uint64_t start_ = 0; // a regular file's offset when opened (stdin may be read from the middle)
    uint64_t pos_ = 0;   // bytes read
    struct stat opened_ {};
    bool stopped_ = false;
    std::string error_;
};

} // namespace lyracli
