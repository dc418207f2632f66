#include "httpserver/HttpServer.h"

#include <microhttpd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "httpserver/JsonText.h"
#include "httpserver/RequestGuard.h"

namespace {

constexpr int listenBacklog = 16;

MHD_Result AddHeaderBytes(void* sum, MHD_ValueKind, const char* key, const char* value)
{
    // "Key: value\r\n"
    *static_cast<size_t*>(sum) += std::strlen(key) + 2 + (value != nullptr ? std::strlen(value) : 0) + 2;
    return MHD_YES;
}

void AddSafetyHeaders(MHD_Response* out)
{
    // Nothing served here is meant to run inside another site's page, nor
    // to be read as anything but its own type.
    MHD_add_response_header(out, "Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
    MHD_add_response_header(out, "X-Content-Type-Options", "nosniff");
}

MHD_Result Send(MHD_Connection* connection, const HttpResponse& response, bool close);

MHD_Result RefuseMethod(MHD_Connection* connection)
{
    HttpResponse refused = JsonError(MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
    refused.headers.emplace_back(MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    return Send(connection, refused, false);
}

std::string ClientAddress(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info != nullptr ? SocketAddressText(info->client_addr) : std::string();
}

// 401 with the challenge of RFC 6750.
MHD_Result RefuseToken(MHD_Connection* connection, TokenVerdict verdict)
{
    TellTokenRefusal(verdict, ClientAddress(connection));
    HttpResponse refused = JsonError(
        MHD_HTTP_UNAUTHORIZED,
        verdict == TokenVerdict::missing ? "this request needs the token: Authorization: Bearer TOKEN" : "wrong token");
    // RFC 6750: the scheme alone when none was given, the error when one was.
    refused.headers.emplace_back(MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                                 verdict == TokenVerdict::missing ? "Bearer" : "Bearer error=\"invalid_token\"");
    return Send(connection, refused, false);
}

MHD_Result AddArgument(void* query, MHD_ValueKind, const char* key, const char* value)
{
    static_cast<std::vector<std::pair<std::string, std::string>>*>(query)->emplace_back(key,
                                                                                        value != nullptr ? value : "");
    return MHD_YES;
}

MHD_Result Send(MHD_Connection* connection, const HttpResponse& response, bool close)
{
    MHD_Response* out = MHD_create_response_from_buffer(response.body.size(), const_cast<char*>(response.body.data()),
                                                        MHD_RESPMEM_MUST_COPY);
    if (out == nullptr)
        return MHD_NO;
    if (!response.contentType.empty())
        MHD_add_response_header(out, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
    for (const auto& header : response.headers)
        MHD_add_response_header(out, header.first.c_str(), header.second.c_str());
    AddSafetyHeaders(out);
    if (close)
        MHD_add_response_header(out, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned int>(response.status), out);
    MHD_destroy_response(out);
    return queued;
}

}  // namespace

// What the server notes of one request between the library's calls.
struct HttpServer::RequestState {
    size_t uriLength = 0;  // as it came, query included
    size_t bodyBytes = 0;
    std::string body;  // within the body limit
    bool started = false;
    bool queued = false;  // handed to the worker, the connection suspended
    TokenVerdict token = TokenVerdict::served;
    // The worker's answer, under jobsLock; taken once resumed.
    std::unique_ptr<HttpResponse> response;
};

HttpResponse JsonError(int status, const std::string& text)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json; charset=utf-8";
    response.body = "{\"error\": " + JsonString(text) + ", \"code\": " + std::to_string(status) + "}";
    return response;
}

struct HttpServer::Callbacks {
    static MHD_Result Stream(MHD_Connection* connection, const HttpStreamRoute& route)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        const std::string address = info != nullptr ? SocketAddressText(info->client_addr) : std::string();
        MHD_Response* out = route.open(connection, address);
        if (out == nullptr)
            return Send(connection, JsonError(MHD_HTTP_SERVICE_UNAVAILABLE, "stream not available"), true);
        AddSafetyHeaders(out);
        const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, out);
        MHD_destroy_response(out);
        return queued;
    }

    static MHD_Result Accept(void* server, const sockaddr* address, socklen_t)
    {
        HttpServer& self = *static_cast<HttpServer*>(server);
        const std::string text = SocketAddressText(address);
        if (text.empty())
            return MHD_NO;
        return self.gate.Admit(text, self.clients.load()) == ClientGate::Verdict::admitted ? MHD_YES : MHD_NO;
    }

    static void ConnectionChanged(void* server, MHD_Connection*, void**, MHD_ConnectionNotificationCode code)
    {
        HttpServer& self = *static_cast<HttpServer*>(server);
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            ++self.clients;
        else if (code == MHD_CONNECTION_NOTIFY_CLOSED)
            --self.clients;
    }

    // Called with the request's URI before the library parses it: the only
    // place that sees the query's length as it came.
    static void* RequestBegins(void*, const char* uri, MHD_Connection*)
    {
        auto state = std::make_unique<RequestState>();
        state->uriLength = uri != nullptr ? std::strlen(uri) : 0;
        return state.release();
    }

    static void RequestEnds(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode)
    {
        std::unique_ptr<RequestState> state(static_cast<RequestState*>(*context));
        *context = nullptr;
    }

    static MHD_Result Request(void* server, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* uploadData, size_t* uploadSize, void** context)
    {
        HttpServer& self = *static_cast<HttpServer*>(server);
        const HttpServerSettings& limits = self.settings;
        auto* state = static_cast<RequestState*>(*context);
        if (state == nullptr)
            return MHD_NO;
        if (state->queued) {
            // Resumed: the worker's answer is there.
            std::unique_ptr<HttpResponse> response;
            {
                MutexLock lock(self.jobsLock);
                response = std::move(state->response);
            }
            if (!response)
                return MHD_NO;
            return Send(connection, *response, false);
        }
        if (!state->started) {
            // Before any byte of the body: a request beyond a limit is
            // answered at once and its connection closed.
            state->started = true;
            if (std::strlen(method) + 1 + state->uriLength + 1 + std::strlen(version) > limits.maxRequestLine)
                return Send(connection, JsonError(MHD_HTTP_URI_TOO_LONG, "request line too long"), true);
            size_t headerBytes = 0;
            MHD_get_connection_values(connection, MHD_HEADER_KIND, AddHeaderBytes, &headerBytes);
            if (headerBytes > limits.maxHeaderBytes)
                return Send(connection, JsonError(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "header section too large"),
                            true);
            const char* length =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length != nullptr && std::strtoull(length, nullptr, 10) > limits.maxBodyBytes)
                return Send(connection, JsonError(MHD_HTTP_CONTENT_TOO_LARGE, "request body too large"), true);
            // Refused before its body is taken: nothing of another site's
            // request reaches a route.
            const RequestOrigin origin{MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST),
                                       MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN),
                                       MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Sec-Fetch-Site")};
            if (const std::optional<std::string> foreign = ForeignRequest(origin, limits.hostNames))
                return Send(connection, JsonError(MHD_HTTP_FORBIDDEN, *foreign), true);
            state->token =
                JudgeToken(limits.token, method, url,
                           MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION));
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            // A body in chunks that grows beyond the limit: the connection ends.
            state->bodyBytes += *uploadSize;
            if (state->bodyBytes > limits.maxBodyBytes)
                return MHD_NO;
            state->body.append(uploadData, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        // Refused once the request is whole (a write's body within its
        // limit taken and dropped), so that the connection stays for the
        // request that brings the token.
        if (state->token != TokenVerdict::served)
            return RefuseToken(connection, state->token);
        for (const HttpRoute& route : limits.routes) {
            if (route.path != url)
                continue;
            if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
                return RefuseMethod(connection);
            return Send(connection, route.get(), false);
        }
        for (const HttpStreamRoute& route : limits.streams) {
            if (route.path != url)
                continue;
            if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
                return RefuseMethod(connection);
            return Stream(connection, route);
        }
        for (const HttpPrefixRoute& route : limits.prefixRoutes) {
            if (std::strncmp(url, route.prefix.c_str(), route.prefix.size()) != 0)
                continue;
            HttpRequest request;
            request.method = method;
            request.path = url;
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, AddArgument, &request.query);
            const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
            request.contentType = type != nullptr ? type : "";
            request.body = std::move(state->body);
            if (!route.waits)
                return Send(connection, route.handle(request), false);
            // Suspended before the worker can resume it.
            MHD_suspend_connection(connection);
            state->queued = true;
            if (!self.Queue(Job{connection, state, &route, std::move(request)})) {
                MHD_resume_connection(connection);
                state->queued = false;
                return Send(connection, JsonError(MHD_HTTP_SERVICE_UNAVAILABLE, "the server is stopping"), true);
            }
            return MHD_YES;
        }
        return Send(connection, JsonError(MHD_HTTP_NOT_FOUND, "not found"), false);
    }
};

