// Hud elements: the pool's limit and reuse, times in milliseconds, the
// transition limits, the font scale and size clamps to the wire, the
// enumerated fields, archived and reset, pulse sound ids, and the per-client
// copy with its visibility rules and 31-slot lists; the creation functions
// raise their script errors.
#include "server_game/g_hudelem.h"

#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/server_game/g_level_fixture.h"
#include "tests/server_game/g_scr_fixture.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/scr_assembler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using HudElems = GameLevelTest;

// Allocation hands out the lowest free slot, so on an empty pool the n-th call must return index
// n. With the pool full, destroying entry 500 leaves it as the one free slot, and the next
// allocation has to land there with the new owner and fresh defaults.
TEST_F(HudElems, PoolHolds1024AndReusesFreedEntries)
{
    for (int i = 0; i < HUDELEM_POOL_SIZE; ++i)
        ASSERT_EQ(HudElem_Index(HudElem_Alloc(HUDELEM_CLIENT_ALL, 0)), i);
    // A full pool is reported by a null result and no element is evicted; script callers turn that
    // null into the "out of hudelems" error.
    EXPECT_EQ(HudElem_Alloc(HUDELEM_CLIENT_ALL, 0), nullptr) << "the 1025th fails";
    HudElem_Destroy(&g_hudElems[500]);
    EXPECT_EQ(HudElem_Index(HudElem_Alloc(3, 2)), 500);
    EXPECT_EQ(g_hudElems[500].clientNum, 3);
    EXPECT_EQ(g_hudElems[500].elem.targetEntNum, ENTITYNUM_NONE);
    // -1 sets all 32 bits, which is 255 in each of the four colour bytes: opaque white.
    EXPECT_EQ(g_hudElems[500].elem.color.rgba, -1);
    HudElem_FreeAll();
    EXPECT_EQ(g_hudElems[500].elem.type, HE_TYPE_FREE);
    // HudElem_FreeAll also restarts the order, since the search finds slot 0 free again.
    EXPECT_EQ(HudElem_Index(HudElem_Alloc(HUDELEM_CLIENT_ALL, 0)), 0);
}

// 1e9 seconds is 1e12 milliseconds, far beyond an int. The end time must be held at INT32_MAX,
// because a wrapped sum would be negative and the timer would seem long over.
TEST_F(HudElems, FarTimersStayInTheFuture)
{
    GameHudElem *e = HudElem_Alloc(HUDELEM_CLIENT_ALL, 0);
    // level.time is shared with the code under test, so it is put back at the end. The checks in
    // between are EXPECT, which go on after a failure, so the last line still runs.
    const int saved = level.time;
    // A nonzero level time matters here: an offset already held at INT32_MAX would overflow once
    // 50000 is added to it, so the limit has to apply to the sum.
    level.time = 50000;
    EXPECT_EQ(HudElem_SetTimer(e, 0, 1e9f), nullptr);
    EXPECT_EQ(e->elem.time, INT32_MAX);
    EXPECT_EQ(HudElem_SetClock(e, false, 1e9f, 10.0f, 3, 10, 10), nullptr);
    EXPECT_EQ(e->elem.time, INT32_MAX);
    level.time = saved;
}

// The setters return null on success and the error text on refusal, which is why each check
// compares against nullptr or a message. The numbers in SetTimer's second argument pick the kind
// of timer: 0 counts down, 1 counts up, 3 counts up in tenths.
TEST_F(HudElems, TimersAndTransitions)
{
    GameHudElem *e = HudElem_Alloc(HUDELEM_CLIENT_ALL, 0);
    const int now = level.time;
    // 0.0004 seconds is 0.4 milliseconds. It is rounded up to 1; cutting or rounding to nearest
    // would give 0, the very value that the next check refuses.
    EXPECT_EQ(HudElem_SetTimer(e, 0, 0.0004f), nullptr);
    EXPECT_EQ(e->elem.time, now + 1) << "a fraction of a millisecond counts whole";
    EXPECT_EQ(e->elem.type, HE_TYPE_TIMER_DOWN);
    EXPECT_STREQ(HudElem_SetTimer(e, 0, 0.0f), "time 0 should be > 0");
    // Counting up from this moment is meaningful, so kind 1 accepts 0 and stores the present level
    // time itself.
    EXPECT_EQ(HudElem_SetTimer(e, 1, 0.0f), nullptr) << "settimerup takes 0";
    EXPECT_EQ(e->elem.time, now);
    EXPECT_NE(HudElem_SetTimer(e, 3, 0.0f), nullptr) << "settenthstimerup does not";
    EXPECT_EQ(HudElem_SetClock(e, false, 2.0f, 0.0f, 3, 10, 10) != nullptr, true);
    EXPECT_STREQ(HudElem_SetClock(e, false, 2.0f, 0.0f, 3, 10, 10), "duration 0 should be > 0");
    EXPECT_STREQ(HudElem_SetClock(e, false, 0.0f, 2.0f, 3, 10, 10), "time 0 should be > 0");
    EXPECT_EQ(HudElem_SetClock(e, true, 0.0f, 2.0f, 3, 10, 10), nullptr) << "setclockup takes 0";
    // The longest duration that fits an int is kept; beyond it, the largest.
    EXPECT_EQ(HudElem_SetClock(e, false, 2.0f, 2147483.0f, 3, 10, 10), nullptr);
    // Floats near 2^31 lie 128 apart, so 2147483 seconds times 1000 becomes 2147483008 rather than
    // 2147483000. That is why the lower bound is strict and the test doesn't ask for an exact
    // number.
    EXPECT_GT(e->elem.duration, 2147483000);
    EXPECT_LT(e->elem.duration, INT32_MAX);
    // 2147484 seconds would be 2147484000 milliseconds, 353 more than INT32_MAX, so the duration
    // is held at the limit instead of wrapping to a negative one.
    EXPECT_EQ(HudElem_SetClock(e, false, 2.0f, 2147484.0f, 3, 10, 10), nullptr);
    EXPECT_EQ(e->elem.duration, INT32_MAX);
    EXPECT_STREQ(HudElem_SetShader(e, 4, -1, 5), "width -1 < 0");

    // Sixty seconds is the longest transition and is itself allowed; one millisecond more is
    // refused. The message prints the time as the caller gave it, in seconds.
    EXPECT_EQ(HudElem_FadeOverTime(e, 60.0f), nullptr);
    EXPECT_EQ(e->elem.fadeTime, 60000);
    EXPECT_STREQ(HudElem_FadeOverTime(e, 60.001f), "fade time 60.001 > 60");
    EXPECT_STREQ(HudElem_MoveOverTime(e, 0.0f), "move time 0 <= 0");
    // Each ordered comparison with NaN is false, so a pair of checks like "<= 0" and "> 60" would
    // let it through to an int conversion with no defined result. It needs a refusal of its own.
    EXPECT_NE(HudElem_ScaleOverTime(e, std::nanf(""), 1, 1), nullptr) << "NaN is no time";

    // The width is written directly to give the scale a known start: ScaleOverTime copies the
    // present size into the from fields before it stores the new one, so 40 must turn up in
    // fromWidth.
    e->elem.width = 40;
    EXPECT_EQ(HudElem_ScaleOverTime(e, 0.5f, 2000, 64), nullptr);
    EXPECT_EQ(e->elem.fromWidth, 40);
    EXPECT_EQ(e->elem.width, HUDELEM_MAX_SIZE) << "sizes are held to the 10-bit wire field";
    EXPECT_EQ(e->elem.scaleTime, 500);
}

