#include "httpserver/PageAssets.h"

#include <algorithm>
#include <string>
#include <vector>

void AddPageRoutes(HttpServerSettings& settings)
{
    for (size_t i = 0; i < pageAssetCount; ++i) {
        const PageAsset& asset = pageAssets[i];
        // The page carries no secret and must load to ask for the token:
        // its files are served without one, also under --http-token-all.
        std::vector<std::string>& open = settings.token.openPaths;
        if (std::find(open.begin(), open.end(), asset.path) == open.end())
            open.push_back(asset.path);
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
