/*
 * Serves /metrics, /ready and /live on cpp-httplib. start() configures the library's server and
 * binds on the caller's thread, so a bind failure comes back as a Status. It then starts the
 * accepting thread and waits until that thread reports it serves. The workers are a
 * BoundedTaskQueue, which the library makes through new_task_queue. Server's flag, mutex and
 * condition variable are shared by start() and the accepting thread, and stop() ends and joins
 * that thread once.
 */
#include "observe/http_endpoint.h"

#include "observe/exposition.h"

#include <httplib.h>

#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <vector>

namespace host::observe {
namespace {

constexpr const char* kTextContentType = "text/plain; charset=utf-8";

// The connections accepted and not yet answered, and the threads that
// answer them: `threads` of them, with at most `capacity` connections
// waiting; enqueue() (on the accepting thread) waits while that many do.
class BoundedTaskQueue : public httplib::TaskQueue {
public:
    BoundedTaskQueue(unsigned threads, unsigned capacity) : capacity_(capacity)
    {
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> job) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Only waiting jobs count against capacity_: with 2 threads and capacity 8, 10 connections
        // can be in hand, and the 11th enqueue blocks the accepting thread.
        roomLeft_.wait(lock, [&] { return jobs_.size() < capacity_; });
        jobs_.push_back(std::move(job));
        jobWaiting_.notify_one();
    }

    // Answers what is queued, then ends the threads.
    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The flag is set under the lock, so a worker cannot test its predicate, miss the flag
            // and then sleep through the notify.
            shuttingDown_ = true;
        }
        jobWaiting_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

private:
    void work()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                jobWaiting_.wait(lock, [&] { return !jobs_.empty() || shuttingDown_; });
                // A worker returns only once the queue is empty, so jobs queued before shutdown()
                // still run.
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                roomLeft_.notify_one();
            }
            // The job runs outside the lock, so other workers and enqueue() go on while a
            // connection is answered.
            job();
        }
    }

    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable jobWaiting_;
    std::condition_variable roomLeft_;
    std::deque<std::function<void()>> jobs_;
    bool shuttingDown_ = false;
    std::vector<std::thread> workers_;
};

// `text` on one line, whatever it holds.
std::string oneLine(std::string text)
{
    // Control characters and DEL become spaces, so "a\r\nb" gives "a  b"; bytes from 0x80 up are
    // kept.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}

} // namespace

struct HttpEndpoint::Server {
    httplib::Server http;
    // Set once the accepting thread serves (or has ended).
    std::mutex mutex;
    std::condition_variable changed;
    // Set by new_task_queue when the accept loop begins, or by the accepting thread once
    // listen_after_bind() returns, so start()'s wait ends even if listening fails.
    bool serving = false;
};

HttpEndpoint::HttpEndpoint(HttpEndpointSettings settings)
    : settings_(std::move(settings)), bound_(settings_.address), server_(std::make_unique<Server>())
{
}

HttpEndpoint::~HttpEndpoint()
{
    stop();
}

Result<std::unique_ptr<HttpEndpoint>> HttpEndpoint::start(HttpEndpointSettings settings)
{
    std::unique_ptr<HttpEndpoint> endpoint(new HttpEndpoint(std::move(settings)));
    // The handlers below hold references to these settings. stop(), which the destructor calls
    // before any member is destroyed, joins every thread that calls them.
    const HttpEndpointSettings& s = endpoint->settings_;
    Server& server = *endpoint->server_;
    httplib::Server& http = server.http;

    // Both values are clamped to at least 1: zero threads would leave jobs unanswered, and a
    // capacity of 0 would make enqueue() wait forever.
    http.new_task_queue = [&server, threads = std::max(1u, s.threads),
                           queued = std::max(1u, s.queuedConnections)]() -> httplib::TaskQueue* {
        // Called by the accepting thread once it serves.
        {
            std::lock_guard<std::mutex> lock(server.mutex);
            server.serving = true;
        }
        server.changed.notify_all();
        return new BoundedTaskQueue(threads, queued);
    };
    // SO_REUSEADDR, so that a restart finds the port free, and not the
    // library's SO_REUSEPORT, which would let two servers share the port.
    http.set_socket_options([](int socket) {
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    http.set_address_family(s.address.ipv6 ? AF_INET6 : AF_INET);
    http.set_tcp_nodelay(true);
    // One request per connection, so a client cannot hold a worker across a series of requests.
    http.set_keep_alive_max_count(1);
    http.set_keep_alive_timeout(s.timeout.count());
    http.set_read_timeout(s.timeout);
    http.set_write_timeout(s.timeout);
    http.set_payload_max_length(64 * 1024);

    // This runs before the routes, so an unknown path is 404 whatever the method (POST /x is 404,
    // POST /metrics is 405); Unhandled passes the request on to the Get routes.
    http.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (request.path != "/metrics" && request.path != "/ready" && request.path != "/live") {
            response.status = 404;
            response.set_content("not found\n", kTextContentType);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (request.method != "GET" && request.method != "HEAD") {
            response.status = 405;
            response.set_header("Allow", "GET, HEAD");
            response.set_content("only GET and HEAD\n", kTextContentType);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.Get("/metrics", [&s](const httplib::Request&, httplib::Response& response) {
        response.set_content(s.metrics ? s.metrics() : std::string(), kExpositionContentType);
    });
    http.Get("/ready", [&s](const httplib::Request&, httplib::Response& response) {
        const Status ready = s.ready ? s.ready() : Status::ok();
        response.status = ready ? 200 : 503;
        response.set_content(ready ? std::string("ready\n") : oneLine(ready.message()) + "\n", kTextContentType);
    });
    http.Get("/live", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("live\n", kTextContentType);
    });
    // The client gets a fixed 500 and the exception's text goes only to the log; a throw of
    // anything but a std::exception leaves "unknown exception".
    http.set_exception_handler([&s](const httplib::Request& request, httplib::Response& response,
                                    std::exception_ptr thrown) {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        if (s.log)
            s.log("HTTP endpoint: answering " + request.path + " failed: " + oneLine(what));
        response.status = 500;
        response.set_content("internal error\n", kTextContentType);
    });

    // errno is cleared so a stale value is not reported; when a failed bind sets none,
    // EADDRNOTAVAIL is reported instead.
    errno = 0;
    bool bound = false;
    if (s.address.port == 0) {
        const int port = http.bind_to_any_port(s.address.host);
        bound = port > 0;
        endpoint->bound_.port = static_cast<std::uint16_t>(bound ? port : 0);
    } else {
        bound = http.bind_to_port(s.address.host, s.address.port);
    }
    if (!bound)
        return Status::systemFailure("cannot listen for HTTP on " + s.address.text(), errno != 0 ? errno : EADDRNOTAVAIL);

    endpoint->listener_ = std::thread([&server] {
        server.http.listen_after_bind();
        {
            std::lock_guard<std::mutex> lock(server.mutex);
            server.serving = true;
        }
        server.changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(server.mutex);
    server.changed.wait(lock, [&] { return server.serving; });
    return endpoint;
}

void HttpEndpoint::stop()
{
    // call_once turns a second stop(), such as the destructor's, into a no-op, and makes
    // concurrent callers wait for the first.
    std::call_once(stopped_, [this] {
        server_->http.stop();
        if (listener_.joinable())
            listener_.join();
    });
}

} // namespace host::observe
