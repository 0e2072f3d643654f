// The HTTP endpoint (--http ADDRESS:PORT), served by cpp-httplib:
//   GET /metrics  the metrics in the Prometheus text format;
//   GET /ready    200 "ready" when the server can store, else 503 and the
//                 one-line reason;
//   GET /live     200 "live" while the endpoint serves.
// HEAD is answered as GET without the body; any other method on these
// paths is 405 (with "Allow: GET, HEAD"), and every other path 404.
//
// The endpoint has threads of its own, away from the receive path: one that
// accepts connections and `threads` that answer them, with at most
// `queuedConnections` accepted connections waiting; beyond that the
// accepting thread waits, and further connections wait in the kernel's
// backlog. Each connection carries one request, read and answered within
// `timeout`, so no client holds a thread for longer. The listening socket
// is this process's alone (no SO_REUSEPORT), so a second server configured
// with the same port fails to start instead of sharing it.
//
// stop() (or the destructor) closes the listening socket, lets the answers
// under way finish and joins every thread. The functions of the settings
// are called on the endpoint's threads until stop() returns.
//
// Thread-safe: stop() and address() from any thread.
#ifndef HOST_OBSERVE_HTTP_ENDPOINT_H
#define HOST_OBSERVE_HTTP_ENDPOINT_H

#include "base/status.h"
#include "observe/http_address.h"
#include "base/log_function.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace host::observe {

struct HttpEndpointSettings {
    HttpAddress address;
    std::function<std::string()> metrics; // the body of /metrics
    std::function<Status()> ready;        // /ready: ok, or why not
    unsigned threads = 2;
    unsigned queuedConnections = 8;
    std::chrono::seconds timeout{3};
    LogFunction log; // the endpoint's own failures
};

class HttpEndpoint {
public:
    // Listens (a failure says why: the address in use, not this machine's)
    // and serves on threads of its own.
    static Result<std::unique_ptr<HttpEndpoint>> start(HttpEndpointSettings settings);
    ~HttpEndpoint();

    HttpEndpoint(const HttpEndpoint&) = delete;
    HttpEndpoint& operator=(const HttpEndpoint&) = delete;

    void stop();

    // Where it listens, with the port it got when asked for port 0.
    const HttpAddress& address() const { return bound_; }

private:
    struct Server;
    explicit HttpEndpoint(HttpEndpointSettings settings);

    const HttpEndpointSettings settings_;
    HttpAddress bound_;
    std::unique_ptr<Server> server_;
    std::thread listener_;
    std::once_flag stopped_;
};

} // namespace host::observe

#endif // HOST_OBSERVE_HTTP_ENDPOINT_H