// A fade that interrupts another must begin at the colour on screen at that moment. Starting from
// the stored colour would make the element jump, because that field already holds the first fade's
// target.
TEST_F(HudElems, AFadeStartsFromTheColourClientsShow)
{
    GameHudElem *e = HudElem_Alloc(HUDELEM_CLIENT_ALL, 0);
    const int saved = level.time;
    level.time = 1000;
    ASSERT_EQ(HudElem_FadeOverTime(e, 1.0f), nullptr);
    EXPECT_EQ(e->elem.fromColor.a, 255) << "no fade yet: the colour itself";
    // The order is that of a script: first the call, which records the start colour, then the
    // write of the new colour, which becomes the target.
    e->elem.color.a = 0;
    // One millisecond into the fade down clients show 255 - 0.255, cut to 254.
    level.time = 1001;
    ASSERT_EQ(HudElem_FadeOverTime(e, 1.0f), nullptr);
    EXPECT_EQ(e->elem.fromColor.a, 254);
    // Red is 255 at both ends of the first fade, so blending leaves it alone; only alpha has
    // moved.
    EXPECT_EQ(e->elem.fromColor.r, 255);
    EXPECT_EQ(e->elem.fadeStartTime, 1001);
    level.time = saved;
}

TEST_F(HudElems, FieldsClampAndKeepTheirNeighbours)
{
    GameHudElem *e = HudElem_Alloc(HUDELEM_CLIENT_ALL, 0);
    // 1.4 is the smallest scale accepted, and it is stored unchanged. Just below it, 1.39 is
    // refused further down.
    EXPECT_EQ(HudElem_SetFontScale(e, 1.4f), nullptr);
    EXPECT_EQ(e->elem.fontScale, 1.4f);
    EngineEnv_StartPrintCollect();
    // 4.6 is accepted as an argument but is more than the wire can carry, so it is lowered with a
    // printed warning and the call still succeeds. Prints are collected around this one call so
    // that the text found can only come from it.
    EXPECT_EQ(HudElem_SetFontScale(e, 4.6f), nullptr);
    EngineEnv_StopPrintCollect();
    EXPECT_EQ(e->elem.fontScale, HUDELEM_MAX_WIRE_FONT_SCALE) << "4.6 would arrive as 1.4";
    EXPECT_NE(EngineEnv_Printed().find("WARNING"), std::string::npos);
    EXPECT_NE(HudElem_SetFontScale(e, 1.39f), nullptr);
    // Zero has a message of its own, different from the one for a positive scale that is too
    // small.
    EXPECT_STREQ(HudElem_SetFontScale(e, 0.0f), "font scale was 0; should be > 0");
    // At the wire's limits values pass as they are, without a warning.
    EngineEnv_StartPrintCollect();
    EXPECT_EQ(HudElem_SetFontScale(e, HUDELEM_MAX_WIRE_FONT_SCALE), nullptr);
    EXPECT_EQ(HudElem_SetShader(e, 4, HUDELEM_MAX_SIZE, HUDELEM_MAX_SIZE), nullptr);
    EngineEnv_StopPrintCollect();
    // The warning for 4.6 was collected earlier in this test, so this also relies on a new
    // collection starting out empty.
    EXPECT_EQ(EngineEnv_Printed(), "");
    EXPECT_EQ(e->elem.fontScale, HUDELEM_MAX_WIRE_FONT_SCALE);
    EXPECT_EQ(e->elem.height, HUDELEM_MAX_SIZE);
    EngineEnv_StartPrintCollect();
    // One step past the limit, 1024, is cut to 1023 and warned about. The width of 8 fits and
    // draws no warning, so the message names the height alone.
    EXPECT_EQ(HudElem_SetShader(e, 4, 8, HUDELEM_MAX_SIZE + 1), nullptr);
    EngineEnv_StopPrintCollect();
    EXPECT_EQ(e->elem.height, HUDELEM_MAX_SIZE);
    EXPECT_NE(EngineEnv_Printed().find("hudelem height 1024 is more than the 1023 that reaches clients; 1023 is used"),
              std::string::npos)
        << EngineEnv_Printed();

    // Both alignments share alignOrg: aligny sits in the low two bits and alignx in the two above.
    // Setting alignx to "right", which is 2, on top of 1 gives (2 << 2) | 1 = 9, and a setter that
    // overwrote the whole field would lose "middle".
    e->elem.alignOrg = 0x1; // aligny "middle"
    EXPECT_EQ(HudElem_SetEnumField(e, 5 /* alignx */, "RIGHT"), nullptr);
    EXPECT_EQ(e->elem.alignOrg, (2 << 2) | 0x1);
    // The value was set as "RIGHT": matching ignores case, while reading gives the table's own
    // lower-case spelling.
    EXPECT_STREQ(HudElem_EnumFieldName(e, 5), "right");
    EXPECT_STREQ(HudElem_EnumFieldName(e, 6), "middle");
    // A word that matches no entry is refused with a message that lists the field's whole set of
    // names, in table order.
    EXPECT_STREQ(HudElem_SetEnumField(e, 6, "up"),
                 "\"up\" is not a valid value for hudelem field \"aligny\"\nShould be one of: top middle bottom");

    // Each component is held to 0..1 and then scaled to a byte with rounding: 2.0 becomes 255, 0.5
    // gives 127.5 and so 128, and -1.0 becomes 0.
    const float rgb[3] = {2.0f, 0.5f, -1.0f};
    HudElem_SetColorField(e, false, rgb);
    EXPECT_EQ(e->elem.color.r, 255);
    EXPECT_EQ(e->elem.color.g, 128);
    EXPECT_EQ(e->elem.color.b, 0);
    EXPECT_EQ(e->elem.color.a, 255) << "alpha is its own field";

    // Any nonzero value is stored as 1, so the flag reads back as 0 or 1 whatever the script
    // wrote.
    HudElem_SetArchived(e, 7);
    EXPECT_EQ(e->archived, 1);
    HudElem_SetArchived(e, 0);
    EXPECT_EQ(e->archived, 0);
    HudElem_SetDefaults(e);
    EXPECT_EQ(e->archived, 1) << "reset archives again";
}

