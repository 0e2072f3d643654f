// A storage commitment requester of the tests' own, on DCMTK: it asks
// dicom-host for commitment on an association that stays open and hears
// the report there (CommitmentRequester), or hears it on an association
// that dicom-host opens to it (CommitmentReportListener, listening on a
// free loopback port as the requester's SCP side).
#ifndef TESTS_HOST_COMMITMENT_PEER_H
#define TESTS_HOST_COMMITMENT_PEER_H

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/scu.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct CommitmentItem {
    std::string sopClassUid;
    std::string sopInstanceUid;
    bool operator==(const CommitmentItem&) const = default;
};

// What a report said.
struct ReceivedReport {
    Uint16 eventType = 0;
    std::string transactionUid;
    std::string retrieveAeTitle;
    std::vector<CommitmentItem> committed;
    std::vector<std::pair<CommitmentItem, Uint16>> failed; // with the Failure Reason
};

// The data set of a request for `items`.
std::unique_ptr<DcmDataset> commitmentRequestDataSet(const std::string& transactionUid,
                                                     const std::vector<CommitmentItem>& items);
ReceivedReport readReport(Uint16 eventType, DcmDataset& dataSet);

class CommitmentRequester {
public:
    CommitmentRequester(const std::string& aeTitle, const std::string& calledAeTitle, std::uint16_t port);

    // Opens the association, proposing storage commitment (and verification).
    OFCondition connect();
    // Whether dicom-host accepted the storage commitment context.
    bool commitmentAccepted();
    // Sends N-ACTION-RQ and answers the N-ACTION-RSP's status.
    OFCondition request(DcmDataset* dataSet, Uint16& status, Uint16 actionType = 1,
                        const std::string& requestedInstance = "1.2.840.10008.1.20.1.1");
    // Waits up to `timeoutSeconds` for a report on this association and answers it with Success.
    std::optional<ReceivedReport> awaitReport(int timeoutSeconds);
    OFCondition echo();
    void release();

private:
    DcmSCU scu_;
};

class CommitmentReportListener {
public:
    // Listens on `port` (0: a free one) as `aeTitle`.
    explicit CommitmentReportListener(const std::string& aeTitle, std::uint16_t port = 0);
    ~CommitmentReportListener();

    std::uint16_t port() const { return port_; }
    // Waits until `count` reports have arrived; answers them all.
    std::vector<ReceivedReport> await(size_t count, std::chrono::seconds timeout);

private:
    class Scp;

    std::uint16_t port_ = 0;
    std::unique_ptr<Scp> scp_;
    std::thread thread_;
};

#endif // TESTS_HOST_COMMITMENT_PEER_H
