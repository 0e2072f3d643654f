/*
 * Serves one DICOM association on a connected socket. run takes each PDU through readPdu, which
 * fills a reusable buffer via fill, accepts the association request, then loops over P-DATA-TF,
 * release and abort PDUs. receiveData splits data PDUs into PDV items. Command fragments gather
 * until the last one, when takeCommand answers a C-ECHO or opens a file through filer_. Data-set
 * fragments go to filer_, and the last one finishes the file and answers with its status. fail
 * sends an A-ABORT, drops any incoming file and logs why.
 */
#include "floor_association.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bench {
namespace {

// How long a poll waits for the peer (the socket's own timeouts are as long).
constexpr int kPollTimeoutMs = 60000;
// Longer PDUs are refused: the association request is far shorter, and a
// sender keeps its P-DATA-TF PDUs within kMaxReceivePduLength.
constexpr std::size_t kLongestPdu = 1 << 20;
// The PDU header and the PDV item header of an answer: its first write when
// it is written in two.
constexpr std::size_t kAnswerHeadersBytes = kPduHeaderBytes + kPdvHeaderBytes;

} // namespace

// input_ starts kReadAheadBytes long and grows only when fill meets a longer PDU; socketWork_
// refers into work, which must outlive this object.
FloorAssociation::FloorAssociation(int socket, const FloorWork& work, const FloorFolders& folders, unsigned long id)
    : socket_(socket), socketWork_(work.socket), filer_(work.file, folders, id), id_(id), input_(kReadAheadBytes)
{
}

void FloorAssociation::run()
{
    PduType type;
    const std::uint8_t* body = nullptr;
    std::size_t length = 0;
    if (!readPdu(type, body, length))
        return;
    // The first PDU must be an A-ASSOCIATE-RQ that acceptAssociation can answer; output_ receives
    // the A-ASSOCIATE-AC.
    if (type != PduType::AssociateRequest || !acceptAssociation(body, length, kMaxReceivePduLength, output_))
        return fail("no association request");
    if (!send(output_))
        return;
    for (;;) {
        // A read that fails mid-association (peer closed, timeout, over-long PDU) drops any file
        // in progress.
        if (!readPdu(type, body, length))
            return filer_.abandon();
        switch (type) {
        case PduType::Data:
            if (!receiveData(body, length))
                return;
            break;
        case PduType::ReleaseRequest:
            // An unfinished object is not kept: filer_'s destructor abandons it.
            send(releaseResponse());
            return;
        case PduType::Abort:
            return filer_.abandon();
        default:
            return fail("unexpected PDU type " + std::to_string(static_cast<int>(type)));
        }
    }
}

bool FloorAssociation::readPdu(PduType& type, const std::uint8_t*& body, std::size_t& length)
{
    // Each configured poll waits up to kPollTimeoutMs; a timeout (0) or an error ends the read.
    for (int i = 0; i < socketWork_.pollsBeforePdu; ++i) {
        pollfd ready{socket_, POLLIN, 0};
        if (poll(&ready, 1, kPollTimeoutMs) <= 0)
            return false;
    }
    if (!fill(kPduHeaderBytes))
        return false;
    type = static_cast<PduType>(input_[begin_]);
    length = readBigEndian32(input_.data() + begin_ + 2);
    if (length > kLongestPdu) {
        fail("a PDU of " + std::to_string(length) + " bytes");
        return false;
    }
    // begin_ moves past the header before the body is filled, so when fill compacts, only the
    // body's bytes go to the front.
    begin_ += kPduHeaderBytes;
    if (!fill(length))
        return false;
    // body points into input_ and stays valid only until the next fill, which may move or
    // reallocate it.
    body = input_.data() + begin_;
    begin_ += length;
    return true;
}

