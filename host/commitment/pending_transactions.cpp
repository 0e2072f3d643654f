/*
 * Keeps each pending storage commitment transaction as a text file named by its id.
 * encodePendingTransaction writes a fixed first line, one keyed line per field and a closing
 * "end". decodePendingTransaction reads that back and checks each field. save writes a file
 * through replaceFileDurably, remove unlinks it, and load reads the whole folder back, oldest
 * first. prepare creates the folder, which save needs to exist.
 */
#include "commitment/pending_transactions.h"

#include "base/uid.h"
#include "events/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace host::commitment {
namespace {

// decodePendingTransaction rejects any file whose first line differs from this one.
constexpr std::string_view kFirstLine = "dicom-host storage commitment 1";
constexpr std::string_view kSuffix = ".commitment";

// Two lowercase digits per byte, high half first: the title "AB" (bytes 0x41 0x42) becomes "4142".
std::string hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// Accepts only the lowercase digits that hex writes: "414" fails as odd and "4G" as not hex.
Result<std::string> unhex(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2 != 0)
        return Status::failure("odd number of hex digits");
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return Status::failure("not hex");
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// Only lowercase hex digits and '-' are allowed, up to 64 of them, so an id that names a file can
// hold no '/' or '.'.
bool validId(std::string_view id)
{
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
    });
}

} // namespace

std::string encodePendingTransaction(const PendingTransaction& transaction)
{
    // Kept as whole milliseconds since the system clock's epoch, so finer precision is lost on the
    // round trip.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(transaction.received.time_since_epoch()).count();
    std::string text(kFirstLine);
    text += "\nid " + transaction.id;
    text += "\nreceived " + std::to_string(milliseconds);
    text += "\ncalling " + hex(transaction.callingAeTitle);
    text += "\ntransaction " + transaction.request.transactionUid;
    // One line per reference, with the class and instance UIDs separated by a single space.
    for (const Reference& reference : transaction.request.references)
        text += "\nreference " + reference.sopClassUid + " " + reference.sopInstanceUid;
    text += "\nend\n";
    return text;
}

Result<PendingTransaction> decodePendingTransaction(std::string_view text)
{
    PendingTransaction transaction;
    std::istringstream lines{std::string(text)};
    std::string line;
    if (!std::getline(lines, line) || line != kFirstLine)
        return Status::failure("not a storage commitment transaction");
    bool ended = false;
    // Reading stops at "end", so any lines after it are ignored.
    while (!ended && std::getline(lines, line)) {
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        // A line with no space has the whole line as its key and an empty value.
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        // A value that fails its check here (id or transaction) falls through to the last branch
        // and fails as a bad line. A repeated key overrides the earlier value, while references
        // add up.
        if (key == "id" && validId(value)) {
            transaction.id = value;
        } else if (key == "received") {
            try {
                // stoll throws on text with no number or out of range, and that becomes a failure
                // here.
                transaction.received = std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoll(value)));
            } catch (const std::exception&) {
                return Status::failure("bad time of receipt");
            }
        } else if (key == "calling") {
            Result<std::string> calling = unhex(value);
            if (!calling)
                return calling.status().within("calling AE title");
            transaction.callingAeTitle = *calling;
        } else if (key == "transaction" && isUid(value)) {
            transaction.request.transactionUid = value;
        } else if (key == "reference") {
            // Split at the first space; with no space, the instance UID is empty.
            const auto between = value.find(' ');
            Reference reference{value.substr(0, between),
                                between == std::string::npos ? std::string() : value.substr(between + 1)};
            if (!isUid(reference.sopClassUid) || !isUid(reference.sopInstanceUid))
                return Status::failure("bad reference");
            transaction.request.references.push_back(std::move(reference));
        } else if (key == "end") {
            ended = true;
        } else {
            return Status::failure("bad line '" + key + "'");
        }
    }
    // A file cut off before "end", such as a partly written one, is not accepted.
    if (!ended)
        return Status::failure("incomplete");
    // All four must be present: a transaction without its id, UID, references or calling title
    // cannot be checked or answered.
    if (transaction.id.empty() || transaction.request.transactionUid.empty() ||
        transaction.request.references.empty() || transaction.callingAeTitle.empty())
        return Status::failure("incomplete");
    return transaction;
}

PendingTransactions::PendingTransactions(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path PendingTransactions::fileOf(const std::string& id) const
{
    // Id "ab-12" gives folder/ab-12.commitment.
    return folder_ / (id + std::string(kSuffix));
}

Status PendingTransactions::prepare() const
{
    std::error_code error;
    // An existing folder is not an error; a failure is returned with the folder named.
    std::filesystem::create_directories(folder_, error);
    if (error)
        return Status::failure("cannot create the storage commitment folder " + folder_.string() + ": " +
                               error.message());
    return Status::ok();
}

Status PendingTransactions::save(const PendingTransaction& transaction) const
{
    return events::replaceFileDurably(fileOf(transaction.id), encodePendingTransaction(transaction))
        .within("storing storage commitment transaction " + transaction.id);
}

Status PendingTransactions::remove(const std::string& id) const
{
    const std::filesystem::path file = fileOf(id);
    // ENOENT counts as done, so removing an id twice, or one never saved, succeeds.
    if (unlink(file.c_str()) != 0 && errno != ENOENT)
        return Status::systemFailure("cannot remove " + file.string(), errno);
    // The removal need not be durable: a transaction found again after a
    // crash is reported once more, which a requester must accept anyway.
    return Status::ok();
}

Result<std::vector<PendingTransaction>> PendingTransactions::load(const LogFunction& log) const
{
    std::vector<PendingTransaction> transactions;
    std::error_code error;
    // The error_code overloads end the loop on the first error instead of throwing; the error is
    // reported after the loop.
    for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::filesystem::path& file = entry->path();
        // Files without the suffix, and anything that is not a regular file, are passed over
        // without a log line.
        if (file.extension() != kSuffix || !entry->is_regular_file())
            continue;
        // A file that cannot be opened gives empty text, which fails at the first line and is
        // logged like any other bad file.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        Result<PendingTransaction> transaction = decodePendingTransaction(text.str());
        // The id must match the file's name because remove() finds the file through fileOf(id). A
        // file under any other name would never be removed and would be reported again at every
        // start.
        if (!transaction || transaction->id != file.stem().string()) {
            if (log)
                log("storage commitment: " + file.string() + " left alone: " +
                    (transaction ? std::string("its id is not its name") : transaction.status().message()));
            continue;
        }
        transactions.push_back(std::move(*transaction));
    }
    if (error)
        return Status::failure("cannot read the storage commitment folder " + folder_.string() + ": " +
                               error.message());
    // Directory order is unspecified, so the oldest-first order comes only from this sort on the
    // time of receipt.
    std::sort(transactions.begin(), transactions.end(),
              [](const PendingTransaction& a, const PendingTransaction& b) { return a.received < b.received; });
    return transactions;
}

} // namespace host::commitment
