/*
 * Builds the counter tag and notice address from the settings, then fetches and cleans the notice
 * in one blocking call.
 */
#include "net/notice.h"

#include "base/html_clean.h"
#include "base/settings.h"
#include "net/http_client.h"

namespace qb {

std::string CounterTag(const Settings& settings) {
  return "<img src=\"" + settings.counterBase + "/cf.aspx?username=" + settings.counterAccount + "&assort=1\">";
}

std::string NoticeUrl(const Settings& settings) { return settings.noticeBase + "/msg.htm"; }

std::string CleanNoticeBody(std::string_view page) { return CleanHtml(HtmlBody(page)); }

std::optional<std::string> FetchNotice(HttpClient& client, const Settings& settings) {
  // Get leaves this string untouched when the body is empty, so it must start empty.
  std::string page;
  try {
    client.Get(NoticeUrl(settings), page);
  } catch (const FetchError&) {
    // Other exception types pass through to the caller.
    return std::nullopt;
  }
  return CleanNoticeBody(page);
}

}  // namespace qb
