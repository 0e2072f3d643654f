#include "module/hand_over.h"

#include "durable/durable_sync.h"
#include "log/host_log.h"
#include "module/normal_path.h"

#include <platform/file_observation.h>
#include <platform/windows_path.h>

namespace host {
namespace {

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
    // `handed` is in normal form (normal_path.h), as the moves' names are.
    std::optional<FiledLocation> locationOf(const std::string& handed) const
    {
        FiledLocation location;
        const std::string* current = &handed;
        bool moved = false;
        for (const Move& move : moves_) {
            if (move.from != *current)
                continue;
            if (!moved)
                location.movedOutOf = platform::parentFolderOf(move.from);
            moved = true;
            current = &move.to;
            location.replaced = move.replaced;
        }
        if (!moved)
            return std::nullopt;
        location.file = *current;
        location.createdFolders = createdFolders_;
        return location;
    }

    // True when a change could not be kept: the observation is not whole.
    bool incomplete() const { return incomplete_; }

private:
    // Names in normal form, compared as text.
    struct Move {
        std::string from;
        std::string to;
        bool replaced;
    };

    static void record(const PlatformFileChange* change, void* context)
    {
        auto* self = static_cast<ObservedChanges*>(context);
        try {
            if (change->kind == PLATFORM_FOLDER_CREATED) {
                self->createdFolders_.emplace_back(normalPath(change->path));
                if (self->durability_ != nullptr)
                    self->durability_->folderCreated(self->createdFolders_.back());
            } else if (change->kind == PLATFORM_FILE_MOVED && change->source != nullptr) {
                self->moves_.push_back({normalPath(change->source), normalPath(change->path), change->replaced != FALSE});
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

std::string FiledLocation::nameUnder(const std::filesystem::path& root) const
{
    return relativeUnder(file.native(), root.native());
}

std::string FiledLocation::describeUnder(const std::filesystem::path& root) const
{
    return "as " + escapeForLog(nameUnder(root)) + (replaced ? ", replacing an earlier file" : "");
}

HandOver handOverFile(IDicomServerConfiguration& configuration, const std::string& handed,
                      const std::string& callingAeTitle, const std::string& calledAeTitle, DurableSync* durability)
{
    HandOver result;
    bool answeredTrue = false;
    DWORD lastError = ERROR_SUCCESS; // as the module's call left it: why a failed move failed
    {
        ObservedChanges changes(durability);
        try {
            answeredTrue = configuration.storeReceivedFile(platform::toWindowsForm(handed), callingAeTitle,
                                                           calledAeTitle);
            lastError = GetLastError();
        } catch (...) {
            answeredTrue = false;
        }
        if (!changes.incomplete())
            result.filed = changes.locationOf(normalPath(handed));
    }
    result.verdict = judgeModuleAnswer(answeredTrue, lastError, handed);
    return result;
}

} // namespace host