bool FloorAssociation::fill(std::size_t needed)
{
    if (begin_ == end_)
        begin_ = end_ = 0;
    // Compacts when the tail from begin_ is too short. With a 1000-byte buffer, begin_ 900, end_
    // 950 and needed 200, the 50 unread bytes move to the front and end_ becomes 50; the buffer
    // grows only if needed exceeds 1000.
    if (input_.size() - begin_ < needed) {
        std::memmove(input_.data(), input_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        if (input_.size() < needed)
            input_.resize(needed);
    }
    while (end_ - begin_ < needed) {
        // Reading PDU by PDU asks for exactly the missing bytes; otherwise each read takes all
        // free space, so one read can bring in later PDUs too.
        const std::size_t wanted = socketWork_.readsPduByPdu ? needed - (end_ - begin_) : input_.size() - end_;
        const ssize_t got = read(socket_, input_.data() + end_, wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        end_ += static_cast<std::size_t>(got);
    }
    return true;
}

bool FloorAssociation::send(const std::uint8_t* bytes, std::size_t length)
{
    for (std::size_t at = 0; at < length;) {
        const ssize_t sent = write(socket_, bytes + at, length - at);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        at += static_cast<std::size_t>(sent);
    }
    return true;
}

bool FloorAssociation::receiveData(const std::uint8_t* body, std::size_t length)
{
    for (std::size_t at = 0; at < length;) {
        if (length - at < kPdvHeaderBytes) {
            fail("a PDV item cut short");
            return false;
        }
        const std::uint32_t itemLength = readBigEndian32(body + at);
        // itemLength counts the context ID and control byte, so it must be at least 2 and fit
        // after its own 4 bytes: in a 20-byte body with at 0, itemLength 16 ends exactly at 20.
        if (itemLength < 2 || itemLength > length - at - 4) {
            fail("a PDV item of " + std::to_string(itemLength) + " bytes in a PDU of " + std::to_string(length));
            return false;
        }
        const std::uint8_t contextId = body[at + 4];
        const std::uint8_t control = body[at + 5];
        const std::uint8_t* fragment = body + at + kPdvHeaderBytes;
        const std::size_t fragmentLength = itemLength - 2;
        at += 4 + itemLength;

        // Command fragments may span PDUs; they gather in commandBytes_ until one carries the
        // last-fragment bit.
        if (control & kPdvCommand) {
            if (expectingDataSet_) {
                fail("a command within a data set");
                return false;
            }
            commandBytes_.insert(commandBytes_.end(), fragment, fragment + fragmentLength);
            if ((control & kPdvLastFragment) && !takeCommand(contextId))
                return false;
            continue;
        }
        if (!expectingDataSet_) {
            fail("a data set without its command");
            return false;
        }
        // When begin failed, the data set is still read to its end and discarded, so the answer
        // can report the failure.
        if (objectBegun_)
            filer_.append(fragment, fragmentLength);
        if (control & kPdvLastFragment) {
            expectingDataSet_ = false;
            const bool stored = objectBegun_ && filer_.finish(problem_);
            objectBegun_ = false;
            if (!stored)
                std::fprintf(stderr, "bench_floor_receiver: association #%lu: object not stored: %s\n", id_,
                             problem_.c_str());
            // The answer goes on the command's presentation context, with 0xA700 for an object not
            // stored; the association carries on.
            if (!answer(commandContextId_, stored ? kStatusSuccess : kStatusOutOfResources))
                return false;
        }
    }
    return true;
}

bool FloorAssociation::takeCommand(std::uint8_t contextId)
{
    const bool parsed = parseCommand(commandBytes_.data(), commandBytes_.size(), command_);
    commandBytes_.clear();
    if (!parsed) {
        fail("a malformed command");
        return false;
    }
    if (command_.field == kCommandEchoRequest)
        return answer(contextId, kStatusSuccess);
    if (command_.field != kCommandStoreRequest || command_.dataSetType == kNoDataSet) {
        fail("an unsupported request " + std::to_string(command_.field));
        return false;
    }
    commandContextId_ = contextId;
    expectingDataSet_ = true;
    // A failed begin is not fatal: objectBegun_ stays false and the later answer carries the
    // failure.
    objectBegun_ = filer_.begin(command_.sopInstanceUid, problem_);
    return true;
}

bool FloorAssociation::answer(std::uint8_t contextId, std::uint16_t status)
{
    buildResponse(command_, contextId, status, output_);
    // With two writes, the first carries the 12 bytes of PDU and PDV item headers and the second
    // the command set.
    if (socketWork_.answerWrites == 1)
        return send(output_);
    return send(output_.data(), kAnswerHeadersBytes) &&
           send(output_.data() + kAnswerHeadersBytes, output_.size() - kAnswerHeadersBytes);
}

void FloorAssociation::fail(const std::string& why)
{
    send(abortRequest());
    filer_.abandon();
    std::fprintf(stderr, "bench_floor_receiver: association #%lu aborted: %s\n", id_, why.c_str());
}

} // namespace bench
