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

// The body of a notice page, parsed as HTML and written back without its
// script elements, event-handler attributes ("on..."), script addresses
// ("javascript:", "vbscript:") and comments. Everything else is taken whole,
// its bytes unchanged (no character set is converted). A page without a body
// gives the empty text.
std::string CleanNoticeBody(std::string_view page);

// Fetches the notice page with `client` and cleans its body; nullopt when the
// fetch failed. A page that arrives empty gives the empty text.
std::optional<std::string> FetchNotice(HttpClient& client, const Settings& settings);

}  // namespace qb