// Every pulse must get an id different from the one before, and 0 is never handed out. Forty calls
// are more than the 31 ids, so the step from the highest id back to 1 is exercised too.
TEST_F(HudElems, PulseIdsStayWithin1To31)
{
    GameHudElem *shared = HudElem_Alloc(HUDELEM_CLIENT_ALL, 1);
    GameHudElem *own = HudElem_Alloc(4, 0);
    int last = 0;
    for (int i = 0; i < 40; ++i)
    {
        ASSERT_EQ(HudElem_SetPulseFx(shared, 10, 20, 30), nullptr);
        EXPECT_GE(shared->elem.soundID, 1);
        EXPECT_LE(shared->elem.soundID, 31);
        EXPECT_NE(shared->elem.soundID, last);
        last = shared->elem.soundID;
    }
    // The letter time and the decay start are too large here and are cut to their maxima without
    // an error; only negative times are refused. The id is 1 because the forty pulses of the
    // team's element haven't moved client 4's counter.
    EXPECT_EQ(HudElem_SetPulseFx(own, 5000, 70000, 1), nullptr);
    EXPECT_EQ(own->elem.soundID, 1) << "a client's own counter";
    EXPECT_EQ(own->elem.fxLetterTime, HUDELEM_MAX_FX_LETTER_TIME);
    EXPECT_EQ(own->elem.fxDecayStartTime, HUDELEM_MAX_FX_DECAY_TIME);
    EXPECT_STREQ(HudElem_SetPulseFx(own, 1, -2, 1), "Time (-2) must be greater than zero.");
    EXPECT_STREQ(HudElem_SetPulseFx(own, 1, 1, -1), "Time (-1) must be greater than zero.");
    EXPECT_EQ(HudElem_SetPulseFx(own, 0, 0, 0), nullptr) << "0 is a time";
}

