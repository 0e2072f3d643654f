/*
 * Turns the module's true or false answer about a handed file into one of three outcomes, then
 * maps each outcome to a C-STORE status word and to a phrase for the log. A false answer counts as
 * a refusal when the handed file is still at its path, and as a failure when it is gone.
 * RefusedFiles then either moves a refused file into a keep folder or removes it. Call prepare
 * before dispose so that the keep folder exists when files are moved into it.
 */
#include "filing_outcome.h"

#include <system_error>

namespace host {

FilingOutcome judgeModuleAnswer(bool answeredTrue, const std::filesystem::path& handed)
{
    if (answeredTrue)
        return FilingOutcome::Filed;
    std::error_code ec;
    // After a false answer, a file still at its path means the module left it alone, and a file
    // that is gone means the module took it but did not finish filing. symlink_status counts a
    // dangling link as present. A status error gives a status that exists() reports as absent, so
    // the outcome is Failed.
    const bool stillThere = std::filesystem::exists(std::filesystem::symlink_status(handed, ec));
    return stillThere ? FilingOutcome::Refused : FilingOutcome::Failed;
}

std::uint16_t storeStatusFor(FilingOutcome outcome)
{
    switch (outcome) {
    case FilingOutcome::Filed:
        return kStatusSuccess;
    case FilingOutcome::Refused:
        return kStatusCannotUnderstand;
    case FilingOutcome::Failed:
        break;
    }
    // Failed, and any value outside the three cases, end up here with the out-of-resources status.
    return kStatusOutOfResources;
}

std::string describe(FilingOutcome outcome)
{
    switch (outcome) {
    case FilingOutcome::Filed:
        return "filed";
    case FilingOutcome::Refused:
        return "the module refused it (its name or content)";
    case FilingOutcome::Failed:
        break;
    }
    return "the module could not move it into the store";
}

RefusedFiles::RefusedFiles(std::optional<std::filesystem::path> keepIn) : keepIn_(std::move(keepIn)) {}

bool RefusedFiles::prepare(std::string& error) const
{
    if (!keepIn_)
        return true;
    std::error_code ec;
    std::filesystem::create_directories(*keepIn_, ec);
    // The is_directory check also rejects a path that exists but is not a folder, a case
    // create_directories may not report.
    if (ec || !std::filesystem::is_directory(*keepIn_)) {
        error = "cannot create the folder for refused files " + keepIn_->string() + ": " +
                (ec ? ec.message() : std::string("not a folder"));
        return false;
    }
    return true;
}

std::string RefusedFiles::dispose(const std::filesystem::path& file) const
{
    std::error_code ec;
    if (keepIn_) {
        // The kept file takes the refused file's own name, so on POSIX a later refusal with the
        // same name replaces the earlier one.
        const std::filesystem::path kept = *keepIn_ / file.filename();
        std::filesystem::rename(file, kept, ec);
        if (ec == std::errc::cross_device_link) {
            // Another file system: a whole copy under a temporary name first,
            // so the folder never shows a partial file.
            const std::filesystem::path partial = kept.string() + ".part";
            ec.clear();
            std::filesystem::copy_file(file, partial, ec);
            if (!ec)
                std::filesystem::rename(partial, kept, ec);
            std::error_code ignored;
            // If the copy or the rename fails, the half-made .part file is removed so that only
            // complete files are left in the keep folder.
            if (ec)
                std::filesystem::remove(partial, ignored);
            else
                std::filesystem::remove(file, ec);
        }
        if (!ec)
            return "kept as " + kept.string();
        // The keep error is captured first because the removal below reuses ec. If keeping fails
        // by either route, the file is still removed rather than left at its path.
        const std::string problem = ec.message();
        std::filesystem::remove(file, ec);
        return "cannot keep it in " + keepIn_->string() + " (" + problem + "), removed";
    }
    std::filesystem::remove(file, ec);
    return ec ? "cannot remove it: " + ec.message() : "removed";
}

} // namespace host
