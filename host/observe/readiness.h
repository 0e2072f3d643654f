// What /ready answers: whether the server can store now. The server adds
// its checks at start-up (listening, the storage root writable, each store
// guard); ready() runs them in that order and answers the first failure,
// whose message is the one-line reason. Thread-safe once the checks are
// added, as far as each check is.
#ifndef HOST_OBSERVE_READINESS_H
#define HOST_OBSERVE_READINESS_H

#include "base/status.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace host::observe {

class Readiness {
public:
    void add(std::function<Status()> check) { checks_.push_back(std::move(check)); }

    Status ready() const;

private:
    std::vector<std::function<Status()>> checks_;
};

// Ok when `folder` is a folder this process may create files in (a
// read-only mount fails here, whoever the process runs as).
Status checkWritableFolder(const std::filesystem::path& folder);

} // namespace host::observe

#endif // HOST_OBSERVE_READINESS_H
