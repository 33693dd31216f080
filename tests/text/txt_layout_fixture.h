// Laying texts out on topaz 8 (8 pixels a character, 8 high) or Vera, and the runs read back as
// plain values that rows of a table can be compared with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/os/os.h"
#include "display/disp.h"
#include "gfx/gfx_position.h"
#include "gfx/gfx_target.h"
#include "gfx/palette/pal.h"
#include "text/font.h"
#include "text/txt.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace txttest {

// A copy of what a run holds, since lay() frees the runs before it returns.
struct LaidRun {
    std::string text;
    int32_t x, y;
    uint32_t wordStart;
    int32_t item;
    uint32_t endsLine, softHyphen;
    int32_t bulletKind;
    uint32_t flags, color, pen;
    int32_t width;
    // Holds the shadow, border and font values that the separate flags, color and pen leave out.
    TextStyle style;
};

// The result of one call of lay(). The runs can be filled even when err is set, because those
// finished before the error are copied as well.
struct Laid {
    int32_t err = 0;
    std::vector<LaidRun> runs;
    int32_t endX = 0, endY = 0, blank = -1;
};

// A wrap of 0 means no wrapping. It must stay the first member: a test writes Options{40} to set
// the wrap width.
struct Options {
    int32_t wrap = 0;
    int32_t startX = 0;
    int32_t align = LEFT;
    uint32_t noTags = 0;
    uint32_t tabsAsBlanks = 0;
    uint32_t replayBreaks = 0, replayTabs = 0;
    int32_t paletteMode = PALETTEMODE_PEN;
    int32_t colorCapacity = 16;
};

class Layout : public ::testing::Test {
protected:
    VMState *L = nullptr;
    FontHandle *topaz = nullptr;
    // Carries over from one lay() to the next, so recorded breaks and tab choices can be replayed.
    // A test that wants a clean start calls reset().
    TextDrawData data{};

    void SetUp() override
    {
        ASSERT_EQ(font_Init(&topaz), 0);
        ASSERT_NE(topaz, nullptr);
        L = vm_OpenState();
        // The tests look these up as #red, #shdwnorth and #word. The last has a text value, so a
        // tag that needs a number must refuse it. The row with a null name ends the table.
        static const ConstantRow rows[] = {
            {"red", nullptr, 0xFF0000}, {"shdwnorth", nullptr, 0}, {"word", "text", 0}, {nullptr, nullptr, 0}};
        vm_RegisterConstants(L, "test", rows, 0);
        reset(topaz);
    }
    void TearDown() override
    {
        os_Free(data.breakWords);
        os_Free(data.tabChoices);
        vm_CloseState(L);
        font_FreeAll();
    }

    // A fresh record: the defaults of a text draw, white text, pen 1, bullets in their own colour.
    void reset(FontHandle *font)
    {
        // The assignment below overwrites both pointers, so the arrays must be freed first.
        // Recording is therefore off after a reset until record() is called again.
        os_Free(data.breakWords);
        os_Free(data.tabChoices);
        data = TextDrawData{};
        txt_InitTextDrawData(&data);
        data.encoding = ENCODING_ISO8859_1;
        data.style.flags = NORMAL;
        data.style.color = 0xFFFFFF;
        data.style.bulletColor = 0x00FF00;
        data.style.pen = 1;
        data.style.bulletPen = 5;
        data.style.shadowColor = 0x111111;
        data.style.shadowSize = 4;
        data.style.shadowDir = SHDWSOUTHEAST;
        data.style.borderColor = 0x222222;
        data.style.borderSize = 2;
        data.style.font = font;
        // An indent of 4 blanks is 32 pixels on topaz, which is where the labels of a first
        // sub-list stand in the tests.
        for (int32_t i = 0; i < TXT_LISTSLOTS; ++i) {
            data.listIndent[i] = 4;
            data.listBullet[i] = BULLET_DASH;
        }
    }
    // Asks the layout to record its line breaks and tab choices.
    void record()
    {
        data.breakWords = static_cast<int32_t *>(os_Alloc(4, 1));
        data.tabChoices = static_cast<int32_t *>(os_Alloc(4, 1));
    }

    // Runs the layout on the shared record, copies the runs into plain values and frees what the
    // layout made, whether it succeeded or not.
    Laid lay(const std::string &text, const Options &o = {})
    {
        Laid out;
        // Filled with a nonzero byte, so the layout gets no help from a buffer that happens to be
        // zeroed.
        std::vector<char> buffer(text.size() + 2, '\x7f');
        // One slot more than the layout is told about. With the default capacity of 16 the marker
        // checked after the call is stack[16].
        std::vector<uint32_t> stack(size_t(o.colorCapacity) + 1, 0xDEADBEEF);
        TextRun *runs = nullptr;
        BulletLabel *labels = nullptr;
        out.err = txt_LayoutText(L, &data, text.c_str(), buffer.data(), stack.data(), o.colorCapacity,
                                 o.replayBreaks, o.replayTabs, o.startX, o.tabsAsBlanks, o.wrap, o.noTags, o.align,
                                 o.paletteMode, &runs, &labels, &out.endX, &out.endY, &out.blank);
        // Nothing past the capacity of the colour stack.
        EXPECT_EQ(stack[size_t(o.colorCapacity)], 0xDEADBEEFu);
        // The text is taken by its length, not up to a zero byte, and before the runs and labels
        // are freed.
        for (TextRun *r = runs; r; r = r->next)
            out.runs.push_back({std::string(r->text, size_t(r->length)), r->x, r->y, r->wordStart, r->item,
                                r->endsLine, r->softHyphen, r->bulletKind, r->style.flags, r->style.color,
                                r->style.pen, r->metrics.width, r->style});
        txt_FreeRuns(runs);
        txt_FreeBulletLabels(labels);
        return out;
    }

    // The angle brackets make the boundaries between runs visible: "<x><y>" is two runs, "<xy>"
    // would be one.
    static std::string texts(const Laid &l)
    {
        std::string s;
        for (const LaidRun &r : l.runs)
            s += "<" + r.text + ">";
        return s;
    }
    // "text@x,y" for every run.
    static std::string places(const Laid &l)
    {
        // A blank before the "@" belongs to the run's text, as in "aa @0,0"; the one behind the
        // coordinates separates the entries.
        std::string s;
        for (const LaidRun &r : l.runs)
            s += r.text + "@" + std::to_string(r.x) + "," + std::to_string(r.y) + " ";
        return s;
    }
};

}  // namespace txttest
