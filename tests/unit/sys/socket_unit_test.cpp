#include "sys/socket_unit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelvo {
namespace {

TEST(SocketUnit, FindsTheLoopbackPortOfAnActiveUnit) {
    struct Case {
        const char* show;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"Listen=127.0.0.1:29470 (Stream)\nActiveState=active\n", 29470},
        {"ActiveState=active\nListen=127.0.0.1:29470 (Stream)", 29470},
        // The first loopback stream listener wins; others are passed over.
        {"Listen=[::1]:29470 (Stream)\nListen=127.0.0.1:29471 (Stream)\nActiveState=active\n",
         29471},
        {"Listen=127.0.0.1:29470 (Datagram)\nActiveState=active\n", std::nullopt},
        {"Listen=0.0.0.0:29470 (Stream)\nActiveState=active\n", std::nullopt},
        {"Listen=/run/user/1000/zelvo (Stream)\nActiveState=active\n", std::nullopt},
        // Not listening: stopped, failed, never loaded, or the unit's state unknown.
        {"Listen=127.0.0.1:29470 (Stream)\nActiveState=inactive\n", std::nullopt},
        {"Listen=127.0.0.1:29470 (Stream)\nActiveState=failed\n", std::nullopt},
        {"ActiveState=inactive\n", std::nullopt},
        {"Listen=127.0.0.1:29470 (Stream)\n", std::nullopt},
        {"Listen=127.0.0.1:70000 (Stream)\nActiveState=active\n", std::nullopt},
        {"Listen=127.0.0.1: (Stream)\nActiveState=active\n", std::nullopt},
        {"Listen=127.0.0.1:29470x (Stream)\nActiveState=active\n", std::nullopt},
        {"XListen=127.0.0.1:29470 (Stream)\nActiveState=active\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.show);
        EXPECT_EQ(socketUnitPort(c.show), c.port);
    }
}

TEST(SocketUnit, DataPathFromTheManagersEnvironment) {
    struct Case {
        const char* environment;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"LANG=C.UTF-8\nHOME=/home/u\nUSER=u\n", "/home/u/.config/zelvo/tasks.json"},
        {"HOME=/home/u\nXDG_CONFIG_HOME=/srv/conf/\n", "/srv/conf/zelvo/tasks.json"},
        {"MYHOME=/x\nHOME=/home/u\n", "/home/u/.config/zelvo/tasks.json"},
        // No absolute directory: the services' data file is relative to where they start.
        {"HOME=/home/u\nXDG_CONFIG_HOME=conf\n", std::nullopt},
        {"USER=u\n", std::nullopt},
        // A value systemctl had to quote is not guessed at.
        {"HOME=$'/home/a\\tb'\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        EXPECT_EQ(managerDataPath(c.environment), c.path);
    }
}

}  // namespace
}  // namespace zelvo