HttpServer::HttpServer(HttpServerSettings serverSettings) : settings(std::move(serverSettings))
{}

HttpServer::~HttpServer()
{
    Stop();
}

bool HttpServer::Queue(Job job)
{
    MutexLock lock(jobsLock);
    if (stopping)
        return false;
    jobs.push_back(std::move(job));
    jobsChanged.notify_all();
    return true;
}

void HttpServer::Finish(const Job& job, HttpResponse response)
{
    {
        MutexLock lock(jobsLock);
        job.state->response = std::make_unique<HttpResponse>(std::move(response));
    }
    MHD_resume_connection(job.connection);
}

void HttpServer::WorkerLoop()
{
    MutexLock lock(jobsLock);
    for (;;) {
        lock.Wait(jobsChanged, [this]() REQUIRES(jobsLock) { return stopping || !jobs.empty(); });
        if (jobs.empty())
            return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        const bool answer = !stopping;
        lock.Unlock();
        Finish(job, answer ? job.route->handle(job.request)
                           : JsonError(MHD_HTTP_SERVICE_UNAVAILABLE, "the server is stopping"));
        lock.Lock();
    }
}

Status HttpServer::Listen()
{
    if (daemon != nullptr)
        return Status::Failure(StatusCode::invalid, "the HTTP server listens already");
    const char* failedCall = "";
    const Status listened = listening.Listen(settings.bindAddress, settings.port, listenBacklog, failedCall);
    if (!listened.IsOk())
        return Status::Failure(listened.Code(),
                               "port " + std::to_string(settings.port) + ": " + failedCall + ": " + listened.Text(),
                               listened.SystemError());
    // The gate keeps the limit and tells the refusals; the library's own
    // limit, one above, never comes into play but bounds its table all the same.
    daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME, 0, &Callbacks::Accept,
        this, &Callbacks::Request, this, MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listening.Handle()),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(settings.maxClients + 1),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, settings.memoryLimit, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned int>(settings.idleTimeout.count()), MHD_OPTION_NOTIFY_CONNECTION,
        &Callbacks::ConnectionChanged, this, MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::RequestBegins, this,
        MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::RequestEnds, this, MHD_OPTION_END);
    if (daemon == nullptr) {
        listening.Close();
        return Status::Failure(StatusCode::ioError, "the HTTP library did not start");
    }
    worker.Start();
    return Status::Ok();
}

void HttpServer::Stop()
{
    // The worker answers what waits for it (a request under way ends with
    // the bus's stop) and resumes every suspended connection before the
    // library may stop.
    worker.RequestStop();
    worker.WaitFor();
    if (daemon != nullptr) {
        // The listening socket is ours: the library lets go of it first.
        MHD_quiesce_daemon(daemon);
        MHD_stop_daemon(daemon);
        daemon = nullptr;
    }
    listening.Close();
}
