#pragma once
// The web page thermgate serves at / (httpserver/page/): its HTML, style
// sheet, script and icon, built into the program at build time, so nothing
// is read from a file or fetched from elsewhere when it runs. The script and
// the style are files of their own, because the security policy every
// answer carries (default-src 'self') forbids them inline.
#include <cstddef>

#include "httpserver/HttpServer.h"

struct PageAsset {
    const char* path;  // where it is served
    const char* contentType;
    const unsigned char* bytes;
    size_t size;
};

extern const PageAsset pageAssets[];
extern const size_t pageAssetCount;

// GET / and the page's other files.
void AddPageRoutes(HttpServerSettings& settings);
