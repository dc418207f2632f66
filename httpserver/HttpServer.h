#pragma once
// The HTTP server: HTTP/1.1 on one TCP port, the protocol done by GNU
// libmicrohttpd, whose own thread polls the listening socket and the
// connections and blocks while nothing happens (an idle keep-alive
// connection costs no wake-up until its time-out).
//
// Every new connection goes through the client gate (--allow and the
// connection limit, with the same limited console lines as the other
// ports, kind "http "); keep-alive connections count until they close.
// An idle connection is closed after idleTimeout.
//
// A request beyond the limits is refused and its connection closed:
//   request line over maxRequestLine bytes    414 URI Too Long
//   header section over maxHeaderBytes        431 Request Header Fields Too Large
//   body over maxBodyBytes (Content-Length)   413 Content Too Large
//   body over maxBodyBytes (chunked)          closed without an answer
// These are the statuses the library gives when its per-connection memory
// runs out before: a request too large for memoryLimit gets the same.
//
// A request from another web site, or one that names a host that is not
// this gateway's, is refused with 403 before any route sees it (see
// RequestGuard.h). One without the token that --http-token-file asks for
// is then answered 401 (see BearerToken.h).
//
// The routes answer GET (and HEAD, which the library answers without the
// body); any other method gets 405 with Allow, an unknown path 404, both as
// JSON errors. A path below a prefix route goes to its handler with any
// method. A handler runs on the library's thread, one request at a time,
// and must not wait long; one that waits (for the bus) is marked so and runs
// on the server's worker while its connection is suspended and the library
// serves the others. The worker takes one such request after the other: at
// most one connection per client slot waits for it, and a stop answers
// those still waiting with 503.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "httpserver/BearerToken.h"
#include "platform/ClientGate.h"
#include "platform/Mutex.h"
#include "platform/NetHelpers.h"
#include "platform/Status.h"
#include "platform/StoppableThread.h"
#include "platform/TcpSocket.h"

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The JSON error body every refusal carries: {"error": "TEXT", "code": N}.
HttpResponse JsonError(int status, const std::string& text);

struct MHD_Connection;
struct MHD_Response;

struct HttpRoute {
    std::string path;  // exact, without a query
    std::function<HttpResponse()> get;
};

// A route whose body the library asks for as the connection takes it
// (MHD_create_response_from_callback; its reader may suspend the
// connection): open makes the response for the connection of the peer at
// the address given; nullptr answers 503. GET and HEAD as for HttpRoute.
struct HttpStreamRoute {
    std::string path;
    std::function<MHD_Response*(MHD_Connection*, const std::string&)> open;
};

// A request as a handler of paths below a prefix sees it: any method, the
// query's arguments as the library decoded them, the body (within the
// body limit).
struct HttpRequest {
    std::string method;
    std::string path;  // without the query
    std::vector<std::pair<std::string, std::string>> query;
    std::string contentType;
    std::string body;
};

// Every path that begins with prefix; the handler answers its own 404 and
// 405. It runs on the library's thread like a route's.
struct HttpPrefixRoute {
    std::string prefix;
    std::function<HttpResponse(const HttpRequest&)> handle;
    // The handler may wait: it runs on the worker.
    bool waits = false;
};

struct HttpServerSettings {
    std::string bindAddress;  // dotted IPv4; empty: every address of the host
    uint16_t port = 0;        // 0: a free port, told by Port()
    std::vector<AddressRange> allowed;
    // Host names the gateway is reached by, besides its addresses and
    // localhost (--http-host).
    std::vector<std::string> hostNames;
    TokenRule token;  // none by default
    int maxClients = 16;
    std::chrono::seconds idleTimeout{30};
    size_t memoryLimit = 32 * 1024;
    size_t maxRequestLine = 8 * 1024;
    size_t maxHeaderBytes = 8 * 1024;
    size_t maxBodyBytes = 4 * 1024;
    std::vector<HttpRoute> routes;
    std::vector<HttpStreamRoute> streams;
    std::vector<HttpPrefixRoute> prefixRoutes;  // asked after the exact routes
};

struct MHD_Daemon;
struct MHD_Connection;

class HttpServer {
public:
    explicit HttpServer(HttpServerSettings settings);
    // Stops the library's thread and closes every connection.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, listens and starts the library's thread. Once.
    Status Listen();
    uint16_t Port() const { return listening.LocalPort(); }
    // The address listened on as dotted text ("0.0.0.0": every interface).
    const std::string& Address() const { return listening.LocalAddress(); }
    // Ends the thread and every connection; returns once the thread has.
    void Stop();
    // The connections open now.
    int ClientCount() const { return clients.load(); }

    // The library's callbacks, on its thread.
    struct Callbacks;
    struct RequestState;

private:
    // A request whose handler waits, its connection suspended meanwhile.
    struct Job {
        MHD_Connection* connection = nullptr;
        RequestState* state = nullptr;
        const HttpPrefixRoute* route = nullptr;
        HttpRequest request;
    };
    // Queues the job for the worker; false once the server stops.
    bool Queue(Job job);
    void WorkerLoop();
    // Hands the answer to the job's request and resumes its connection.
    void Finish(const Job& job, HttpResponse response);

    const HttpServerSettings settings;
    ClientGate gate{ClientGateSettings{"http ", settings.allowed, settings.maxClients}};
    TcpSocket listening;
    MHD_Daemon* daemon = nullptr;
    std::atomic<int> clients{0};

    Mutex jobsLock;
    std::condition_variable jobsChanged;
    // At most one per connection, so bound by the connection limit.
    std::deque<Job> jobs GUARDED_BY(jobsLock);
    bool stopping GUARDED_BY(jobsLock) = false;
    StoppableThread worker{[this] { WorkerLoop(); },
                           [this] {
                               MutexLock lock(jobsLock);
                               stopping = true;
                               jobsChanged.notify_all();
                           }};
};
