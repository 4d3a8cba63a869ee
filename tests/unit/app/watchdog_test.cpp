#include "app/watchdog.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvo {
namespace {

constexpr std::int64_t sec = 1'000'000'000;
constexpr std::int64_t t0 = 1'772'000'000 * sec;  // a fixed wall-clock origin

struct Step {
    std::optional<std::int64_t> activity;  // a request seen just before this tick
    std::int64_t now;                      // the tick's wall-clock reading
    std::int64_t fresh;                    // the reading for the idle test
    bool wantExit;
    int wantIdle;
    std::int64_t wantLastActivity;
};

struct Scenario {
    std::string name;
    std::int64_t startActivity;
    std::int64_t startPrev;
    int startIdle;
    std::vector<Step> steps;
};

// Ticks every 2 s starting at `from`, with fresh readings equal to the tick's.
std::vector<Step> idleTicks(std::int64_t from, int count, int firstIdle, std::int64_t activity) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        const std::int64_t now = from + i * 2 * sec;
        const int idle = firstIdle + i;
        steps.push_back({std::nullopt, now, now, idle >= idleTicksToExit, idle, activity});
    }
    return steps;
}

// Ticks every 2 s starting at `from` that stay within the idle limit.
std::vector<Step> quietTicks(std::int64_t from, int count, std::int64_t activity) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        const std::int64_t now = from + i * 2 * sec;
        steps.push_back({std::nullopt, now, now, false, 0, activity});
    }
    return steps;
}

void append(std::vector<Step>& to, const std::vector<Step>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> out;

    // Exactly 600 s since the last sign of life is not idle; one nanosecond more is.
    out.push_back({"idle only strictly beyond the limit",
                   t0,
                   t0 + 598 * sec,
                   0,
                   {
                       {std::nullopt, t0 + 600 * sec, t0 + 600 * sec, false, 0, t0},
                       {std::nullopt, t0 + 602 * sec, t0 + 600 * sec + 1, false, 1, t0},
                   }});

    // Five consecutive idle ticks end the process, not four.
    out.push_back({"exit on the fifth idle tick", t0, t0 + 600 * sec, 0,
                   idleTicks(t0 + 601 * sec, 5, 1, t0)});

    // A request during the count resets it at the next tick; five new idle ticks are needed.
    {
        const std::int64_t seen = t0 + 609 * sec;
        Scenario s{"a sign of life resets the count", t0, t0 + 600 * sec, 0,
                   idleTicks(t0 + 602 * sec, 4, 1, t0)};
        s.steps.push_back({seen, t0 + 610 * sec, t0 + 610 * sec, false, 0, seen});
        append(s.steps, quietTicks(t0 + 612 * sec, 299, seen));
        append(s.steps, idleTicks(seen + 601 * sec, 5, 1, seen));
        out.push_back(s);
    }

    // A gap of more than 10 s between ticks restarts the idle period at the new reading,
    // even when the count was about to end the process.
    out.push_back(
        {"clock jump stores the new reading and resets",
         t0,
         t0 + 606 * sec,
         4,
         {
             {std::nullopt, t0 + 616 * sec + 1, t0 + 616 * sec + 5, false, 0, t0 + 616 * sec + 1},
             {std::nullopt, t0 + 618 * sec, t0 + 618 * sec, false, 0, t0 + 616 * sec + 1},
         }});

    // A suspend of an hour with no request for ages: a fresh ten minutes from resume.
    {
        const std::int64_t resume = t0 + 3600 * sec;
        Scenario s{"suspend gives a fresh ten minutes",
                   t0 - 500 * sec,
                   t0,
                   0,
                   {{std::nullopt, resume, resume, false, 0, resume}}};
        append(s.steps, quietTicks(resume + 2 * sec, 300, resume));
        append(s.steps, idleTicks(resume + 602 * sec, 5, 1, resume));
        out.push_back(s);
    }

    // Exactly 10 s is no jump: lastActivity is left alone and the idle count keeps building.
    out.push_back({"exactly ten seconds is no jump",
                   t0,
                   t0 + 700 * sec,
                   1,
                   {
                       {std::nullopt, t0 + 710 * sec, t0 + 710 * sec, false, 2, t0},
                       {std::nullopt, t0 + 720 * sec, t0 + 720 * sec, false, 3, t0},
                   }});

    // The previous reading moves on after a jump too, so the next normal tick is no jump.
    out.push_back({"previous reading follows each tick",
                   t0,
                   t0,
                   0,
                   {
                       {std::nullopt, t0 + 20 * sec, t0 + 20 * sec, false, 0, t0 + 20 * sec},
                       {t0, t0 + 29 * sec, t0 + 29 * sec, false, 0, t0},
                   }});

    // Stepping the wall clock back is not a jump; idleness is measured on the stepped clock, so
    // the server runs longer by the size of the step.
    {
        const std::int64_t activity = t0 - 100 * sec;
        const std::int64_t back = t0 - 3600 * sec;
        Scenario s{"clock stepped back", activity, t0, 0, quietTicks(back, 2051, activity)};
        append(s.steps, idleTicks(back + 4102 * sec, 5, 1, activity));
        out.push_back(s);
    }
    return out;
}

class WatchdogTick : public ::testing::Test {
  protected:
    void TearDown() override { lastActivity.store(0); }
};

TEST_F(WatchdogTick, Sequences) {
    for (const Scenario& sc : scenarios()) {
        SCOPED_TRACE(sc.name);
        lastActivity.store(sc.startActivity);
        WatchdogState state{sc.startPrev, sc.startIdle};
        for (std::size_t i = 0; i < sc.steps.size(); ++i) {
            const Step& st = sc.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (st.activity) {
                lastActivity.store(*st.activity);
            }
            EXPECT_EQ(watchdogTick(state, st.now, st.fresh), st.wantExit);
            EXPECT_EQ(state.idleCount, st.wantIdle);
            EXPECT_EQ(state.prevWallNs, st.now);
            EXPECT_EQ(lastActivity.load(), st.wantLastActivity);
        }
    }
}

TEST(WallClock, TouchStoresTheCurrentWallTime) {
    lastActivity.store(0);
    const std::int64_t before = wallNowNs();
    touchActivity();
    const std::int64_t after = wallNowNs();
    EXPECT_GE(lastActivity.load(), before);
    EXPECT_LE(lastActivity.load(), after);
    // Unix nanoseconds, not a monotonic count since boot: after 2020-01-01.
    EXPECT_GT(before, 1'577'836'800 * sec);
    lastActivity.store(0);
}

}  // namespace
}  // namespace zelvo
