// zelvo: a personal to-do board served on 127.0.0.1. This file holds the start-up sequence:
// options (and the hand-over to the remind command), data path, ownership of the data file,
// store, listener, routes, watchdog, the URL line and the browser.
#include <malloc.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "api/calendar.hpp"
#include "api/history_api.hpp"
#include "api/icons.hpp"
#include "api/page.hpp"
#include "api/poll_worker.hpp"
#include "api/tasks_api.hpp"
#include "app/activation.hpp"
#include "app/add_command.hpp"
#include "app/flags.hpp"
#include "app/settings.hpp"
#include "app/watchdog.hpp"
#include "history/ancestor.hpp"
#include "history/history.hpp"
#include "http/http.hpp"
#include "lan/lan_api.hpp"
#include "lan/service.hpp"
#include "remind/reminders.hpp"
#include "storage/ownership.hpp"
#include "storage/store.hpp"
#include "sys/files.hpp"
#include "sys/launch.hpp"
#include "sys/paths.hpp"
#include "sys/socket_unit.hpp"
#include "sys/version.hpp"
#include "sys/wall_clock.hpp"

namespace {

// A console line; when the console itself fails, there is nowhere left to say so.
void writeAll(int fd, std::string_view text) {
    static_cast<void>(zelvo::sys::writeAll(fd, text, "the console"));
}

// Ends the process at once: no destructors run while other threads may still use the objects.
[[noreturn]] void fatal(std::string_view message) {
    writeAll(STDERR_FILENO, "zelvo: " + std::string(message) + "\n");
    std::_Exit(1);
}

// The one console line of a serving start, also handed to later starts on the same file.
std::string urlLine(const std::string& url, const std::string& dataPath) {
    return "zelvo: " + url + " · 데이터: " + dataPath + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Saves allocate several buffers of the document's size. Keep such blocks in the heap and
    // keep freed memory: fresh pages from the system cost more than the JSON work itself.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // One heap for every thread. A save's buffers are made on one thread and freed on another
    // (the serving threads decode, the waiting pool frames and writes): with a heap per thread,
    // each would keep its own blocks of the document's size, and a save on a thread whose heap
    // has none faults in fresh pages. Small blocks come from each thread's cache either way.
    mallopt(M_ARENA_MAX, 1);

    // The nonce comes first: the page is never served under a weaker one.
    const auto nonce = zelvo::makePageNonce();
    if (!nonce) {
        writeAll(STDERR_FILENO, "zelvo: secure random source unavailable\n");
        std::_Exit(1);
    }

    const zelvo::Settings settings = zelvo::settingsFromEnvironment();
    const std::string& defaultData = settings.defaultData;
    const zelvo::ParsedFlags flags =
        zelvo::parseFlags(std::vector<std::string>(argv, argv + argc), defaultData);
    if (flags.exit) {
        writeAll(STDERR_FILENO, flags.message);
        return flags.status;
    }
    const zelvo::Options& options = flags.options;
    if (options.remind) {
        return zelvo::runRemind(options.data, {defaultData, settings.stateDir});
    }
    if (options.add) {
        return zelvo::runAdd(options.data, options.words, {argv[0], defaultData, settings.history});
    }
    // "#add": the page opens with the quick add focused (the desktop action's "새 할 일").
    const std::string fragment = options.quickAdd ? "#add" : "";
    if (options.version) {
        writeAll(STDOUT_FILENO, "zelvo " + std::string(zelvo::version) + "\n");
        return 0;
    }

    std::string error;
    const std::optional<std::string> shownPath = zelvo::absoluteDataPath(options.data, error);
    if (!shownPath) {
        fatal(error);
    }
    const std::string& dataPath = *shownPath;
    const std::string filePath = zelvo::resolveDataPath(dataPath);

    // Started by systemd: serve the socket it hands over.
    const zelvo::Activation activation = zelvo::takeActivation();
    if (!activation.error.empty()) {
        fatal(activation.error);
    }
    const bool activated = activation.fd >= 0 || activation.lanFd >= 0;

    // Before anything reads or moves the file: a file that another zelvo owns is its board.
    zelvo::Ownership::Claim claim = zelvo::Ownership::claim(filePath, dataPath);
    if (claim.error) {
        fatal(*claim.error);
    }
    if (!claim.owner) {
        // systemd would only start a non-owner again and again: say why this one cannot serve.
        if (activated) {
            fatal("the data file " + dataPath + " is served by another zelvo: " + claim.ownerUrl);
        }
        writeAll(STDOUT_FILENO, *claim.ownerLine);
        if (!options.noBrowser) {
            zelvo::openBrowser(claim.ownerUrl + fragment);
        }
        return 0;
    }
    // Started by hand or from the menu while the user's socket unit listens for this very board:
    // open that one, serve nothing, and let go of the file at once so that the visit's server
    // can own it.
    if (!activated) {
        if (const auto address = zelvo::socketUnitBoard(dataPath, defaultData, options.port)) {
            claim.owner.reset();
            const std::string url = "http://" + *address + "/";
            writeAll(STDOUT_FILENO, urlLine(url, dataPath));
            if (!options.noBrowser) {
                zelvo::openBrowser(url + fragment);
            }
            return 0;
        }
    }

    // Held until the process ends; the kernel releases it however that happens.
    zelvo::Ownership& ownership = *claim.owner.release();

    zelvo::Store::Opened opened = zelvo::Store::newStore(filePath);
    if (!opened.store) {
        fatal(opened.error.value_or("cannot open the data file"));
    }
    std::string corruptNotice;
    if (opened.error) {
        corruptNotice = *opened.error;
        writeAll(STDERR_FILENO, "zelvo: " + corruptNotice + "\n");
    }
    // The store lives until the process ends; it is never destroyed.
    zelvo::Store& store = *opened.store.release();

    // The history beside the data file, unless a benchmark measures saves without it.
    zelvo::History* history = nullptr;
    if (settings.history) {
        const zelvo::Store::Snapshot found = store.get();
        // Lives until the process ends, like the store.
        history = zelvo::History::open(filePath + ".history", filePath, found.rev, found.body, {})
                      .release();
        store.onNewVersion(
            [history](const zelvo::Store::Snapshot& doc) { history->record(doc.rev, doc.body); });
        store.lookUpHistoryWith(
            [history](const zelvo::conflicts::Board& copy, const std::string& currentBody) {
                return zelvo::conflicts::lookUp(*history, copy, currentBody);
            });
    }
    // Conflict copies left by a sync tool while zelvo was not running, once the history can
    // tell what the copies have in common with the board.
    store.mergeConflictCopies();

    zelvo::http::Router router;
    router.add("/favicon.svg", zelvo::serveFaviconSVG());
    router.add("/favicon.ico", zelvo::serveFaviconICO());
    router.add("/icon-192.png", zelvo::serveIcon192PNG());
    router.add("/icon-512.png", zelvo::serveIcon512PNG());
    router.add("/apple-touch-icon.png", zelvo::serveAppleTouchIcon());
    router.add("/manifest.webmanifest", zelvo::serveManifest());
    router.add("/poll-worker.js", zelvo::servePollWorker());
    router.fallback(zelvo::servePage(*nonce, dataPath, corruptNotice));
    router.add("/api/tasks", zelvo::serveTasks(store), zelvo::tasksBodyLimit);
    if (history != nullptr) {
        router.add("/api/history", zelvo::serveHistoryList(*history));
        router.addPrefix("/api/history/", zelvo::serveHistoryItem(*history));
    }
    router.add("/calendar.ics", zelvo::serveCalendar(store));

    // The board on the user's other devices. Lives until the process ends, like the store.
    if (options.lanPort < 0 || options.lanPort > 65535) {
        fatal("listen tcp: address *:" + std::to_string(options.lanPort) + ": invalid port");
    }
    zelvo::lan::Service& lan = *new zelvo::lan::Service(
        {settings.configDir, settings.stateDir.value_or(""), options.lanAddr,
         static_cast<std::uint16_t>(options.lanPort), activation.lanFd, settings.timeScale,
         [] { return zelvo::wallNowNs(); }});
    zelvo::lan::addRoutes(router, lan);

    auto server = activation.fd >= 0
                      ? zelvo::http::Server::adopt(activation.fd, std::move(router), error)
                      : zelvo::http::Server::listen(options.port, std::move(router), error);
    if (!server) {
        fatal(error);
    }
    server->scaleTimeouts(settings.timeScale);

    // Outside changes to the data file are taken in the loop that serves the requests.
    if (zelvo::FileWatch* watch = store.watchFile()) {
        server->onReadable(
            watch->descriptor(), [watch] { watch->readEvents(); }, [watch] { watch->abandon(); });
    }

    lan.attach(*server);
    // Asked for on the command line or handed over by systemd, the listener must come up; the
    // switch remembered from the dialog only warns when it cannot.
    const bool lanDemanded = options.lan || activation.lanFd >= 0;
    if (lanDemanded || lan.remembered()) {
        if (auto failed = lan.setOn(true, false)) {
            if (lanDemanded) {
                fatal(*failed);
            }
            writeAll(STDERR_FILENO, "zelvo: 네트워크에서 열지 못했습니다: " + *failed + "\n");
        }
    }

    zelvo::touchActivity();
    zelvo::startWatchdog();

    const std::string url = "http://" + server->address() + "/";
    const std::string line = urlLine(url, dataPath);
    writeAll(STDOUT_FILENO, line);
    if (lan.on()) {
        writeAll(STDOUT_FILENO,
                 "zelvo: 네트워크: " + lan.url() + " · 지문: " + lan.fingerprint() + "\n");
    }
    ownership.announce(line);
    if (!options.noBrowser && !activated) {
        zelvo::openBrowser(url + fragment);
    }

    fatal(server->run());
}
