// The HTTP endpoint on a free loopback port, asked by cpp-httplib's client
// and by bare sockets: /metrics, /ready as its check flips, /live, HEAD,
// 404 and 405; a port already taken; clients at once and a client that says
// nothing, neither of which keeps the endpoint from answering or stopping.
#include "observe/exposition.h"
#include "observe/http_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using host::observe::HttpEndpoint;
using host::observe::HttpEndpointSettings;
using testing::HasSubstr;

const char* const kMetricsText = "# HELP demo_total Demo.\n# TYPE demo_total counter\ndemo_total 7\n";

class HttpEndpointTest : public testing::Test {
protected:
    // Port 0 lets the system pick a free port, which the endpoint then reports.
    HttpEndpointSettings settings(const std::string& address = "127.0.0.1:0")
    {
        HttpEndpointSettings s;
        s.address = *host::observe::parseHttpAddress(address);
        // The metrics callback returns fixed text, so the body can be compared byte for byte.
        s.metrics = [] { return std::string(kMetricsText); };
        // The ready check reads the flag on every request, so flipping ready_ changes the next
        // /ready answer. The failure message holds a newline, which the endpoint is expected to
        // answer as a space followed by one trailing newline.
        s.ready = [this] {
            return ready_ ? host::Status::ok()
                          : host::Status::failure("free space on /srv/dicom below the minimum:\n1 GiB free");
        };
        s.timeout = std::chrono::seconds(1);
        return s;
    }

    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // On failure it returns null, and the caller's ASSERT stops the test.
    std::unique_ptr<HttpEndpoint> start(HttpEndpointSettings s)
    {
        auto endpoint = HttpEndpoint::start(std::move(s));
        EXPECT_TRUE(endpoint) << endpoint.status().message();
        return endpoint ? std::move(*endpoint) : nullptr;
    }

    // Each caller gets its own client; the 10-second timeouts keep a hung endpoint from hanging
    // the test indefinitely.
    static httplib::Client clientOf(const HttpEndpoint& endpoint)
    {
        httplib::Client client(endpoint.address().host, endpoint.address().port);
        client.set_connection_timeout(std::chrono::seconds(10));
        client.set_read_timeout(std::chrono::seconds(10));
        return client;
    }

    // Atomic because the test body writes the flag while the endpoint may read it from another
    // thread.
    std::atomic<bool> ready_{true};
};

TEST_F(HttpEndpointTest, AnswersMetricsReadyAndLiveOnAFreeLoopbackPort)
{
    auto endpoint = start(settings());
    ASSERT_TRUE(endpoint);
    // A reported port of 0 would mean the chosen port was never read back.
    ASSERT_NE(endpoint->address().port, 0) << "the port chosen is reported";
    httplib::Client client = clientOf(*endpoint);

    auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics) << httplib::to_string(metrics.error());
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->body, kMetricsText);
    EXPECT_EQ(metrics->get_header_value("Content-Type"), host::observe::kExpositionContentType);

    auto ready = client.Get("/ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 200);
    EXPECT_EQ(ready->body, "ready\n");
    ready_ = false;
    ready = client.Get("/ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 503);
    // The newline in the check's message becomes a space, and a single newline ends the body.
    EXPECT_EQ(ready->body, "free space on /srv/dicom below the minimum: 1 GiB free\n");
    ready_ = true;
    EXPECT_EQ(client.Get("/ready")->status, 200);

    auto live = client.Get("/live");
    ASSERT_TRUE(live);
    EXPECT_EQ(live->status, 200);
    EXPECT_EQ(live->body, "live\n");

    // HEAD answers with the status of GET but with no body.
    auto head = client.Head("/metrics");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    // A query string does not change the path, so it is still answered.
    EXPECT_EQ(client.Get("/metrics?name=demo_total")->status, 200);
}

TEST_F(HttpEndpointTest, AnswersOnlyGetAndHeadOnItsOwnPaths)
{
    auto endpoint = start(settings());
    ASSERT_TRUE(endpoint);
    httplib::Client client = clientOf(*endpoint);
    // Known paths with a method other than GET or HEAD get 405; any other path gets 404 whatever
    // the method, including a trailing slash, a change of case, or a dot-dot segment.
    const struct {
        const char* method;
        const char* path;
        int status;
    } rows[] = {
        {"POST", "/metrics", 405}, {"PUT", "/ready", 405},  {"DELETE", "/live", 405},   {"OPTIONS", "/metrics", 405},
        {"PATCH", "/ready", 405},  {"GET", "/", 404},       {"GET", "/metrics/", 404}, {"GET", "/Metrics", 404},
        {"POST", "/other", 404},   {"HEAD", "/other", 404}, {"GET", "/../metrics", 404},
    };
    for (const auto& row : rows) {
        httplib::Request request;
        request.method = row.method;
        request.path = row.path;
        // Methods that usually carry content get a small body, so the request is a complete one.
        if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH")
            request.body = "x=1";
        auto answer = client.send(request);
        ASSERT_TRUE(answer) << row.method << " " << row.path << ": " << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, row.status) << row.method << " " << row.path;
        // Every 405 must name the allowed methods.
        if (row.status == 405) {
            EXPECT_EQ(answer->get_header_value("Allow"), "GET, HEAD") << row.method << " " << row.path;
        }
    }
}

