/*
 * Builds the check that the events journal runs over unconfirmed records. It collects the
 * object.stored records that decode and name a path, and keeps only the last record for each path.
 * It then looks each of those up under the storage root and returns the sequences of the records
 * whose object is not there as a regular file of the recorded size.
 */
#include "events/unconfirmed_check.h"

#include <sys/stat.h>

#include <cerrno>

#include <string>
#include <unordered_map>

namespace host::events {

UnconfirmedCheck objectsNotOnDisk(std::filesystem::path storageRoot)
{
    return [root = std::move(storageRoot)](const std::vector<JournalRecord>& records) {
        struct Named {
            Sequence sequence;
            std::string path;
            std::uint64_t size;
        };
        std::vector<Named> objects;
        for (const JournalRecord& record : records) {
            if (record.type != static_cast<std::uint8_t>(EventType::objectStored))
                continue;
            // A record that cannot be read is not this check's to judge.
            const Result<Event> event = decodeEvent(record.type, record.payload, record.sequence);
            if (!event || event->object().path.empty())
                continue;
            objects.push_back({record.sequence, event->object().path, event->object().size});
        }
        std::unordered_map<std::string, size_t> lastNaming;
        // Later indices overwrite earlier ones: records at 0 and 3 that name "a/x" leave 3, so
        // record 0 is never looked up.
        for (size_t i = 0; i < objects.size(); ++i)
            lastNaming[objects[i].path] = i;
        std::vector<Sequence> withdrawn;
        for (size_t i = 0; i < objects.size(); ++i) {
            if (lastNaming[objects[i].path] != i)
                continue;
            struct stat status {};
            const std::filesystem::path file = root / objects[i].path;
            // Only what is plainly not there: a file that cannot be looked
            // at for another reason is kept.
            const bool missing = ::stat(file.c_str(), &status) != 0 ? errno == ENOENT || errno == ENOTDIR
                                                                    : !S_ISREG(status.st_mode) ||
                                                                          static_cast<std::uint64_t>(status.st_size) !=
                                                                              objects[i].size;
            if (missing)
                withdrawn.push_back(objects[i].sequence);
        }
        return withdrawn;
    };
}

} // namespace host::events
