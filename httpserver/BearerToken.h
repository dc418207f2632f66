#pragma once
// The token of --http-token-file: who holds it may write and, with
// --http-token-all, ask anything at all. A client sends it with every
// request that needs it:
//
//   Authorization: Bearer 3f9c1e0a7b...
//
// A missing or wrong token is answered 401 with "WWW-Authenticate: Bearer"
// and a JSON error, and the refusal gets a console line (limited per
// address). The page itself (GET /) is served without the token even with
// --http-token-all: it holds no secret, and it must load to ask for it.
//
// The comparison takes the same time however much of a guess is right, and
// the token goes into no console line and no answer.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/Status.h"

// The longest token taken, in bytes.
constexpr size_t maxTokenBytes = 256;

// The token of the file: its first line without the line end ("\n" or
// "\r\n"); what follows it is not read. Fails with invalid, the text telling
// why, when the file is no regular file, the line is empty or longer than
// maxTokenBytes, or it holds a character that a Bearer token cannot carry
// (letters, digits and "-._~+/", "=" only at its end).
Status ReadTokenFile(const std::string& path, std::string& token);
// The same checks on a token given as text (the first line already).
Status CheckToken(const std::string& token);

struct TokenRule {
    std::string token;  // empty: no token is needed
    // Every request needs it (--http-token-all), not only the writes.
    bool everyRequest = false;
    // What GET and HEAD reach without it even then.
    std::vector<std::string> openPaths{"/"};
};

enum class TokenVerdict { served, missing, wrong };

// Whether a request may be served: one that is neither GET nor HEAD always
// needs the token, a GET or HEAD only with everyRequest and not for an open
// path. authorization: the header's value, null when absent. The scheme is
// taken in any case ("bearer" too), the token exactly.
TokenVerdict JudgeToken(const TokenRule& rule, const char* method, const char* path, const char* authorization);

// Whether given is the token, in a time that depends only on the token's
// length (never on where the two differ).
bool SameToken(const std::string& given, const std::string& token);

// What the rule asks for, as /api/v1/info tells it: "none", "writes" or "all".
const char* TokenScope(const TokenRule& rule);

// The console line of a refusal, through the client line limiter per
// address and kind: "http client 10.1.2.3 refused: no token" (or "wrong
// token").
void TellTokenRefusal(TokenVerdict verdict, const std::string& address);