TEST_F(HttpEndpointTest, APortAlreadyTakenIsNotShared)
{
    auto first = start(settings());
    ASSERT_TRUE(first);
    // The second endpoint asks for the exact address and port the first one holds.
    auto second = HttpEndpoint::start(settings(first->address().text()));
    ASSERT_FALSE(second);
    // The error names the address and appends the system's text for the failed bind.
    EXPECT_EQ(second.status().message(),
              "cannot listen for HTTP on " + first->address().text() + ": Address already in use");
}

TEST_F(HttpEndpointTest, ServesOnTheIpv6Loopback)
{
    auto endpoint = HttpEndpoint::start(settings("[::1]:0"));
    // Machines without an IPv6 loopback skip instead of failing.
    if (!endpoint)
        GTEST_SKIP() << "no IPv6 loopback here: " << endpoint.status().message();
    EXPECT_THAT((*endpoint)->address().text(), testing::StartsWith("[::1]:"));
    httplib::Client client = clientOf(**endpoint);
    auto live = client.Get("/live");
    ASSERT_TRUE(live) << httplib::to_string(live.error());
    EXPECT_EQ(live->status, 200);
}

// A TCP connection to the endpoint that sends nothing.
int connectSilently(const HttpEndpoint& endpoint)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.address().port);
    ::inet_pton(AF_INET, endpoint.address().host.c_str(), &address.sin_addr);
    // On a failed connect the socket is closed and -1 returned, which the test uses to check that
    // nothing is listening.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(HttpEndpointTest, ClientsAtOnceAndASilentClientNeitherStopAnswersNorStop)
{
    auto endpoint = start(settings());
    ASSERT_TRUE(endpoint);
    // The connection is opened first and left silent for the whole test, so the answers below are
    // given while it is held open.
    const int silent = connectSilently(*endpoint);
    ASSERT_GE(silent, 0);

    constexpr int kClients = 6;
    constexpr int kRequests = 20;
    // Atomic because every client thread increments it.
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&] {
            httplib::Client client = clientOf(*endpoint);
            for (int i = 0; i < kRequests; ++i) {
                // Even requests ask /ready and odd ones ask /metrics, ten of each per client.
                auto answer = client.Get(i % 2 ? "/metrics" : "/ready");
                if (answer && answer->status == 200)
                    ++answered;
            }
        });
    for (auto& client : clients)
        client.join();
    // 6 clients times 20 requests gives 120 answers, all of which must be 200.
    EXPECT_EQ(answered, kClients * kRequests);

    // stop() returns with the silent connection still open; afterwards
    // nothing listens.
    const auto address = endpoint->address();
    endpoint->stop();
    ::close(silent);
    // A failed connect after stop shows that the listening socket is closed.
    EXPECT_EQ(connectSilently(*endpoint), -1) << "still listening on " << address.text();
    // The endpoint is destroyed only after it has been stopped explicitly.
    endpoint.reset();
}

} // namespace