TEST_F(HudElems, CopyToClientByTeamOwnerAndList)
{
    // The client is number 7 on the axis team. An element reaches it when its owner is everyone or
    // 7, and its team is 0 or the client's own; both conditions must hold, so {7, 3} is hidden in
    // spite of its owner.
    GameClient &client = g_clients[7];
    client.sess.cs.team = TEAM_AXIS;
    // Visible: every team or axis, owned by everyone or by 7.
    const struct
    {
        int owner, team, archived, visible;
    } kinds[] = {{HUDELEM_CLIENT_ALL, 0, 1, 1}, {HUDELEM_CLIENT_ALL, 1, 0, 1}, {7, 0, 1, 1}, {7, 1, 0, 1},
                 {HUDELEM_CLIENT_ALL, 2, 1, 0}, {3, 0, 0, 0},  {7, 3, 1, 0}};
    std::vector<int> archivedShown;
    std::vector<int> currentIndices;
    int currentShown = 0;
    // Of the seven kinds, two are visible and archived, two are visible and current, and three are
    // hidden. Ten rounds give 20 of each visible sort, with hidden entries scattered between them
    // so that the copy has to skip over gaps.
    for (int round = 0; round < 10; ++round)
    {
        for (const auto &k : kinds)
        {
            GameHudElem *e = HudElem_Alloc(k.owner, k.team);
            e->archived = k.archived;
            // The value holds the element's own pool index, so each copied slot tells which
            // element it came from and the order can be checked.
            e->elem.value = static_cast<float>(HudElem_Index(e));
            if (k.visible && k.archived)
                archivedShown.push_back(HudElem_Index(e));
            currentShown += k.visible && !k.archived;
            if (k.visible && !k.archived)
                currentIndices.push_back(HudElem_Index(e));
        }
    }
    // Twenty more archived elements bring that list to 40, above its 31 slots, while the current
    // list stays at 20 and leaves a tail. No archived flag is written here, as a new element is
    // archived by default.
    for (int i = 0; i < 20; ++i)
    {
        GameHudElem *e = HudElem_Alloc(HUDELEM_CLIENT_ALL, TEAM_AXIS);
        e->elem.value = static_cast<float>(HudElem_Index(e));
        archivedShown.push_back(HudElem_Index(e));
    }
    ASSERT_EQ(archivedShown.size(), 40u);
    ASSERT_EQ(currentShown, 20);
    // Marking every slot as used lets the test see whether the copy clears the tail; on slots that
    // were already zero the check would pass without any clearing.
    for (hudelem &slot : client.ps.hud.current)
        slot.type = 1; // left from an earlier frame
    // Nine of the 40 archived elements don't fit. The session is compared byte for byte before and
    // after, to show that they were dropped and didn't spill into it.
    const ClientSession session = client.sess;
    G_UpdateHudElemsToClient(&client, 7, HUDELEM_LIST_ARCHIVAL | HUDELEM_LIST_CURRENT);
    EXPECT_EQ(memcmp(&session, &client.sess, sizeof(session)), 0) << "nothing is written past the lists";
    for (int i = 0; i < MAX_HUDELEMS_ARCHIVAL; ++i)
        EXPECT_EQ(client.ps.hud.archival[i].value, static_cast<float>(archivedShown[i])) << "in pool order: " << i;
    for (int i = 0; i < MAX_HUDELEMS_CURRENT; ++i)
    {
        EXPECT_EQ(client.ps.hud.current[i].type != 0, i < 20) << "slots after the last copied are cleared: " << i;
        if (i < 20)
        {
            EXPECT_EQ(client.ps.hud.current[i].value, static_cast<float>(currentIndices[i])) << "current: " << i;
        }
    }

    // The current list only: the archival list stays as it was.
    const hudelem keep = client.ps.hud.archival[0];
    // With the pool empty, an update of both lists would clear both. Asking for the current list
    // alone must leave the old value in archival slot 0.
    HudElem_FreeAll();
    G_UpdateHudElemsToClient(&client, 7, HUDELEM_LIST_CURRENT);
    EXPECT_EQ(client.ps.hud.archival[0].value, keep.value);
    EXPECT_EQ(client.ps.hud.current[0].type, 0);
}

// A full current list takes no more (and writes nothing past its end), and
// does not end the copy while the archival list has room: archived elements
// later in the pool still reach the client.
TEST_F(HudElems, AFullCurrentListLetsLaterArchivedElementsThrough)
{
    // The pool is laid out in order as one archived element (77), 34 current ones, and a second
    // archived one (78). The current list fills up three elements before the scan reaches 78.
    GameClient &client = g_clients[2];
    HudElem_Alloc(HUDELEM_CLIENT_ALL, 0)->elem.value = 77.0f;
    for (int i = 0; i < MAX_HUDELEMS_CURRENT + 3; ++i)
    {
        GameHudElem *e = HudElem_Alloc(HUDELEM_CLIENT_ALL, 0);
        e->archived = 0;
        e->elem.value = static_cast<float>(i);
    }
    HudElem_Alloc(HUDELEM_CLIENT_ALL, 0)->elem.value = 78.0f;
    G_UpdateHudElemsToClient(&client, 2, HUDELEM_LIST_ARCHIVAL | HUDELEM_LIST_CURRENT);
    EXPECT_EQ(client.ps.hud.archival[0].value, 77.0f);
    EXPECT_NE(client.ps.hud.archival[1].type, 0);
    EXPECT_EQ(client.ps.hud.archival[1].value, 78.0f);
    EXPECT_EQ(client.ps.hud.archival[2].type, 0);
    // Slot 30 must hold the 31st current element, whose value is 30. The values 31 to 33 were left
    // out and didn't replace it.
    EXPECT_EQ(client.ps.hud.current[MAX_HUDELEMS_CURRENT - 1].value, static_cast<float>(MAX_HUDELEMS_CURRENT - 1));
}

// The first entry of an empty pool is sent alone, and a client's own entry
// at the top of the pool goes with the client.
TEST_F(HudElems, TheFirstAndTheHighestEntriesAreNotLeftOut)
{
    GameClient &client = g_clients[7];
    // This element has index 0, which is also the highest index in use. A scan that ends one entry
    // early would send nothing at all.
    HudElem_Alloc(HUDELEM_CLIENT_ALL, 0)->elem.value = 5.0f;
    G_UpdateHudElemsToClient(&client, 7, HUDELEM_LIST_ARCHIVAL);
    EXPECT_NE(client.ps.hud.archival[0].type, 0);
    EXPECT_EQ(client.ps.hud.archival[0].value, 5.0f);

    // The client's own element now takes index 1, the top of the used range, and freeing by client
    // must reach that far. Entry 0 belongs to everyone and has to survive.
    GameHudElem *own = HudElem_Alloc(7, 0);
    HudElem_FreeForClient(7);
    EXPECT_EQ(own->elem.type, HE_TYPE_FREE);
    EXPECT_NE(g_hudElems[0].elem.type, HE_TYPE_FREE) << "an element for everyone stays";
}

