#include "httpserver/PageAssets.h"

#include <string>

void AddPageRoutes(HttpServerSettings& settings)
{
    for (size_t i = 0; i < pageAssetCount; ++i) {
        const PageAsset& asset = pageAssets[i];
        settings.routes.push_back({asset.path, [&asset] {
                                       HttpResponse response;
                                       response.contentType = asset.contentType;
                                       response.body.assign(reinterpret_cast<const char*>(asset.bytes), asset.size);
                                       // A new thermgate's page is taken at the next load.
                                       response.headers.emplace_back("Cache-Control", "no-cache");
                                       return response;
                                   }});
    }
}
