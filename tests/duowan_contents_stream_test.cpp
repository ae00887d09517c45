// The 多玩 contents harvest over a real loopback connection: the page arrives
// in pieces and is cut while it comes, on a thread beside the fetch. The
// chapter list, the bar and the outcome are those of the one walk over the
// whole page, also when the first try of the fetch breaks off midway and
// the second starts the page over.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/chapter_list.h"
#include "harvest/chapters.h"
#include "harvest/duowan.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "support/scripted_server.h"

namespace qb {
namespace {

// A contents page of `chapters` entries whose characters change length when
// decoded (a middle dot stays two bytes, an emoji becomes "?"), so that the
// bar's offsets differ from the page's own.
std::string ContentsPage(int chapters, std::string_view tail = {}) {
  std::string page = "<html><head><meta charset=\"utf-8\"><title>长篇·目录</title></head><body>" +
                     std::string(120, ' ') + "<div id=\"textlist\"><ul>\n";
  for (int i = 1; i <= chapters; ++i)
    page += "<li><a href=\"/book/1/" + std::to_string(i) + ".html\">第" + std::to_string(i) +
            (i % 7 == 0 ? "章&nbsp;山河·旧梦 😀" : "章 山河旧梦") + "</a></li>\n";
  page += "</ul></div><!-- end textlist -->";
  page += tail;
  return page + "</body></html>";
}

struct StreamCase {
  const char* name;
  std::string page;
  int cutFirstTryAfter = -1;  // the first try sends this many bytes and drops the connection
  bool fetched = true;        // false: every try breaks off, and the page did not arrive
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class DuowanContentsStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DuowanContentsStreamTest, GivesWhatTheWholePageGives) {
  const StreamCase& c = GetParam();
  test::ScriptedServer server;
  server.SetScript([&](const std::string&, int hit) {
    test::ScriptedReply reply;
    reply.body = c.page;
    reply.contentType = "text/html; charset=utf-8";
    if (!c.fetched || hit == 1) reply.cutAfter = c.cutFirstTryAfter;
    return reply;
  });
  Settings settings = DefaultSettings();
  settings.site1Base = server.Url("/duowan");
  HttpOptions options = HttpOptions::ChapterList();
  options.retries = 1;
  options.backoffMs = 1;
  HttpClient client(options);
  ClientHarvestContext ctx(client, SiteByCode(1), settings, "");
  std::vector<int> steps;
  ctx.OnStep([&](int by) { steps.push_back(by); });

  ChapterList chapters;
  ContentsOutcome outcome;
  ASSERT_EQ(HarvestChapterList(ctx, *SiteByCode(1), "book/1/", Gbk("长篇"), chapters, outcome),
            ChapterListEnd::Finished);

  const LeanChapterListCut whole = CutDuowanChaptersUtf8(c.fetched ? std::string_view(c.page) : std::string_view());
  EXPECT_TRUE(chapters == whole.entries) << chapters.size() << " chapters, not " << whole.entries.size();
  EXPECT_EQ(ctx.barMax, whole.barMax);
  std::vector<int> wholeSteps;
  for (const int step : whole.steps)
    if (step != 0) wholeSteps.push_back(step);
  if (whole.lastStep != 0) wholeSteps.push_back(whole.lastStep);
  EXPECT_EQ(steps, wholeSteps);
  const bool some = !whole.entries.empty();
  EXPECT_EQ(outcome.kind, some ? ContentsOutcome::Kind::Chapters
                               : (c.fetched && !whole.undecodable ? ContentsOutcome::Kind::NoChapters
                                                                  : ContentsOutcome::Kind::NotFetched));
}

INSTANTIATE_TEST_SUITE_P(Pages, DuowanContentsStreamTest,
                         ::testing::Values(StreamCase{"ManyChapters", ContentsPage(20000)},
                                           StreamCase{"ASmallPageCutWhole", ContentsPage(20)},
                                           StreamCase{"FirstTryBreaksOffMidway", ContentsPage(20000), 700000},
                                           StreamCase{"FirstTryBreaksOffInACharacter", ContentsPage(5000),
                                                      static_cast<int>(ContentsPage(5000).find("山") + 1)},
                                           StreamCase{"EveryTryBreaksOff", ContentsPage(5000), 100000, false},
                                           StreamCase{"MalformedAfterTheList", ContentsPage(5000, "\xE4\xB8")},
                                           StreamCase{"NoEndMarker",
                                                      [] {
                                                        std::string page = ContentsPage(5000);
                                                        page.erase(page.find("<!-- end textlist -->"), 21);
                                                        return page;
                                                      }()}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
