#include "module/hand_over.h"

#include "durable/durable_sync.h"
#include "log/host_log.h"

#include <platform/file_observation.h>
#include <platform/windows_path.h>

namespace host {
namespace {

// `path` (POSIX form, as the module gave it) absolute and in normal form,
// without a trailing separator, so that names of one folder compare equal.
std::filesystem::path normalForm(const char* path)
{
    std::filesystem::path normal(path);
    if (normal.is_relative())
        normal = std::filesystem::current_path() / normal;
    normal = normal.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

// What the file functions changed on this thread while it is in scope.
class ObservedChanges {
public:
    explicit ObservedChanges(DurableSync* durability) : durability_(durability)
    {
        PlatformObserveFileChanges(&ObservedChanges::record, this);
    }
    ~ObservedChanges() { PlatformObserveFileChanges(nullptr, nullptr); }

    ObservedChanges(const ObservedChanges&) = delete;
    ObservedChanges& operator=(const ObservedChanges&) = delete;

    // The handed file's way through the moves seen, and the folders made.
    std::optional<FiledLocation> locationOf(const std::filesystem::path& handed) const
    {
        FiledLocation location;
        std::filesystem::path current = handed;
        bool moved = false;
        for (const Move& move : moves_) {
            if (move.from != current)
                continue;
            if (!moved)
                location.movedOutOf = move.from.parent_path();
            moved = true;
            current = move.to;
            location.replaced = move.replaced;
        }
        if (!moved)
            return std::nullopt;
        location.file = std::move(current);
        location.createdFolders = createdFolders_;
        return location;
    }

    // True when a change could not be kept: the observation is not whole.
    bool incomplete() const { return incomplete_; }

private:
    struct Move {
        std::filesystem::path from;
        std::filesystem::path to;
        bool replaced;
    };

    static void record(const PlatformFileChange* change, void* context)
    {
        auto* self = static_cast<ObservedChanges*>(context);
        try {
            if (change->kind == PLATFORM_FOLDER_CREATED) {
                self->createdFolders_.push_back(normalForm(change->path));
                if (self->durability_ != nullptr)
                    self->durability_->folderCreated(self->createdFolders_.back());
            } else if (change->kind == PLATFORM_FILE_MOVED && change->source != nullptr) {
                self->moves_.push_back({normalForm(change->source), normalForm(change->path), change->replaced != FALSE});
            }
        } catch (...) {
            // Out of memory: the change goes unseen, and the object is then
            // made durable by syncing its whole file system.
            self->incomplete_ = true;
        }
    }

    DurableSync* const durability_;
    std::vector<std::filesystem::path> createdFolders_;
    std::vector<Move> moves_;
    bool incomplete_ = false;
};

} // namespace

std::filesystem::path FiledLocation::nameUnder(const std::filesystem::path& root) const
{
    const std::filesystem::path relative = file.lexically_relative(normalForm(root.c_str()));
    if (relative.empty() || *relative.begin() == "..")
        return file;
    return relative;
}

std::string FiledLocation::describeUnder(const std::filesystem::path& root) const
{
    return "as " + escapeForLog(nameUnder(root).string()) + (replaced ? ", replacing an earlier file" : "");
}

HandOver handOverFile(IDicomServerConfiguration& configuration, const std::filesystem::path& handed,
                      const std::string& callingAeTitle, const std::string& calledAeTitle, DurableSync* durability)
{
    HandOver result;
    bool answeredTrue = false;
    DWORD lastError = ERROR_SUCCESS; // as the module's call left it: why a failed move failed
    {
        ObservedChanges changes(durability);
        try {
            answeredTrue = configuration.storeReceivedFile(platform::toWindowsForm(handed.string()), callingAeTitle,
                                                           calledAeTitle);
            lastError = GetLastError();
        } catch (...) {
            answeredTrue = false;
        }
        if (!changes.incomplete())
            result.filed = changes.locationOf(normalForm(handed.c_str()));
    }
    result.verdict = judgeModuleAnswer(answeredTrue, lastError, handed);
    return result;
}

} // namespace host