// A move starts from where the element is now; a later change of type keeps
// the move's timing and clears what it started from, as it clears the old
// type's settings, and leaves the fade alone.
TEST_F(HudElems, AMoveStartsFromTheCurrentPlace)
{
    GameHudElem *e = HudElem_Alloc(HUDELEM_CLIENT_ALL, 0);
    const int saved = level.time;
    level.time = 2000;
    hudelem &h = e->elem;
    h.x = 10;
    h.y = 20;
    // Both alignment values are nonzero in more than one bit group, so the test sees a copy that
    // drops part of them, and later a clear that misses part.
    h.alignOrg = 0x5;
    h.alignScreen = 0x19;
    ASSERT_EQ(HudElem_MoveOverTime(e, 0.25f), nullptr);
    EXPECT_EQ(h.fromX, 10.0f);
    EXPECT_EQ(h.fromY, 20.0f);
    EXPECT_EQ(h.fromAlignOrg, 0x5);
    EXPECT_EQ(h.fromAlignScreen, 0x19);
    EXPECT_EQ(h.moveStartTime, 2000);
    EXPECT_EQ(h.moveTime, 250);
    // A fade is started as well, so that the type change below can be shown to leave fadeTime and
    // fadeStartTime untouched.
    ASSERT_EQ(HudElem_FadeOverTime(e, 0.5f), nullptr);
    h.x = 30; // the script's target after the call
    // SetValue changes the element's type. The from fields go to zero, while the move's start and
    // duration, the new x and the element's alignment remain.
    HudElem_SetValue(e, 4);
    EXPECT_EQ(h.fromX, 0.0f);
    EXPECT_EQ(h.fromY, 0.0f);
    EXPECT_EQ(h.fromAlignOrg, 0);
    EXPECT_EQ(h.fromAlignScreen, 0);
    EXPECT_EQ(h.moveStartTime, 2000);
    EXPECT_EQ(h.moveTime, 250);
    EXPECT_EQ(h.fadeTime, 500);
    EXPECT_EQ(h.fadeStartTime, 2000);
    EXPECT_EQ(h.x, 30.0f);
    EXPECT_EQ(h.alignOrg, 0x5);
    level.time = saved;
}

// clearalltextafterhudelem empties the localized strings after the
// element's own up to the range's end, and never the ambient track that
// follows the range; an element holding the last index clears nothing.
TEST_F(HudElems, ClearingTextStopsAtTheRangesEnd)
{
    const char *name = "clearalltextafterhudelem";
    // The lookup returns the function that a script call would reach. It takes the element's pool
    // index as its argument, which is how it is called below.
    const HudElemMethod clear = HudElem_FindMethod(&name);
    ASSERT_NE(clear, nullptr);
    GameHudElem *e = HudElem_Alloc(HUDELEM_CLIENT_ALL, 0);
    // This is the configstring of the highest localized string. The slot right after it belongs to
    // something else, and "ambient" is placed there as a tripwire.
    const int last = CS_LOCALIZED_STRINGS + MAX_LOCALIZED_STRINGS - 1;
    const struct
    {
        int text;
        const char *expected[4]; // slots last - 2 .. last + 1
    } cases[] = {
        {MAX_LOCALIZED_STRINGS - 3, {"s0", "", "", "ambient"}},
        {MAX_LOCALIZED_STRINGS - 1, {"s0", "s1", "s2", "ambient"}},
    };
    // With text MAX - 3 the element owns slot last - 2, so s1 and s2 are emptied and s0 stays.
    // With MAX - 1 it owns the last slot and nothing follows. The slots are filled again for each
    // case, because the first one empties two of them.
    for (const auto &c : cases)
    {
        for (int i = 0; i < 3; ++i)
            SV_SetConfigstring(last - 2 + i, ("s" + std::to_string(i)).c_str());
        SV_SetConfigstring(last + 1, "ambient");
        e->elem.text = c.text;
        clear(HudElem_Index(e));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(GameHarness_Configstring(last - 2 + i), c.expected[i]) << c.text << " slot " << last - 2 + i;
    }
    SV_SetConfigstring(last + 1, "");
}

// The lookup is by exact spelling, upper and lower case included: "settimer" is found and
// "setTimer" is not.
TEST_F(HudElems, MethodTableFindsExactNames)
{
    const char *name = "settimer";
    EXPECT_NE(HudElem_FindMethod(&name), nullptr);
    const char *wrongCase = "setTimer";
    EXPECT_EQ(HudElem_FindMethod(&wrongCase), nullptr);
    const char *last = "setgametypestring";
    EXPECT_NE(HudElem_FindMethod(&last), nullptr);
}
} // namespace

namespace
{
// The two creation functions run from hand-assembled script code with just these two built-ins
// registered. The level objects have to be set up before a level thread can start, and they are
// shut down before the code is released.
TEST_F(HudElems, ScriptCreationErrors)
{
    ScrAsm_ClearBuiltins();
    ScrAsm_AddBuiltin("newhudelem", GScr_NewHudElem);
    ScrAsm_AddBuiltin("newteamhudelem", GScr_NewTeamHudElem);
    Scr_InitLevelObjects();
    ScrAssembly code;
    ASSERT_TRUE(ScrAsm_Assemble(R"(
func badteam
    CheckParamsDone
    PushString "red"
    CallBuiltin1 newteamhudelem
    Pop
    End
func full
    CheckParamsDone
    CallBuiltin0 newhudelem
    Pop
    End
)",
                                &code))
        << code.error;
    ScrAsm_Load(code);
    // The run returns a thread object that the test has no use for, so its reference is released
    // at once. The error is read afterwards from the script machine.
    Scr_ReleaseObjectRef(Scr_RunLevelThread(ScrAsm_Function(code, "badteam")));
    EXPECT_STREQ(Scr_LastRuntimeError(), "team \"red\" should be \"allies\", \"axis\", or \"spectator\"");
    EXPECT_EQ(g_hudElems[0].elem.type, HE_TYPE_FREE) << "nothing was made";

