// The snippet that ends every composed page: the hit-counter image by default,
// replaced by the maker's notice once it has been fetched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb {

class HttpClient;
struct Settings;

// "<img src=\"" + CounterBase + "/cf.aspx?username=" + CounterAccount + "&assort=1\">".
std::string CounterTag(const Settings& settings);

// NoticeBase + "/msg.htm".
std::string NoticeUrl(const Settings& settings);

// The body of a notice page (HtmlBody), cleaned by CleanHtml: taken whole,
// every byte as it came (no character set is converted), apart from what
// could run: scripts, frames, objects, forms, meta refreshes, base addresses,
// event attributes, script addresses, comments and processing instructions.
// A page without a body gives the empty text.
std::string CleanNoticeBody(std::string_view page);

// Fetches the notice page with `client` and cleans its body; nullopt when the
// fetch failed. A page that arrives empty gives the empty text.
std::optional<std::string> FetchNotice(HttpClient& client, const Settings& settings);

}  // namespace qb
