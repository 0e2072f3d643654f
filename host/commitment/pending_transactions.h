// The storage commitment transactions whose report has not been delivered
// yet, one file each in a folder, so that a report is delivered at least
// once: a transaction is stored durably (written beside, synced, renamed,
// the folder synced) before its N-ACTION-RSP goes out, removed once its
// report is acknowledged or given up, and read back when the server starts.
//
// A file holds the transaction's id, when it was received, the calling AE
// title (hex, so that any bytes keep), the Transaction UID and one line per
// reference, then "end". A file that does not read back is logged and left
// where it is. Thread-safe for distinct transactions.
#ifndef HOST_COMMITMENT_PENDING_TRANSACTIONS_H
#define HOST_COMMITMENT_PENDING_TRANSACTIONS_H

#include "base/log_function.h"
#include "base/status.h"
#include "commitment/commitment_request.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace host::commitment {

struct PendingTransaction {
    std::string id; // unique; names its file
    std::chrono::system_clock::time_point received;
    std::string callingAeTitle;
    CommitmentRequest request;
};

class PendingTransactions {
public:
    // `folder` is created when missing.
    explicit PendingTransactions(std::filesystem::path folder);

    Status prepare() const;
    Status save(const PendingTransaction& transaction) const;
    Status remove(const std::string& id) const;
    // Every stored transaction, oldest first; files that do not read back
    // are named in `log` and skipped.
    Result<std::vector<PendingTransaction>> load(const LogFunction& log) const;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path fileOf(const std::string& id) const;

    std::filesystem::path folder_;
};

// The file's text for `transaction`, and back.
std::string encodePendingTransaction(const PendingTransaction& transaction);
Result<PendingTransaction> decodePendingTransaction(std::string_view text);

} // namespace host::commitment

#endif // HOST_COMMITMENT_PENDING_TRANSACTIONS_H
