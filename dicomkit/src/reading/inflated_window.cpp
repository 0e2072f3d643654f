// The inflating window over a deflated data set; see inflated_window.h.
#include "inflated_window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace dicomkit {

namespace {

// Bytes inflated at a time, and the amount of dropped bytes worth moving the
// held ones for.
constexpr size_t kStep = 64 * 1024;

} // namespace

// Inflates a raw-deflate data set on demand into held_, a sliding buffer over the inflated offsets
// [base_, produced()). bytes and copy first drop the held prefix before the requested offset, once
// it amounts to a 64 KB step, and then fill inflates step by step until the request is covered;
// skipTo instead discards each step as it goes. inflateStep pulls compressed input through
// readInput, either from memory_ where it lies or by pread from fd_, and records in state_ why it
// stopped, which failure() turns into a ReadOutcome. Once state_ leaves Inflating, every later
// request fails, including after a failed inflateInit2 here.
InflatedWindow::InflatedWindow(const DeflatedInput& input)
    : fd_(input.fd), memory_(input.memory), inputOffset_(input.start), fileSize_(input.size)
{
    const int status = ::inflateInit2(&stream_, -MAX_WBITS);
    if (status != Z_OK) {
        state_ = State::Corrupt;
        zlibMessage_ = stream_.msg ? stream_.msg : ::zError(status);
    }
}

InflatedWindow::~InflatedWindow()
{
    ::inflateEnd(&stream_);
}

// An offset before base_ has already been dropped, so it is refused as OutOfOrder rather than
// inflated again.
const uint8_t* InflatedWindow::bytes(uint64_t offset, size_t n, size_t /*readAhead*/)
{
    if (offset < base_) {
        state_ = State::OutOfOrder;
        return nullptr;
    }
    release(offset);
    if (!fill(offset + n))
        return nullptr;
    // Valid only until the next call that inflates or releases, since held_ may reallocate or
    // shift.
    return held_.data() + (offset - base_);
}

bool InflatedWindow::copy(uint64_t offset, size_t n, void* destination)
{
    const uint8_t* p = bytes(offset, n);
    if (!p)
        return false;
    std::memcpy(destination, p, n);
    return true;
}

bool InflatedWindow::holds(uint64_t end)
{
    return fill(end);
}

// held_ is cleared before each step, so stepped-over bytes never pile up; skipping 200 KB from an
// empty window inflates four 64 KB steps, and the window then holds [192 KB, 256 KB) with base_ at
// 192 KB.
bool InflatedWindow::skipTo(uint64_t end)
{
    while (produced() < end) {
        base_ = produced();
        held_.clear();
        if (!inflateStep())
            return false;
    }
    return true;
}

// True only when no byte exists at position and zlib reported the stream end; an input cut short
// (InputEnded) or corrupt data answers false, so the caller reports a failure, not a clean end.
bool InflatedWindow::endsAt(uint64_t position)
{
    if (position < produced())
        return false;
    return !fill(position + 1) && state_ == State::Ended;
}

ReadOutcome InflatedWindow::failure() const
{
    switch (state_) {
    case State::Corrupt:
        return {ReadStatus::Malformed, "invalid deflated data: " + zlibMessage_};
    case State::TooLarge:
        return {ReadStatus::BeyondLimits, "deflated data set larger than the " +
                                           std::to_string(kMaxInflatedDataSet >> 20) + " MB the component inflates"};
    case State::OutOfOrder:
        return {ReadStatus::Malformed, "deflated data set read out of order"};
    case State::ReadError:
        return {ReadStatus::IoError, std::strerror(readError_)};
    default:
        return {ReadStatus::Truncated, {}};
    }
}

bool InflatedWindow::fill(uint64_t end)
{
    while (produced() < end)
        if (!inflateStep())
            return false;
    return true;
}

bool InflatedWindow::inflateStep()
{
    if (state_ != State::Inflating)
        return false;
    // The step is shortened to the remaining allowance, so produced() never passes
    // kMaxInflatedDataSet; a stream still running at the cap becomes TooLarge on the next step.
    if (produced() >= kMaxInflatedDataSet) {
        state_ = State::TooLarge;
        return false;
    }
    const auto step = static_cast<size_t>(std::min<uint64_t>(kStep, kMaxInflatedDataSet - produced()));
    const size_t before = held_.size();
    held_.resize(before + step);
    stream_.next_out = held_.data() + before;
    stream_.avail_out = static_cast<uInt>(step);
    // Z_BUF_ERROR with no input left only means zlib wants more input, so the loop reads more
    // rather than calling it corrupt.
    while (stream_.avail_out > 0 && state_ == State::Inflating) {
        if (stream_.avail_in == 0 && !readInput())
            break;
        const int status = ::inflate(&stream_, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            state_ = State::Ended;
        } else if (status != Z_OK && !(status == Z_BUF_ERROR && stream_.avail_in == 0)) {
            state_ = State::Corrupt;
            zlibMessage_ = stream_.msg ? stream_.msg : ::zError(status);
        }
    }
    // Shrinks held_ to what zlib wrote; an empty step answers false, and state_ tells why.
    held_.resize(before + (step - stream_.avail_out));
    return held_.size() > before;
}

bool InflatedWindow::readInput()
{
    if (inputOffset_ >= fileSize_) {
        state_ = State::InputEnded;
        return false;
    }
    if (memory_) {
        // zlib takes at most 4 GB per call; the next call takes the rest.
        const auto take = static_cast<uInt>(std::min<uint64_t>(std::numeric_limits<uInt>::max(),
                                                               fileSize_ - inputOffset_));
        stream_.next_in = const_cast<Bytef*>(memory_ + inputOffset_);  // zlib does not write to its input
        stream_.avail_in = take;
        inputOffset_ += take;
        return true;
    }
    // At most one 16 KB input_ per call, read with pread at an explicit offset, so the
    // descriptor's own file position is neither used nor moved.
    const auto want = static_cast<size_t>(std::min<uint64_t>(input_.size(), fileSize_ - inputOffset_));
    for (;;) {
        const ssize_t got = ::pread(fd_, input_.data(), want, static_cast<off_t>(inputOffset_));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            readError_ = errno;
            state_ = State::ReadError;
            return false;
        }
        if (got == 0) {
            state_ = State::InputEnded;  // the file shrank under us: taken as its end
            return false;
        }
        inputOffset_ += static_cast<uint64_t>(got);
        stream_.next_in = input_.data();
        stream_.avail_in = static_cast<uInt>(got);
        return true;
    }
}

void InflatedWindow::release(uint64_t offset)
{
    // With 100000 bytes held from base_ 0 and offset 70000, 70000 bytes are erased and base_
    // becomes 70000; under one step nothing moves, so the erase cost is paid once per 64 KB
    // dropped.
    const uint64_t unneeded = std::min<uint64_t>(offset - base_, held_.size());
    if (unneeded < kStep)
        return;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(unneeded));
    base_ += unneeded;
}

} // namespace dicomkit