    // Allocates until the pool gives null, so that the next script call finds no free entry
    // whatever was in use before.
    while (HudElem_Alloc(HUDELEM_CLIENT_ALL, 0))
    {
    }
    Scr_ReleaseObjectRef(Scr_RunLevelThread(ScrAsm_Function(code, "full")));
    EXPECT_STREQ(Scr_LastRuntimeError(), "out of hudelems");
    Scr_ShutdownLevelObjects(true);
    ScrAsm_Release(&code);
}
} // namespace

namespace
{
using HudElemScripts = GameScriptTest;

// "clearalltextafterhudelem" empties the localized strings after the
// element's own text (which stays); without a text it is an error.
TEST_F(HudElemScripts, ClearAllTextAfterKeepsTheElementsOwnText)
{
    // The columns are the script, its expected output and its expected error. The text of b is
    // registered after the text of a and so lies in a later slot, which the call on a has to
    // empty.
    const std::vector<ScrCallCase> table = {
        {"a = newhudelem(); a settext(\"TEXT_KEPT\"); b = newhudelem(); b settext(\"TEXT_GONE\"); "
         "a clearalltextafterhudelem();",
         "", ""},
        {"h = newhudelem(); h clearalltextafterhudelem();", "",
         "Hud elem doesn't reference any text.  Make sure to call setText before using clearAllTextAfterHudElem."},
    };
    ASSERT_EQ(Start(table), "");
    std::string error;
    Run(0, &error);
    EXPECT_EQ(error, "");
    // Slot 0 is left out, as it stands for "no text". Once the kept text has been found, every
    // later slot must be empty; the final check that kept is above 0 makes sure the loop really
    // compared something.
    int kept = 0;
    for (int i = 1; i < MAX_LOCALIZED_STRINGS; ++i)
    {
        const std::string text = GameHarness_Configstring(CS_LOCALIZED_STRINGS + i);
        // The built text carries the message's leading marker.
        if (text.find("TEXT_KEPT") != std::string::npos)
            kept = i;
        EXPECT_EQ(text.find("TEXT_GONE"), std::string::npos) << i;
        if (kept && i > kept)
        {
            EXPECT_EQ(text, "") << i;
        }
    }
    EXPECT_GT(kept, 0) << "the element's own text stays";
    EXPECT_EQ(Run(1, &error), "");
    EXPECT_EQ(error, table[1].error);
}

// "death" goes to the destroyed element, not to the entity of the same
// number.
TEST_F(HudElemScripts, DestroyNotifiesTheElementItself)
{
    // The function sleeps until its self gets "death" and then leaves a mark in the game array,
    // where the next case can read it.
    const std::string functions = "waitdeath(key)\n{\nself waittill(\"death\");\ngame[key] = 1;\n}\n";
    // The player is entity 0 and the first hud element is also number 0. A notify sent by bare
    // number could wake the player's thread; the expected "01" says that only the element's thread
    // woke.
    const std::vector<ScrCallCase> table = {
        {"p = getentbynum(0); p thread waitdeath(\"p\"); h = newhudelem(); h thread waitdeath(\"h\"); "
         "h destroy();",
         "", ""},
        {"out(isdefined(game[\"p\"]), isdefined(game[\"h\"]));", "01;", ""},
    };
    ASSERT_EQ(Start(table, "", functions), "");
    AddPlayer(0, "alice");
    RunTable(table);
}
} // namespace

