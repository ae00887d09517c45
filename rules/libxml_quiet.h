// libxml2 reports every oddity of a broken page or expression to stderr
// unless told otherwise; the rules engine turns those reports off on the
// thread it runs on (libxml2 keeps the handlers per thread).
#pragma once

namespace qb::rules {

void QuietLibxml();

}  // namespace qb::rules
