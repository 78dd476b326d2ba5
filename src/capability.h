// The run-time grant that lets a server's pages call the client.
#pragma once

#include <string>
#include <string_view>

#include "platform/acl.h"
#include "platform/app.h"
#include "url/url.h"

namespace tovel_desktop {

// "server-" + the origin text with every character (a Unicode scalar value,
// not a byte) that is not an ASCII letter or digit written as "-".
std::string server_capability_identifier(std::string_view origin_text);

// The capability of one server origin: local pages and the origin's own pages
// (patterns T and T + "/*", T being the origin text with its host escaped as
// pattern syntax) in the window "main", fourteen permissions.
platform::Capability server_capability(const platform::url::Url& server);

// Adds the server origin's capability to the access table, under the access
// authority's lock. Fails, adding nothing, for an IPv6 host, whose colons are
// pattern syntax, or when the framework cannot resolve the capability.
platform::Result<void> grant_server_capability(const platform::App& app, const platform::url::Url& server);

}  // namespace tovel_desktop