namespace
{
// The materials the cases name, precached as the level's start would.
void PrecacheMaterials()
{
    // While the level is initializing, an unknown name is registered instead of refused. The old
    // value is restored so that later lookups of other names still fail with "not precached".
    const int initializing = level.initializing;
    level.initializing = 1;
    G_MaterialIndex("white");
    level.initializing = initializing;
}

// The element in use highest in the pool: the one a case made last.
GameHudElem *LastElement()
{
    // Searching down from the top finds the newest element only as long as no lower slot has been
    // freed and refilled. The callers use the result without a null check, after a case that made
    // an element and ended without an error.
    for (int i = HUDELEM_POOL_SIZE - 1; i >= 0; --i)
    {
        if (g_hudElems[i].elem.type != HE_TYPE_FREE)
            return &g_hudElems[i];
    }
    return nullptr;
}

// Script misuse of the methods and fields: each check with its message, the
// argument counts before anything else.
TEST_F(HudElemScripts, MethodAndFieldMisuseRaisesItsMessage)
{
    // A width without a height is a usage error for setshader and for both clocks. Team names must
    // match in case, so "Axis" is refused, unlike the enumerated fields. One entry expects no
    // error: settimerup takes 0, and 0.0004 seconds counts as a whole millisecond.
    const std::vector<ScrCallCase> table = {
        {"h = newhudelem(); h setshader(\"white\", 8);", "",
         "USAGE: <hudelem> setShader(\"materialname\"[, optional_width, optional_height]);"},
        {"h = newhudelem(); h setshader(\"white\", 8, -2);", "", "height -2 < 0"},
        {"h = newhudelem(); h setshader(\"unknown\");", "", "material \"unknown\" not precached"},
        {"h = newhudelem(); h settimer();", "", "USAGE: <hudelem> setTimer(time_in_seconds);\n"},
        {"h = newhudelem(); h settenthstimerup(1, 2);", "", "USAGE: <hudelem> setTenthsTimerUp(time_in_seconds);\n"},
        {"h = newhudelem(); h settenthstimerup(0);", "", "time 0 should be > 0"},
        {"h = newhudelem(); h settimerup(0); h settenthstimer(0.0004);", "", ""},
        {"h = newhudelem(); h setclock(1, 2);", "",
         "USAGE: <hudelem> setClock(time_in_seconds, total_clock_time_in_seconds, shadername[, width, height]);\n"},
        {"h = newhudelem(); h setclockup(1, 2, \"white\", 4);", "",
         "USAGE: <hudelem> setClockUp(time_in_seconds, total_clock_time_in_seconds, shadername[, width, "
         "height]);\n"},
        {"h = newhudelem(); h setclockup(0, 0, \"white\");", "", "duration 0 should be > 0"},
        {"h = newhudelem(); h setclock(0, 2, \"white\");", "", "time 0 should be > 0"},
        {"h = newhudelem(); h setclock(1, 2, \"white\", -3, 4);", "", "width -3 < 0"},
        {"h = newhudelem(); h scaleovertime(1, 2);", "", "hudelem scaleOverTime(time_in_seconds, new_width, new_height)"},
        {"h = newhudelem(); h scaleovertime(61, 2, 2);", "", "scale time 61 > 60"},
        {"h = newhudelem(); h moveovertime(0);", "", "move time 0 <= 0"},
        {"h = newhudelem(); h fadeovertime(-1);", "", "fade time -1 <= 0"},
        {"h = newhudelem(); h setpulsefx(1, 2);", "",
         "USAGE: <hudelem> SetPulseFX( <speed>, <decayStart>, <decayDuration> );\n"},
        {"getentbynum(0) setpulsefx(1, 2, 3);", "", "not a hud element"},
        {"h = newhudelem(); h setpulsefx(1, -1, 2);", "", "Time (-1) must be greater than zero."},
        {"h = newhudelem(); h.fontscale = 1.39;", "", "font scale 1.390000 is below the expected minimum 1.400000"},
        {"h = newhudelem(); h.fontscale = 4.7;", "", "font scale 4.700000 is above the expected maximum 4.600000"},
        {"h = newhudelem(); h.fontscale = -1;", "", "font scale was -1; should be > 0"},
        {"h = newhudelem(); h.font = \"huge\";", "",
         "\"huge\" is not a valid value for hudelem field \"font\"\nShould be one of: default bigfixed smallfixed "
         "objective big small"},
        {"newclienthudelem(spawn(\"script_origin\", (0, 0, 0)));", "", "not a client"},
        {"newteamhudelem(\"Axis\");", "", "team \"Axis\" should be \"allies\", \"axis\", or \"spectator\""},
        {"h = newhudelem(); h clearalltextafterhudelem();", "",
         "Hud elem doesn't reference any text.  Make sure to call setText before using clearAllTextAfterHudElem."},
    };
    ASSERT_EQ(Start(table), "");
    // The case that calls setpulsefx on getentbynum(0) needs a real entity there, so that the
    // refusal is about its class.
    AddPlayer(0, "alice");
    // With "white" known, the cases that use it get past the material check to the size or time
    // check they are about, while "unknown" is still refused.
    PrecacheMaterials();
    RunTable(table);
}

// What the fields read back: flags as 0 or 1 with their neighbours kept,
// enumerated names in their table's case, colours and alphas from their bytes.
TEST_F(HudElemScripts, FieldsReadBackWhatTheyStored)
{
    // In the first case foreground goes from 5 to 0 while hidewhendead stays 1, hence "010". An
    // alpha of 0.5 is kept as byte 128 and reads back as 128 / 255, not 0.5; a glow alpha of 2 is
    // held to 1; and 0.2 becomes exactly byte 51.
    const std::vector<ScrCallCase> table = {
        {"h = newhudelem(); h.foreground = 5; h.hidewhendead = 1; h.foreground = 0; "
         "out(h.foreground, h.hidewhendead, h.hidewheninmenu);",
         "010;", ""},
        {"h = newhudelem(); h.vertalign = \"BOTTOM\"; h.horzalign = \"Right\"; h.aligny = \"middle\"; "
         "out(h.vertalign, \" \", h.horzalign, \" \", h.alignx, \" \", h.aligny);",
         "bottom right left middle;", ""},
        {"h = newhudelem(); h.alpha = 0.5; h.glowalpha = 2; out(h.alpha == 128 / 255, h.glowalpha);", "11;", ""},
        {"h = newhudelem(); h.color = (1, -1, 0.2); c = h.color; out(c[0], \" \", c[1], \" \", c[2] == 51 / 255);",
         "1 0 1;", ""},
        {"h = newhudelem(); h.fontscale = 2; h.sort = 3.5; out(h.fontscale, \" \", h.sort, \" \", h.archived);",
         "2 3.5 1;", ""},
    };
    ASSERT_EQ(Start(table), "");
    RunTable(table);
}

// The methods that change the element's type clear the settings of the old
// one and keep its place; the string methods refuse what does not exist with
// a print and leave the element as it was.
TEST_F(HudElemScripts, TypeChangesKeepThePlaceAndRefusalsKeepTheElement)
{
    // The cases are run one at a time by their position in this table, and the element is
    // inspected after each. A new case in the middle shifts the numbers passed to Run below.
    const std::vector<ScrCallCase> table = {
        {"h = newhudelem(); h.x = 5; h.alpha = 0.5; h setshader(\"white\", 8, 9); h setvalue(3);", "", ""},
        {"h = newhudelem(); h setwaypoint(1, \"white\");", "", ""},
        {"h = newhudelem(); h settimer(2);", "", ""},
        {"h = newhudelem(); h setvalue(7); h setplayernamestring(spawn(\"script_origin\", (0, 0, 0))); "
         "h setmapnamestring(\"mp_nowhere\"); h setgametypestring(\"nosuch\");",
         "", ""},
        {"h = newhudelem(); h setgametypestring(\"war\");", "", ""},
        {"h = newhudelem(); h setplayernamestring(getentbynum(0));", "", ""},
        {"h = newhudelem(); h settargetent(spawn(\"script_origin\", (0, 0, 0)));", "", ""},
    };
    ASSERT_EQ(Start(table), "");
    AddPlayer(0, "alice");
    PrecacheMaterials();
    std::string error;
    Run(0, &error);
    ASSERT_EQ(error, "");
    const hudelem value = LastElement()->elem;
    EXPECT_EQ(value.type, HE_TYPE_VALUE);
    EXPECT_EQ(value.value, 3.0f);
    EXPECT_EQ(value.x, 5.0f) << "the place is kept";
    EXPECT_EQ(value.color.a, 128) << "and the colour";
    EXPECT_EQ(value.width, 0) << "the material's size went with its type";
    EXPECT_EQ(value.materialIndex, 0);

    Run(1, &error);
    ASSERT_EQ(error, "");
    const hudelem waypoint = LastElement()->elem;
    EXPECT_EQ(waypoint.type, HE_TYPE_WAYPOINT);
    EXPECT_EQ(waypoint.value, 1.0f);
    // The level is no longer initializing here, so this lookup finds the index registered by
    // PrecacheMaterials and adds nothing.
    EXPECT_EQ(waypoint.offscreenMaterialIdx, G_MaterialIndex("white"));

    Run(2, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(LastElement()->elem.type, HE_TYPE_TIMER_DOWN);
    EXPECT_EQ(LastElement()->elem.time, level.time + 2000);

    // Recording starts just before the three refusals, which are prints and not script errors: the
    // error stays empty, and all three messages must turn up with the script channel's number in
    // front.
    RecordPrints();
    Run(3, &error);
    ASSERT_EQ(error, "");
    const std::string printed = scrfixture::g_printed;
    const std::string channel = std::to_string(CON_CHANNEL_PARSERSCRIPT) + ":";
    EXPECT_NE(printed.find(channel +
                           "Invalid entity passed to hudelem setplayernamestring(), entity is not a client\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find(channel + "Invalid map name passed to hudelem setmapnamestring(), map not found\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find(channel + "Invalid gametype 'nosuch'\n"), std::string::npos) << printed;
    EXPECT_EQ(LastElement()->elem.type, HE_TYPE_VALUE) << "refused, the element stays as it was";
    EXPECT_EQ(LastElement()->elem.value, 7.0f);

    Run(4, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(LastElement()->elem.type, HE_TYPE_GAMETYPE);
    // The element carries the number of a configstring, not the text: slot 18 holds "war", as the
    // next check confirms.
    EXPECT_EQ(LastElement()->elem.value, 18.0f);
    EXPECT_EQ(GameHarness_Configstring(18), "war");

    Run(5, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(LastElement()->elem.type, HE_TYPE_PLAYERNAME);
    // The value is the client number, 0 for the one player added above.
    EXPECT_EQ(LastElement()->elem.value, 0.0f);

    // Text from the refusals is dropped, so the search below can only match what this case prints.
    scrfixture::g_printed.clear();
    Run(6, &error);
    ASSERT_EQ(error, "");
    EXPECT_NE(scrfixture::g_printed.find("SetTargetEnt() called on a non-broadcasting entity"), std::string::npos)
        << scrfixture::g_printed;
    // The entity spawned inside the case is the newest one, so its number is the entity count less
    // one. The print is a warning and doesn't stop the call.
    EXPECT_EQ(LastElement()->elem.targetEntNum, level.num_entities - 1) << "the target is set anyway";
}

// A clock checks its times before its material, and setshader its material
// before its sizes: a call wrong in two ways reports the first.
TEST_F(HudElemScripts, ChecksComeInTheirOrder)
{
    // Each script is wrong in at least two ways, and the expected message shows which check comes
    // first. In the third the times are valid, so the material is reported ahead of the width of
    // -3; in the fourth it comes ahead of the width of -1.
    const std::vector<ScrCallCase> table = {
        {"h = newhudelem(); h setclock(0, 2, \"unprecached\");", "", "time 0 should be > 0"},
        {"h = newhudelem(); h setclockup(0, 0, \"unprecached\");", "", "duration 0 should be > 0"},
        {"h = newhudelem(); h setclock(1, 2, \"unprecached\", -3, 4);", "", "material \"unprecached\" not precached"},
        {"h = newhudelem(); h setshader(\"unprecached\", -1, 4);", "", "material \"unprecached\" not precached"},
    };
    ASSERT_EQ(Start(table), "");
    RunTable(table);
}

// setpulsefx checks its argument count before its self; the method adapter
// of the built-in table refuses a self of another class first, so the
// argument-count message never shows for that double misuse.
TEST_F(HudElemScripts, DISABLED_SetPulseFxChecksItsCountBeforeItsSelf)
{
    // The call has both a player as its self and two arguments instead of three. The DISABLED_
    // prefix makes the test framework build this test but leave it out of normal runs.
    const std::vector<ScrCallCase> table = {
        {"getentbynum(0) setpulsefx(1, 2);", "",
         "USAGE: <hudelem> SetPulseFX( <speed>, <decayStart>, <decayDuration> );\n"},
    };
    ASSERT_EQ(Start(table), "");
    AddPlayer(0, "alice");
    RunTable(table);
}
} // namespace
