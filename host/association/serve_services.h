// What the serve command runs beside the associations and lends to each of
// them: the metrics they count into and the store guards they ask before
// receiving an object. Each may be absent. The serve command owns the
// services and keeps them until every association has ended; each service
// is thread-safe.
#ifndef HOST_ASSOCIATION_SERVE_SERVICES_H
#define HOST_ASSOCIATION_SERVE_SERVICES_H

#include "observe/host_metrics.h"
#include "observe/store_guard.h"

namespace host {

struct ServeServices {
    observe::HostMetrics* metrics = nullptr;     // null: no HTTP endpoint, nothing is counted
    observe::StoreGuards* storeGuards = nullptr; // null: no guard is configured
};

} // namespace host

#endif // HOST_ASSOCIATION_SERVE_SERVICES_H
