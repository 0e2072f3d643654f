/*
 * Turns the module's true-or-false answer into a filing outcome, a log reason and a C-STORE
 * status. It also disposes of refused files, either by deleting them or by moving them into a
 * keeping folder. judgeModuleAnswer tells refusal from failure by whether the handed file still
 * exists, and storeStatusFor maps that outcome for the sender.
 */
#include "module/filing_outcome.h"

#include <dcmtk/dcmnet/dimse.h>

#include <system_error>

namespace host {

namespace {

// A Windows error code from the platform's file functions, in words.
std::string systemReason(DWORD code)
{
    struct Known {
        DWORD code;
        const char* text;
    };
    static constexpr Known kKnown[] = {
        {ERROR_ACCESS_DENIED, "access denied (permissions, or a read-only file or a folder at the name)"},
        {ERROR_WRITE_PROTECT, "the volume is read-only"},
        {ERROR_DISK_FULL, "the disk is full"},
        {ERROR_HANDLE_DISK_FULL, "the disk is full"},
        {ERROR_PATH_NOT_FOUND, "a folder on the way is missing and could not be made"},
        {ERROR_FILE_NOT_FOUND, "the file to move has gone"},
        {ERROR_FILENAME_EXCED_RANGE, "the name is too long"},
        {ERROR_INVALID_NAME, "the file system refuses the name"},
        {ERROR_TOO_MANY_OPEN_FILES, "too many open files"},
        {ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
        {ERROR_OUTOFMEMORY, "not enough memory"},
        {ERROR_SHARING_VIOLATION, "the file is in use"},
    };
    // A failed move that left no error code gets this instead of a code.
    if (code == ERROR_SUCCESS)
        return "no reason given";
    // An unlisted code such as 1234 gives just "Windows error 1234"; a listed one gets its words
    // appended after a comma.
    std::string reason = "Windows error " + std::to_string(code);
    for (const Known& known : kKnown)
        if (known.code == code)
            return reason + ", " + known.text;
    return reason;
}

} // namespace

ModuleVerdict judgeModuleAnswer(bool answeredTrue, DWORD lastError, const std::filesystem::path& handed)
{
    if (answeredTrue)
        return {FilingOutcome::Filed, Status::ok()};
    std::error_code ec;
    // symlink_status does not follow links, so a link left at the handed name counts as still
    // there. If the status cannot be read, the file counts as gone, which gives Failed.
    if (std::filesystem::exists(std::filesystem::symlink_status(handed, ec)))
        return {FilingOutcome::Refused, Status::failure("the module refused it (its name or content)")};
    return {FilingOutcome::Failed,
            Status::failure("the module could not move it into the store (" + systemReason(lastError) + ")")};
}

Uint16 storeStatusFor(FilingOutcome outcome)
{
    switch (outcome) {
    case FilingOutcome::Filed:
        return STATUS_Success;
    case FilingOutcome::Refused:
        return STATUS_STORE_Error_CannotUnderstand;
    case FilingOutcome::Failed:
        break;
    }
    // Failed, and any value outside the three enumerators, end up here as Out of resources.
    return STATUS_STORE_Refused_OutOfResources;
}

RefusedFiles::RefusedFiles(std::optional<std::filesystem::path> keepIn) : keepIn_(std::move(keepIn)) {}

Status RefusedFiles::prepare() const
{
    if (!keepIn_)
        return Status::ok();
    std::error_code ec;
    // Missing parents are created too; an existing path that is not a folder also fails.
    std::filesystem::create_directories(*keepIn_, ec);
    if (ec || !std::filesystem::is_directory(*keepIn_))
        return Status::failure("cannot create the folder for refused files " + keepIn_->string() + ": " +
                               (ec ? ec.message() : std::string("not a folder")));
    return Status::ok();
}

std::string RefusedFiles::dispose(const std::filesystem::path& file) const
{
    std::error_code ec;
    if (keepIn_) {
        // The file keeps its own name inside the keeping folder, so a later file of the same name
        // lands on the same path.
        const std::filesystem::path kept = *keepIn_ / file.filename();
        std::filesystem::rename(file, kept, ec);
        if (ec == std::errc::cross_device_link) {
            // Another file system: a whole copy under a temporary name first,
            // so the folder never shows a partial file.
            const std::filesystem::path partial = kept.string() + ".part";
            ec.clear();
            // copy_file with default options fails if a ".part" file already exists; that failure
            // goes to the removal path below.
            std::filesystem::copy_file(file, partial, ec);
            if (!ec)
                std::filesystem::rename(partial, kept, ec);
            std::error_code ignored;
            if (ec)
                std::filesystem::remove(partial, ignored);
            else
                std::filesystem::remove(file, ec);
        }
        if (!ec)
            return "kept as " + kept.string();
        const std::string problem = ec.message();
        // If keeping fails at any step, the file is removed anyway, so it never stays in the
        // incoming folder; the message names the first problem.
        std::filesystem::remove(file, ec);
        return "cannot keep it in " + keepIn_->string() + " (" + problem + "), removed";
    }
    std::filesystem::remove(file, ec);
    return ec ? "cannot remove it: " + ec.message() : "removed";
}

} // namespace host
