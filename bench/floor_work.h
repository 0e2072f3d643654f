// What the floor receiver (bench_floor_receiver) does per received object,
// listed in one place: the system calls on the association's socket and on
// the object's file. The "host" lists are the system calls that dicom-host
// and its module make per object today (seen with strace on
// `dicom-host serve --no-sync`); the "bare" lists are the least any receiver
// that files an object under its own name can do. When dicom-host's receive
// path changes, its list here changes with it (docs/performance.md, "The
// floor receiver and bench/run-floor-syscalls", says how to check that the
// two still match).
//
// Thread-safety: a FloorWork is read-only once chosen; an ObjectFiler belongs
// to one association and its thread.
#ifndef BENCH_FLOOR_WORK_H
#define BENCH_FLOOR_WORK_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// The association's socket, per PDU and per answer.
struct SocketWork {
    // Reads a PDU as asked for: its 6-byte header, then its body, each with
    // one read (more only when the kernel hands over less). False: reads
    // whatever has arrived, up to 64 KB at a time, and takes the PDUs out of
    // that.
    bool readsPduByPdu;
    // poll() calls for input before each PDU is read.
    int pollsBeforePdu;
    // The answer's P-DATA-TF PDU in 1 write(), or in 2: its first 12 bytes
    // (PDU and PDV item headers), then the command.
    int answerWrites;
};

// The object's file, from its creation to its final name.
struct FileWork {
    // Written as "<name>.part" in the incoming folder and renamed to
    // "<name>.dcm" there when whole. False: written as "<name>.dcm" at once.
    bool partialNameFirst;
    // The named file opened again (read-only, non-blocking), fstat'ed, its
    // first kHeaderReadBytes read with pread() and closed: the module's
    // reading of the header.
    bool reopensToReadHeader;
    // mkdir() of every folder from "/" down to the target folder, for every
    // object, each failing with EEXIST but the new ones: the module's folder
    // chain. False: the study and series folders are made only when the
    // rename into place fails for their absence.
    bool makesFolderChainEveryObject;
    // lstat() of the file and of its final name before the rename into
    // place: the platform's MoveFileExA.
    bool statsBeforeMove;
};

struct FloorWork {
    SocketWork socket;
    FileWork file;
};

// "host" or "bare"; false for any other name.
bool socketWorkNamed(const std::string& name, SocketWork& work);
bool fileWorkNamed(const std::string& name, FileWork& work);

// The maximum PDU length the floor offers, as dicom-host does: a sender
// splits an object into P-DATA-TF PDUs of at most this size.
inline constexpr std::uint32_t kMaxReceivePduLength = 65536;
// How much a read asks for at most when it does not read PDU by PDU.
inline constexpr std::size_t kReadAheadBytes = 65536;
// An object up to this size is kept in memory and written with one call
// when whole; a larger one is written out as it arrives (as dicom-host
// does).
inline constexpr std::size_t kKeptInMemoryBytes = 256 * 1024;
// What the module's reader asks for when it opens a file.
inline constexpr std::size_t kHeaderReadBytes = 16384;
// The floor reads no data set: it files the objects of an association in
// folders of kObjectsPerSeries, kSeriesPerStudy of them to a study folder,
// as bench_make_objects makes them, each folder named after the SOP Instance
// UID of its first object (so its name is as long as a UID).
inline constexpr int kObjectsPerSeries = 50;
inline constexpr int kSeriesPerStudy = 2;

// The storage root and the incoming folder beside the filed objects.
struct FloorFolders {
    std::filesystem::path storage; // absolute
    std::filesystem::path incoming;
};

// Receives the data sets of one association into files and files them.
// Every failure is reported, never hidden: the floor must not do less work
// than it claims.
class ObjectFiler {
public:
    ObjectFiler(const FileWork& work, const FloorFolders& folders, unsigned long association);
    ~ObjectFiler(); // abandons an object still being received
    ObjectFiler(const ObjectFiler&) = delete;
    ObjectFiler& operator=(const ObjectFiler&) = delete;

    // Starts the object named `sopInstanceUid` (checked to be a UID: digits
    // and dots, starting with a digit): creates its incoming file. False
    // with `problem` set when it cannot; the data set is then read and
    // dropped.
    bool begin(const std::string& sopInstanceUid, std::string& problem);
    // A fragment of the data set, in order.
    void append(const std::uint8_t* bytes, std::size_t length);
    // The data set is whole: writes what is kept, closes the file and moves
    // it to its final name. False with `problem` set when any step failed
    // (the incoming file is then removed).
    bool finish(std::string& problem);
    // Closes and removes the incoming file of an object that will not be
    // finished (an aborted association).
    void abandon();

    // The path an object is filed under.
    const std::filesystem::path& filedPath() const { return target_; }

private:
    void writeOut(const std::uint8_t* bytes, std::size_t length);
    bool fail(const std::string& step, const std::filesystem::path& path, std::string& problem);
    bool readHeaderAgain(const std::filesystem::path& file, std::string& problem);
    bool makeFolderChain(const std::filesystem::path& folder, std::string& problem);
    bool moveIntoPlace(const std::filesystem::path& from, std::string& problem);

    const FileWork& work_;
    const FloorFolders& folders_;
    std::string namePrefix_; // "<incoming>/<pid>-<association>-"
    unsigned long long objects_ = 0;
    std::filesystem::path studyFolder_, seriesFolder_;

    int fd_ = -1;
    int writeError_ = 0;
    bool overflowed_ = false;
    std::vector<std::uint8_t> kept_;
    std::vector<std::uint8_t> header_;
    std::filesystem::path written_; // the incoming file while it is written
    std::filesystem::path target_;
};

} // namespace bench

#endif // BENCH_FLOOR_WORK_H
