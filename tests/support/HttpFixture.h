#pragma once
// What the tests of thermgate's HTTP server share: thermgate started with
// its HTTP server on a free port, requests on connections of their own with
// the JSON they answer, and /metrics as Prometheus' own parser reads it.
// Header only, over any fixture of thermgate on a virtual adapter (one
// that has adapter, server, NewProgram and ServerEstablished):
//
//   class ThermgateHttpTest : public WithHttpServer<ThermgateAdapterTest<VirtualTcpAdapter>> {};
//   TEST_F(ThermgateHttpTest, ...)
//   {
//       ASSERT_TRUE(StartWithHttp({"--read-only"}));   // on the virtual adapter
//       const ApiReply info = Get("/api/v1/info");
//   }
//
// It includes nlohmann's JSON: only test programs that link it include it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/EstablishedPort.h"
#include "support/HttpPeer.h"
#include "support/ProgramUnderTest.h"

// A reply with its body read as JSON (discarded when it is none).
struct ApiReply {
    int status = 0;  // 0: no reply came
    nlohmann::json body;
    std::string text;
    std::map<std::string, std::string> headers;  // names in lower case

    std::string Header(const std::string& lowerName) const
    {
        const auto found = headers.find(lowerName);
        return found == headers.end() ? std::string() : found->second;
    }
};

// What Prometheus' parser read of /metrics (tests/data/metrics_reader.py).
struct ParsedMetrics {
    bool ok = false;
    std::string contentType;
    std::map<std::string, std::string> types;  // family -> type
    std::map<std::string, double> samples;     // "name{label=value,...}" -> value
    std::string output;

    double Value(const std::string& sample) const
    {
        const auto found = samples.find(sample);
        return found == samples.end() ? -1 : found->second;
    }
};

template <class Fixture>
class WithHttpServer : public Fixture {
protected:
    // thermgate with its HTTP server on the device (the virtual adapter
    // when empty), the options before it; success once both servers listen.
    [[nodiscard]] testing::AssertionResult StartWithHttp(std::vector<std::string> options = {},
                                                         const std::string& device = "")
    {
        options.insert(options.begin(), {"--http-port", "0"});
        options.push_back(device.empty() ? this->adapter.Address() : device);
        this->NewProgram(options);
        if (!this->server->Start())
            return testing::AssertionFailure() << this->server->CommandLine() << " could not be started";
        testing::AssertionResult started = this->ServerEstablished();
        if (!started)
            return started;
        if (!this->server->WaitForOutput("http established: "))
            return testing::AssertionFailure() << "no HTTP server:\n" << this->server->Output();
        return testing::AssertionSuccess();
    }

    // The port the start-up line named; 0 before.
    uint16_t HttpPort() const
    {
        return EstablishedPort(this->server ? this->server->Output() : std::string(), "http established: ");
    }

    // The request's bytes as they are on a connection of its own; head: a
    // HEAD's reply, which has no body.
    ApiReply Exchange(const std::string& request, bool head = false)
    {
        ApiReply result;
        HttpPeer peer;
        HttpReply reply;
        if (!peer.Connect(HttpPort()) || !peer.Send(request) || !peer.ReadReply(reply, head))
            return result;
        result.status = reply.status;
        result.text = reply.body;
        result.headers = reply.headers;
        result.body = nlohmann::json::parse(reply.body, nullptr, false);
        return result;
    }

    // A request with a body of contentType when one is given, and any
    // extra header lines (each ending in CRLF).
    ApiReply Call(const std::string& method, const std::string& target, const std::string& body = "",
                  const std::string& contentType = "application/json", const std::string& extra = "")
    {
        const std::string type = body.empty() ? "" : "Content-Type: " + contentType + "\r\n";
        return Exchange(HttpPeer::Request(method, target, type + extra, body), method == "HEAD");
    }

    ApiReply Get(const std::string& target) { return Call("GET", target); }

    // /api/v1/info; null when it did not answer 200.
    nlohmann::json Info()
    {
        HttpReply reply;
        if (!HttpPeer::Fetch(HttpPort(), "/api/v1/info", reply) || reply.status != 200)
            return nlohmann::json();
        return nlohmann::json::parse(reply.body, nullptr, false);
    }

    // token: sent as "Authorization: Bearer TOKEN" when given.
    ParsedMetrics ReadMetrics(const std::string& token = "")
    {
        ParsedMetrics parsed;
        std::vector<std::string> args{std::string(TEST_DATA_DIR) + "/metrics_reader.py", std::to_string(HttpPort())};
        if (!token.empty())
            args.push_back(token);
        ProgramUnderTest reader("/usr/bin/python3", args);
        if (!reader.Start() || reader.WaitForExit(60000) != 0) {
            parsed.output = reader.Output();
            return parsed;
        }
        parsed.output = reader.Output();
        std::istringstream lines(parsed.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string kind, name, rest;
            words >> kind >> name >> rest;
            if (kind == "content-type")
                parsed.contentType = line.substr(kind.size() + 1);
            else if (kind == "family")
                parsed.types[name] = rest;
            else if (kind == "sample")
                parsed.samples[name] = std::stod(rest);
            else if (kind == "done")
                parsed.ok = true;
        }
        return parsed;
    }
};
