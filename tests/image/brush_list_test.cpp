// The brush lookup: which node an identifier finds and which lookup flags refuse it.
#include <gtest/gtest.h>

#include "image/brush/brush.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// Seven nodes that differ from one another in the one property a lookup flag or id rule looks at.
// They are members linked into the shared list by address, so they must leave it again before the
// fixture is destroyed.
struct BrushList : ::testing::Test {
    BrushNode plain{}, vector{}, palette{}, hardware{}, locked{}, kept{}, automatic{};
    EngineBitmap *fakePens = reinterpret_cast<EngineBitmap *>(0x10);  // only tested for presence
    void SetUp() override
    {
        plain.header.id = 1;
        vector.header.id = 2, vector.imageType = IMAGETYPE_VECTOR;
        palette.header.id = 3, palette.bitmaps.pens = fakePens;
        hardware.header.id = 4, hardware.hardware = 1;
        locked.header.id = 5, locked.locked = 1;
        kept.header.id = 6, kept.keptAlive = 1;
        // Its number stays 0 and its handle is its own address, so the key that finds it is {0,
        // &automatic}.
        automatic.header.handle = &automatic;
        for (BrushNode *n : {&plain, &vector, &palette, &hardware, &locked, &kept, &automatic})
            brush_AppendNode(n);
    }
    void TearDown() override
    {
        for (BrushNode *n : {&plain, &vector, &palette, &hardware, &locked, &kept, &automatic})
            brush_RemoveNode(n);
    }
};

}  // namespace

TEST_F(BrushList, FlagsRefuseWhatTheCallerCannotUse)
{
    struct Row {
        ObjectId id;
        uint32_t flags;
        int32_t code;
        BrushNode *found;
    } rows[] = {
        {{1, nullptr}, 0, 0, &plain},
        {{1, nullptr}, LOOKUP_NOVECTOR | LOOKUP_NOPALETTE | LOOKUP_MODIFY, 0, &plain},
        {{2, nullptr}, 0, 0, &vector},
        {{2, nullptr}, LOOKUP_NOVECTOR, ERR_BRUSHTYPE, nullptr},
        {{3, nullptr}, 0, 0, &palette},
        {{3, nullptr}, LOOKUP_NOPALETTE, ERR_NOPALETTEIMAGE, nullptr},
        {{4, nullptr}, 0, ERR_HWBRUSH, nullptr},
        {{4, nullptr}, LOOKUP_ALLOWHARDWARE, 0, &hardware},
        {{5, nullptr}, 0, 0, &locked},
        {{5, nullptr}, LOOKUP_MODIFY, ERR_LOCKEDOBJ, nullptr},
        {{6, nullptr}, 0, ERR_FINDBRUSH, nullptr},
        {{6, nullptr}, LOOKUP_KEPTALIVE, 0, &kept},
        {{0, &automatic}, 0, 0, &automatic},
        {{0, &plain}, 0, ERR_FINDARRAY, nullptr},  // both words must match
        {{1, &plain}, 0, ERR_FINDARRAY, nullptr},
    };
    for (const Row &r : rows) {
        // Starting from a real node makes the refused rows meaningful: they pass just when the
        // lookup itself writes null to the output.
        BrushNode *node = &plain;
        EXPECT_EQ(brush_FindBrush(nullptr, &r.id, &node, r.flags), r.code) << r.id.id << " flags " << r.flags;
        EXPECT_EQ(node, r.found) << r.id.id << " flags " << r.flags;
    }
}

TEST_F(BrushList, AMissingNumberIsTheErrorsArgument)
{
    ObjectId id{4711, nullptr};
    BrushNode *node;
    EXPECT_EQ(brush_FindBrush(nullptr, &id, &node, 0), ERR_FINDBRUSH);
    char text[128];
    // The text is fetched right after the failed lookup because the error code alone does not hold
    // the number. 4711 has to come from what the lookup left behind.
    err_GetErrorText(ERR_FINDBRUSH, text, sizeof text);
    EXPECT_STREQ(text, "Could not find brush 4711!");
    brush_RemoveNode(&plain);
    id.id = 1;
    EXPECT_EQ(brush_FindBrush(nullptr, &id, &node, 0), ERR_FINDBRUSH) << "removed from the list";
    // Linking the node again shows that removal is reversible, and it puts the list back into the
    // state that TearDown expects when it unlinks the seven nodes.
    brush_AppendNode(&plain);
    EXPECT_EQ(brush_FindBrush(nullptr, &id, &node, 0), 0);
}
