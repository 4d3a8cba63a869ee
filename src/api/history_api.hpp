// The history API: GET "/api/history" lists the recorded versions, newest first;
// GET "/api/history/N" answers with version N's document as it was saved; GET
// "/api/history/deleted" lists the tasks of the last 90 days that the board no longer has.
#pragma once

#include "history/history.hpp"
#include "http/routing.hpp"

namespace zelvo {

// "/api/history" itself.
http::Handler serveHistoryList(History& history);
// Every path below "/api/history/".
http::Handler serveHistoryItem(History& history);

}  // namespace zelvo
