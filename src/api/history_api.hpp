// The history API: GET "/api/history" lists the recorded versions, newest first;
// GET "/api/history/N" answers with version N's document as it was saved; GET
// "/api/history/deleted" lists the tasks of the last 90 days that the board no longer has.
#pragma once

#include <string>

#include "history/history.hpp"
#include "http/routing.hpp"

namespace zelvo {

// "/api/history" itself.
http::Handler serveHistoryList(History& history);
// Every path below "/api/history/".
http::Handler serveHistoryItem(History& history);

// The bodies of "/api/history", the versions newest first, and of "/api/history/deleted", the
// trash. Both wait until every queued version is recorded.
std::string versionsJson(History& history);
std::string deletedJson(History& history);

}  // namespace zelvo
